#pragma once
// The sphere primitive: an icosahedron subdivided n times with every point pushed onto
// the unit sphere, welded and given normals. Subdivision works on unwelded triangles, so
// it needs no edge lookup; the weld (mesh_weld.h) runs once at the end. A shared edge's
// midpoint is computed from the same two points on both triangles, so coincident points
// are bit-identical and all of them merge: n subdivisions give 10 x 4^n + 2 points and
// 20 x 4^n triangles, counter-clockwise seen from outside.
// - Every function returns a mesh the caller frees with meshDestroy.
// - Any one thread at a time per mesh.
#include <cstdint>

struct TriangleMesh;

// The welded icosphere with normals; a negative n counts as 0 (the primitive renderer
// passes 0 to 8). Null (logged) when memory or the 32-bit counts run out.
TriangleMesh* meshCreateIcoSphere(int32_t subdivisions);
// 12 points (coordinates with three decimals) and 20 triangles.
TriangleMesh* meshCreateIcosahedron();
// Replaces the points by the 3 x triangle count corners (point 3t + c = corner c of
// triangle t; normals follow their points) and frees the triangle array. A mesh without
// a triangle array is unwelded already. False (logged, unchanged) for an invalid mesh.
bool meshUnweld(TriangleMesh* mesh);
// Splits every triangle (a, b, c) of an unwelded mesh into (ab, bc, ac), (a, ab, ac),
// (ab, b, bc), (ac, bc, c) with ab = 0.5 a + 0.5 b: 12 points per old triangle, 4 times
// the triangles. The mesh stays unwelded (no triangle array, no normals). False
// (logged, unchanged) for a mesh that is not unwelded or would outgrow its counts.
bool meshSubdivide(TriangleMesh* mesh);
