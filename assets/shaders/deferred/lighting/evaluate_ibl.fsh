#version 460
// "Evaluate IBL": the environment's light on every surface of the G-buffer, into the
// pooled IBL texture that "Lighting : Base" adds.
// - Split sum: the diffuse part is the albedo (unless metal) times the cube's most
//   blurred mip in the normal's direction; the specular part the cube in the reflected
//   direction at the mip the roughness picks (roughness x last mip), times the
//   directional albedo F0 x scale + bias of "s_BRDF".
// - Where the ray tracer hit something in the reflected direction, the specular part is
//   left to the merge of ray-traced results.
// - The result is scaled by the envmap intensity and occluded: times the ambient
//   occlusion's visibility and times 1 - voxel occlusion x "VX Occlusion Strength".
// - Empty pixels stay black.
#include <shaders/materials/lookup_tables.glsl>
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/deferred/composite_setup.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 1) in vec3 vFarPlane;
layout(location = 0) out vec4 outColor;

layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform samplerCube sEnviromentMap;
uniform sampler2D imHitDirectionPrimitiveID;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sVoxelOcclusion;
uniform sampler2D s_BRDF;

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	uint packed_normal = texelFetch(sNormalMaterial, pixel, 0).r;
	DeferredSurface s = deferred_decode(texelFetch(sDepth, pixel, 0).r, texelFetch(sAlbedo, pixel, 0), packed_normal,
	                                    texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0), vec4(0.0));
	if (s.empty)
	{
		outColor = vec4(0.0);
		return;
	}
	vec2 uv = (vec2(pixel) + 0.5) / lights_params.vDeepSize;
	vec3 view_position = deferred_view_position(uv, s.depth, basic_params.vProjectionParams, basic_params.vNearFarParams,
	                                            lights_params.vJitter);
	vec3 p = deferred_world_position(basic_params.mCamera, view_position);
	vec3 v = normalize(basic_params.mCamera[3].xyz - p);
	vec3 n = s.normal;
	float n_dot_v = clamp(dot(n, v), 0.0, 1.0);
	vec3 r = reflect(-v, n);

	float last_mip = float(textureQueryLevels(sEnviromentMap) - 1);
	vec3 irradiance = textureLod(sEnviromentMap, n, last_mip).rgb;
	vec3 diffuse = (1.0 - s.metalness) * s.albedo * irradiance;

	vec4 hit = texelFetch(imHitDirectionPrimitiveID,
	                      deferred_scaled_texel(pixel, lights_params.fRaytraceWidthRatio, textureSize(imHitDirectionPrimitiveID, 0)), 0);
	vec3 specular = vec3(0.0);
	if (deferred_no_hit(hit))
	{
		vec2 split = texture(s_BRDF, brdf_lut_uv(n_dot_v, s.roughness)).rg;
		vec3 prefiltered = textureLod(sEnviromentMap, r, s.roughness * last_mip).rgb;
		specular = prefiltered * (deferred_f0(s) * split.x + split.y);
	}

	ivec2 ao_size = textureSize(sScreenSpaceOcclusion, 0);
	float visibility = texelFetch(sScreenSpaceOcclusion, clamp(pixel, ivec2(0), ao_size - 1), 0).r;
	ivec2 vx_size = textureSize(sVoxelOcclusion, 0);
	float voxel_occlusion = texelFetch(sVoxelOcclusion, clamp(pixel, ivec2(0), vx_size - 1), 0).r;
	float occlusion = visibility * clamp(1.0 - voxel_occlusion * composite_setup.fVXOcclusionStrength, 0.0, 1.0);
	outColor = vec4((diffuse + specular) * lights_params.fEnvmapIntensity * occlusion, 1.0);
}
