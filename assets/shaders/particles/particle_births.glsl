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
//   place in the run), or 0 when the slot is no candidate or lies outside the run.
// - Emitters whose try can fail (no source found) claim through prt_birth_claim_try: a
//   failed try costs no unit, so the emitter's run takes its first `pending` ranks whose
//   try succeeds, and ends after the last of them. To know those before the pass, the
//   container runs the program once more before it in the try phase: nothing is
//   written back, only ranked slots run the calls, no claim gives a birth, and each
//   such call records which ranked slots its try found a source for
//   ("ParticleBirthTriesData": word 0 the phase, 1 while trying; from word 64 one region
//   per such call, in call order, of a mask and a count per chunk, which the scan step
//   turns into the number of found slots below the chunk). A call without a region (none
//   made, or past the regions one binding of the record spans) claims as
//   prt_birth_claim does: a failed try's rank stays unused this pass.
// - "ParticleBirthRanksData": per chunk of 32 slots two words, the chunk's mask of
//   ranked slots (bit i: slot 32 chunk + i) and the rank of its first ranked slot.
// - An emitter's budget ("pending", as uploaded once a frame) is one per frame, however
//   many passes the frame runs (the accelerator runs many): a call's budget in a pass is
//   what the frame's earlier passes left of it.
//   "ParticleBirthSpentData" holds 2K words for the first K emitter calls: word k the
//   units call k spent in the earlier passes, word K + k those it spends in this pass
//   (one atomic add per birth, so the sum does not depend on the device's order). The
//   count step before each pass adds the second half into the first; the container
//   clears both at its first pass of a frame. A call beyond K spends its whole budget
//   in every pass.
#ifndef PARTICLE_BIRTHS_GLSL
#define PARTICLE_BIRTHS_GLSL

layout (std430) readonly buffer ParticleBirthRanksData
{
	uint birth_rank_words[];
};

layout (std430) buffer ParticleBirthSpentData
{
	uint birth_spent_words[];
};

layout (std430) buffer ParticleBirthTriesData
{
	uint birth_try_words[];
};

#define PRT_TRY_REGIONS_START 64u

#define PRT_NO_RANK 0xffffffffu

uint prt_birth_rank = PRT_NO_RANK;
uint prt_birth_offset = 0u;
// The end of the last run of a call whose try can fail, worked out only when a later call
// needs it: the run ends after the found slot number prt_birth_end_found of the region.
int prt_birth_end_region = -1;
uint prt_birth_end_found = 0u;
uint prt_birth_call = 0u;
uint prt_birth_try_call = 0u;
bool prt_slot_in_range = false;

// Whether this dispatch is the try phase before the pass.
bool prt_birth_trying()
{
	return birth_try_words.length() > 0 && birth_try_words[0] == 1u;
}

// The slot of this invocation: the groups may come in rows (the container dispatches rows
// of at most the device's group count along x), numbered row by row.
uint prt_birth_slot = 0u;

