#include "engine/geometry/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/geometry/hooks.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

GpuBuffer* DummyAttributeBuffer = nullptr;

constexpr uint32_t kDummyAttributeSize = 32;
constexpr uint32_t kIndexBytesPerTriangle = 12;
// Builtin slots looked up again after every added attribute: the six standard ones and
// "VTXCustom0", so that a mesh made on the CPU that declares Custom0 gives it a stride in
// its header, which vertex pulling, the "From Custom" factor and the factor evaluation
// pass read it by (with stride 0 they read 0 and write nothing). "VTXCustom1" has no
// reader and keeps -1: header entry 7 stays zero. A mesh without an attribute of either
// name gets exactly the header it had.
constexpr int32_t kLookedUpSlots = 7;

enum class BufferUse { Data, Index, Header };

bool has_device() { return vulkanState().allocator != nullptr; }

// A geometry buffer. With a device: a device buffer of the use's kind (data buffers and
// index buffers keep a CPU copy, the header has none). Without one, the same handle with
// no GPU side (id 0), so CPU-side producers and tests still hold their data. Null for
// zero bytes (nothing to hold) and when the device cannot make the buffer (logged there).
GpuBuffer* create_buffer(BufferUse use, const std::string& name, uint64_t size) {
  if (size == 0) return nullptr;
  if (has_device()) {
    switch (use) {
      case BufferUse::Data: return gpubufferCreate(name, size);
      case BufferUse::Index: return gpubufferCreateIndex(name, size);
      case BufferUse::Header: return gpubufferCreateGpuOnly(name, size);
    }
  }
  if (size > 0xFFFFFFFFull) {
    LOG_ERROR("Buffer %s: a size of %llu bytes is outside 1 to 4294967295", name.c_str(),
              static_cast<unsigned long long>(size));
    return nullptr;
  }
  auto* buffer = new GpuBuffer;
  buffer->size = size;
  if (use != BufferUse::Header) buffer->cpu_data = std::make_unique<uint8_t[]>(size);
  return buffer;
}

// The capacity a request of n grows to: +64 below 1024, +50 % from 1024 on.
uint64_t grown_capacity(uint32_t n) { return uint64_t{n} + (n >= 1024 ? n / 2 : 64); }

void release_dummy_attribute_buffer() {
  gpubufferRelease(DummyAttributeBuffer);
  DummyAttributeBuffer = nullptr;
}

// Made once per device (a device-less stand-in is replaced once a device exists).
void ensure_dummy_attribute_buffer() {
  if (DummyAttributeBuffer && (DummyAttributeBuffer->id != 0 || !has_device())) return;
  release_dummy_attribute_buffer();
  DummyAttributeBuffer = create_buffer(BufferUse::Data, "Dummy Attribute", kDummyAttributeSize);
  if (has_device()) GFXAPI::AddDeviceResetHook(release_dummy_attribute_buffer);
}

uint32_t card_factor(const GeometryInformation& geometry) {
  return geometry.card_count > 0 ? static_cast<uint32_t>(geometry.card_count) : 0;
}

// Warns once when two attributes carry one builtin id; custom attributes are skipped.
void validate_attributes(const AttributeList& attributes) {
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (attributes[i].builtin_id == VTX_CUSTOM_ATTRIBUTE) continue;
    for (size_t j = 0; j < i; ++j) {
      if (attributes[j].builtin_id == attributes[i].builtin_id) {
        LOG_WARNING_AT("ValidateAttributes", "Duplicate of builtin attribute found");
        return;
      }
    }
  }
}

// Geometries made here minus those geomDestroy released (see geomLiveCount).
int64_t g_live_geometries = 0;

