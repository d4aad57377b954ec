#include "components/geometry/geometry_separate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/modifiers/modifier_block.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

constexpr uint32_t kNoCode = 0xFFFFFFFFu;  // low bits 3: never a slot, so never a code
constexpr uint32_t kIndexBytes = 12;

const char* const kModifierFunctions[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};

const uint32_t* surface_indices(const Surface* surface) {
  if (!surface || surface->triangle_count == 0 || !surface->index_buffer || !surface->index_buffer->cpu_data)
    return nullptr;
  return reinterpret_cast<const uint32_t*>(surface->index_buffer->cpu_data.get());
}

// The CPU copy of a builtin float attribute of at least three components, with its
// stride in floats; null when the mesh has none.
const float* float3_attribute(const GeometryInformation& mesh, int32_t builtin, uint32_t& stride) {
  const int32_t slot = mesh.builtin_slots[builtin];
  if (slot < 0 || static_cast<size_t>(slot) >= mesh.attribute_buffers.size()) return nullptr;
  const VertexAttribute& attribute = mesh.attributes[slot];
  const GpuBuffer* buffer = mesh.attribute_buffers[slot];
  const uint32_t bytes = attribute_element_size(attribute);
  if (attribute.component_type != 0 || bytes < 12 || !buffer || !buffer->cpu_data) return nullptr;
  if (buffer->size < uint64_t{bytes} * mesh.vertex_count) return nullptr;
  stride = bytes / 4;
  return reinterpret_cast<const float*>(buffer->cpu_data.get());
}

float* float3_output(GeometryInformation& mesh, int32_t builtin) {
  const int32_t slot = mesh.builtin_slots[builtin];
  GpuBuffer* buffer = slot < 0 ? nullptr : mesh.attribute_buffers[slot];
  if (!buffer || !buffer->cpu_data) return nullptr;
  buffer->dirty = true;
  return reinterpret_cast<float*>(buffer->cpu_data.get());
}

// The polynomial's value at t: c0 + c1 t + ... + c5 t^5.
float polynomial(const float (&c)[6], float t) {
  return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
}

}  // namespace

// --- Edge table -------------------------------------------------------------------------------

void GeometryEdgeTable::Build(const uint32_t* indices, uint32_t triangle_count) {
  const size_t slots = size_t{triangle_count} * 3;
  face_edges_.resize(slots);
  // Every face slot is filed under the lower vertex of its edge (counted, then placed),
  // and each vertex's slots are numbered by their upper vertex: a key met before in the
  // bucket gets that edge's id, a new one the next id. Linear in the faces, and the
  // buckets are walked in vertex order, so a large mesh is read nearly in order rather
  // than through a table far larger than the caches.
  auto edge_ends = [indices](size_t slot) {
    const size_t face = slot / 3, e = slot % 3;
    const uint32_t a = indices[3 * face + e], b = indices[3 * face + (e + 1) % 3];
    return std::pair<uint32_t, uint32_t>(std::min(a, b), std::max(a, b));
  };
  // Offsets and slots are 32-bit (a table of up to 1,431,655,765 faces): half the
  // memory to fill and walk.
  uint32_t top = 0;
  for (size_t i = 0; i < slots; ++i) top = std::max(top, indices[i]);
  std::vector<uint32_t>& bucket = bucket_;
  bucket.assign(size_t{top} + 2, 0);
  for (size_t slot = 0; slot < slots; ++slot) ++bucket[edge_ends(slot).first + 1];
  for (size_t v = 0; v + 1 < bucket.size(); ++v) bucket[v + 1] += bucket[v];
  std::vector<Filed>& filed = filed_;
  filed.resize(slots);
  cursor_.assign(bucket.begin(), bucket.end() - 1);
  for (size_t slot = 0; slot < slots; ++slot) {
    const auto [lower, upper] = edge_ends(slot);
    filed[cursor_[lower]++] = Filed{upper, static_cast<uint32_t>(slot)};
  }
  // A bucket is a vertex's edges twice over on a closed mesh, a handful; a fan's apex
  // can hold thousands, sorted by upper vertex (then slot) instead of searched.
  constexpr size_t kSearchedBucket = 32;
  uint32_t next_id = 0;
  for (size_t v = 0; v + 1 < bucket.size(); ++v) {
    Filed* first = filed.data() + bucket[v];
    Filed* last = filed.data() + bucket[v + 1];
    if (static_cast<size_t>(last - first) <= kSearchedBucket) {
      for (Filed* f = first; f != last; ++f) {
        const Filed* same = first;
        while (same != f && same->upper != f->upper) ++same;
        face_edges_[f->slot] = same != f ? face_edges_[same->slot] : next_id++;
      }
      continue;
    }
    std::sort(first, last, [](const Filed& a, const Filed& b) {
      return a.upper != b.upper ? a.upper < b.upper : a.slot < b.slot;
    });
    for (Filed* f = first; f != last; ++f)
      face_edges_[f->slot] = f != first && f[-1].upper == f->upper ? face_edges_[f[-1].slot] : next_id++;
  }
  edge_count_ = next_id;
  // Faces per edge, in face order, each face once per edge: counted, then placed.
  const uint32_t edges = EdgeCount();
  first_.assign(size_t{edges} + 1, 0);
  auto repeats_earlier_slot = [this](uint32_t j, uint32_t e) {
    const uint32_t id = face_edges_[3 * size_t{j} + e];
    for (uint32_t earlier = 0; earlier < e; ++earlier)
      if (face_edges_[3 * size_t{j} + earlier] == id) return true;
    return false;
  };
  for (uint32_t j = 0; j < triangle_count; ++j)
    for (uint32_t e = 0; e < 3; ++e)
      if (!repeats_earlier_slot(j, e)) ++first_[face_edges_[3 * size_t{j} + e] + 1];
  for (uint32_t k = 0; k < edges; ++k) first_[k + 1] += first_[k];
  faces_.resize(first_[edges]);
  cursor_.assign(first_.begin(), first_.end() - 1);
  for (uint32_t j = 0; j < triangle_count; ++j)
    for (uint32_t e = 0; e < 3; ++e)
      if (!repeats_earlier_slot(j, e)) faces_[cursor_[face_edges_[3 * size_t{j} + e]]++] = j;
}

