// What the passes after the G-buffer agree on: how they read the G-buffer, where a
// pixel lies in the world, the lighting passes' parameter record, and what the
// intermediate targets hold, so that nothing is applied twice.
//
// Targets and their meaning:
//   "txtDeferredGlobalShadows" (rgba16f): lit radiance with albedo applied: direct
//       light of every listed light, the image-based light (already occluded, below)
//       and the emitted light. The composite adds nothing of these again.
//   "txtDeferredHBAO" (r16f): visibility, 1 unoccluded (what the scene player clears
//       it to while ambient occlusion is off).
//   "VXOcclusion0/1" (rgba16f, x): amount occluded, 0 none (the voxel-lighting clear).
//   An r8 ray-traced shadow buffer: shadow amount, 0 lit; cleared to 0 every frame, so
//       an untraced pixel is lit.
//   A ray tracer hit record (rgba32f): xyz the hit direction, w the primitive id as
//       bits; w with all bits set means "no hit" (the ray tracer's clear).
//   The pooled IBL texture (rgba16f): the environment's light on each surface, with
//       the envmap intensity, the ambient occlusion and the voxel occlusion applied.
//
// Render settings ("DeferredCompositeSetupBuffer"): the lighting passes read only
// "VX Occlusion Strength" (on the image-based light), "envmap intensity" and
// "RT Strength" (both also in DeferredRenderLightsParams) and the three volumetric
// light values. Everything else (ambient, fill, fog, tint, SSAO and SSR strengths,
// voxel illumination, volumetric fog, luminance ceiling, blend modes, anti-aliasing)
// is the composite's.
//
// An empty pixel (bit 31 of the normal target) gets no light at all.
// No version line: the including file sets it.
#ifndef DEFERRED_SHARED_GLSL
#define DEFERRED_SHARED_GLSL

#include <shaders/materials/gbuffer.glsl>
#include <shaders/materials/commons_deferred.glsl>

// "DeferredRenderLightsParamsBuffer" (32 bytes); twin of DeferredRenderLightsParams in
// src/engine/renderer/passes/lighting/lighting_pass.h.
layout(std140, row_major) uniform DeferredRenderLightsParamsBuffer
{
	vec2 vJitter;              // the camera projection's sub-pixel offset terms
	vec2 vDeepSize;            // of the G-buffer framebuffer, in pixels
	int iLightCount;           // listed lights of the frame
	float fEnvmapIntensity;
	float fRaytraceWidthRatio; // ray-trace framebuffer width / G-buffer width
	float fRTStrength;
} lights_params;

#define DEFERRED_PI 3.14159265358979

// One G-buffer texel, decoded.
struct DeferredSurface
{
	bool  empty;               // no surface was drawn here
	float depth;               // as the depth target holds it
	vec3  albedo;
	vec3  normal;              // world space
	float metalness;
	float roughness;
	uint  material_index;
	uint  tag_mask;
	vec3  emissive;
};

DeferredSurface deferred_decode(float depth, vec4 albedo, uint packed_normal, uvec4 packed_material, vec4 emissive)
{
	DeferredSurface s;
	s.empty = gbuffer_is_empty(packed_normal);
	s.depth = depth;
	s.albedo = albedo.rgb;
	s.normal = gbuffer_unpack_normal(packed_normal);
	GBufferMaterial m = gbuffer_unpack_material(packed_material);
	s.metalness = m.metalness;
	s.roughness = m.roughness;
	s.material_index = m.material_index;
	s.tag_mask = m.tag_mask;
	s.emissive = emissive.rgb;
	return s;
}

// Distance along the camera's forward axis of a depth value, from the camera's
// (0, far, near far, far - near) terms: the camera projection maps view z to
// far / (far - near) - near far / ((far - near) z).
float deferred_view_z(float depth, vec4 near_far)
{
	return near_far.z / max(near_far.y - depth * near_far.w, 1e-20);
}

