#version 460
// Merge of the ray tracer's results into the lit colour.
// Placeholder until the pass is written: it reads the pass parameters and writes nothing.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(vec2(p), deferred_params.vOutputSize))) return;
}
