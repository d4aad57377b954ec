#version 460
// Instances along the trails of a ribbon renderer's history, one walk step per kept
// ribbon (C++ twins in components/instancing/instancing_ribbon.h):
// - kept segments per ribbon: K = max(1, segments / "Skip Segments"); the walk has
//   process_count / K steps; step k reads row "First Ribbons" + k x "Skip Ribbons"
//   (instancing_window.glsl), kept when below the history's rows;
// - from the ring's own newest slot, point j (0 .. K - 1) is the one j x "Skip
//   Segments" snapshots back; only points the ring has recorded for the row's living
//   particle make instances: a dead particle's ring, a row past the bound particle
//   states and a reborn particle's ring still holding its predecessor's trail (until
//   the next snapshot restarts it) have none;
// - an instance sits at its point with local +Z turned along the segment towards the
//   newer point (the newest point along the segment behind it); unrotated where the
//   direction has no length; white; hash prt_hash(row x 256 + age);
// - the spawn factors keep a point when prt_unit(hash) is below their factor;
// - a ribbon claims its kept points' slots at once, so they are consecutive in walk
//   order; instance_count ends at the number made, at most the requested count.
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/particles/particle_commons.glsl>
#include <shaders/instancing/instancing_commons.glsl>
#include <shaders/instancing/instancing_window.glsl>
#include <shaders/particles/ribbon_commons.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

layout (std140) uniform InstancingGeneratorParamsBuffer
{
	int first_ribbon;
	int skip_ribbons;
	int skip_segments;
	int ribbons;
	int current_slot;
	int segments;
} generator;

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

#define RIBBON_MAX_SEGMENTS 256u

// Rows of a 3x4 transform at p whose local +Z runs along d (identity rotation when d
// has no length).
void ribbon_instance_frame(vec3 p, vec3 d, out vec4 m0, out vec4 m1, out vec4 m2)
{
	vec3 x = vec3(1.0, 0.0, 0.0);
	vec3 y = vec3(0.0, 1.0, 0.0);
	vec3 z = vec3(0.0, 0.0, 1.0);
	float len = length(d);
	if (len > 1e-6)
	{
		z = d / len;
		vec3 up = abs(z.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
		x = normalize(cross(up, z));
		y = cross(z, x);
	}
	m0 = vec4(x.x, y.x, z.x, p.x);
	m1 = vec4(x.y, y.y, z.y, p.y);
	m2 = vec4(x.z, y.z, z.z, p.z);
}

void main()
{
	if (generator.segments < 1)
		return;
	uint segments = min(uint(generator.segments), RIBBON_MAX_SEGMENTS);
	uint step = uint(max(generator.skip_segments, 1));
	uint kept = max(1u, segments / step);
	uint walk = process_count / kept;
	for (uint k = gl_GlobalInvocationID.x; k < walk; k += instance_walk_stride())
	{
		uint row;
		if (!instancing_window_index(k, generator.first_ribbon, generator.skip_ribbons, generator.ribbons, row))
			continue;
		if (row >= uint(ribbon_states.length()) || (row + 1u) * segments * 3u > uint(ribbon_positions.length()) ||
		    row >= uint(particle_states.length()))
			continue;
		ParticleState row_particle = particle_states[row];
		ParticleRibbonState row_ring = ribbon_states[row];
		if (!prt_is_alive(row_particle) || !ribbon_ring_is_current(row_ring, prt_generation(row_particle)))
			continue;
		uint info = row_ring.segment_info;
		uint recorded = min(ribbon_recorded(info), segments);

		// First pass: the recorded points the spawn factors keep, as bits by j.
		uint keep[RIBBON_MAX_SEGMENTS / 32u];
		for (uint w = 0u; w < RIBBON_MAX_SEGMENTS / 32u; ++w)
			keep[w] = 0u;
		uint made = 0u;
		for (uint j = 0u; j < kept; ++j)
		{
			uint age = j * step;
			if (age >= recorded)
				break;
			vec3 point = ribbon_point(row, age, info, segments);
			uint id = k;
			InstanceRecord instance;
			instance.m0 = vec4(1.0, 0.0, 0.0, point.x);
			instance.m1 = vec4(0.0, 1.0, 0.0, point.y);
			instance.m2 = vec4(0.0, 0.0, 1.0, point.z);
			instance.color = vec4(1.0);
			instance.hash = prt_hash(row * 256u + age);
			instance.card = 0u;
			ModifierFactor modifier_factor = modifier_factor_seed(point, int(row));
			modifier_factor.instance_id = int(row);
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
			if (prt_unit(instance.hash) < modifier_factor.factor)
			{
				keep[j >> 5] |= 1u << (j & 31u);
				++made;
			}
		}
		if (made == 0u)
			continue;

		// The ribbon's slots at once; past the capacity the overshoot is taken back.
		int at = atomicAdd(instance_params.instance_count, int(made));
		int capacity = instance_params.buffer_capacity;
		if (at + int(made) > capacity)
			atomicMin(instance_params.instance_count, capacity);
		if (at >= capacity)
			continue;
		uint granted = min(made, uint(capacity - at));

		uint written = 0u;
		for (uint j = 0u; j < kept && written < granted; ++j)
		{
			if ((keep[j >> 5] & (1u << (j & 31u))) == 0u)
				continue;
			uint age = j * step;
			vec3 point = ribbon_point(row, age, info, segments);
			vec3 along = vec3(0.0);
			if (age > 0u)
				along = ribbon_point(row, age - 1u, info, segments) - point;
			else if (recorded >= 2u)
				along = point - ribbon_point(row, 1u, info, segments);
			uint slot = uint(at) + written;
			++written;
			uint id = slot;
			InstanceRecord instance;
			ribbon_instance_frame(point, along, instance.m0, instance.m1, instance.m2);
			instance.color = vec4(1.0);
			instance.hash = prt_hash(row * 256u + age);
			instance.card = 0u;
			ModifierFactor modifier_factor = modifier_factor_seed(instance_translation(instance), int(slot));
			modifier_factor.instance_id = int(row);
			VertexInput vtx_input = instance_vertex_input(instance);
			CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
			instance_store(slot, instance);
		}
	}
}
