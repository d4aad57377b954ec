// The ribbon emitter: a dead slot of a container is revived at a point along a ribbon of
// a ribbon renderer, read from the history its parameter text declares under the fixed
// "ribbon_emitter_" names (one ribbon emitter per program). Taken with a plain include.
// Selection: the random chain of particles_emitter_inl.comp (seed, slot id, the
// generation the slot is born into) picks up to RIBBON_SOURCE_TRIES rings (hash mod the
// sources: the source container's max particles, bounded by the history's particles and
// the bound buffers). A ring qualifies when its particle lives, meets both life
// thresholds, the ring was recorded for that very particle (same generation) and holds a
// point; the place u in [0, 1) runs along its recorded points from the newest (age 0) to
// the oldest, straight between two neighbours; the factor at the point must reach the
// threshold. The new particle starts there with lifetime x (1 - lifetime_randomness x u)
// and the colour. With no ring found the slot stays dead (the call text gives the unit
// of pending back). The C++ twin (components/particles/particle_source_emitters.h) must
// follow every change here.
#ifndef RIBBON_EMITTER_INL_COMP
#define RIBBON_EMITTER_INL_COMP

struct ParticleEmitterRibbon_Params
{
	vec4  color;
	float lifetime;
	float lifetime_randomness;
	float emission_count;
	float seed;
	int   pending;
	float modifier_factor_threshold;
	int   source_max_particles;
	int   _unused;
	float min_remaining_lifetime;
	float min_elapsed_lifetime;
};

#define RIBBON_SOURCE_TRIES 8

uint ribbon_source_chain_start(float seed, uint id, uint generation)
{
	uint h = prt_hash(floatBitsToUint(seed) ^ 0x2545f491u);
	h = prt_hash(h ^ id);
	return prt_hash(h ^ (generation * 0x85ebca6bu));
}

vec3 ribbon_emitter_ring_point(uint ring, uint age, ParticleRibbonSegmentInfo si, uint max_segments)
{
	uint slot = (si.first % max_segments + max_segments - (age % max_segments)) % max_segments;
	uint at = (ring * max_segments + slot) * 3u;
	return vec3(ribbon_emitter_prt_position_snapshots.position[at],
	            ribbon_emitter_prt_position_snapshots.position[at + 1u],
	            ribbon_emitter_prt_position_snapshots.position[at + 2u]);
}

void PARTICLE_EMITTER_RIBBON_EMIT_NAME(ParticleEmitterRibbon_Params params, RibbonRenderParams ribbon_render_params,
                                       ParticleLifecycleParams lifecycle, inout ParticleData p, uint id)
{
	if (ribbon_render_params.max_segments < 1)
		return;
	uint max_segments = uint(ribbon_render_params.max_segments);
	uint sources = uint(max(params.source_max_particles, 0));
	sources = min(sources, uint(max(ribbon_render_params.particles_per_segment, 0)));
	sources = min(sources, uint(ribbon_emitter_prt_states.length()));
	sources = min(sources, uint(ribbon_emitter_prt_states_snapshots.states.length()));
	sources = min(sources, uint(ribbon_emitter_prt_position_snapshots.position.length()) / (3u * max_segments));
	if (sources == 0u)
		return;
	uint h = ribbon_source_chain_start(params.seed, id, prt_generation(p.state) + 1u);
	for (int t = 0; t < RIBBON_SOURCE_TRIES; t++)
	{
		h = prt_hash(h + 0x27d4eb2fu);
		uint ring = h % sources;
		ParticleState s = ribbon_emitter_prt_states[ring];
		if (!prt_is_alive(s) || s.age < params.min_elapsed_lifetime || s.lifetime - s.age < params.min_remaining_lifetime)
			continue;
		ribbon_emitter_ParticleRibbonState state = ribbon_emitter_prt_states_snapshots.states[ring];
		if (state.generation_id != float(prt_generation(s) & 0xffffffu))
			continue;
		ParticleRibbonSegmentInfo si = ribbon_decode_segment_info(ribbon_render_params, state.segment_info);
		uint recorded = min(si.segments, max_segments);
		if (recorded == 0u)
			continue;
		float u = prt_unit(prt_hash(h ^ 0x5bd1e995u));
		vec3 point;
		if (recorded == 1u)
		{
			point = ribbon_emitter_ring_point(ring, 0u, si, max_segments);
		}
		else
		{
			float x = u * float(recorded - 1u);
			uint k = min(uint(x), recorded - 2u);
			vec3 a = ribbon_emitter_ring_point(ring, k, si, max_segments);
			vec3 b = ribbon_emitter_ring_point(ring, k + 1u, si, max_segments);
			point = mix(a, b, x - float(k));
		}
		ModifierFactor f = modifier_factor_seed(point, int(ring));
		f.instance_id = int(ring);
		f.color = unpackUnorm4x8(s.color);
		f.particle_age = s.age;
		f.particle_lifetime = s.lifetime;
		f.particle_generation = int(prt_generation(s));
		f = PARTICLE_EMITTER_RIBBON_EMIT_EVALUATE_MODIFIER_NAME(f);
		if (f.factor < params.modifier_factor_threshold)
			continue;
		float lifetime = params.lifetime * (1.0 - params.lifetime_randomness * prt_unit(prt_hash(h ^ 0x1b873593u)));
		p.pos = point;
		p.state = prt_born(p.state, lifetime, params.color);
		return;
	}
}

#endif
