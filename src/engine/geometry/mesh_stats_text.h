#pragma once
// The statistics text of a mesh, as the inspector shows it under a "Geometry" variable:
// faces summed over the surfaces, vertices, bytes in megabytes of 10^6, and which of the
// optional attributes (UV0, UV1, Albedo, Normal, Custom0, Custom1) the mesh carries.
// - MeshStatsTextCpu reads a mesh whose data the CPU holds (the attribute buffers'
//   bytes). MeshStatsText reads the mesh's GPU header through a read-back buffer the
//   caller owns: it records a copy of the header and formats what the mapped read-back
//   holds now, without waiting, so it shows an earlier frame's header (the first call
//   the read-back's initial contents). Faces count the first 64 surfaces.
// - An attribute counts as present when its builtin slot names an attribute that has a
//   buffer; slots that the geometry never fills (Custom0, Custom1) therefore read "No".
// - A mesh generated or allocated on the GPU has no CPU figures: its text says so.
// - Sums wrap as 32-bit unsigned values, as the header's words do.
// MeshStatsTextCpu and mesh_stats_text_of_header: stateless, any thread. The read-backs:
// main thread (they record GPU work).
#include <cstdint>
#include <string>

struct GeometryInformation;
struct GpuBuffer;

void MeshStatsTextCpu(std::string& out, const GeometryInformation* geometry);
// header: the mesh's GPU header; readback: host-visible, at least the header's size.
// Nothing is changed when either is missing.
void MeshStatsText(std::string& out, GpuBuffer* header, GpuBuffer* readback);

// The GPU text of a header's 108 words.
std::string mesh_stats_text_of_header(const uint32_t* header_words);
// Records a copy of the header into the read-back (joining the open context, else in a
// buffer of its own submitted without waiting) and copies what the read-back's mapped
// memory holds now into words (108 of them). False, words untouched, when either buffer
// is missing or the read-back is not mapped.
bool mesh_header_readback(GpuBuffer* header, GpuBuffer* readback, uint32_t* words);
