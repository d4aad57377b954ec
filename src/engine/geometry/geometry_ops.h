#pragma once
// Operations on whole CPU geometries that producers and consumers share: copying,
// the ready-made quad, smooth normals, scaling, bounds, appending and counting.
// - They work on the CPU copies and set the modified flag of what they change; only
//   geomCreateQuad uploads, every other caller uploads with geomUpload when it is done.
// - Positions come from "VTXCoords" (three floats per vertex). An operation that needs
//   them refuses a geometry without them, one whose data has no CPU copy, and (clone,
//   append) any GPU-allocated geometry, whose data only the GPU holds: it logs an error
//   and changes nothing.
// - Created geometries belong to the caller, who destroys them with geomDestroy.
// - Main thread only: geomRebuildNormals keeps one scratch array between calls.
#include <cstdint>

#include "engine/geometry/geometry.h"

// Source attributes geomAppend can match to the destination's; later ones are skipped.
inline constexpr uint32_t kAppendMaxAttributes = 128;

// A CPU geometry with the source's counts, attributes, vertex data and triangles (as
// many bytes as the smaller buffer holds), vertex capacity = vertex count, surfaces
// named anew. Null when refused or when geomCreate fails.
GeometryInformation* geomClone(const GeometryInformation* source);
// Four vertices in the XY plane, (-w/2, h/2) (w/2, h/2) (w/2, -h/2) (-w/2, -h/2), UVs
// (0, 0) (1, 0) (1, 1) (0, 1), triangles (0, 1, 2) and (0, 2, 3); uploaded. Null when
// its buffers cannot be made.
GeometryInformation* geomCreateQuad(float width, float height);
// "VTXNormals" becomes, per vertex, the mean of the unit normals of the triangles that
// use it (not renormalised: shorter than 1 at creases; zero for unused vertices).
// Triangles of zero area, or with a non-finite normal, or naming a vertex beyond the
// vertex count add nothing. Without "VTXNormals" nothing happens.
void geomRebuildNormals(GeometryInformation* geometry);
// Every position multiplied per axis by scale.
void geomScalePositions(GeometryInformation* geometry, const float scale[3]);
// min x, y, z, max x, y, z of the positions; out is left as it is for a null geometry
// or one without vertices (which includes every GPU-allocated geometry).
void geomGetBounds(const GeometryInformation* geometry, float out[6]);
// Appends the source's vertices (attributes matched by name; min(source, destination
// element size) bytes per vertex, the destination's unmatched attributes keep what
// their buffers held) and the triangles of its first surface, offset by the former
// vertex count, to the destination's first surface. Storage grows as one vertex and
// one triangle at a time would grow it.
void geomAppend(GeometryInformation* destination, const GeometryInformation* source);
// Sum of the triangle counts of all surfaces (0 for null).
int32_t geomGetTriangleCount(const GeometryInformation* geometry);
// out = v / |v|, or v unchanged when |v| is exactly 0; out may be v. Returns out.
float* vecNormalize3(float out[3], const float v[3]);
// Divides v by its length when the length is above 0 (else leaves it); the length.
float vecNormalize3InPlace(float v[3]);
