#version 460
// The depth of a camera image as a one-channel image, one invocation per texel p of
// imTarget (8 x 8 per group):
//   uv  = (p + 0.5) / size of imTarget
//   d   = sTextureDepth at uv (nearest texel, clamped)
//   z   = texgen_view_depth(d) with the depth image's camera (texture_generator_depth.glsl)
//   out = clamp((z - Depth Min) / (Depth Max - Depth Min), 0, 1);
//         when Depth Min = Depth Max: 1 where z >= Depth Min, else 0.
// Depth Min above Depth Max is used as it comes (the ramp runs the other way).
#include <shaders/post/texture_generator_depth.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "FromDepthParamsBuffer" (28 bytes on the CPU); twin of FromDepthParams in
// src/components/image/texgen_from_depth.h.
layout(std140) uniform FromDepthParamsBuffer
{
	vec2 vResolution;
	vec2 vInvResolution;
	float fDepthMin;
	float fDepthMax;
} from_depth_params;

uniform sampler2D sTextureDepth;
layout(r16f) uniform writeonly image2D imTarget;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	vec2 uv = (vec2(p) + 0.5) / vec2(size);
	float d = textureLod(sTextureDepth, uv, 0.0).r;
	float z = texgen_view_depth(d);
	float lo = from_depth_params.fDepthMin;
	float hi = from_depth_params.fDepthMax;
	float value = hi == lo ? (z >= lo ? 1.0 : 0.0) : clamp((z - lo) / (hi - lo), 0.0, 1.0);
	imageStore(imTarget, p, vec4(value, 0.0, 0.0, 0.0));
}
