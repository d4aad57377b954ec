#version 460
// The ray tracer's compute trace of the first hit: one ray per pixel the dispatch
// elements list (raytrace_build_rt_dispatch_elements.comp), its hit record into
// "imOutHitDirectionPrimitiveID" and the hit face's colour into "imOutDebug". Only hits
// are written: the frame clears both targets to what a miss writes (no hit, 0) before
// any trace, and on a CPU device each image store is a call per subgroup, which on
// scenes where most rays leave for the sky cost more than a tenth of the trace. Where
// the ray starts and goes: raytrace_trace.glsl.
// Work: the list's W x H pixel words (tile row after tile row) are cut into runs of
// RT_TRACE_RUN_SLOTS slots, handed out one at a time to whichever subgroup asks next
// through a counter in the high half of the buffer's first word (tile 0's count keeps
// the low half; the list is this trace's alone and is used once). A subgroup walks its
// run's listed slots only, bounded by each tile's count, with its lanes on neighbouring
// slots. So the rays spread evenly over the device's threads whatever order it runs
// the groups in (a CPU device hands each thread one stretch of consecutive groups),
// and an empty list costs one read per subgroup. Once the last run is handed out, a
// flag in word 0 lets every later subgroup leave at its first read. Work groups are one
// row of RT_TRACE_GROUP_SIZE invocations, which the caller chooses for the device: 8 on a
// CPU device, which pays for every invocation of a group it runs while the dispatch gives
// far more groups than the runs need; 64 elsewhere. Nothing depends on the wave width.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#ifndef TILE_SIZE
#define TILE_SIZE 64
#endif
#ifndef MATERIAL_PROPERTIES_BINDING
#define MATERIAL_PROPERTIES_BINDING 1
#endif

#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#define RT_SETUP_BINDING 1
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/raytrace_trace.glsl>

// Slots of a run, at least; larger for lists of more than 0xF000 runs so that the
// 16-bit counter never wraps.
#define RT_TRACE_RUN_SLOTS 512u
#define RT_TRACE_RUN_LIMIT 0xF000u
#define RT_TRACE_RUN_UNIT 0x10000u
#define RT_TRACE_COUNT_MASK 0x7FFFu  // a tile lists at most 64 x 64 pixels
#define RT_TRACE_LIST_DONE 0x8000u   // in word 0: every run is handed out

#ifndef RT_TRACE_GROUP_SIZE
#define RT_TRACE_GROUP_SIZE 64
#endif
layout (local_size_x = RT_TRACE_GROUP_SIZE, local_size_y = 1) in;

layout (std430) coherent buffer buff_dispatch_elements
{
	uint dispatch_words[];
};

layout (rgba32f) uniform writeonly image2D imOutHitDirectionPrimitiveID;
layout (rgba8) uniform writeonly image2D imOutDebug;
layout (r32ui) uniform readonly uimage2D imNormalMaterial;
layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (rgba16f) uniform readonly image2D imAlbedo;
uniform sampler2D sTextureDepth;

void trace_pixel(ivec2 pixel)
{
	RtPixel p = rt_pixel(pixel, texelFetch(sTextureDepth, pixel, 0).r, imageLoad(imNormalMaterial, pixel).x,
	                     imageLoad(imMetalnessRoughnessMaterialTags, pixel), imageLoad(imAlbedo, pixel).rgb);
	vec4 record = rt_trace_pixel(p, rt_setup.reflection_pass != 0u);
	if (rt_hit_record_is_hit(record))
	{
		imageStore(imOutHitDirectionPrimitiveID, pixel, record);
		imageStore(imOutDebug, pixel, rt_face_colour(rt_hit_record_face(record)));
	}
}

// rt_dispatch_row_slot without its integer division, which a CPU device does lane by
// lane: a float quotient (slots stay far below 2^24), then corrected to the exact one.
uvec2 trace_row_slot(uint share, uint slot)
{
	uint column = uint(float(slot) / float(share));
	int index = int(slot) - int(column * share);
	if (index < 0)
	{
		column -= 1u;
		index += int(share);
	}
	else if (index >= int(share))
	{
		column += 1u;
		index -= int(share);
	}
	return uvec2(column, uint(index));
}

