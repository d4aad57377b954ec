#version 460
// Fragment stage of the "raytrace_simple" root. Its plain programs (the trace material
// itself, the shadow-map pass) write nothing. Built with PROXY_PASS_STENCIL_PRIMID it is
// one of the ray tracer's draw-path passes, drawn full screen over the pixels whose
// stencil is 1 (reflective materials):
// - the bounce variant (MAX_BOUNCES = n): the pixel's reflection ray and up to n - 1
//   further reflections off reflective surfaces it hits, each hit shaded
//   (raytrace_trace.glsl) and weighted by the reflectances met on the way, the sum
//   weighted by the pixel's Fresnel reflectance: weighted radiance into "raytrace"
//   (location 0); into "RaytraceHitInfo" (location 1): x 1 when the first ray hit, y the
//   rays that hit, z the bounces allowed;
// - the glass reflection (GLASS_REFLECTION_PASS): on pixels whose material is also
//   transparent, one reflection weighted by the Fresnel reflectance of glass (0.04 at
//   normal incidence) into "raytrace_glass_reflection"; 0 on the others.
// A ray that hits nothing adds the environment.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

in VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_in;

#if defined(PROXY_PASS_STENCIL_PRIMID)
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/deferred/lighting/light_evaluation.glsl>
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

uniform samplerCube s_reflection;
#define RT_SHADE_HITS 1
#include <shaders/materials/raytrace_trace.glsl>

// The stencil decides before the shader runs: unmarked pixels never trace.
layout (early_fragment_tests) in;

#ifndef MAX_BOUNCES
#define MAX_BOUNCES 1
#endif

layout (location = 0) out vec4 outRaytrace;
#if !defined(GLASS_REFLECTION_PASS)
layout (location = 1) out uvec4 outHitInfo;
#endif

layout (r32ui) uniform readonly uimage2D imNormalMaterial;
layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (rgba16f) uniform readonly image2D imAlbedo;
uniform sampler2D sTextureDepth;

vec3 schlick(vec3 f0, float cosine)
{
	return f0 + (1.0 - f0) * pow(1.0 - clamp(cosine, 0.0, 1.0), 5.0);
}

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	RtPixel p = rt_pixel(pixel, texelFetch(sTextureDepth, pixel, 0).r, imageLoad(imNormalMaterial, pixel).x,
	                     imageLoad(imMetalnessRoughnessMaterialTags, pixel), imageLoad(imAlbedo, pixel).rgb);
	// Every pixel the stencil marked is a reflective one; the plain mask selects them.
	p.traced = !gbuffer_is_empty(imageLoad(imNormalMaterial, pixel).x);
	float cosine = dot(-p.view, p.normal);
#if defined(GLASS_REFLECTION_PASS)
	outRaytrace = vec4(0.0);
	if (!p.traced || !rt_material_has(p.material, MATERIAL_FLAG_TRANSPARENCY))
		return;
	vec3 origin, direction;
	rt_pixel_ray(p, true, origin, direction);
	vec4 record = rt_trace_pixel(p, true);
	vec3 seen = rt_hit_record_is_hit(record) ? rt_shade_record(origin, record) : rt_environment(direction);
	outRaytrace = vec4(seen * schlick(vec3(0.04), cosine), 1.0);
#else
	outRaytrace = vec4(0.0);
	outHitInfo = uvec4(0u, 0u, uint(MAX_BOUNCES), 0u);
	if (!p.traced)
		return;
	vec3 weight = schlick(p.f0, cosine);
	vec3 total = vec3(0.0);
	uint hits = 0u;
	for (int bounce = 0; bounce < MAX_BOUNCES; ++bounce)
	{
		vec3 origin, direction;
		rt_pixel_ray(p, true, origin, direction);
		vec4 record = rt_trace_pixel(p, true);
		if (!rt_hit_record_is_hit(record))
		{
			total += weight * rt_environment(direction);
			break;
		}
		++hits;
		total += weight * rt_shade_record(origin, record);
		// On along a reflective surface: the hit becomes the next ray's surface.
		uint face = rt_hit_record_face(record);
		uint material = rt_face_material(face);
		if (!rt_material_has(material, MATERIAL_FLAG_REFLECTIVE))
			break;
		vec3 travel = record.xyz;
		p.position = origin + travel;
		p.view = normalize(travel);
		p.normal = rt_face_normal(face, p.view);
		p.material = material;
		vec3 albedo = materials[material].diffuse;
		p.f0 = mix(vec3(0.04), albedo, materials[material].metalness);
		weight *= schlick(p.f0, dot(-p.view, p.normal));
	}
	outRaytrace = vec4(total, 1.0);
	outHitInfo = uvec4(hits > 0u ? 1u : 0u, hits, uint(MAX_BOUNCES), 0u);
#endif
}
#else
void main()
{
}
#endif