// --- Colours ----------------------------------------------------------------------------------

void separate_colour_map(float t, float rgb[3]) {
  static const float kRed[6] = {0.13572139f, 4.6153927f, -42.660324f, 132.13109f, -152.9424f, 59.28638f};
  static const float kGreen[6] = {0.09140261f, 2.1941884f, 4.8429666f, -14.185034f, 4.2772985f, 2.829566f};
  static const float kBlue[6] = {0.1066733f, 12.641946f, -60.582047f, 110.36277f, -89.90311f, 27.34825f};
  t = std::clamp(t, 0.0f, 1.0f);
  rgb[0] = polynomial(kRed, t);
  rgb[1] = polynomial(kGreen, t);
  rgb[2] = polynomial(kBlue, t);
}

void separate_face_colour(int32_t distance, float rgb[3]) {
  const float x = static_cast<float>(distance) * 0.0731f;
  separate_colour_map(x - std::floor(x), rgb);
}

// --- Separation -------------------------------------------------------------------------------

std::string separate_source_refusal(const GeometryInformation& source) {
  if (source.gpu_allocated) return "its mesh is generated on the GPU, which holds the only copy of it";
  uint32_t stride = 0;
  if (source.vertex_count > 0 && !float3_attribute(source, VTX_COORDS, stride))
    return "it has no CPU copy of its positions (three floats a vertex)";
  for (const Surface* surface : source.surfaces)
    if (surface && surface->triangle_count > 0 &&
        (!surface_indices(surface) || surface->index_buffer->size < uint64_t{surface->triangle_count} * kIndexBytes))
      return "it has no CPU copy of its triangles";
  return {};
}

std::vector<uint32_t> separate_face_codes(const GeometryInformation& source, int32_t separation) {
  SeparateScratch scratch;
  separate_face_codes(source, separation, scratch);
  return std::move(scratch.codes);
}

