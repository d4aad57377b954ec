#version 460
// The ray tracer's shading of traced hits ("RTShadeHit"): for every pixel whose hit
// record ("imHitDirectionPrimitiveID") holds a hit, the colour of what the ray hit
// (raytrace_trace.glsl) into "imTarget" with alpha 1; 0 elsewhere. One invocation a
// pixel, bounds-checked against the target.
#define MATERIAL_PROPERTIES_BINDING 1
#define LIGHT_PROPERTIES_BINDING 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/deferred/lighting/light_evaluation.glsl>
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

uniform samplerCube s_reflection;
#define RT_SHADE_HITS 1
#include <shaders/materials/raytrace_trace.glsl>

layout (local_size_x = 8, local_size_y = 8) in;

layout (rgba32f) uniform readonly image2D imHitDirectionPrimitiveID;
layout (rgba16f) uniform writeonly image2D imTarget;
uniform sampler2D sTextureDepth;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (any(greaterThanEqual(pixel, size)))
		return;
	ivec2 record_size = imageSize(imHitDirectionPrimitiveID);
	vec4 record = all(lessThan(pixel, record_size)) ? imageLoad(imHitDirectionPrimitiveID, pixel) : rt_hit_record_none();
	if (!rt_hit_record_is_hit(record))
	{
		imageStore(imTarget, pixel, vec4(0.0));
		return;
	}
	vec3 origin = rt_setup_world_position(rt_setup, vec2(pixel) + 0.5, texelFetch(sTextureDepth, pixel, 0).r);
	imageStore(imTarget, pixel, vec4(rt_shade_record(origin, record), 1.0));
}
