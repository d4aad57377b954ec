// What the ribbon renderer's programs share: its 48-byte render block, the ribbon
// history's buffers and the walk along one particle's ring.
// - "RibbonPositionsData": particles x max_segments positions (three floats each),
//   particle-major: ring slot s of particle p is element p x max_segments + s.
// - "RibbonStatesData": per particle the generation it was recorded for and the segment
//   word: snapshots recorded (bits 0..15, at most max_segments) and the slot of the
//   newest one (bits 16..31).
// - Age a of a ring is the snapshot taken a snapshots before the newest (slot
//   first - a, wrapping); ages past the recorded count repeat the oldest.
// No version line: the including file sets it. RIBBON_HISTORY_WRITABLE makes the two
// history buffers writable (the snapshot program, which binds no render block);
// everyone else reads them and has the render block as `ribbon_params`.
// RIBBON_PARAMS_ONLY declares the render block alone (the fragment stage).
#ifndef PARTICLES_RIBBON_COMMONS_GLSL
#define PARTICLES_RIBBON_COMMONS_GLSL

#ifndef RIBBON_RENDER_PARAMS_H
#define RIBBON_RENDER_PARAMS_H
struct RibbonRenderParams
{
	int   max_segments;
	int   base_idx;                  // the bits of the voxelization thickness (a float)
	int   base_segment;
	int   particles_per_segment;     // particles the history holds
	float thickness;
	int   lights_num;
	int   material_index;
	float first_segment_time_factor; // part of the sampling interval since the newest snapshot
	int   render_as_strips;
	int   segment_subdivisions;
	int   export_ribbon_t_as_modifier_factor;
	int   export_segment_t_as_modifier_factor;
};
#endif

#ifndef RIBBON_HISTORY_WRITABLE
layout (std140) uniform RibbonRenderParamsBuffer
{
	RibbonRenderParams ribbon_params;
};
#endif

#ifndef RIBBON_PARAMS_ONLY
struct ParticleRibbonState
{
	float generation_id;
	uint  segment_info;
};

#ifdef RIBBON_HISTORY_WRITABLE
#define RIBBON_HISTORY_ACCESS
#else
#define RIBBON_HISTORY_ACCESS readonly
#endif

layout (std430) RIBBON_HISTORY_ACCESS buffer RibbonPositionsData
{
	float ribbon_positions[];
};

layout (std430) RIBBON_HISTORY_ACCESS buffer RibbonStatesData
{
	ParticleRibbonState ribbon_states[];
};

uint ribbon_recorded(uint segment_info)
{
	return segment_info & 0xffffu;
}

uint ribbon_first(uint segment_info)
{
	return segment_info >> 16;
}

uint ribbon_segment_info(uint recorded, uint first)
{
	return (recorded & 0xffffu) | (first << 16);
}

// The generation as the state stores it: its low 24 bits, exact in a float.
float ribbon_generation_id(uint generation)
{
	return float(generation & 0xffffffu);
}

// Whether the ring's points are the particle of that generation's: one at least. A
// slot's new particle has none until its own snapshots restart the ring; until then the
// ring still holds its predecessor's trail, which is not the new one's.
bool ribbon_ring_is_current(ParticleRibbonState ring, uint generation)
{
	return ribbon_recorded(ring.segment_info) >= 1u && ring.generation_id == ribbon_generation_id(generation);
}

// Whether the ring holds a trail of the particle of that generation: two points of its
// own at least.
bool ribbon_ring_has_trail(ParticleRibbonState ring, uint generation)
{
	return ribbon_recorded(ring.segment_info) >= 2u && ribbon_ring_is_current(ring, generation);
}

uint ribbon_position_index(uint particle, uint slot, uint max_segments)
{
	return (particle * max_segments + slot) * 3u;
}

#ifndef RIBBON_HISTORY_WRITABLE
// The position of age `age` in the particle's ring (clamped to the recorded ones).
vec3 ribbon_point(uint particle, uint age, uint segment_info, uint max_segments)
{
	uint recorded = max(ribbon_recorded(segment_info), 1u);
	uint a = min(age, recorded - 1u);
	uint first = ribbon_first(segment_info) % max_segments;
	uint slot = (first + max_segments - (a % max_segments)) % max_segments;
	uint at = ribbon_position_index(particle, slot, max_segments);
	return vec3(ribbon_positions[at], ribbon_positions[at + 1u], ribbon_positions[at + 2u]);
}

// Age `age` of the ring as drawn: the newest point is carried on along the youngest
// segment by the part of the sampling interval elapsed since it was taken, so the
// ribbon's head moves between snapshots. Negative ages give the newest point.
vec3 ribbon_drawn_point(uint particle, int age, uint segment_info, uint max_segments)
{
	vec3 p = ribbon_point(particle, uint(max(age, 0)), segment_info, max_segments);
	if (age <= 0 && ribbon_recorded(segment_info) >= 2u)
	{
		vec3 q = ribbon_point(particle, 1u, segment_info, max_segments);
		float f = clamp(ribbon_params.first_segment_time_factor, 0.0, 1.0);
		p += (p - q) * f;
	}
	return p;
}

// Subdivision point `point` (0 .. subdivisions x (max_segments - 1)) of the ribbon: a
// Catmull-Rom curve through the drawn ring points, its derivative and the position
// within its segment (0 at the younger end).
vec3 ribbon_curve_point(uint particle, uint point, uint subdivisions, uint segment_info, uint max_segments,
                        out vec3 tangent, out float segment_t)
{
	uint k = min(point / subdivisions, max_segments - 2u);
	float s = float(point - k * subdivisions) / float(subdivisions);
	vec3 p0 = ribbon_drawn_point(particle, int(k) - 1, segment_info, max_segments);
	vec3 p1 = ribbon_drawn_point(particle, int(k), segment_info, max_segments);
	vec3 p2 = ribbon_drawn_point(particle, int(k) + 1, segment_info, max_segments);
	vec3 p3 = ribbon_drawn_point(particle, int(k) + 2, segment_info, max_segments);
	vec3 a = 2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3;
	vec3 b = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
	tangent = 0.5 * ((p2 - p0) + 2.0 * a * s + 3.0 * b * s * s);
	segment_t = s;
	return 0.5 * (2.0 * p1 + (p2 - p0) * s + a * s * s + b * s * s * s);
}
#endif

#endif // RIBBON_PARAMS_ONLY

#endif
