// Constants shared by the utility shaders.
const float PI = 3.14159265358979;
const vec3 LUMA_WEIGHTS = vec3(0.2126, 0.7152, 0.0722);
