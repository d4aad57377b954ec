#pragma once
// The geometry header: the 432-byte record in a geometry's "GeometryInformation" buffer
// that describes the mesh to shaders (bound as "GeometryInformationBuffer"). Its GLSL
// twin is `GeometryInformation` in shaders/materials/commons.glsl; both must keep
// exactly this layout (little-endian, 4-byte words).
// - A CPU geometry's header is written whole by geomUpload from geomBuildHeader.
// - For GPU-allocated geometries the allocation shader (shaders/memory_allocation.comp)
//   fills in where the data lies in the shared pool: word 0 of builtin entry k is where
//   that attribute starts in the bound buffer, in 32-bit words, and index_offset is
//   where surface 0's indices start, in words; surface i + 1's follow surface i's. An
//   attribute's cards follow each other: card c of vertex v starts at offset +
//   (c x vertex_count + v) x stride. CPU geometries bind a buffer per attribute and per
//   surface, so both are 0 there.
// - mesh_bytes and total_bytes (words 6 and 7) are what the statistics text shows: for a
//   CPU geometry both are its attribute and index buffers' bytes; for a GPU-allocated one
//   the allocation shader writes the bytes it reserved for this geometry and the pool's
//   bytes in use after it (a refused reservation: 0 and the pool as it is).
// - What a GPU generation could not make, for the operator that made the geometry to
//   report: refused_words (word 5), the pool words a refused reservation asked for (0
//   when placed; 2^32 - 1 for that many or more); left_whole_triangles (word 9), the triangles a subdivision left whole
//   because its edge map was full. kernel_flags (word 8) belongs to the kernels of one
//   operator (copy and deform: its compaction). CPU geometries hold 0 in all three.
// Any thread (a plain record).
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kGeometryMaxSurfaces = 64;
inline constexpr uint32_t kGeometryBuiltinEntries = 8;

struct GeometryHeaderAttribute {
  uint32_t offset = 0;  // start in the bound buffer, in words (0 for CPU geometries)
  uint32_t stride = 0;  // element size / 4, rounded down; 0 for an absent attribute
  uint32_t reserved[2] = {};
};

struct GeometryHeader {
  uint32_t vertex_count = 0;
  uint32_t surface_count = 0;
  // Bit (builtin id mod 32) for every attribute; a custom attribute (id 8) sets bit 8.
  uint32_t builtin_attribute_mask = 0;
  int32_t card_count = 0;
  uint32_t index_offset = 0;  // start of surface 0's indices, in words
  uint32_t refused_words = 0;  // word 5
  uint32_t mesh_bytes = 0;   // word 6
  uint32_t total_bytes = 0;  // word 7
  uint32_t kernel_flags = 0;          // word 8
  uint32_t left_whole_triangles = 0;  // word 9
  uint32_t reserved[2] = {};
  GeometryHeaderAttribute builtin_attributes[kGeometryBuiltinEntries];
  uint32_t surface_triangle_count[kGeometryMaxSurfaces] = {};
};

static_assert(sizeof(GeometryHeaderAttribute) == 16);
static_assert(sizeof(GeometryHeader) == 432);
static_assert(offsetof(GeometryHeader, surface_count) == 4);
static_assert(offsetof(GeometryHeader, builtin_attribute_mask) == 8);
static_assert(offsetof(GeometryHeader, card_count) == 12);
static_assert(offsetof(GeometryHeader, index_offset) == 16);
static_assert(offsetof(GeometryHeader, mesh_bytes) == 24);
static_assert(offsetof(GeometryHeader, total_bytes) == 28);
static_assert(offsetof(GeometryHeader, refused_words) == 20);
static_assert(offsetof(GeometryHeader, left_whole_triangles) == 36);
static_assert(offsetof(GeometryHeader, builtin_attributes) == 48);
static_assert(offsetof(GeometryHeader, surface_triangle_count) == 176);

// Size of the geometry header buffer.
inline constexpr uint64_t kGeometryHeaderSize = sizeof(GeometryHeader);
