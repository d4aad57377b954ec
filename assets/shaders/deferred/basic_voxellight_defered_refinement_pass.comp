#version 460
// The refinement pass of the voxel lighting, one invocation a pixel of the render size:
// cones traced from the pixel's surface through the filtered voxel volumes.
// - VX_LIGHTING_ENABLED_DIFFUSE: iDiffuseSamples cosine-spread cones over the normal's
//   hemisphere; their mean light times the albedo is the diffuse light.
// - VX_LIGHTING_ENABLED_SPECULAR: iSpecularSamples cones around the mirrored view
//   direction, as wide as the roughness; their mean light (tinted by the albedo as the
//   surface is metallic) is the specular light.
// - "imTargetLighting" gets diffuse + specular (alpha 1), "imTargetOcclusion" the
//   amount occluded (0 none .. 1 blocked) in every channel, from the cones traced.
// - Pixels without a surface get 0 in both.
#include <shaders/deferred/voxel_lighting_common.glsl>

#ifndef VX_GUIDING_RESOLUTION_DENOMINATOR
#define VX_GUIDING_RESOLUTION_DENOMINATOR 4
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba16f) uniform readonly image2D imAlbedo;
layout(rgba16f) uniform writeonly image2D imTargetLighting;
layout(rgba16f) uniform writeonly image2D imTargetOcclusion;

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTargetLighting);
	if (any(greaterThanEqual(p, size))) return;

	uint packed_normal = texelFetch(imNormalMaterial, p, 0).r;
	if (gbuffer_is_empty(packed_normal))
	{
		imageStore(imTargetLighting, p, vec4(0.0));
		imageStore(imTargetOcclusion, p, vec4(0.0));
		return;
	}
	float depth = texelFetch(sTextureDepth, p, 0).r;
	vec3 world = deferred_world_position(p, depth);
	vec3 n = gbuffer_unpack_normal(packed_normal);
	vec3 albedo = imageLoad(imAlbedo, p).rgb;
	uint material = texelFetch(imMetalnessRoughnessMaterialTags, p, 0).x;
	float metalness = float(material & 0xFFu) / 255.0;
	float roughness = float((material >> 8) & 0xFFu) / 255.0;
	vec3 origin = world + n * voxel_size();

	vec3 light = vec3(0.0);
	float occlusion = 0.0;
	float cones = 0.0;
#ifdef VX_LIGHTING_ENABLED_DIFFUSE
	{
		int count = clamp(vx_params.iDiffuseSamples, 1, 16);
		vec3 diffuse = vec3(0.0);
		for (int i = 0; i < count; ++i)
		{
			ConeResult cone = voxel_trace_cone(origin, hemisphere_direction(n, i, count), 0.577);
			diffuse += cone.light;
			occlusion += cone.occlusion;
		}
		cones += float(count);
		light += diffuse / float(count) * albedo * (1.0 - metalness);
	}
#endif
#ifdef VX_LIGHTING_ENABLED_SPECULAR
	{
		vec3 eye = (deferred_params.mCameraWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
		vec3 mirrored = reflect(normalize(world - eye), n);
		int count = clamp(vx_params.iSpecularSamples, 1, 16);
		float aperture = max(roughness * roughness, 0.05);
		vec3 specular = vec3(0.0);
		for (int i = 0; i < count; ++i)
		{
			vec3 direction = count == 1 ? mirrored : normalize(mix(mirrored, hemisphere_direction(mirrored, i, count), aperture));
			ConeResult cone = voxel_trace_cone(origin, direction, aperture);
			specular += cone.light;
			occlusion += cone.occlusion;
		}
		cones += float(count);
		light += specular / float(count) * mix(vec3(0.04), albedo, metalness);
	}
#endif
	occlusion = cones > 0.0 ? clamp(occlusion / cones, 0.0, 1.0) : 0.0;
	imageStore(imTargetLighting, p, vec4(light, 1.0));
	imageStore(imTargetOcclusion, p, vec4(occlusion));
}
