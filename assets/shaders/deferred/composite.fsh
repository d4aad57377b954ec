#version 460
// Composite of the lit colour, volumetrics and particles into the final image (a compute shader; COMPOSITE_SIMPLE leaves out the extras).
// Placeholder until the pass is written: it reads the pass parameters and writes nothing.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(vec2(p), deferred_params.vOutputSize))) return;
}
