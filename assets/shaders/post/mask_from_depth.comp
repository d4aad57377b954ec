#version 460
// A mask of the texels of a camera image whose depth lies in a band, one invocation per
// texel p of imTarget (8 x 8 per group):
//   uv  = (p + 0.5) / size of imTarget;  d = sTextureDepth at uv (nearest texel, clamped)
//   background: d >= 1 (the cleared depth, nothing drawn): out = Include Background ? 1 : 0
//   z   = texgen_view_depth(d) with the depth image's camera (texture_generator_depth.glsl)
//   m   = Worldspace Depth ? z : (z - near) / (far - near)   (the camera's planes)
//   r   = m - Base Depth; with Depth Range Repeat and an interval above 0:
//         r = r - interval * floor(r / interval)
//   in  = r >= 0 and r < Depth Range and Depth Min <= m <= Depth Max
//   out = (Invert ? !in : in) ? 1 : 0
// The switches arrive as 32-bit integers, 0 for off.
#include <shaders/post/texture_generator_depth.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "MaskFromDepthParamsBuffer" (64 bytes); twin of MaskFromDepthParams in
// src/components/image/texgen_mask_from_depth.h.
layout(std140) uniform MaskFromDepthParamsBuffer
{
	vec2 vResolution;
	vec2 vInvResolution;
	float fBaseDepth;
	float fDepthRange;
	int iRepeat;
	float fRepeatInterval;
	float fDepthMin;
	float fDepthMax;
	int iWorldspace;
	int iInvert;
	int iIncludeBackground;
} mask_params;

uniform sampler2D sTextureDepth;
layout(r8) uniform writeonly image2D imTarget;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	vec2 uv = (vec2(p) + 0.5) / vec2(size);
	float d = textureLod(sTextureDepth, uv, 0.0).r;
	float value;
	if (d >= 1.0)
	{
		value = mask_params.iIncludeBackground != 0 ? 1.0 : 0.0;
	}
	else
	{
		float z = texgen_view_depth(d);
		float near_plane = texgen_near_plane();
		float m = mask_params.iWorldspace != 0 ? z : (z - near_plane) / max(deferred_params.vNearFarParams.w, 1e-30);
		float r = m - mask_params.fBaseDepth;
		float interval = mask_params.fRepeatInterval;
		if (mask_params.iRepeat != 0 && interval > 0.0)
			r = r - interval * floor(r / interval);
		bool selected = r >= 0.0 && r < mask_params.fDepthRange && m >= mask_params.fDepthMin &&
			m <= mask_params.fDepthMax;
		if (mask_params.iInvert != 0)
			selected = !selected;
		value = selected ? 1.0 : 0.0;
	}
	imageStore(imTarget, p, vec4(value, 0.0, 0.0, 0.0));
}