const std::vector<uint32_t>& separate_face_codes(const GeometryInformation& source, int32_t separation,
                                                 SeparateScratch& scratch) {
  std::vector<uint32_t>& codes = scratch.codes;
  codes.clear();
  const Surface* first = source.surfaces.empty() ? nullptr : source.surfaces[0];
  const uint32_t* indices = surface_indices(first);
  if (!indices) return codes;
  const uint32_t faces = first->triangle_count;
  GeometryEdgeTable& edges = scratch.edges;
  edges.Build(indices, faces);

  codes.assign(faces, kNoCode);
  std::vector<uint32_t>& frontier = scratch.frontier;
  frontier.clear();
  uint32_t reached = 0;
  auto reach = [&](uint32_t face, uint32_t code) {
    if (codes[face] == kNoCode) ++reached;
    codes[face] = code;
  };
  // Seeds: the bright faces, then face 0; all at distance 0 across slot 2.
  uint32_t albedo_stride = 0;
  if (const float* albedo = float3_attribute(source, VTX_ALBEDO, albedo_stride)) {
    const float limit = kSeparateSeedAlbedo * kSeparateSeedAlbedo;
    for (uint32_t j = 0; j < faces; ++j) {
      float brightest = 0.0f;
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v = indices[3 * size_t{j} + c];
        if (v >= source.vertex_count) continue;
        const float* a = albedo + size_t{v} * albedo_stride;
        brightest = std::max(brightest, a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      }
      if (brightest > limit) reach(j, 2);
    }
  }
  reach(0, 2);
  for (uint32_t j = 0; j < faces; ++j)
    if (codes[j] != kNoCode) frontier.push_back(j);

  ScopedTimer timer("Compute face distance from seeds");
  // state: 0 unreached, 1 found in this ring, 2 reached.
  std::vector<uint8_t>& state = scratch.state;
  state.assign(faces, 0);
  for (uint32_t face : frontier) state[face] = 2;
  std::vector<uint32_t>& ring = scratch.ring;
  std::vector<uint32_t>& ring_codes = scratch.ring_codes;
  uint32_t pieces = 0;
  uint32_t lowest_unreached = 0;
  while (reached < faces) {
    ring.clear();
    for (uint32_t face : frontier)
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t edge = edges.EdgeOf(face, e);
        for (const uint32_t* n = edges.FacesBegin(edge); n != edges.FacesEnd(edge); ++n)
          if (state[*n] == 0) {
            state[*n] = 1;
            ring.push_back(*n);
          }
      }
    if (ring.empty()) {
      // Nothing reached connects to the rest: the next piece starts at its lowest face.
      while (state[lowest_unreached] != 0) ++lowest_unreached;
      ++pieces;
      const uint32_t start = lowest_unreached;
      reach(start, pieces * static_cast<uint32_t>(separation) * 4u);
      state[start] = 2;
      frontier.assign(1, start);
      continue;
    }
    // Every parent is chosen among the faces reached before this ring.
    ring_codes.resize(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
      const uint32_t face = ring[i];
      int32_t best = 2147483647;
      uint32_t best_slot = 0;
      bool found = false;
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t edge = edges.EdgeOf(face, e);
        for (const uint32_t* w = edges.FacesBegin(edge); w != edges.FacesEnd(edge); ++w) {
          if (state[*w] != 2) continue;
          const int32_t distance = face_code_distance(codes[*w]);
          if (!found || distance < best) {
            best = distance;
            best_slot = e;
            found = true;
          }
        }
      }
      ring_codes[i] = (static_cast<uint32_t>(best) + 1u) * 4u + best_slot;
    }
    for (size_t i = 0; i < ring.size(); ++i) {
      reach(ring[i], ring_codes[i]);
      state[ring[i]] = 2;
    }
    // The faces before this ring have no unreached neighbour left.
    frontier.swap(ring);
  }
  return codes;
}