// Sets the slot of this invocation; reads its rank when it has one.
uint prt_birth_begin(uint slot_count)
{
	uint id = gl_GlobalInvocationID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	prt_birth_slot = id;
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

// What the next emitter call has left of its budget in this pass; advances the call
// index (every call claims once, in link order, in every invocation).
int prt_birth_left(int pending, out uint call)
{
	call = prt_birth_call++;
	uint calls = uint(birth_spent_words.length()) / 2u;
	if (pending <= 0 || call >= calls)
		return pending;
	uint spent = birth_spent_words[call];
	return spent >= uint(pending) ? 0 : pending - int(spent);
}

// One unit of the call's budget used by this slot.
void prt_birth_spend(uint call)
{
	uint calls = uint(birth_spent_words.length()) / 2u;
	if (call < calls)
		atomicAdd(birth_spent_words[calls + call], 1u);
}

uint prt_birth_run_start();

int prt_birth_claim(bool candidate, int pending)
{
	uint call;
	int left = prt_birth_left(pending, call);
	if (left <= 0 || prt_birth_trying())
		return 0;
	uint offset = prt_birth_run_start();
	uint budget = uint(left);
	prt_birth_offset = offset + min(budget, PRT_NO_RANK - offset);
	if (!candidate || prt_birth_rank == PRT_NO_RANK || prt_birth_rank < offset)
		return 0;
	uint place = prt_birth_rank - offset;
	if (place >= budget)
		return 0;
	prt_birth_spend(call);
	return left - int(place);
}

uint prt_birth_chunks()
{
	return uint(birth_rank_words.length()) / 2u;
}

// Words of one try region: two per chunk, rounded up to 64 (256 bytes, so that each
// region can be bound on its own for the scan).
uint prt_try_region_words()
{
	return (prt_birth_chunks() * 2u + 63u) & ~63u;
}

bool prt_try_region_exists(uint region)
{
	uint words = prt_try_region_words();
	return words > 0u && PRT_TRY_REGIONS_START + (region + 1u) * words <= uint(birth_try_words.length());
}

// Word i of a table laid out as the ranks are (mask, count below, per chunk): the ranks
// for region -1, else a try region.
uint prt_table_word(int region, uint i)
{
	if (region < 0)
		return birth_rank_words[i];
	return birth_try_words[PRT_TRY_REGIONS_START + uint(region) * prt_try_region_words() + i];
}

// Marked slots of the table below slot (slot may be the end of the table).
uint prt_table_below(int region, uint slot)
{
	uint chunk = slot >> 5u;
	if (chunk >= prt_birth_chunks())
	{
		uint last = prt_birth_chunks() - 1u;
		return prt_table_word(region, last * 2u + 1u) + uint(bitCount(prt_table_word(region, last * 2u)));
	}
	uint below = (1u << (slot & 31u)) - 1u;
	return prt_table_word(region, chunk * 2u + 1u) + uint(bitCount(prt_table_word(region, chunk * 2u) & below));
}

// The slot of the table's n-th marked slot (n below the table's total).
uint prt_table_slot(int region, uint n)
{
	uint lo = 0u, hi = prt_birth_chunks() - 1u;
	while (lo < hi)
	{
		uint mid = (lo + hi + 1u) / 2u;
		if (prt_table_word(region, mid * 2u + 1u) <= n)
			lo = mid;
		else
			hi = mid - 1u;
	}
	uint mask = prt_table_word(region, lo * 2u);
	uint skip = n - prt_table_word(region, lo * 2u + 1u);
	for (uint i = 0u; i < skip; i++)
		mask &= mask - 1u;
	return lo * 32u + uint(findLSB(mask));
}

// The claim of an emitter whose try can fail: found tells whether this slot's try found a
// source. In the try phase it records that and gives no birth.
int prt_birth_claim_try(bool found, int pending)
{
	uint region = prt_birth_try_call++;
	if (prt_birth_trying())
	{
		prt_birth_call++;
		if (found && prt_birth_rank != PRT_NO_RANK && prt_try_region_exists(region))
		{
			uint at = PRT_TRY_REGIONS_START + region * prt_try_region_words() + (prt_birth_slot >> 5u) * 2u;
			atomicOr(birth_try_words[at], 1u << (prt_birth_slot & 31u));
			atomicAdd(birth_try_words[at + 1u], 1u);
		}
		return 0;
	}
	if (!prt_try_region_exists(region) || prt_birth_chunks() == 0u)
		return prt_birth_claim(found, pending);

	uint call;
	int left = prt_birth_left(pending, call);
	if (left <= 0)
		return 0;
	// The run: from the first rank after the calls before, through the rank of the
	// left-th slot with a found source (or every rank after when fewer are found).
	uint start = prt_birth_run_start();
	uint ranked = prt_table_below(-1, prt_birth_chunks() * 32u);
	if (start >= ranked)
		return 0;
	uint found_before = start == 0u ? 0u : prt_table_below(int(region), prt_table_slot(-1, start));
	uint found_total = prt_table_below(int(region), prt_birth_chunks() * 32u);
	if (found_total - found_before > uint(left))
	{
		prt_birth_end_region = int(region);
		prt_birth_end_found = found_before + uint(left) - 1u;
	}
	else
	{
		prt_birth_offset = ranked;
	}
	if (!found || prt_birth_rank == PRT_NO_RANK || prt_birth_rank < start)
		return 0;
	uint id = prt_birth_slot;
	uint slot_bit = 1u << (id & 31u);
	if ((prt_table_word(int(region), (id >> 5u) * 2u) & slot_bit) == 0u)
		return 0;
	uint place = prt_table_below(int(region), id) - found_before;
	if (place >= uint(left))
		return 0;
	prt_birth_spend(call);
	return left - int(place);
}

// Where the next call's run starts: after the runs of the calls before it.
uint prt_birth_run_start()
{
	if (prt_birth_end_region >= 0)
	{
		prt_birth_offset = prt_table_below(-1, prt_table_slot(prt_birth_end_region, prt_birth_end_found)) + 1u;
		prt_birth_end_region = -1;
	}
	return prt_birth_offset;
}

#endif