GeometryInformation* create_geometry(const char* func, uint32_t vertex_count, int32_t card_count,
                                     int32_t creation_value, uint32_t surface_count, bool gpu_allocated,
                                     const AttributeList& attributes) {
  if (surface_count > kGeometryMaxSurfaces) {
    LOG_ERROR_AT(func, "Too many surfaces (%u vs max of %u): no geometry is made", surface_count,
                 kGeometryMaxSurfaces);
    return nullptr;
  }
  auto* geometry = new GeometryInformation();
  geometry->vertex_count = vertex_count;
  geometry->vertex_capacity = gpu_allocated ? 0 : vertex_count;
  geometry->card_count = card_count;
  geometry->creation_value = creation_value;
  geometry->gpu_allocated = gpu_allocated;
  const uint32_t surfaces = std::max(surface_count, 1u);
  geometry->surfaces.reserve(surfaces);
  for (const VertexAttribute& attribute : attributes) geomAddAttribute(geometry, attribute);
  for (uint32_t j = 0; j < surfaces; ++j) {
    auto* surface = new Surface(gpu_allocated);
    surface->name = geomMakeUniqueSurfaceName(geometry, "Unnamed");
    geometry->surfaces.push_back(surface);
  }
  geometry->header = create_buffer(
      BufferUse::Header, gpu_allocated ? "GeometryInformation (GPUAllocated)" : "GeometryInformation",
      kGeometryHeaderSize);
  ++g_live_geometries;
  return geometry;
}

}  // namespace

// --- Surfaces ---------------------------------------------------------------------------------

Surface::Surface(bool gpu_allocated_) : gpu_allocated(gpu_allocated_) {
  if (gpu_allocated) index_buffer = geomGetPool();
}

void Surface::Resize(uint32_t n) {
  if (gpu_allocated) {
    triangle_count = n;
    return;
  }
  if (!index_buffer || triangle_capacity < n) {
    const uint64_t capacity = grown_capacity(n);
    if (capacity > 0xFFFFFFFFull) {
      LOG_ERROR("Surface %s: %u triangles cannot be held", name.c_str(), n);
      return;
    }
    GpuBuffer* grown = create_buffer(BufferUse::Index, "Surface", capacity * kIndexBytesPerTriangle);
    if (!grown) return;  // logged by the buffer's creation; the surface stays as it was
    if (index_buffer) {
      gpubufferCopy(index_buffer, grown);
      gpubufferRelease(index_buffer);
    }
    index_buffer = grown;
    triangle_capacity = static_cast<uint32_t>(capacity);
  }
  triangle_count = n;
}

uint32_t Surface::AddTriangle(uint32_t a, uint32_t b, uint32_t c) {
  if (gpu_allocated) {
    LOG_ERROR("Surface %s is GPU-allocated: its indices are written on the GPU, not added", name.c_str());
    return kNoTriangle;
  }
  if (triangle_count == 0xFFFFFFFFu) return kNoTriangle;
  const uint32_t index = triangle_count;
  Resize(index + 1);
  if (triangle_count != index + 1 || !index_buffer || !index_buffer->cpu_data) return kNoTriangle;
  const uint32_t triple[3] = {a, b, c};
  std::memcpy(index_buffer->cpu_data.get() + uint64_t{index} * kIndexBytesPerTriangle, triple, sizeof(triple));
  index_buffer->dirty = true;
  return index;
}

// --- Geometries -------------------------------------------------------------------------------

bool GeometryInformation::HasDirtyBuffers() const {
  for (const GpuBuffer* buffer : attribute_buffers)
    if (buffer && buffer->cpu_data && buffer->dirty) return true;
  for (const Surface* surface : surfaces)
    if (surface && surface->index_buffer && surface->index_buffer->cpu_data && surface->index_buffer->dirty)
      return true;
  return false;
}

GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes) {
  GeometryInformation* geometry =
      create_geometry(__func__, vertex_count, card_count, creation_value, surface_count, false, attributes);
  // The capacity already equals the vertex count: this grows nothing.
  if (geometry) geomReserveVertices(geometry, vertex_count);
  return geometry;
}

GeometryInformation* geomCreateGPUAllocated(uint32_t surface_count, const AttributeList& attributes) {
  return create_geometry(__func__, 0, 1, 1024, surface_count, true, attributes);
}

void geomAddAttribute(GeometryInformation* geometry, const VertexAttribute& attribute) {
  if (!geometry) return;
  ensure_dummy_attribute_buffer();
  GpuBuffer* buffer = nullptr;
  if (geometry->gpu_allocated) {
    buffer = geomGetPool();
  } else {
    // Sized for the vertices the other buffers hold: after growth that is the capacity.
    const uint64_t vertices = std::max(geometry->vertex_count, geometry->vertex_capacity);
    buffer = create_buffer(BufferUse::Data, fmt::format("{0} {1} Cards", attribute.name, geometry->card_count),
                           uint64_t{attribute_element_size(attribute)} * vertices * card_factor(*geometry));
  }
  geometry->attribute_buffers.resize(geometry->attributes.size(), nullptr);
  geometry->attributes.push_back(attribute);
  geometry->attribute_buffers.push_back(buffer);
  validate_attributes(geometry->attributes);
  for (int32_t k = 0; k < kLookedUpSlots; ++k)
    geometry->builtin_slots[k] = geomFindAttributeIndex(geometry, BuiltinVertexAttributes[k].name);
}

