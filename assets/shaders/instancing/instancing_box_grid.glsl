// The lattice of the box generators (volume, voxelizer): Rx x Ry x Rz cells over a box,
// walked one cell per invocation with instance_walk_stride() as the step, since the
// dispatch may be cut at the device's group limit.
// - Cell k: x = k % Rx, y = (k / Rx) % Ry, z = k / (Rx Ry); its centre is
//   box_min + (ijk + 0.5) / R x box_size. The cell count and the walk are 64-bit (a
//   lattice may pass 2^32 cells); while the whole lattice fits 32 bits the coordinates
//   are split with 32-bit arithmetic, which every invocation takes alike.
// - The resolution reaching here is already at least 1 per axis.
// C++ twin: InstancingBoxGrid (components/instancing/instancing_box_grid.h).
// Needs instancing_commons.glsl first. No version line: the including file sets it.
#ifndef INSTANCING_BOX_GRID_GLSL
#define INSTANCING_BOX_GRID_GLSL

uint64_t box_grid_cells(ivec3 resolution)
{
	uvec3 r = uvec3(max(resolution, ivec3(1)));
	return uint64_t(r.x) * uint64_t(r.y) * uint64_t(r.z);
}

uvec3 box_grid_coordinates(uint64_t cell, uint64_t cells, ivec3 resolution)
{
	uvec3 r = uvec3(max(resolution, ivec3(1)));
	if (cells <= uint64_t(0xffffffffu))
	{
		uint k = uint(cell);
		uint plane = r.x * r.y;
		uint rest = k % plane;
		return uvec3(rest % r.x, rest / r.x, k / plane);
	}
	uint64_t plane = uint64_t(r.x) * uint64_t(r.y);
	uint64_t rest = cell % plane;
	return uvec3(uint(rest % uint64_t(r.x)), uint(rest / uint64_t(r.x)), uint(cell / plane));
}

vec3 box_grid_centre(uvec3 ijk, ivec3 resolution, vec3 box_min, vec3 box_size)
{
	vec3 r = vec3(max(resolution, ivec3(1)));
	return box_min + (vec3(ijk) + 0.5) / r * box_size;
}

// The walk's first cell and its step, as 64-bit numbers.
#define box_grid_walk_first() uint64_t(gl_GlobalInvocationID.x)
#define box_grid_walk_step() uint64_t(instance_walk_stride())

#endif
