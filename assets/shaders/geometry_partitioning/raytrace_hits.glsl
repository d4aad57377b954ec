// What the ray tracer's passes hand each other: the hit records of its images and the
// dispatch elements, the per-tile lists of pixels to trace.
#ifndef RAYTRACE_HITS_GLSL
#define RAYTRACE_HITS_GLSL

// --- Hit records ----------------------------------------------------------------------
// The ray tracer's rgba32f hit images ("imOutHitDirectionPrimitiveID" and the textures
// the shade and merge passes read): xyz the hit point minus the ray's origin (the
// direction scaled by the hit distance), w the hit face's index in
// "TransformedDataFacesBuffer" as float bits; w with all bits set (RT_HIT_NONE) is no
// hit, which is what the ray tracer clears the images to.
#define RT_HIT_NONE 0xFFFFFFFFu

vec4 rt_hit_record(vec3 direction, float t, uint face)
{
	return vec4(direction * t, uintBitsToFloat(face));
}

vec4 rt_hit_record_none()
{
	return vec4(0.0, 0.0, 0.0, uintBitsToFloat(RT_HIT_NONE));
}

bool rt_hit_record_is_hit(vec4 record)
{
	return floatBitsToUint(record.w) != RT_HIT_NONE;
}

uint rt_hit_record_face(vec4 record)
{
	return floatBitsToUint(record.w);
}

// --- Dispatch elements ----------------------------------------------------------------
// "buff_dispatch_elements": TILE words, one per RT_TILE_SIZE x RT_TILE_SIZE tile (row by
// row, tile (c, r) at word c + columns r), each the number of pixels the tile lists;
// then W x H words of listed pixels. The pixels of tile (c, r) start at word
// tiles + 64 W r + c 64 h (h the tile row's height, 64 but for a shorter last row): each
// tile row owns the W h words its pixels could fill, cut into the tiles' shares, so a
// tile row's list lies in one run and every pixel has a word. A listed pixel is
// x | y << 16. The builders fill their tile's words with shared-memory atomics; the
// tracers walk their tile row's run with a grid stride (rt_dispatch_row_element), so
// neither depends on the wave width. The ray tracer's compute trace instead hands out
// its list's slots through a counter in the high half of word 0 while it runs (tile 0's
// count, at most 4096, keeps the low half); such a list is traced once.
#define RT_TILE_SIZE 64u

uint rt_dispatch_tile_columns(uvec2 size)
{
	return (size.x + RT_TILE_SIZE - 1u) / RT_TILE_SIZE;
}

uint rt_dispatch_tile_rows(uvec2 size)
{
	return (size.y + RT_TILE_SIZE - 1u) / RT_TILE_SIZE;
}

uint rt_dispatch_tile_count(uvec2 size)
{
	return rt_dispatch_tile_columns(size) * rt_dispatch_tile_rows(size);
}

// Height of tile row r.
uint rt_dispatch_row_height(uvec2 size, uint row)
{
	return min(RT_TILE_SIZE, size.y - min(size.y, row * RT_TILE_SIZE));
}

// First word of tile (column, row)'s pixels.
uint rt_dispatch_tile_base(uvec2 size, uint column, uint row)
{
	return rt_dispatch_tile_count(size) + RT_TILE_SIZE * size.x * row +
	       column * RT_TILE_SIZE * rt_dispatch_row_height(size, row);
}

uint rt_dispatch_pack_pixel(uvec2 pixel)
{
	return pixel.x | (pixel.y << 16);
}

uvec2 rt_dispatch_unpack_pixel(uint element)
{
	return uvec2(element & 0xFFFFu, element >> 16);
}

// Slot `slot` of tile row `row`'s run (W h slots): its tile column and the slot's
// index within that tile's share; the slot holds a listed pixel when the index is below
// the tile's count.
uvec2 rt_dispatch_row_slot(uvec2 size, uint row, uint slot)
{
	uint share = RT_TILE_SIZE * max(rt_dispatch_row_height(size, row), 1u);
	return uvec2(slot / share, slot % share);
}

#endif
