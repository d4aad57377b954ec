#version 460
// The composite of a deferred frame (a compute shader despite the file name): every
// intermediate image combined into the final image "imTarget", one invocation a pixel.
// What each input holds and the order they are combined in: composite_inputs.glsl.
// COMPOSITE_SIMPLE (player mode) leaves out what only the editor shows: the view modes,
// the wireframe and the debug overlay, and the inputs only they read.
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/composite_setup.glsl>
#include <shaders/deferred/composite_inputs.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba16f) uniform writeonly image2D imTarget;

uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sSSR;
uniform sampler2D sVoxelLighting;
uniform sampler2D sVoxelOcclusion;
uniform sampler2D sVolumetricFog;
uniform sampler2D sVolumetricLight;
uniform sampler2D sParticles;
uniform sampler2D sRaytrace;

#ifndef COMPOSITE_SIMPLE
uniform sampler2D sEmissive;
uniform sampler2D sWireframeColor;
uniform sampler2D sWireframeDepth;
uniform sampler2D sDebug;
layout(rgba32f) uniform readonly image2D imRaytraceHitDirectionPrimitiveIdReflection;
layout(rgba16f) uniform readonly image2D imRaytraceShadedReflection;
layout(rgba32f) uniform readonly image2D imRaytraceHitDirectionPrimitiveIdTransparency;
layout(rgba16f) uniform readonly image2D imRaytraceShadedTransparency;
#endif

// View-space position of the pixel centre at the depth: the camera looks down +z, row 0
// is at the top, the projection's sub-pixel offset is taken out.
vec3 view_position(ivec2 p, float depth)
{
	vec2 uv = (vec2(p) + 0.5) * deferred_params.vOutputInvSize;
	vec2 ndc = uv * 2.0 - 1.0 - deferred_params.vJitter;
	vec4 nf = deferred_params.vNearFarParams;
	float z = nf.z / max(nf.y - depth * nf.w, 1e-20);
	return vec3(ndc.x * deferred_params.vProjectionParams.z * z, ndc.y * deferred_params.vProjectionParams.w * z, z);
}

vec3 surface_colour(ivec2 p, vec3 albedo, float depth)
{
	vec3 colour = texelFetch(sShadow, p, 0).rgb;

	float hbao = clamp(texelFetch(sScreenSpaceOcclusion, p, 0).r, 0.0, 1.0);
	float occlusion = pow(hbao, max(composite_setup.fSSAOIntensity, 0.0));
	float vx_occluded = clamp(texelFetch(sVoxelOcclusion, p, 0).r * composite_setup.fVXOcclusionStrength, 0.0, 1.0);
	occlusion *= 1.0 - vx_occluded;
	occlusion = mix(occlusion, 1.0, clamp(composite_setup.fOcclusionBaseStrength, 0.0, 1.0));

	colour += albedo * (composite_setup.cAmbient.rgb * occlusion + composite_setup.cFill.rgb);
	colour += texelFetch(sVoxelLighting, p, 0).rgb * composite_setup.fVXIlluminationStrength;
	colour += texelFetch(sSSR, p, 0).rgb * composite_setup.fSSRStrength;
	// The ray tracer's resolved reflections: weighted radiance to add, 0 where nothing
	// was traced (the frame's clears).
	ivec2 rt_size = max(textureSize(sRaytrace, 0), ivec2(1));
	ivec2 rt = clamp(ivec2(vec2(p) * composite_params.fRaytraceWidthRatio), ivec2(0), rt_size - 1);
	colour += texelFetch(sRaytrace, rt, 0).rgb * composite_setup.fRTStrength;

	vec3 view = view_position(p, depth);
	vec3 world = (deferred_params.mCameraWorld * vec4(view, 1.0)).xyz;
	float distance_fog = 1.0 - exp(-length(view) / max(composite_setup.fFogRange, 1e-3));
	float height_fog = exp(-max(world.y, 0.0) / max(composite_setup.fFogHeight, 1e-3));
	float fog = distance_fog * mix(1.0, height_fog, clamp(composite_setup.fFogHeightDensity, 0.0, 1.0));
	colour = mix(colour, composite_setup.cFogColor.rgb, clamp(fog * composite_setup.cFogColor.w, 0.0, 1.0));
	return colour;
}

vec3 apply_volumetrics(ivec2 p, vec3 colour)
{
	vec4 fog = texelFetch(sVolumetricFog, p, 0);
	float transmittance = pow(clamp(fog.a, 0.0, 1.0), max(composite_setup.fVolumetricFogStrength, 0.0));
	vec3 scattered = fog.rgb * composite_setup.fVolumetricFogIntensity;
	float luminance = composite_luminance(scattered);
	if (luminance > composite_setup.fLuminanceCeiling)
		scattered *= composite_setup.fLuminanceCeiling / luminance;
	if (composite_setup.iFogMergeFunction == 1)
		colour = colour * transmittance + scattered * (1.0 - transmittance);
	else
		colour = mix(scattered, colour, transmittance);
	colour += texelFetch(sVolumetricLight, p, 0).rgb;
	vec4 particles = texelFetch(sParticles, p, 0);
	colour = colour * particles.a + particles.rgb;
	return colour * composite_setup.cTint.rgb;
}

#ifndef COMPOSITE_SIMPLE
// A stable colour per integer (material indices, tag masks).
vec3 id_colour(uint v)
{
	v ^= v >> 16; v *= 0x7feb352du; v ^= v >> 15; v *= 0x846ca68bu; v ^= v >> 16;
	return vec3(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu)) / 255.0;
}