// Where slot `slot` of the list lies: tile row, tile column, index in the tile's share,
// and the share's size. Every tile row but the last owns 64 W slots.
uvec4 trace_slot(uvec2 size, uint slot)
{
	uint row = min(slot / (RT_TILE_SIZE * size.x), rt_dispatch_tile_rows(size) - 1u);
	uint share = RT_TILE_SIZE * max(rt_dispatch_row_height(size, row), 1u);
	uvec2 at = trace_row_slot(share, slot - row * RT_TILE_SIZE * size.x);
	return uvec4(row, at.x, at.y, share);
}

// The listed count of tile (column, row); 0 past the tiles or the buffer.
uint trace_tile_count(uvec2 size, uint column, uint row, uint words)
{
	uint tile_word = column + rt_dispatch_tile_columns(size) * row;
	return column < rt_dispatch_tile_columns(size) && tile_word < words ?
	       (dispatch_words[tile_word] & RT_TRACE_COUNT_MASK) : 0u;
}

// The next run for the calling subgroup (runs once all are taken): one lane asks.
uint trace_next_run(uint runs)
{
	uint run = runs;
	if (subgroupElect())
	{
		run = dispatch_words[0] >> 16;
		if (run < runs)
		{
			run = atomicAdd(dispatch_words[0], RT_TRACE_RUN_UNIT) >> 16;
			// The last run (or none) was taken: the subgroups still to come need not look.
			if (run + 1u >= runs)
				atomicOr(dispatch_words[0], RT_TRACE_LIST_DONE);
		}
	}
	return subgroupBroadcastFirst(run);
}

// Traces the listed slots of slots begin .. end - 1, the lanes on neighbouring slots.
// Its loops test at the end and are entered behind branches the whole subgroup takes
// alike: a CPU device runs a loop's body once more after the last lane has left it.
void trace_run(uvec2 size, uint begin, uint end, uint tiles, uint words, uint lane, uint lanes)
{
	do
	{
		// The part of the run in one tile's share, and of that its listed slots.
		uvec4 at = trace_slot(size, begin);
		uint share_start = begin - at.z;
		uint segment_end = min(end, share_start + at.w);
		uint listed_end = min(segment_end, share_start + trace_tile_count(size, at.y, at.x, words));
		if (begin < listed_end)
		{
			uint base = begin;
			do
			{
				// Slot s of the list is word tiles + s.
				uint slot = base + lane;
				uint word = tiles + slot;
				if (slot < listed_end && word < words)
				{
					uvec2 pixel = rt_dispatch_unpack_pixel(dispatch_words[word]);
					if (all(lessThan(pixel, size)))
						trace_pixel(ivec2(pixel));
				}
				base += lanes;
			} while (base < listed_end);
		}
		begin = segment_end;
	} while (begin < end);
}

void main()
{
	uint words = uint(dispatch_words.length());
	if (words == 0u || (dispatch_words[0] & RT_TRACE_LIST_DONE) != 0u)
		return;
	uvec2 size = uvec2(imageSize(imOutHitDirectionPrimitiveID));
	uint tiles = rt_dispatch_tile_count(size);
	if (words <= tiles)
		return;
	uint slots = size.x * size.y;
	uint run_slots = max(RT_TRACE_RUN_SLOTS, (slots + RT_TRACE_RUN_LIMIT - 1u) / RT_TRACE_RUN_LIMIT);
	uint runs = (slots + run_slots - 1u) / run_slots;
	uvec4 ballot = subgroupBallot(true);
	uint lanes = subgroupBallotBitCount(ballot);
	uint lane = subgroupBallotExclusiveBitCount(ballot);
	uint run = trace_next_run(runs);
	if (run < runs)
	{
		do
		{
			trace_run(size, run * run_slots, min((run + 1u) * run_slots, slots), tiles, words, lane, lanes);
			run = trace_next_run(runs);
		} while (run < runs);
	}
}
