#version 460
// The ray tracer's fragment trace of the first hit (tile path without compute): drawn
// full screen over the pixels whose stencil is 1, possibly at a coarser fragment size;
// each fragment traces the ray of the pixel it lies on (raytrace_trace.glsl) and writes
// the hit record to its first colour attachment ("imOutputHitDirectionPrimitiveID") and
// the hit face's colour to its second ("imDebug"), so a coarse fragment fills every
// pixel it covers. Built with PROXY_PASS_STENCIL_PRIMID (the vertex stage's full-screen
// plane).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/raytrace_trace.glsl>

// The stencil decides before the shader runs: unmarked pixels never trace.
layout (early_fragment_tests) in;

in VertexData
{
	vec4 local_pos;
	vec3 local_normal;
	vec3 world_pos_rel;
	vec3 world_normal;
	vec4 color;
	vec4 uv;
	flat uint instance_id;
} vtx_in;

layout (location = 0) out vec4 outHitDirectionPrimitiveID;
layout (location = 1) out vec4 outDebug;

layout (r32ui) uniform readonly uimage2D imNormalMaterial;
layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (rgba16f) uniform readonly image2D imAlbedo;
uniform sampler2D sTextureDepth;

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	RtPixel p = rt_pixel(pixel, texelFetch(sTextureDepth, pixel, 0).r, imageLoad(imNormalMaterial, pixel).x,
	                     imageLoad(imMetalnessRoughnessMaterialTags, pixel), imageLoad(imAlbedo, pixel).rgb);
	vec4 record = rt_trace_pixel(p, rt_setup.reflection_pass != 0u);
	outHitDirectionPrimitiveID = record;
	outDebug = rt_hit_record_is_hit(record) ? rt_face_colour(rt_hit_record_face(record)) : vec4(0.0);
}
