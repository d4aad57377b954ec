// What the two passes of the ray-traced shadow buffers agree on: the light a pixel is
// shadowed from, which pixels need a ray, and where the ray goes.
// - The buffer holds the shadow amount, 0 lit and 1 shadowed; the scene player clears it
//   to 0 every frame, so a pixel no ray is shot from stays lit.
// - A pixel is listed when it holds a surface, its material receives shadows (the
//   receive mask), the light is not excluded by its tags, and, with the classification
//   tests on, it faces the light (RT_SHADOW_TEST_FACING) and the light reaches it
//   (RT_SHADOW_TEST_REACH: inside the range and a spot light's cone). Pixels the tests
//   leave out get no light from it in the lighting pass either.
// - The ray leaves the surface towards the light, "start surface distance" off it, and
//   ends that far short of a local light, or after the trace range for a directional one.
// Needs commons.glsl (LIGHT_PROPERTIES_BINDING, MATERIAL_PROPERTIES_BINDING) and
// gbuffer.glsl first. No version line: the including file sets it.
#ifndef RAYTRACE_SHADOWBUFFER_COMMON_GLSL
#define RAYTRACE_SHADOWBUFFER_COMMON_GLSL

// Bits of the classification tests word.
#define RT_SHADOW_TEST_FACING 0x1u
#define RT_SHADOW_TEST_REACH 0x2u

// A shadow ray: from origin along the unit direction, up to distance.
struct RtShadowRay
{
	vec3  direction;  // towards the light, unit length
	float distance;   // distance to the light (the trace range for a directional light)
};

RtShadowRay rt_shadow_ray(uint light, vec3 world_position, float trace_range)
{
	RtShadowRay ray;
	if ((lights[light].flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
	{
		ray.direction = -normalize(lights[light].direction);
		ray.distance = trace_range;
		return ray;
	}
	vec3 to_light = lights[light].position - world_position;
	float d = length(to_light);
	ray.direction = d > 0.0 ? to_light / d : vec3(0.0, 0.0, 1.0);
	ray.distance = d;
	return ray;
}

// Whether the light reaches the point (range and cone; directional lights always do).
bool rt_shadow_light_reaches(uint light, vec3 world_position, RtShadowRay ray)
{
	uint flags = lights[light].flags;
	if ((flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
		return true;
	float range = lights[light].range;
	if (range > 0.0 && ray.distance >= range)
		return false;
	if ((flags & LIGHT_FLAG_SPOT) != 0u && dot(-ray.direction, normalize(lights[light].direction)) <= lights[light].cone_cos)
		return false;
	return true;
}

// Whether the pixel's surface needs a shadow ray from the light.
bool rt_shadow_pixel_listed(uint light, uint light_count, uint receive_mask, uint tests, uint packed_normal,
                            uvec4 packed_material, vec3 world_position)
{
	if (light >= light_count || light >= uint(LIGHT_LIST_SIZE) || gbuffer_is_empty(packed_normal))
		return false;
	GBufferMaterial m = gbuffer_unpack_material(packed_material);
	if (m.material_index >= uint(materials.length()) || (materials[m.material_index].flags & receive_mask) == 0u)
		return false;
	if ((lights[light].lighting_exclusion_mask & m.tag_mask) != 0u)
		return false;
	RtShadowRay ray = rt_shadow_ray(light, world_position, 3.0e38);
	if ((tests & RT_SHADOW_TEST_FACING) != 0u && dot(gbuffer_unpack_normal(packed_normal), ray.direction) <= 0.0)
		return false;
	if ((tests & RT_SHADOW_TEST_REACH) != 0u && !rt_shadow_light_reaches(light, world_position, ray))
		return false;
	return true;
}

#endif