GeometryInformation* separate_build_mesh(const GeometryInformation& source, const std::vector<uint32_t>& codes) {
  const uint32_t triangles = static_cast<uint32_t>(std::max(geomGetTriangleCount(&source), 0));
  if (uint64_t{triangles} * 3 > 0xFFFFFFFFull) {
    LOG_ERROR("%u triangles are too many to separate", triangles);
    return nullptr;
  }
  const uint32_t vertices = triangles * 3;
  const uint32_t surfaces = static_cast<uint32_t>(source.surfaces.size());
  GeometryInformation* mesh =
      geomCreate(vertices, 1, 1024, surfaces,
                 {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                  BuiltinVertexAttributes[VTX_ALBEDO]});
  if (!mesh) return nullptr;
  geomAddAttribute(mesh, VertexAttribute{VTX_CUSTOM0, 1, 1, kFaceCodeAttribute});
  if (vertices == 0) return mesh;

  float* positions = float3_output(*mesh, VTX_COORDS);
  float* albedo = float3_output(*mesh, VTX_ALBEDO);
  GpuBuffer* code_buffer = geometry_find_attribute(mesh, kFaceCodeAttribute);
  if (!positions || !albedo || !code_buffer || !code_buffer->cpu_data) {
    geomDestroy(mesh);
    return nullptr;
  }
  code_buffer->dirty = true;
  auto* face_codes = reinterpret_cast<uint32_t*>(code_buffer->cpu_data.get());
  uint32_t stride = 0;
  const float* source_positions = float3_attribute(source, VTX_COORDS, stride);

  uint32_t v = 0;
  uint32_t outside = 0;
  for (size_t s = 0; s < source.surfaces.size(); ++s) {
    const Surface* in = source.surfaces[s];
    Surface* out = mesh->surfaces[s];
    const uint32_t count = in ? in->triangle_count : 0;
    const uint32_t* indices = surface_indices(in);
    if (count == 0 || !indices) continue;
    out->Resize(count);
    if (out->triangle_count != count || !out->index_buffer || !out->index_buffer->cpu_data) {
      geomDestroy(mesh);
      return nullptr;
    }
    auto* out_indices = reinterpret_cast<uint32_t*>(out->index_buffer->cpu_data.get());
    out->index_buffer->dirty = true;
    for (uint32_t k = 0; k < count; ++k, v += 3) {
      const uint32_t code = k < codes.size() ? codes[k] : 0u;
      float colour[3];
      separate_face_colour(face_code_distance(code), colour);
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t from = indices[3 * size_t{k} + c];
        const uint32_t to = v + c;
        out_indices[3 * size_t{k} + c] = to;
        float* p = positions + 3 * size_t{to};
        if (source_positions && from < source.vertex_count) {
          std::memcpy(p, source_positions + size_t{from} * stride, 3 * sizeof(float));
        } else {
          p[0] = p[1] = p[2] = 0.0f;
          ++outside;
        }
        std::memcpy(albedo + 3 * size_t{to}, colour, sizeof(colour));
        face_codes[to] = code;
      }
    }
  }
  if (outside > 0)
    LOG_WARNING("%u triangle corners name a vertex the source does not have: placed at the origin", outside);
  geomRebuildNormals(mesh);
  return mesh;
}

// --- The component ----------------------------------------------------------------------------

EngineComponent* geometryseparatefx::Create(const std::string& name) { return new geometryseparatefx(name); }

void geometry_separate_register_type() {
  ComponentTypeRegistry[geometryseparatefx::kTypeIndex].factory = geometryseparatefx::Create;
}

geometryseparatefx::geometryseparatefx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName),
      vm_(PinTypeVertexModifier, fmt::format("{0}/VM/{1}", kClassName, name)),
      mf1_(PinTypeModifierFactor, fmt::format("{0}/MF1/{1}", kClassName, name)),
      mf2_(PinTypeModifierFactor, fmt::format("{0}/MF2/{1}", kClassName, name)) {
  {
    ScopedCvarBranch top(&node_);
    {
      ScopedCvarBranch branch("Object", CvarTreeTargetCurrent, nullptr);
      RegisterExport();
      RegisterObject();
      // The name is stored and shown with both percent signs.
      CvarTreeRegisterInt(&separation, "Mesh Piece Separation (%%)", 0);
    }
    {
      ScopedCvarBranch branch("Unwrap Modifier", CvarTreeTargetCurrent, nullptr);
      CvarTreeRegisterFloat(&unwrap_factor, "Unwrap Factor", 0.5f, 0.0f, 100.0f);
      CvarTreeRegisterFloat(&face_stretching, "Face Stretching", 1.0f, 0.0f, 5.0f);
      CvarTreeRegisterFloat(&unwrap_spacing, "Unwrap Spacing", 1.0f, 0.0f, 2.0f);
    }
    {
      ScopedCvarBranch branch("FaceIdx Modifier Factor (mf1)", CvarTreeTargetCurrent, nullptr);
      CvarTreeRegisterChoice(&face_idx_function, "Modifier Function", kModifierFunctions, 1);
    }
    {
      ScopedCvarBranch branch("Unwrap Factor Modifier Factor (mf2)", CvarTreeTargetCurrent, nullptr);
      CvarTreeRegisterChoice(&factor_function, "Modifier Function", kModifierFunctions, 1);
    }
  }
  FinishSetup(false);
  vm_pin_ = AddOutputPin("vm", PinTypeVertexModifier);
  mf1_pin_ = AddOutputPin("mf1", PinTypeModifierFactor);
  mf2_pin_ = AddOutputPin("mf2", PinTypeModifierFactor);
  if (vm_pin_) vm_pin_->value = &vm_;
  if (mf1_pin_) mf1_pin_->value = &mf1_;
  if (mf2_pin_) mf2_pin_->value = &mf2_;
  vm_buffer_ = gpubufferCreate(vm_.name, sizeof(FaceUnwrapVertexParams));
  mf1_buffer_ = gpubufferCreate(mf1_.name, sizeof(FaceUnwrapFaceIdxParams));
  mf2_buffer_ = gpubufferCreate(mf2_.name, sizeof(FaceUnwrapFactorParams));
}