ivec2 raytrace_texel(ivec2 p, ivec2 image_size)
{
	ivec2 q = ivec2(vec2(p) * composite_params.fRaytraceWidthRatio);
	return clamp(q, ivec2(0), max(image_size - 1, ivec2(0)));
}

bool no_hit(vec4 hit)
{
	return floatBitsToUint(hit.w) == 0xFFFFFFFFu;
}

// The named image of a view mode above 0.
vec3 view_mode_colour(int mode, ivec2 p, vec3 albedo, uint packed_normal, uvec4 packed_material)
{
	bool empty = gbuffer_is_empty(packed_normal);
	GBufferMaterial m = gbuffer_unpack_material(packed_material);
	vec4 vx_occlusion = texelFetch(sVoxelOcclusion, p, 0);
	float hbao = texelFetch(sScreenSpaceOcclusion, p, 0).r;
	switch (mode)
	{
	case VIEW_ALBEDO: return albedo;
	case VIEW_EMISSIVE: return texelFetch(sEmissive, p, 0).rgb;
	case VIEW_NORMALS: return empty ? vec3(0.0) : gbuffer_unpack_normal(packed_normal) * 0.5 + 0.5;
	case VIEW_ROUGHNESS: return vec3(m.roughness);
	case VIEW_LIGHTING: return texelFetch(sShadow, p, 0).rgb;
	case VIEW_VX_LIGHTING: return texelFetch(sVoxelLighting, p, 0).rgb;
	case VIEW_LIGHTING_AND_VX_LIGHTING: return texelFetch(sShadow, p, 0).rgb + texelFetch(sVoxelLighting, p, 0).rgb;
	case VIEW_DIFFUSE_VX_OCCLUSION: return vec3(1.0 - vx_occlusion.r);
	case VIEW_SPECULAR_VX_OCCLUSION: return vec3(1.0 - vx_occlusion.g);
	case VIEW_DIFFUSE_SS_OCCLUSION: return vec3(hbao);
	case VIEW_DIFFUSE_OCCLUSION_COMBINED: return vec3(hbao * (1.0 - vx_occlusion.r));
	case VIEW_MATERIAL: return empty ? vec3(0.0) : vec3(m.metalness, m.roughness, 0.0) + id_colour(m.material_index) * 0.25;
	case VIEW_RT_MASK:
	{
		ivec2 size = imageSize(imRaytraceHitDirectionPrimitiveIdReflection);
		bool reflection = !no_hit(imageLoad(imRaytraceHitDirectionPrimitiveIdReflection, raytrace_texel(p, size)));
		size = imageSize(imRaytraceHitDirectionPrimitiveIdTransparency);
		bool transparency = !no_hit(imageLoad(imRaytraceHitDirectionPrimitiveIdTransparency, raytrace_texel(p, size)));
		return vec3(reflection ? 1.0 : 0.0, transparency ? 1.0 : 0.0, 0.0);
	}
	case VIEW_RAYTRACE:
	{
		ivec2 size = imageSize(imRaytraceShadedReflection);
		return texelFetch(sRaytrace, raytrace_texel(p, textureSize(sRaytrace, 0)), 0).rgb
		     + imageLoad(imRaytraceShadedReflection, raytrace_texel(p, size)).rgb;
	}
	case VIEW_RAYTRACE_TRANSPARENCY:
		return imageLoad(imRaytraceShadedTransparency, raytrace_texel(p, imageSize(imRaytraceShadedTransparency))).rgb;
	case VIEW_VOLUMETRIC_FOG:
	{
		vec4 fog = texelFetch(sVolumetricFog, p, 0);
		return fog.rgb * (1.0 - fog.a);
	}
	case VIEW_PARTICLES: return texelFetch(sParticles, p, 0).rgb;
	case VIEW_COMPONENT_TAGS: return empty || m.tag_mask == 0u ? vec3(0.0) : id_colour(m.tag_mask);
	case VIEW_DEBUG_IMAGE: return texelFetch(sDebug, p, 0).rgb;
	}
	return vec3(0.0);
}
#endif

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (any(greaterThanEqual(p, size))) return;

	vec3 albedo = texelFetch(sAlbedo, p, 0).rgb;
	float depth = texelFetch(sTextureDepth, p, 0).r;
	uint packed_normal = texelFetch(sNormalMaterial, p, 0).r;

#ifndef COMPOSITE_SIMPLE
	int mode = composite_params.iViewMode;
	if (mode > VIEW_COMPOSITE)
	{
		uvec4 packed_material = texelFetch(sMetalnessRoughnessMaterialTags, p, 0);
		imageStore(imTarget, p, vec4(view_mode_colour(mode, p, albedo, packed_normal, packed_material), 1.0));
		return;
	}
#endif

	vec3 colour = gbuffer_is_empty(packed_normal) ? albedo : surface_colour(p, albedo, depth);
	colour = apply_volumetrics(p, colour);

#ifndef COMPOSITE_SIMPLE
	// The editor's overlays: the wireframe, dimmed where the scene lies in front of it,
	// then the debug image.
	vec4 wire = texelFetch(sWireframeColor, p, 0);
	float wire_depth = texelFetch(sWireframeDepth, p, 0).r;
	float hidden = wire_depth > depth ? 0.3 : 1.0;
	colour = mix(colour, wire.rgb, clamp(wire.a * hidden, 0.0, 1.0));
	vec4 debug = texelFetch(sDebug, p, 0);
	colour = mix(colour, debug.rgb, clamp(debug.a, 0.0, 1.0));
#endif

	imageStore(imTarget, p, vec4(colour, 1.0));
}
