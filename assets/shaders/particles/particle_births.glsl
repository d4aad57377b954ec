// Which dead slots the emitters of a lifecycle pass fill, decided in slot order rather
// than by the order invocations happen to reach a shared counter: an emitter's births
// go to its first `pending` candidate slots by index, so a pass gives the same
// particles on every run and every device.
// - prt_birth_begin takes the group's tile (groups take tiles in the order they start,
//   so a tile waits only on tiles already running) and returns the slot index.
// - prt_birth_claim is one emitter's claim: every invocation of the group must reach it,
//   in the same order (the call texts sit outside any per-slot branch). A claim ranks
//   the candidates: within the group by a ballot, across groups by a running sum that
//   each tile publishes for the next (its own count at once, its inclusive sum once its
//   predecessor's is known). It returns the units left for the slot, counting its own
//   (pending - rank), or 0 when the slot is no candidate or comes after the budget.
// - "ParticleBirthClaimsData": word 0 the tile counter, then one word per claim and
//   tile (claim-major); the container zeroes it before every pass. Bits 30 and 31 say
//   whether a word holds a tile's own count or its inclusive sum, bits 0..29 the count.
#ifndef PARTICLE_BIRTHS_GLSL
#define PARTICLE_BIRTHS_GLSL

#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require

layout (std430) buffer ParticleBirthClaimsData
{
	uint birth_next_tile;
	uint birth_claims[];
};

#define PRT_BIRTH_OWN_COUNT 0x40000000u
#define PRT_BIRTH_INCLUSIVE 0x80000000u
#define PRT_BIRTH_COUNT_MASK 0x3fffffffu
// The base a group reads when the claims buffer holds no word for a claim: no births.
#define PRT_BIRTH_NONE 0xffffffffu

shared uint s_birth_tile;
shared uint s_birth_counts[gl_WorkGroupSize.x];
shared uint s_birth_base;

uint prt_birth_tile = 0u;
uint prt_birth_round = 0u;
bool prt_slot_in_range = false;

uint prt_birth_begin(uint slot_count)
{
	if (gl_LocalInvocationIndex == 0u)
		s_birth_tile = atomicAdd(birth_next_tile, 1u);
	barrier();
	prt_birth_tile = s_birth_tile;
	uint id = prt_birth_tile * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
	prt_slot_in_range = id < slot_count;
	return id;
}

// Publishes the group's count for this claim and returns the candidates of all earlier
// tiles. Tile t waits only for words of tiles below t, which started before it.
uint prt_birth_tiles_before(uint round, uint count)
{
	uint tiles = gl_NumWorkGroups.x;
	uint first = round * tiles;
	if (first + tiles > uint(birth_claims.length()))
		return PRT_BIRTH_NONE;
	uint tile = prt_birth_tile;
	if (tile == 0u)
	{
		atomicExchange(birth_claims[first], PRT_BIRTH_INCLUSIVE | count);
		return 0u;
	}
	atomicExchange(birth_claims[first + tile], PRT_BIRTH_OWN_COUNT | count);
	uint before = 0u;
	int look = int(tile) - 1;
	while (look >= 0)
	{
		uint word = atomicAdd(birth_claims[first + uint(look)], 0u);
		if ((word & PRT_BIRTH_INCLUSIVE) != 0u)
		{
			before += word & PRT_BIRTH_COUNT_MASK;
			break;
		}
		if ((word & PRT_BIRTH_OWN_COUNT) != 0u)
		{
			before += word & PRT_BIRTH_COUNT_MASK;
			look--;
		}
	}
	atomicExchange(birth_claims[first + tile], PRT_BIRTH_INCLUSIVE | (before + count));
	return before;
}

int prt_birth_claim(bool candidate, int pending)
{
	bool wants = candidate && prt_slot_in_range && pending > 0;
	uvec4 ballot = subgroupBallot(wants);
	uint below = subgroupBallotExclusiveBitCount(ballot);
	if (subgroupElect())
		s_birth_counts[gl_SubgroupID] = subgroupBallotBitCount(ballot);
	barrier();
	for (uint s = 0u; s < gl_SubgroupID; s++)
		below += s_birth_counts[s];
	if (gl_LocalInvocationIndex == 0u)
	{
		uint count = 0u;
		for (uint s = 0u; s < gl_NumSubgroups; s++)
			count += s_birth_counts[s];
		s_birth_base = prt_birth_tiles_before(prt_birth_round, count);
	}
	barrier();
	uint base = s_birth_base;
	prt_birth_round++;
	if (!wants || base == PRT_BIRTH_NONE)
		return 0;
	uint rank = base + below;
	return rank < uint(pending) ? pending - int(rank) : 0;
}

#endif
