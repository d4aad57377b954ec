#pragma once
// The mesh model every mesh producer and consumer shares: a geometry's counts, vertex
// attributes (one buffer each, with a CPU copy), surfaces (triangle lists, one index
// buffer each) and the 432-byte header that describes it to shaders.
// - Producers create a geometry, grow it (geomReserveVertices, Surface::Resize /
//   AddTriangle), write the CPU copies and set the buffers' dirty flags, then call
//   geomUpload, which uploads only what is dirty and rewrites the header. The geometry
//   owns its surfaces, their index buffers, its attribute buffers and its header;
//   geomDestroy releases them (the GPU side three frames later).
// - A GPU-allocated geometry (geomCreateGPUAllocated) binds the shared pool of the
//   renderer's GPU-only allocator as every attribute and index buffer; compute passes
//   write its data, counts and (with gpu_written_header set) its header. The geometry
//   layer reaches that pool through the pool provider hook, which the renderer fills.
// - Without a device (CPU tools and tests) geometries still hold their data: buffers
//   are CPU copies without a GPU side (id 0), which uploads leave alone.
// - Storage grows to n + (n >= 1024 ? n / 2 : 64) elements for a request of n.
// - Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/geometry_header.h"
#include "engine/geometry/vertex_attribute.h"

struct GpuBuffer;

// Returned by Surface::AddTriangle when no triangle was added.
inline constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

// One triangle list of a geometry, in an index buffer of its own (uint32 triples).
struct Surface {
  explicit Surface(bool gpu_allocated = false);

  // Makes room for triangle_count triangles and sets the count (also when it shrinks;
  // the buffer never shrinks). A GPU-allocated surface only takes the count.
  void Resize(uint32_t triangle_count);
  // Appends (a, b, c) to the CPU copy and marks the index buffer dirty; the new
  // triangle's index. Refused (kNoTriangle, logged) on a GPU-allocated surface, whose
  // indices only the GPU writes.
  uint32_t AddTriangle(uint32_t a, uint32_t b, uint32_t c);

  std::string name;  // unique within its geometry
  uint32_t triangle_count = 0;
  bool hidden = false;  // renderers skip hidden surfaces
  bool gpu_allocated = false;
  // "Surface" buffer (index and storage use); the shared pool for a GPU-allocated surface.
  GpuBuffer* index_buffer = nullptr;
  uint32_t triangle_capacity = 0;
  int32_t reserved_int0 = 0;
  float reserved_float = 0.5f;
  int32_t reserved_int1 = 0;
  float color[4] = {0.5f, 0.5f, 0.5f, 0.5f};  // importers write the diffuse colour into rgb
  uint8_t importer_data[16] = {};
};

struct GeometryInformation {
  uint32_t vertex_count = 0;
  // Stacked copies of the per-vertex data in every attribute buffer (1 for ordinary
  // meshes, 16 for baked animation).
  int32_t card_count = 0;
  int32_t creation_value = 0;  // kept and copied; nothing here reads it
  uint32_t vertex_capacity = 0;  // vertices the attribute buffers were last grown for
  std::vector<Surface*> surfaces;  // owned, at least one
  AttributeList attributes;        // in the order they were added
  // Parallel to attributes: entry i holds attribute i's data (may be null when it has
  // no bytes). Owned unless the geometry is GPU-allocated (then the shared pool).
  std::vector<GpuBuffer*> attribute_buffers;
  bool gpu_written_header = false;  // set: geomUpload leaves the header to the GPU
  bool gpu_allocated = false;
  GpuBuffer* header = nullptr;  // kGeometryHeaderSize bytes, GPU-only, owned
  // Slot k: index in attributes of the first attribute named like builtin k, or -1.
  // Slot 7 ("VTXCustom1") is never looked up and stays -1.
  int32_t builtin_slots[kBuiltinAttributeCount] = {-1, -1, -1, -1, -1, -1, -1, -1};

  // True when an attribute buffer, or the index buffer of a surface, holds CPU changes
  // the GPU has not seen. Buffers without a CPU copy (the shared pool) never count.
  bool HasDirtyBuffers() const;
};

// A CPU geometry of vertex_count vertices and max(surface_count, 1) surfaces named
// "Unnamed", "Unnamed (2)", ... with the attributes of the list. Null (logged) for more
// than kGeometryMaxSurfaces surfaces, which the header cannot describe.
GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes);
// A GPU-allocated geometry: vertex count 0, card count 1, creation value 1024, pool
// storage. Null (logged) for more than kGeometryMaxSurfaces surfaces.
GeometryInformation* geomCreateGPUAllocated(uint32_t surface_count, const AttributeList& attributes);
// Appends the attribute and its buffer: element size x max(vertex count, capacity) x
// card count bytes ("{name} {cards} Cards"), or the pool for a GPU-allocated geometry.
// Warns "Duplicate of builtin attribute found" when two attributes carry one builtin id.
void geomAddAttribute(GeometryInformation* geometry, const VertexAttribute& attribute);
// Grows every attribute buffer for at least n vertices (keeping the card count and the
// data); the capacity after the call (0 for null).
uint32_t geomReserveVertices(GeometryInformation* geometry, uint32_t n);
// Uploads the dirty attribute ranges [first, first + count) and dirty index buffers,
// clears their flags, then rewrites the header (unless gpu_written_header). Buffers
// without a CPU copy are skipped. Null is ignored.
void geomUpload(GeometryInformation* geometry, uint32_t first, uint32_t count);
// Releases everything the geometry owns; null is ignored.
void geomDestroy(GeometryInformation* geometry);
// Geometries made by geomCreate / geomCreateGPUAllocated minus those geomDestroy has
// released: a producer that replaces its meshes keeps it flat (leak checks in tests).
int64_t geomLiveCount();
// The header geomUpload writes for this geometry (offsets 0, as for every CPU geometry).
GeometryHeader geomBuildHeader(const GeometryInformation& geometry);

// Into the CPU copy of the attribute in builtin slot `builtin_id`, at vertex x element
// size (the copy's start for a component type outside 0 to 3). Null (logged) when the
// slot is -1 or out of range, or the attribute has no CPU copy.
void* geomGetAttributeData(GeometryInformation* geometry, int32_t builtin_id, uint32_t vertex);
void* geomGetUV0Data(GeometryInformation* geometry, uint32_t vertex);
// Index of the first attribute named exactly `name`, or -1.
int32_t geomFindAttributeIndex(const GeometryInformation* geometry, const std::string& name);
// `wanted` when no surface has that name, else "wanted (k + 1)" with k = 1 + the number
// of surfaces whose name begins with "wanted (".
std::string geomMakeUniqueSurfaceName(const GeometryInformation* geometry, const std::string& wanted);

// The shared pool of the renderer's GPU-only allocator, which GPU-allocated geometries
// bind as their storage (GeometryHooks().gpu_pool, engine/geometry/hooks.h); null
// without one (GPU-allocated geometries then get no storage).
GpuBuffer* geomGetPool();
// The shared 32-byte "Dummy Attribute" buffer that stands in for a standard attribute a
// CPU geometry lacks; made by the first geomAddAttribute of a device (null before).
GpuBuffer* geomGetDummyAttributeBuffer();