// Clip-space x and y of a pixel centre (uv 0..1, row 0 at the top of the image). The
// graphics passes draw with a flipped viewport: clip y = +1 is the image's top row.
vec2 deferred_uv_to_clip(vec2 uv)
{
	return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
}

// Where a clip-space point of another view (a shadow map, a projected image) lies in
// that view's image, 0..1, row 0 at the top: the inverse of deferred_uv_to_clip.
vec2 deferred_clip_to_uv(vec2 clip)
{
	return vec2(clip.x * 0.5 + 0.5, 0.5 - clip.y * 0.5);
}

// View-space position of a pixel centre (uv 0..1, row 0 at the top) at a depth, with
// the camera's (2t a, 2t, t a, t) terms and the projection's sub-pixel offset.
vec3 deferred_view_position(vec2 uv, float depth, vec4 projection_terms, vec4 near_far, vec2 jitter)
{
	float z = deferred_view_z(depth, near_far);
	vec2 ndc = deferred_uv_to_clip(uv) - jitter;
	return vec3(ndc.x * projection_terms.z * z, ndc.y * projection_terms.w * z, z);
}

vec3 deferred_world_position(mat4 camera_world, vec3 view_position)
{
	return (camera_world * vec4(view_position, 1.0)).xyz;
}

// Reflectance at normal incidence: 0.04 for dielectrics, the albedo for metals.
vec3 deferred_f0(DeferredSurface s)
{
	return mix(vec3(0.04), s.albedo, s.metalness);
}

// --- The lobe: GGX with alpha = roughness², height-correlated Smith masking and
// --- shadowing, Schlick's Fresnel; Lambert for the diffuse part.

float deferred_ggx_d(float n_dot_h, float alpha)
{
	float a2 = alpha * alpha;
	float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
	return a2 / (DEFERRED_PI * d * d);
}

float deferred_smith_visibility(float n_dot_v, float n_dot_l, float alpha)
{
	float a2 = alpha * alpha;
	float gv = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2);
	float gl = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
	return 0.5 / max(gv + gl, 1e-7);
}

vec3 deferred_fresnel(vec3 f0, float v_dot_h)
{
	return f0 + (1.0 - f0) * pow(1.0 - clamp(v_dot_h, 0.0, 1.0), 5.0);
}

// Roughness below this would make the lobe a spike no texel can show.
#define DEFERRED_MIN_ROUGHNESS 0.03

// Radiance reflected towards v of light arriving from l with unit radiance, cosine
// included: (Lambert diffuse + GGX specular) x n.l.
vec3 deferred_brdf(DeferredSurface s, vec3 n, vec3 v, vec3 l, float roughness)
{
	float n_dot_l = dot(n, l);
	if (n_dot_l <= 0.0) return vec3(0.0);
	float n_dot_v = max(dot(n, v), 1e-4);
	vec3 h = normalize(v + l);
	float alpha = max(roughness, DEFERRED_MIN_ROUGHNESS);
	alpha *= alpha;
	vec3 f = deferred_fresnel(deferred_f0(s), dot(v, h));
	vec3 specular = f * deferred_ggx_d(max(dot(n, h), 0.0), alpha) * deferred_smith_visibility(n_dot_v, n_dot_l, alpha);
	vec3 diffuse = (1.0 - f) * (1.0 - s.metalness) * s.albedo / DEFERRED_PI;
	return (diffuse + specular) * n_dot_l;
}

// True for a hit record that names no hit.
bool deferred_no_hit(vec4 hit)
{
	return floatBitsToUint(hit.w) == 0xFFFFFFFFu;
}

// A pixel of the G-buffer in an image of another size (the ray-trace images, the 1 x 1
// stand-ins): scaled by the width ratio and clamped to the image.
ivec2 deferred_scaled_texel(ivec2 p, float width_ratio, ivec2 image_size)
{
	ivec2 q = ivec2(vec2(p) * vec2(width_ratio));
	return clamp(q, ivec2(0), max(image_size - 1, ivec2(0)));
}

#endif
