#version 460
// The ribbon history's snapshot: one invocation per particle slot of the container
// below its max particles (and below the history's particles). With take 1 a live
// particle's position goes into the next slot of its ring and its state advances
// (newest slot, recorded count up to the segments); a particle of another generation
// than the ring's (a new particle in the slot) restarts the ring with this one
// position. A dead particle's ring is emptied. With take 0 nothing is written.
#define RIBBON_HISTORY_WRITABLE 1
#include <shaders/particles/particle_commons.glsl>
#include <shaders/particles/ribbon_commons.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ParticleSnapshotParamsBuffer
{
	int  particles;
	int  segments;
	uint max_particles;
	int  take;
} snapshot;

layout (std430) readonly buffer ParticlePositionsData
{
	float particle_positions[];
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (snapshot.take == 0 || snapshot.segments < 1)
		return;
	if (id >= snapshot.max_particles || id >= uint(max(snapshot.particles, 0)))
		return;
	if (id >= uint(particle_states.length()) || id >= uint(ribbon_states.length()))
		return;
	uint segments = uint(snapshot.segments);
	ParticleState state = particle_states[id];
	ParticleRibbonState ring = ribbon_states[id];
	if (!prt_is_alive(state))
	{
		ring.segment_info = 0u;
		ribbon_states[id] = ring;
		return;
	}
	float generation = ribbon_generation_id(prt_generation(state));
	uint recorded = ribbon_recorded(ring.segment_info);
	uint first = ribbon_first(ring.segment_info) % segments;
	if (recorded == 0u || ring.generation_id != generation)
	{
		recorded = 1u;
		first = 0u;
	}
	else
	{
		first = (first + 1u) % segments;
		recorded = min(recorded + 1u, segments);
	}
	uint to = ribbon_position_index(id, first, segments);
	uint from = id * 3u;
	ribbon_positions[to] = particle_positions[from];
	ribbon_positions[to + 1u] = particle_positions[from + 1u];
	ribbon_positions[to + 2u] = particle_positions[from + 2u];
	ring.generation_id = generation;
	ring.segment_info = ribbon_segment_info(recorded, first);
	ribbon_states[id] = ring;
}
