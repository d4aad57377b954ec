#pragma once
// Grid-based welding of a TriangleMesh: points closer than epsilon are merged and the
// triangles that collapse are dropped.
// - The mesh's bounds are mapped onto a grid of 32 x 32 x 32 cells (0 to 31 on every
//   axis with extent); points are sorted by cell, and each point only searches the at
//   most 8 non-empty cells of its epsilon neighbourhood from its own cell upwards, so
//   the weld is one linear sort plus a near-linear scan. Within a cell the search reads
//   only the points an index of small buckets puts near it; it merges exactly what a
//   scan of the whole cell would.
// - Cells are clamped to the grid, so any epsilon and any coordinate (NaN included)
//   stays inside the two 32768-entry cell tables.
// - The sort is stable (a counting sort on the cell): points that share a cell keep
//   their order, so the welded order is deterministic.
// - Temporary tables only; any one thread at a time per mesh.
#include <cstdint>

struct TriangleMesh;

inline constexpr int32_t kWeldGridSize = 32;  // cells per axis
inline constexpr int32_t kWeldGridCells = kWeldGridSize * kWeldGridSize * kWeldGridSize;
// Cells one point searches at most; more prints "Epsilon value is too large.\n".
inline constexpr int32_t kWeldMaxCells = 8;

// Cell of a grid-space point: x + 32 (y + 32 z) with each coordinate truncated towards
// zero and clamped to 0 to 31 (NaN counts as 0).
int32_t meshWeldCell(const float p[3]);
// A welded copy of the mesh (epsilon in grid units: 1 is a 32nd of the extent): points
// in cell order, merged points gone, triangles remapped, collapsed triangles dropped;
// normals, when present, follow their points. An unwelded mesh without a triangle array
// is read with the identity. The mesh is left as it is. Null (logged) for an invalid
// mesh or when memory runs out.
TriangleMesh* meshWeld(const TriangleMesh* mesh, float epsilon);
// Reorders the points (and normals) by cell, stably, and remaps the triangles;
// old_to_new[i] receives point i's new index (point_count entries). False (logged, the
// mesh unchanged) for an invalid mesh.
bool meshSortPointsByCell(TriangleMesh* mesh, uint32_t* old_to_new);
// Merges, on a mesh in grid space sorted by cell, every point closer than epsilon to an
// earlier kept point into it (weld[q] = p), then keeps the points with weld[i] = i in
// order, remaps the triangles and drops those whose three indices are not all
// different. weld starts as the identity (point_count entries) and is left holding
// the merges. False (logged, the mesh unchanged) for an invalid mesh or weld map.
bool meshWeldPoints(TriangleMesh* mesh, float epsilon, uint32_t* weld);
