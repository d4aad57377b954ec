// Frustum cull factor: 1 for an element whose bounding sphere reaches into the view
// frustum, 0 for one wholly outside (no "Modifier Function": the factor is replaced).
// - The sphere's centre is the element position carried by the block's matrix into the
//   world (the component writes inverse(M), or inverse(R^-1 x M) for instances placed
//   in one renderer's frame); its radius is "Instance Radius", in world units.
// - Planes: the six of projection x view (rows combined as for any clip-space test),
//   with Vulkan's depth range: near z >= 0, far z <= w. A sphere is culled when its
//   centre lies more than the radius behind any plane; one exactly on the margin stays.
// - The view and projection are the frame's Geometry-pass camera's.
// C++ twin: tests/components/modifiers/factor_reference.h (frustum_cull_factor).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef FRUSTUM_CULL_FACTOR_INL_COMP
#define FRUSTUM_CULL_FACTOR_INL_COMP

struct ModifierFactorFrustumCull_Params
{
	mat4 element_to_world;  // 0
	mat4 view;              // 64
	mat4 projection;        // 128
	float instance_radius;  // 192
};

// The signed distance of p from the plane (a, b, c, d) in units of |(a, b, c)|; a plane
// that degenerates (a zero normal) never culls.
float frustum_cull_plane_distance(vec4 plane, vec3 p)
{
	float len = length(plane.xyz);
	if (len == 0.0)
		return 3.0e38;
	return (dot(plane.xyz, p) + plane.w) / len;
}

void modifier_factor_frustum_cull(
	ModifierFactorFrustumCull_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
	vec3 center = vector_transform_by_mat43(modifier_factor.position, params.element_to_world).xyz;
	// Rows of the clip transform: rows[k] is row k of projection x view.
	mat4 rows = transpose(params.projection * params.view);
	vec4 planes[6] = vec4[](rows[3] + rows[0], rows[3] - rows[0], rows[3] + rows[1], rows[3] - rows[1], rows[2],
	                        rows[3] - rows[2]);
	float visible = 1.0;
	for (int i = 0; i < 6; i++)
		if (frustum_cull_plane_distance(planes[i], center) < -params.instance_radius)
			visible = 0.0;
	modifier_factor.factor = visible;
}

#endif
