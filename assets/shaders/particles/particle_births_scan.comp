#version 460
// Second step of ranking a container's dead slots (particle_births.glsl): one group
// turns every chunk's count into the rank of the chunk's first dead slot, an exclusive
// sum in chunk order. Each invocation sums a run of chunks, the runs' sums are summed in
// order, then each invocation writes its run's ranks.
layout (local_size_x = 64) in;

layout (std430) buffer ParticleBirthRanksData
{
	uint birth_rank_words[];
};

shared uint s_run_sums[64];

void main()
{
	uint chunks = uint(birth_rank_words.length()) / 2u;
	uint lane = gl_LocalInvocationIndex;
	uint per_lane = (chunks + 63u) / 64u;
	uint first = min(lane * per_lane, chunks);
	uint end = min(first + per_lane, chunks);
	uint sum = 0u;
	for (uint c = first; c < end; c++)
		sum += birth_rank_words[c * 2u + 1u];
	s_run_sums[lane] = sum;
	barrier();
	uint rank = 0u;
	for (uint l = 0u; l < lane; l++)
		rank += s_run_sums[l];
	for (uint c = first; c < end; c++)
	{
		uint count = birth_rank_words[c * 2u + 1u];
		birth_rank_words[c * 2u + 1u] = rank;
		rank += count;
	}
}
