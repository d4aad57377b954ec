// What every program that reads or writes a particle container's buffers shares: the
// layout of one particle's state, the particle as a program holds it, and the
// container's lifecycle block.
#ifndef PARTICLE_COMMONS_GLSL
#define PARTICLE_COMMONS_GLSL

// One particle's state (16 bytes, the "ParticleStatesData" element):
// - word: bit 31 set while the particle lives; bits 0..30 its generation, the number of
//   times its slot was born (wraps at 2^31), so readers can tell a new particle in an
//   old slot;
// - age: seconds since birth;
// - lifetime: seconds it lives in all;
// - color: rgba8, packed with packUnorm4x8 (r in the low byte).
struct ParticleState
{
	uint  word;
	float age;
	float lifetime;
	uint  color;
};

#define PARTICLE_ALIVE_BIT 0x80000000u
#define PARTICLE_GENERATION_MASK 0x7fffffffu

// A particle as programs hold it: position (the "ParticlePositionsData" element, three
// floats) and state.
struct ParticleData
{
	vec3 pos;
	ParticleState state;
};

bool prt_is_alive(ParticleState state)
{
	return (state.word & PARTICLE_ALIVE_BIT) != 0u;
}

uint prt_generation(ParticleState state)
{
	return state.word & PARTICLE_GENERATION_MASK;
}

// The state the slot's next particle is born with: the next generation, alive, age 0.
ParticleState prt_born(ParticleState previous, float lifetime, vec4 color)
{
	ParticleState s;
	s.word = PARTICLE_ALIVE_BIT | ((prt_generation(previous) + 1u) & PARTICLE_GENERATION_MASK);
	s.age = 0.0;
	s.lifetime = lifetime;
	s.color = packUnorm4x8(clamp(color, vec4(0.0), vec4(1.0)));
	return s;
}

// Dead, keeping generation, age, lifetime and colour for whoever looks at the slot.
ParticleState prt_killed(ParticleState state)
{
	state.word &= PARTICLE_GENERATION_MASK;
	return state;
}

// Whether a slot is dead once a step of time_step has aged it: dead already, or its age
// reaches its lifetime or the container's max_lifetime. The lifecycle pass ages by the
// same sum and comparisons, so the births' ranking and the pass agree.
bool prt_dead_after_ageing(ParticleState state, float time_step, float max_lifetime)
{
	if (!prt_is_alive(state))
		return true;
	float age = state.age + time_step;
	return age >= state.lifetime || age >= max_lifetime;
}

// The container's lifecycle block (24 bytes, std140; "ParticleLifecycleParamsBuffer").
struct ParticleLifecycleParams
{
	float time_step;            // frame delta x animation speed
	float frame_time_step;      // frame delta
	float max_lifetime;         // no particle lives longer, whatever its own lifetime
	int   reset;                // 1: every particle dies this pass
	uint  max_particles;        // slots in use; the buffers may hold more
	int   has_position_history; // 1: "ParticlePrevPositionsData" holds the previous step
};

// A hash of 32 bits (lowbias32), the same in the program's C++ twin of emitters.
uint prt_hash(uint x)
{
	x ^= x >> 16;
	x *= 0x7feb352du;
	x ^= x >> 15;
	x *= 0x846ca68bu;
	x ^= x >> 16;
	return x;
}

// A value in [0, 1) from the top 24 bits: exact in float, so twins agree bit for bit.
float prt_unit(uint h)
{
	return float(h >> 8) * (1.0 / 16777216.0);
}

#endif
