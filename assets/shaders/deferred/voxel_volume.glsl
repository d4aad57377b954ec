// What the voxel-lighting and fog passes share about the frame's voxel volumes and the
// G-buffer depth they march from. No version line: the including file sets it.
// - The volumes cover the scene's box as the partitioning finalized it: "BBoxBuffer"
//   holds its minimum at byte 128 and its maximum at byte 144 (x, y, z; w unused). A
//   world position p sits at volume coordinate (p - minimum) / (maximum - minimum).
// - "s_voxel_colors_filtered" is the filtered voxel colour (rgb9e5, sampled only: no
//   storage image of that format), "s_voxel_occupancy_filtered" the filtered occupancy
//   (r8: 0 empty, 1 solid), both with their mip chains.
// - The passes read no larger scene buffer: the geometry and face-list buffers exceed
//   what a storage binding can hold on every device we run on.
#ifndef DEFERRED_VOXEL_VOLUME_GLSL
#define DEFERRED_VOXEL_VOLUME_GLSL

#include <shaders/materials/commons_deferred.glsl>

layout(std430) readonly buffer BBoxBuffer
{
	vec4 vBBoxHeader[8];
	vec4 vBBoxMin;
	vec4 vBBoxMax;
} bbox;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

vec3 voxel_box_min() { return bbox.vBBoxMin.xyz; }
vec3 voxel_box_size() { return max(bbox.vBBoxMax.xyz - bbox.vBBoxMin.xyz, vec3(1e-6)); }

vec3 voxel_uvw(vec3 world) { return (world - voxel_box_min()) / voxel_box_size(); }

bool voxel_inside(vec3 uvw) { return all(greaterThanEqual(uvw, vec3(0.0))) && all(lessThanEqual(uvw, vec3(1.0))); }

// The part [t0, t1] of the ray origin + t direction inside the box; t0 > t1 when the ray
// misses it.
vec2 voxel_box_span(vec3 origin, vec3 direction)
{
	vec3 inv_dir = 1.0 / mix(direction, vec3(1e-12), equal(direction, vec3(0.0)));
	vec3 a = (voxel_box_min() - origin) * inv_dir;
	vec3 b = (voxel_box_min() + voxel_box_size() - origin) * inv_dir;
	vec3 near_t = min(a, b);
	vec3 far_t = max(a, b);
	return vec2(max(max(near_t.x, near_t.y), near_t.z), min(min(far_t.x, far_t.y), far_t.z));
}

// View-space position of pixel p (centre) at depth buffer value depth, over an image of
// the dispatch's size; the same reconstruction the temporal resolve uses.
vec3 deferred_view_position(ivec2 p, float depth)
{
	vec2 uv = (vec2(p) + 0.5) * deferred_params.vOutputInvSize;
	vec2 ndc = uv * 2.0 - 1.0 - deferred_params.vJitter;
	vec4 nf = deferred_params.vNearFarParams;
	float z = nf.z / max(nf.y - depth * nf.w, 1e-20);
	return vec3(ndc.x * deferred_params.vProjectionParams.z * z, ndc.y * deferred_params.vProjectionParams.w * z, z);
}

vec3 deferred_world_position(ivec2 p, float depth)
{
	return (deferred_params.mCameraWorld * vec4(deferred_view_position(p, depth), 1.0)).xyz;
}

#endif