uint32_t geomReserveVertices(GeometryInformation* geometry, uint32_t n) {
  if (!geometry) return 0;
  if (geometry->vertex_capacity >= n) return geometry->vertex_capacity;
  if (geometry->gpu_allocated) {
    LOG_ERROR("A GPU-allocated geometry has no storage of its own to grow");
    return geometry->vertex_capacity;
  }
  const uint64_t capacity = grown_capacity(n);
  if (capacity > 0xFFFFFFFFull) {
    LOG_ERROR("%u vertices cannot be held", n);
    return geometry->vertex_capacity;
  }
  geometry->attribute_buffers.resize(geometry->attributes.size(), nullptr);
  for (size_t i = 0; i < geometry->attributes.size(); ++i) {
    const VertexAttribute& attribute = geometry->attributes[i];
    // Every card grows with the vertices: dropping the card count would cut the buffer
    // to the first card's worth.
    GpuBuffer* grown =
        create_buffer(BufferUse::Data, fmt::format("Attribute:{0}", attribute.name),
                      uint64_t{attribute_element_size(attribute)} * capacity * card_factor(*geometry));
    GpuBuffer*& entry = geometry->attribute_buffers[i];
    if (entry) {
      gpubufferCopy(entry, grown);
      gpubufferRelease(entry);
    }
    entry = grown;
  }
  geometry->vertex_capacity = static_cast<uint32_t>(capacity);
  return geometry->vertex_capacity;
}

GeometryHeader geomBuildHeader(const GeometryInformation& geometry) {
  GeometryHeader header;
  header.vertex_count = geometry.vertex_count;
  header.surface_count = static_cast<uint32_t>(geometry.surfaces.size());
  for (const VertexAttribute& attribute : geometry.attributes)
    header.builtin_attribute_mask |= 1u << (static_cast<uint32_t>(attribute.builtin_id) % 32u);
  header.card_count = geometry.card_count;
  for (uint32_t k = 0; k < kGeometryBuiltinEntries; ++k) {
    const int32_t slot = geometry.builtin_slots[k];
    if (slot < 0 || static_cast<size_t>(slot) >= geometry.attributes.size()) continue;
    header.builtin_attributes[k].stride = attribute_element_size(geometry.attributes[slot]) / 4;
  }
  const size_t surfaces = std::min<size_t>(geometry.surfaces.size(), kGeometryMaxSurfaces);
  for (size_t i = 0; i < surfaces; ++i)
    header.surface_triangle_count[i] = geometry.surfaces[i] ? geometry.surfaces[i]->triangle_count : 0;
  // The shared pool is no part of a GPU-allocated geometry's bytes: its allocation
  // writes them on the GPU.
  if (!geometry.gpu_allocated) {
    uint32_t bytes = 0;
    for (const GpuBuffer* buffer : geometry.attribute_buffers)
      if (buffer) bytes += static_cast<uint32_t>(buffer->size);
    for (const Surface* surface : geometry.surfaces)
      if (surface && surface->index_buffer) bytes += static_cast<uint32_t>(surface->index_buffer->size);
    header.mesh_bytes = bytes;
    header.total_bytes = bytes;
  }
  return header;
}

