#pragma once
// The statistics text of a mesh whose data the CPU holds, as the inspector shows it under
// a renderer's "Geometry" variable: faces summed over the surfaces, vertices, the
// attribute buffers' bytes in megabytes of 10^6, and which of the optional attributes
// (UV0, UV1, Albedo, Normal, Custom0, Custom1) the mesh carries.
// - An attribute counts as present when its builtin slot names an attribute that has a
//   buffer; slots that the geometry never fills (Custom0, Custom1) therefore read "No".
// - A mesh generated or allocated on the GPU has no CPU figures: its text says so.
// - Sums wrap as 32-bit unsigned values, as the header's words do.
// Stateless; any thread.
#include <string>

struct GeometryInformation;

void MeshStatsTextCpu(std::string& out, const GeometryInformation* geometry);
