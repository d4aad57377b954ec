// The grid walk and its triangle test; with RT_TRACE_SCENE defined, also the scene's
// buffers (raytrace_buffers.glsl, plus "buff_grid_marker" and "s_grid_marker") and
// the walk through them (rt_trace).
// Included after the other parts (raytrace_commons.glsl).
#ifndef RAYTRACE_WALK_GLSL
#define RAYTRACE_WALK_GLSL

// --- Grid walk and triangle test ------------------------------------------------------

// A walk visits each of the grid's cells at most once and skips empty 4 x 4 x 4 blocks
// in one step: at most 64 + 64 + 128 cell steps and as many block steps.
#define RT_WALK_STEP_LIMIT 512

// Ray against triangle (a, b, c), both sides (Moller-Trumbore): the distance along the
// ray in units of |direction| and the barycentrics of b and c.
bool rt_intersect_triangle(vec3 origin, vec3 direction, vec3 a, vec3 b, vec3 c, out float t, out vec2 barycentrics)
{
	t = 0.0;
	barycentrics = vec2(0.0);
	vec3 e1 = b - a;
	vec3 e2 = c - a;
	vec3 p = cross(direction, e2);
	float det = dot(e1, p);
	if (det == 0.0)
		return false;
	float inv = 1.0 / det;
	vec3 s = origin - a;
	float u = dot(s, p) * inv;
	if (u < 0.0 || u > 1.0)
		return false;
	vec3 q = cross(s, e1);
	float v = dot(direction, q) * inv;
	if (v < 0.0 || u + v > 1.0)
		return false;
	t = dot(e2, q) * inv;
	barycentrics = vec2(u, v);
	return true;
}

struct RtHit
{
	float t;             // along the ray, in units of |direction|
	uint  face;          // in "TransformedDataFacesBuffer"; RT_HIT_NONE without a hit
	vec2  barycentrics;  // of the face's second and third corners
};

#ifdef RT_TRACE_SCENE
#include <shaders/geometry_partitioning/raytrace_buffers.glsl>

// "GridMarkers[buff]": each cell's first list word.
layout (std430) readonly buffer buff_grid_marker
{
	uint rt_cell_first[];
};
// "GridMarkers[txt]": mip 0 the cells' face counts, RT_COARSE_MIP the blocks' marks.
uniform usampler3D s_grid_marker;

// Faces a walk ignores: define RT_FACE_PASSES(face) before the include to let rays pass
// through some faces (the shadow trace passes through materials of the select mask).
#ifndef RT_FACE_PASSES
#define RT_FACE_PASSES(face) false
#endif

// The faces of one cell against the ray; keeps the nearest in hit (t in [t_min, hit.t)).
// Returns true as soon as one is found when any_hit.
bool rt_walk_cell(ivec3 cell, vec3 origin, vec3 direction, float t_min, bool any_hit, inout RtHit hit)
{
	uint index = rt_cell_index(uvec3(cell));
	uint first = index < uint(rt_cell_first.length()) ? rt_cell_first[index] : RT_NO_LIST;
	if (first == RT_NO_LIST)
		return false;
	uint stored = min(uint(rt_list_words.length()), rt_list_header.capacity);
	uint count = texelFetch(s_grid_marker, cell, 0).x;
	if (first >= stored)
		return false;
	count = min(count, stored - first);
	bool found = false;
	for (uint k = 0u; k < count; k++)
	{
		uint face = rt_list_words[first + k];
		vec3 a, b, c;
		if (!rt_face_corners(face, a, b, c) || RT_FACE_PASSES(face))
			continue;
		float t;
		vec2 uv;
		if (rt_intersect_triangle(origin, direction, a, b, c, t, uv) && t >= t_min && t < hit.t)
		{
			hit.t = t;
			hit.face = face;
			hit.barycentrics = uv;
			found = true;
			if (any_hit)
				return true;
		}
	}
	return found;
}

float rt_min3(vec3 v)
{
	return min(v.x, min(v.y, v.z));
}

float rt_max3(vec3 v)
{
	return max(v.x, max(v.y, v.z));
}

int rt_min_axis(vec3 v)
{
	return (v.x <= v.y && v.x <= v.z) ? 0 : (v.y <= v.z ? 1 : 2);
}

// Walks the ray origin + t direction (world space, t in [t_min, t_max]) through the
// grid cells of the scene box, nearest first, testing each listed face of each cell it
// crosses. any_hit: stops at the first face found (shadow rays); otherwise the nearest
// face. A face spans several cells, so a hit beyond the current cell is kept until the
// walk passes it. Rays outside the box hit nothing.
bool rt_trace(vec3 origin, vec3 direction, float t_min, float t_max, bool any_hit, out RtHit hit)
{
	hit.t = t_max;
	hit.face = RT_HIT_NONE;
	hit.barycentrics = vec2(0.0);
	ivec3 size = ivec3(RT_GRID_SIZE);
	vec3 o = (origin - rt_bbox.box_min) * rt_bbox.inverse_cell_size;
	vec3 d = direction * rt_bbox.inverse_cell_size;
	vec3 inv_d = vec3(d.x != 0.0 ? 1.0 / d.x : RT_FAR, d.y != 0.0 ? 1.0 / d.y : RT_FAR, d.z != 0.0 ? 1.0 / d.z : RT_FAR);
	vec3 t_lo = -o * inv_d;
	vec3 t_hi = (vec3(size) - o) * inv_d;
	float t = max(t_min, rt_max3(min(t_lo, t_hi)));
	float t_end = min(t_max, rt_min3(max(t_lo, t_hi)));
	if (!(t <= t_end))
		return false;
	ivec3 step = ivec3(d.x >= 0.0 ? 1 : -1, d.y >= 0.0 ? 1 : -1, d.z >= 0.0 ? 1 : -1);
	ivec3 ahead = max(step, ivec3(0));
	ivec3 cell = clamp(ivec3(floor(o + d * t)), ivec3(0), size - 1);
	bool found = false;
	for (int i = 0; i < RT_WALK_STEP_LIMIT; i++)
	{
		ivec3 block = cell >> RT_COARSE_MIP;
		if (texelFetch(s_grid_marker, block, RT_COARSE_MIP).x == 0u)
		{
			// An empty block: on to the cell where the ray enters the next one.
			ivec3 lo = block << RT_COARSE_MIP;
			ivec3 hi = lo + ((1 << RT_COARSE_MIP) - 1);
			vec3 t_block = (vec3((block + ahead) << RT_COARSE_MIP) - o) * inv_d;
			float t_leave = rt_min3(t_block);
			if (t_leave >= t_end)
				break;
			int axis = rt_min_axis(t_block);
			t = max(t, t_leave);
			cell = clamp(ivec3(floor(o + d * t)), lo, hi);
			cell[axis] = step[axis] > 0 ? hi[axis] + 1 : lo[axis] - 1;
		}
		else
		{
			vec3 t_cell = (vec3(cell + ahead) - o) * inv_d;
			float t_leave = rt_min3(t_cell);
			if (rt_walk_cell(cell, origin, direction, t_min, any_hit, hit))
			{
				found = true;
				if (any_hit)
					return true;
			}
			if (found && hit.t <= t_leave)
				return true;
			if (t_leave >= t_end)
				break;
			int axis = rt_min_axis(t_cell);
			cell[axis] += step[axis];
			t = max(t, t_leave);
		}
		if (any(lessThan(cell, ivec3(0))) || any(greaterThanEqual(cell, size)))
			break;
	}
	return found;
}
#endif

#endif