void geomUpload(GeometryInformation* geometry, uint32_t first, uint32_t count) {
  if (!geometry) return;
  if (geometry->vertex_count > 0) {
    const size_t n = std::min(geometry->attributes.size(), geometry->attribute_buffers.size());
    for (size_t i = 0; i < n; ++i) {
      GpuBuffer* buffer = geometry->attribute_buffers[i];
      // The shared pool (GPU-allocated geometries) has no CPU copy: nothing to upload.
      if (!buffer || !buffer->cpu_data) continue;
      const uint64_t element = attribute_element_size(geometry->attributes[i]);
      const uint64_t offset = first * element;
      const uint64_t size = count * element;
      if (buffer->dirty && size > 0) {
        if (offset > buffer->size || size > buffer->size - offset) {
          LOG_ERROR("Vertices %u to %llu lie outside attribute %s (%llu bytes): not uploaded", first,
                    static_cast<unsigned long long>(uint64_t{first} + count),
                    geometry->attributes[i].name.c_str(), static_cast<unsigned long long>(buffer->size));
        } else {
          gpubufferUploadNow(buffer, offset, size, buffer->cpu_data.get() + offset);
        }
      }
      buffer->dirty = false;
    }
  }
  for (Surface* surface : geometry->surfaces) {
    if (!surface || surface->triangle_count == 0) continue;
    GpuBuffer* indices = surface->index_buffer;
    if (!indices || !indices->cpu_data || !indices->dirty) continue;
    gpubufferUploadNow(indices, 0, indices->size, indices->cpu_data.get());
    indices->dirty = false;
  }
  if (geometry->gpu_written_header) return;
  const GeometryHeader header = geomBuildHeader(*geometry);
  gpubufferUploadNow(geometry->header, 0, sizeof(header), &header);
}

void geomDestroy(GeometryInformation* geometry) {
  if (!geometry) return;
  if (!geometry->gpu_allocated)
    for (GpuBuffer* buffer : geometry->attribute_buffers) gpubufferRelease(buffer);
  geometry->attribute_buffers.clear();
  for (Surface*& surface : geometry->surfaces) {
    if (!surface) continue;
    if (!surface->gpu_allocated) gpubufferRelease(surface->index_buffer);
    surface->index_buffer = nullptr;
    delete surface;
    surface = nullptr;
  }
  gpubufferRelease(geometry->header);
  delete geometry;
  --g_live_geometries;
}

int64_t geomLiveCount() { return g_live_geometries; }

void* geomGetAttributeData(GeometryInformation* geometry, int32_t builtin_id, uint32_t vertex) {
  if (!geometry) return nullptr;
  if (builtin_id < 0 || builtin_id >= kBuiltinAttributeCount || geometry->builtin_slots[builtin_id] < 0) {
    LOG_ERROR("The geometry has no attribute in builtin slot %d", builtin_id);
    return nullptr;
  }
  const size_t slot = static_cast<size_t>(geometry->builtin_slots[builtin_id]);
  GpuBuffer* buffer = slot < geometry->attribute_buffers.size() ? geometry->attribute_buffers[slot] : nullptr;
  if (!buffer || !buffer->cpu_data) {
    LOG_ERROR("Attribute %s has no CPU copy", geometry->attributes[slot].name.c_str());
    return nullptr;
  }
  const VertexAttribute& attribute = geometry->attributes[slot];
  const bool known_type = attribute.component_type >= 0 && attribute.component_type <= 3;
  const uint64_t offset = known_type ? uint64_t{vertex} * attribute_element_size(attribute) : 0;
  return buffer->cpu_data.get() + offset;
}

void* geomGetUV0Data(GeometryInformation* geometry, uint32_t vertex) {
  return geomGetAttributeData(geometry, VTX_UV0, vertex);
}

int32_t geomFindAttributeIndex(const GeometryInformation* geometry, const std::string& name) {
  if (!geometry) return -1;
  for (size_t i = 0; i < geometry->attributes.size(); ++i)
    if (geometry->attributes[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

std::string geomMakeUniqueSurfaceName(const GeometryInformation* geometry, const std::string& wanted) {
  if (!geometry) return wanted;
  const auto named = [&](const Surface* s) { return s && s->name == wanted; };
  if (std::none_of(geometry->surfaces.begin(), geometry->surfaces.end(), named)) return wanted;
  // The prefix is formed in a 1025-byte buffer: longer names are compared by their first
  // 1024 bytes.
  const std::string prefix = (wanted + " (").substr(0, 1024);
  uint32_t k = 1;
  for (const Surface* s : geometry->surfaces)
    if (s && s->name.compare(0, prefix.size(), prefix) == 0) ++k;
  return fmt::format("{0} ({1})", wanted, k + 1);
}

GpuBuffer* geomGetPool() { return GeometryHooks().gpu_pool ? GeometryHooks().gpu_pool() : nullptr; }

GpuBuffer* geomGetDummyAttributeBuffer() { return DummyAttributeBuffer; }
