// The ray tracer's per-pixel work, shared by its trace, shade and draw-path programs:
// where a G-buffer pixel's ray starts and goes, and the colour of what it hit.
// - A pixel is traced when it holds a surface whose frame material has a flag of the
//   setup's select mask (33 reflections: reflective or transparent materials; 32
//   transparency) and, with a "roughness clamp" above 0, is not rougher than it.
// - Reflection passes (setup reflection_pass 1) mirror the view ray at the normal;
//   transparency passes go on along the view ray, through the surface. The ray leaves
//   the surface at "start surface distance" thousandths of the pixel's distance from the
//   camera (on the side it heads to), so depth precision never lets it find its own
//   surface, and goes at most "primary trace range".
// - A hit is shaded as the lighting shades the G-buffer: the frame's listed lights
//   (without their shadows), the environment's light in the normal's direction times
//   "envmap intensity", and the material's emitted light. A ray that hits nothing sees
//   the environment.
// Needs, before the include: commons.glsl (MATERIAL_PROPERTIES_BINDING and
// LIGHT_PROPERTIES_BINDING), gbuffer.glsl, deferred_shared.glsl, light_evaluation.glsl,
// raytrace_commons.glsl with RT_SETUP_BINDING and RT_TRACE_SCENE, and a samplerCube
// s_reflection when RT_SHADE_HITS is defined.
// No version line: the including file sets it.
#ifndef MATERIALS_RAYTRACE_TRACE_GLSL
#define MATERIALS_RAYTRACE_TRACE_GLSL

// The surface a pixel's ray leaves.
struct RtPixel
{
	bool  traced;     // selected by the mask (and the roughness clamp)
	vec3  position;   // world
	vec3  normal;     // world, towards the camera's side
	vec3  view;       // unit, from the camera to the surface
	vec3  f0;         // reflectance at normal incidence
	float roughness;
	uint  material;
};

bool rt_material_has(uint material, uint mask)
{
	return material < uint(materials.length()) && (materials[material].flags & mask) != 0u;
}

RtPixel rt_pixel(ivec2 pixel, float depth, uint packed_normal, uvec4 packed_material, vec3 albedo)
{
	RtPixel p;
	p.traced = false;
	p.position = rt_setup_world_position(rt_setup, vec2(pixel) + 0.5, depth);
	p.normal = gbuffer_unpack_normal(packed_normal);
	p.view = normalize(p.position - rt_setup.camera_position);
	GBufferMaterial m = gbuffer_unpack_material(packed_material);
	p.f0 = mix(vec3(0.04), albedo, m.metalness);
	p.roughness = m.roughness;
	p.material = m.material_index;
	if (gbuffer_is_empty(packed_normal) || rt_setup.select_mask <= 0)
		return p;
	if (!rt_material_has(p.material, uint(rt_setup.select_mask)))
		return p;
	float clamp_at = rt_setup_roughness_clamp(rt_setup);
	p.traced = !(clamp_at > 0.0 && p.roughness > clamp_at);
	return p;
}

// The pixel's ray: its origin and unit direction.
void rt_pixel_ray(RtPixel p, bool reflection, out vec3 origin, out vec3 direction)
{
	float offset = max(rt_setup.start_distance, 0.0) * 1e-3 * length(p.position - rt_setup.camera_position);
	if (reflection)
	{
		direction = reflect(p.view, p.normal);
		origin = p.position + p.normal * offset;
	}
	else
	{
		direction = p.view;
		origin = p.position - p.normal * offset;
	}
}

// Traces the pixel's ray: the hit record (rt_hit_record, or none).
vec4 rt_trace_pixel(RtPixel p, bool reflection)
{
	if (!p.traced)
		return rt_hit_record_none();
	vec3 origin, direction;
	rt_pixel_ray(p, reflection, origin, direction);
	RtHit hit;
	if (!rt_trace(origin, direction, 0.0, max(rt_setup.trace_range, 0.0), false, hit))
		return rt_hit_record_none();
	return rt_hit_record(direction, hit.t, hit.face);
}

// A stable colour per face for the debug images.
vec4 rt_face_colour(uint face)
{
	uint v = face * 0x9E3779B9u;
	v ^= v >> 15;
	v *= 0x85EBCA6Bu;
	v ^= v >> 13;
	return vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), 255.0) / 255.0;
}

// The hit face's geometric normal, facing the ray.
vec3 rt_face_normal(uint face, vec3 direction)
{
	vec3 a, b, c;
	if (!rt_face_corners(face, a, b, c))
		return -direction;
	vec3 n = cross(b - a, c - a);
	float len = length(n);
	n = len > 0.0 ? n / len : -direction;
	return dot(n, direction) > 0.0 ? -n : n;
}

#ifdef RT_SHADE_HITS
vec3 rt_environment(vec3 direction)
{
	return textureLod(s_reflection, direction, 0.0).rgb * rt_setup.envmap_intensity;
}

// Light leaving the hit point towards the ray's origin.
vec3 rt_shade_surface(vec3 position, vec3 normal, vec3 direction, uint material)
{
	DeferredSurface s;
	s.empty = false;
	s.depth = 0.0;
	s.albedo = vec3(1.0);
	s.normal = normal;
	s.metalness = 0.0;
	s.roughness = 1.0;
	s.material_index = material;
	s.tag_mask = 0u;
	s.emissive = vec3(0.0);
	if (material < uint(materials.length()))
	{
		s.albedo = materials[material].diffuse;
		s.metalness = materials[material].metalness;
		s.roughness = materials[material].roughness;
		s.emissive = materials[material].emissive * materials[material].emissive_factor;
	}
	vec3 v = -direction;
	vec3 lit = s.emissive;
	uint lights_listed = min(rt_setup.light_count, uint(LIGHT_LIST_SIZE));
	for (uint light = 0u; light < lights_listed; ++light)
	{
		LightArrival a = light_arrival(light, position);
		if (!a.lit)
			continue;
		float roughness = clamp(s.roughness * lights[light].roughness_modifier, 0.0, 1.0);
		lit += a.radiance * deferred_brdf(s, normal, v, a.l, roughness);
	}
	float last_mip = float(textureQueryLevels(s_reflection) - 1);
	vec3 irradiance = textureLod(s_reflection, normal, last_mip).rgb * rt_setup.envmap_intensity;
	lit += (1.0 - s.metalness) * s.albedo * irradiance;
	return lit;
}

// The colour a hit record sees from origin: the shaded hit, or the environment.
vec3 rt_shade_record(vec3 origin, vec4 record)
{
	vec3 travel = record.xyz;
	float distance = length(travel);
	vec3 direction = distance > 0.0 ? travel / distance : vec3(0.0, 0.0, 1.0);
	if (!rt_hit_record_is_hit(record))
		return vec3(0.0);
	uint face = rt_hit_record_face(record);
	return rt_shade_surface(origin + travel, rt_face_normal(face, direction), direction, rt_face_material(face));
}
#endif

#endif
