#pragma once
// The four wireframe meshes the editor's overlay outlines lights and entities with: a
// box, a pyramid, a cone and a sphere of circles.
// - Every mesh has "VTXCoords" and "VTXAlbedo" (in that order), card count 1 and one
//   surface without triangles: vertices come in pairs, pair s being line segment s.
// - Each is filled on the CPU and uploaded (geomUpload of all its vertices) before it is
//   returned, so its modified flags are clear. Null when its storage cannot be made.
// - The caller owns the mesh (geomDestroy). Main thread only.
#include "engine/geometry/geometry.h"

// The 12 edges of the cube from -0.5 to 0.5 (24 vertices), white.
GeometryInformation* geomCreateWireBox();
// Apex at the origin, base the square of half-size 0.5 at z = 1 (16 vertices), white.
GeometryInformation* geomCreateWirePyramid();
// A rim of radius 0.5 at z = 1 (green), a tiny circle of radius 0.0005 at z = 0 standing
// for the apex (white) and ten side lines, in ten steps (60 vertices).
GeometryInformation* geomCreateWireCone();
// Circles of radius 0.5 in 64 segments: the three axis circles (XZ green, XY blue, YZ
// red), 36 meridians and 36 parallels (white). 19,200 vertices, of which 9,600 are
// written; the rest stay zero, zero-length black segments at the origin.
GeometryInformation* geomCreateWireSphere();