geometryseparatefx::~geometryseparatefx() {
  for (OutputPin* pin : {vm_pin_, mf1_pin_, mf2_pin_})
    if (pin) pin->value = nullptr;
  gpubufferRelease(vm_buffer_);
  gpubufferRelease(mf1_buffer_);
  gpubufferRelease(mf2_buffer_);
}

void geometryseparatefx::RefreshSnippets() {
  const struct {
    ModifierSnippet* snippet;
    GpuBuffer* buffer;
    int variant;
  } rows[] = {{&vm_, vm_buffer_, 0}, {&mf1_, mf1_buffer_, 1}, {&mf2_, mf2_buffer_, 2}};
  for (const auto& row : rows) {
    const SnippetTemplate* pair = modifier_snippet_template(kClassName, row.variant);
    row.snippet->params_buffer = row.buffer;
    // Same-length assignments reuse the strings' storage: nothing is allocated per frame.
    row.snippet->callCode = pair ? pair->call : std::string();
    row.snippet->paramsCode = pair ? pair->params : std::string();
  }
}

void geometryseparatefx::ApplyVariables() {
  RefreshSnippets();
  RebuildFromSource();
}

FaceUnwrapVertexParams geometryseparatefx::VertexParams() const {
  return {unwrap_factor.value[0], face_stretching.value[0], unwrap_spacing.value[0], 0.0f};
}

FaceUnwrapFaceIdxParams geometryseparatefx::FaceIdxParams() const {
  return {modifier_choice_value(face_idx_function.value[0])};
}

FaceUnwrapFactorParams geometryseparatefx::FactorParams() const {
  return {modifier_choice_value(factor_function.value[0]), unwrap_factor.value[0], unwrap_spacing.value[0]};
}

void geometryseparatefx::Process(FrameRenderLists*, Timestep) {
  const FaceUnwrapVertexParams vertex = VertexParams();
  const FaceUnwrapFaceIdxParams face_idx = FaceIdxParams();
  const FaceUnwrapFactorParams factor = FactorParams();
  const struct {
    GpuBuffer* buffer;
    const void* block;
    size_t size;
  } rows[] = {{vm_buffer_, &vertex, sizeof(vertex)}, {mf1_buffer_, &face_idx, sizeof(face_idx)},
              {mf2_buffer_, &factor, sizeof(factor)}};
  for (const auto& row : rows) {
    if (!row.buffer || !row.buffer->cpu_data || row.buffer->size != row.size) continue;
    std::memcpy(row.buffer->cpu_data.get(), row.block, row.size);
    gpubufferUploadNow(row.buffer, 0, row.size, row.buffer->cpu_data.get());
    row.buffer->dirty = false;
  }
  RefreshSnippets();
}

void geometryseparatefx::VariableChanged(Cvar* variable) {
  if (variable == &object_ || variable == &separation) RebuildFromSource();
}

bool geometryseparatefx::VariableResourceReplaced(Cvar* variable, Resource*, Resource*) {
  if (variable == &object_) RebuildFromSource();
  return true;
}

void geometryseparatefx::GeometryRebuildOutput(GeometryInformation* source) {
  if (!source) {
    refused_source_ = nullptr;
    scratch_ = SeparateScratch{};  // nothing to separate: its memory is given back
    ReplaceOutput(nullptr);
    return;
  }
  const std::string refusal = separate_source_refusal(*source);
  if (!refusal.empty()) {
    // Never read: the output is cleared instead, with one warning while this source stays.
    if (refused_source_ != source)
      LOG_WARNING("Geometry: Separate \"%s\" cannot separate its source: %s; its output is cleared", name.c_str(),
                  refusal.c_str());
    refused_source_ = source;
    scratch_ = SeparateScratch{};
    ReplaceOutput(nullptr);
    return;
  }
  refused_source_ = nullptr;
  const std::vector<uint32_t>& codes = separate_face_codes(*source, modifier_choice_value(separation.value[0]), scratch_);
  GeometryInformation* mesh = separate_build_mesh(*source, codes);
  if (mesh) geomUpload(mesh, 0, mesh->vertex_count);
  ReplaceOutput(mesh);
}
