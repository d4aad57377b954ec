#version 460
// Temporal resolve of an image against its history, one invocation a pixel:
// - the pixel is reprojected into the previous frame with its depth and the previous
//   camera (DeferredParams), and the history "sTargetPrevious" is read there;
// - the history is clamped to the current image's 3 x 3 neighbourhood: mean plus or
//   minus gamma standard deviations, widened to hold the current pixel itself, so a
//   still image converges to the current one;
// - the result is the blend of history and current by the new frame's factor; with
//   TAA_LUMINANCE_WEIGHTING each side is weighted by 1 / (1 + luminance) first, which
//   keeps bright outliers from dominating.
// - A pixel whose reprojection leaves the image, or with no usable previous camera,
//   takes the current value.
// The resolve reads only these bindings, so every temporal pass can use it.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "TAAResolveParamsBuffer" (16 bytes); twin of TAAResolveParams in
// src/engine/renderer/passes/composite/composite_pass.h.
layout(std140) uniform TAAResolveParamsBuffer
{
	float fNewFrameBlend;         // weight of the current image, 0 .. 1
	float fNeighborhoodClampGamma;
	float _unused0;
	float _unused1;
} taa_params;

layout(rgba16f) uniform readonly image2D sTargetCurrent;
layout(rgba16f) uniform writeonly image2D imTarget;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;

// Bilinear read of the history with full-precision weights (texel centres give the
// texel exactly), clamped to the image. A point within 1/512 of a texel centre in both
// directions reads that texel alone: a linear sampler's weights carry no finer steps
// (8 bits of sub-texel precision), and a still camera reprojects every pixel onto its
// own centre, where one read costs a quarter of four on CPU devices.
const float kCentreSnap = 1.0 / 512.0;

vec3 history_at(vec2 uv)
{
	ivec2 size = textureSize(sTargetPrevious, 0);
	vec2 position = uv * vec2(size) - 0.5;
	vec2 nearest = round(position);
	if (all(lessThan(abs(position - nearest), vec2(kCentreSnap))))
		return texelFetch(sTargetPrevious, clamp(ivec2(nearest), ivec2(0), size - 1), 0).rgb;
	ivec2 base = ivec2(floor(position));
	vec2 f = position - vec2(base);
	ivec2 last = size - 1;
	vec3 a = texelFetch(sTargetPrevious, clamp(base, ivec2(0), last), 0).rgb;
	vec3 b = texelFetch(sTargetPrevious, clamp(base + ivec2(1, 0), ivec2(0), last), 0).rgb;
	vec3 c = texelFetch(sTargetPrevious, clamp(base + ivec2(0, 1), ivec2(0), last), 0).rgb;
	vec3 d = texelFetch(sTargetPrevious, clamp(base + ivec2(1, 1), ivec2(0), last), 0).rgb;
	return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

float taa_luminance(vec3 c)
{
	return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

// Where the pixel centre lay in the previous frame's image (uv, row 0 at the top);
// false when it cannot be known.
bool reproject(ivec2 p, vec2 size, out vec2 previous_uv)
{
	previous_uv = vec2(0.0);
	float depth = texelFetch(sTextureDepth, p, 0).r;
	vec2 uv = (vec2(p) + 0.5) / size;
	vec2 ndc = uv * 2.0 - 1.0 - deferred_params.vJitter;
	vec4 nf = deferred_params.vNearFarParams;
	float z = nf.z / max(nf.y - depth * nf.w, 1e-20);
	vec3 view = vec3(ndc.x * deferred_params.vProjectionParams.z * z, ndc.y * deferred_params.vProjectionParams.w * z, z);
	vec4 world = deferred_params.mCameraWorld * vec4(view, 1.0);
	vec4 clip = deferred_params.mProjectionPrev * (deferred_params.mViewPrev * world);
	if (!(clip.w > 1e-6)) return false;
	// The history was resolved without the previous frame's sub-pixel offset.
	vec2 previous_jitter = vec2(deferred_params.mProjectionPrev[2][0], deferred_params.mProjectionPrev[2][1]);
	vec2 previous_ndc = clip.xy / clip.w - previous_jitter;
	previous_uv = previous_ndc * 0.5 + 0.5;
	return all(greaterThanEqual(previous_uv, vec2(0.0))) && all(lessThanEqual(previous_uv, vec2(1.0)));
}

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (any(greaterThanEqual(p, size))) return;

	ivec2 last = imageSize(sTargetCurrent) - 1;
	vec4 current = imageLoad(sTargetCurrent, min(p, last));
	float blend = clamp(taa_params.fNewFrameBlend, 0.0, 1.0);
	vec2 previous_uv;
	vec4 result = current;
	// The neighbourhood only bounds the history: a resolve that takes the current image
	// whole (blend 1, as the ray tracer's does) reads neither.
	if (blend < 1.0 && reproject(p, vec2(size), previous_uv))
	{
		vec3 sum = vec3(0.0);
		vec3 sum_squares = vec3(0.0);
		for (int y = -1; y <= 1; ++y)
		{
			for (int x = -1; x <= 1; ++x)
			{
				// The centre is the current pixel, already read.
				vec3 c = x == 0 && y == 0 ? current.rgb : imageLoad(sTargetCurrent, clamp(p + ivec2(x, y), ivec2(0), last)).rgb;
				sum += c;
				sum_squares += c * c;
			}
		}
		vec3 mean = sum / 9.0;
		vec3 sigma = sqrt(max(sum_squares / 9.0 - mean * mean, vec3(0.0)));
		float gamma = max(taa_params.fNeighborhoodClampGamma, 0.0);
		vec3 low = min(mean - gamma * sigma, current.rgb);
		vec3 high = max(mean + gamma * sigma, current.rgb);
		vec3 history = clamp(history_at(previous_uv), low, high);
#ifdef TAA_LUMINANCE_WEIGHTING
		float current_weight = blend / (1.0 + taa_luminance(current.rgb));
		float history_weight = (1.0 - blend) / (1.0 + taa_luminance(history));
		result.rgb = (current.rgb * current_weight + history * history_weight) / max(current_weight + history_weight, 1e-8);
#else
		result.rgb = mix(history, current.rgb, blend);
#endif
	}
	imageStore(imTarget, p, result);
}
