// What the voxel-lighting passes (guiding, refinement, blur) share: their parameter
// record, the G-buffer reads and the cone trace through the filtered voxel volumes.
// No version line: the including file sets it.
#ifndef DEFERRED_VOXEL_LIGHTING_COMMON_GLSL
#define DEFERRED_VOXEL_LIGHTING_COMMON_GLSL

#include <shaders/deferred/voxel_volume.glsl>
#include <shaders/materials/gbuffer.glsl>

// "VoxelLightingParams" (56 bytes); twin of VoxelLightingParams in
// src/engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h.
layout(std140) uniform VoxelLightingParams
{
	vec4 vLightSmoothing;         // blur weights: position, normal, colour; light falloff
	float fOcclusionFalloff;
	float fLightTraceDistanceScale;
	float fTraceMaxRange;
	float fReprojectionTolerance;
	uint uBlurStep;               // 0 outside the blur
	uint uDiffuse;
	uint uSpecular;
	int iDiffuseSamples;          // cones over the hemisphere, 1 .. 16
	int iSpecularSamples;
	int iOne;
} vx_params;

uniform sampler2D sTextureDepth;
uniform usampler2D imNormalMaterial;
uniform usampler2D imMetalnessRoughnessMaterialTags;

// The world-space size of one voxel of the finest level (the largest axis).
float voxel_size()
{
	vec3 box = voxel_box_size();
	return max(max(box.x, box.y), box.z) / float(textureSize(s_voxel_occupancy_filtered, 0).x);
}

// How far a cone may travel: the trace range scaled, never beyond the box's diagonal.
float voxel_trace_distance()
{
	float diagonal = length(voxel_box_size());
	float range = vx_params.fTraceMaxRange * max(vx_params.fLightTraceDistanceScale, 0.0);
	return range > 0.0 ? min(range, diagonal) : diagonal;
}

struct ConeResult
{
	vec3 light;       // gathered light, attenuated with distance by the light falloff
	float occlusion;  // 0 open .. 1 blocked, weighted down with distance by the occlusion falloff
};

// Front-to-back march of a cone of the given aperture (tan of the half angle) from
// origin along direction; the level sampled grows with the cone's width.
ConeResult voxel_trace_cone(vec3 origin, vec3 direction, float aperture)
{
	ConeResult result;
	result.light = vec3(0.0);
	result.occlusion = 0.0;
	float cell = voxel_size();
	float max_distance = voxel_trace_distance();
	float max_mip = float(textureQueryLevels(s_voxel_occupancy_filtered) - 1);
	float travelled = cell;
	float alpha = 0.0;
	for (int i = 0; i < 256 && travelled < max_distance && alpha < 0.99; ++i)
	{
		float diameter = max(cell, 2.0 * aperture * travelled);
		float mip = min(log2(diameter / cell), max_mip);
		vec3 uvw = voxel_uvw(origin + direction * travelled);
		if (!voxel_inside(uvw)) break;
		float occupancy = textureLod(s_voxel_occupancy_filtered, uvw, mip).r;
		if (occupancy > 0.0)
		{
			vec3 colour = textureLod(s_voxel_colors_filtered, uvw, mip).rgb / occupancy;
			float weight = (1.0 - alpha) * occupancy;
			result.light += weight * colour / (1.0 + max(vx_params.vLightSmoothing.w, 0.0) * travelled);
			result.occlusion += weight / (1.0 + max(vx_params.fOcclusionFalloff, 0.0) * travelled);
			alpha += weight;
		}
		travelled += diameter * 0.5;
	}
	return result;
}

// A direction of the hemisphere around n: sample i of count, spread by the golden
// angle and cosine-weighted.
vec3 hemisphere_direction(vec3 n, int i, int count)
{
	float u = (float(i) + 0.5) / float(count);
	float r = sqrt(u);
	float phi = float(i) * 2.39996323;
	vec3 t = normalize(abs(n.z) < 0.999 ? cross(n, vec3(0.0, 0.0, 1.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
	vec3 b = cross(n, t);
	return normalize(t * (r * cos(phi)) + b * (r * sin(phi)) + n * sqrt(max(1.0 - u, 0.0)));
}

#endif
