#version 460
// Volumetric light scattering of the frame's lights.
// Placeholder until the pass is written: it writes nothing but zero.

layout(location = 0) in vec2 vTexcoord0;
layout(location = 1) in vec3 vFarPlane;
layout(location = 0) out vec4 outColor;

void main()
{
	outColor = vec4(0.0);
}
