// Which dead slots the emitters of a lifecycle pass fill, decided by slot order rather
// than by the order invocations happen to reach a shared counter, so a pass gives the
// same particles on every run.
// - Before the pass, particle_births_count.comp and particle_births_scan.comp rank the
//   slots that are dead once this step's ageing is done (dead before it, or dying of
//   age in it): rank r is the number of such slots below the slot.
// - Emitter calls run in link order; the k-th claims the ranks [offset, offset +
//   pending), offset being the sum of the budgets of the calls before it. So every
//   emitter's births go to its own run of dead slots in slot order, the first linked
//   emitter taking the lowest, whatever the device's scheduling.
// - prt_birth_claim returns the units left for the slot, counting its own (pending -
//   place in the run), or 0 when the slot is no candidate or lies outside the run. A
//   candidate is a slot of the run that the emitter can fill (still dead, and, for
//   emitters whose try can fail, a try that found a source); a run's slot that is no
//   candidate stays dead and its unit is not used this step.
// - "ParticleBirthRanksData": per chunk of 32 slots two words, the chunk's mask of
//   ranked slots (bit i: slot 32 chunk + i) and the rank of its first ranked slot.
#ifndef PARTICLE_BIRTHS_GLSL
#define PARTICLE_BIRTHS_GLSL

layout (std430) readonly buffer ParticleBirthRanksData
{
	uint birth_rank_words[];
};

#define PRT_NO_RANK 0xffffffffu

uint prt_birth_rank = PRT_NO_RANK;
uint prt_birth_offset = 0u;
bool prt_slot_in_range = false;

// The slot of this invocation; reads its rank when it has one.
uint prt_birth_begin(uint slot_count)
{
	uint id = gl_GlobalInvocationID.x;
	prt_slot_in_range = id < slot_count;
	uint chunk = id >> 5u;
	if (prt_slot_in_range && chunk * 2u + 1u < uint(birth_rank_words.length()))
	{
		uint mask = birth_rank_words[chunk * 2u];
		uint bit = 1u << (id & 31u);
		if ((mask & bit) != 0u)
			prt_birth_rank = birth_rank_words[chunk * 2u + 1u] + uint(bitCount(mask & (bit - 1u)));
	}
	return id;
}

int prt_birth_claim(bool candidate, int pending)
{
	if (pending <= 0)
		return 0;
	uint offset = prt_birth_offset;
	uint budget = uint(pending);
	prt_birth_offset = offset + min(budget, PRT_NO_RANK - offset);
	if (!candidate || prt_birth_rank == PRT_NO_RANK || prt_birth_rank < offset)
		return 0;
	uint place = prt_birth_rank - offset;
	return place < budget ? pending - int(place) : 0;
}

#endif
