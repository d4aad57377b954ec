#version 460
// Trace-bounces instancing: rays cast from the instances of a source set through the
// ray-traced scene, an instance wherever they hit. Rules:
// - Invocation k walks source instances k, k + stride, ... below the block's source
//   count, the source's produced count (word 3 of "SourceInstanceParamsBuffer") and its
//   bound transforms.
// - The ray starts at the source instance's translation moved by the block's transform
//   and runs along the instance's +Z axis (the third column of its 3x3 part, normalised;
//   an instance without one casts nothing).
// - Bounces per source = max(1, the set's capacity / source count): the CPU sizes the set
//   to "Bounces" x source count. At each of them the nearest face the walk finds (both
//   sides, rt_trace) ends the ray: an instance is placed at the hit point with +Y along
//   the face normal turned towards the incoming ray, the source instance's axis lengths
//   as its scale, the source's colour, hash prt_hash(k x bounces + bounce), card 0. The
//   ray then leaves the hit, lifted TRACE_BOUNCE_LIFT along that normal, in the mirror
//   direction. A miss ends the source's bounces.
// - Instances take slots in claim order; instance_count ends at the number of hits, at
//   most the set's capacity.
#define INSTANCE_PARAMS_WRITABLE
#define RT_TRACE_SCENE
#include <shaders/instancing/instancing_commons.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (local_size_x = 64) in;

#define TRACE_BOUNCE_LIFT 1.0e-3

layout (std140, row_major) uniform InstancingTraceBouncesParamsBuffer
{
	mat4 transform;
	int  source_count;
} trace;

layout (std140) uniform SourceInstanceParamsBuffer
{
	InstanceParams source_params;
};

layout (std430) readonly buffer SourceInstanceTransformBuffer
{
	InstanceTransform source_transforms[];
};

layout (std430) readonly buffer SourceInstanceColorBuffer
{
	uvec2 source_colors[];
};

void main()
{
	uint sources = uint(max(trace.source_count, 0));
	sources = min(sources, uint(max(source_params.instance_count, 0)));
	sources = min(sources, uint(source_transforms.length()));
	uint bounces = max(1u, uint(max(instance_params.buffer_capacity, 0)) / uint(max(trace.source_count, 1)));

	for (uint k = gl_GlobalInvocationID.x; k < sources; k += instance_walk_stride())
	{
		InstanceTransform source = source_transforms[k];
		vec3 origin = (trace.transform * vec4(source.m0.w, source.m1.w, source.m2.w, 1.0)).xyz;
		vec3 axis = vec3(source.m0.z, source.m1.z, source.m2.z);
		if (!(dot(axis, axis) > 0.0))
			continue;
		vec3 direction = normalize(axis);
		vec3 scale = vec3(length(vec3(source.m0.x, source.m1.x, source.m2.x)),
		                  length(vec3(source.m0.y, source.m1.y, source.m2.y)), length(axis));
		vec4 color = k < uint(source_colors.length()) ? instance_color_unpack(source_colors[k]) : vec4(1.0);

		for (uint b = 0u; b < bounces; b++)
		{
			RtHit hit;
			if (!rt_trace(origin, direction, 0.0, RT_FAR, false, hit))
				break;
			vec3 a, e, c;
			if (!rt_face_corners(hit.face, a, e, c))
				break;
			vec3 normal = cross(e - a, c - a);
			if (!(dot(normal, normal) > 0.0))
				break;
			normal = normalize(normal);
			if (dot(normal, direction) > 0.0)
				normal = -normal;
			vec3 point = origin + direction * hit.t;

			uint slot;
			if (!instance_claim(slot))
				return;
			vec3 helper = abs(normal.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
			vec3 x_axis = normalize(cross(normal, helper));
			vec3 z_axis = cross(x_axis, normal);
			InstanceRecord instance;
			instance.m0 = vec4(x_axis.x * scale.x, normal.x * scale.y, z_axis.x * scale.z, point.x);
			instance.m1 = vec4(x_axis.y * scale.x, normal.y * scale.y, z_axis.y * scale.z, point.y);
			instance.m2 = vec4(x_axis.z * scale.x, normal.z * scale.y, z_axis.z * scale.z, point.z);
			instance.color = color;
			instance.hash = prt_hash(k * bounces + b);
			instance.card = 0u;
			instance_store(slot, instance);

			direction = reflect(direction, normal);
			origin = point + normal * TRACE_BOUNCE_LIFT;
		}
	}
}
