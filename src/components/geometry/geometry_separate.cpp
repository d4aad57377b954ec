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

// The normal geomRebuildNormals gives each vertex of a triangle whose vertices no other
// triangle shares, to the bit: the unit face normal added to zero (so a -0 is +0), zero
// for a face without area. The three corners are p[0..8]. Written here, in the pass that
// writes the vertices, instead of in geomRebuildNormals' passes over the whole mesh
// (clear, accumulate with counts, divide).
void separate_flat_normal(const float* p, float normal[3]) {
  const float e1[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
  const float e2[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k)
    normal[k] = !(length > 0.0f) || !std::isfinite(length) ? 0.0f : 0.0f + n[k] / length;
}

}  // namespace

// --- Edge table -------------------------------------------------------------------------------

template <typename Entry>
void GeometryEdgeTable::LinkEdge(const Entry* first, const Entry* last) {
  ++edge_count_;
  // The slots come in slot order, so a face's slots are neighbours in the run.
  const uint32_t a = first->slot / 3;
  uint32_t b = kNone;
  bool crowded = false;
  for (const Entry* entry = first + 1; entry != last && !crowded; ++entry) {
    const uint32_t face = entry->slot / 3;
    if (face == a || face == b) continue;
    if (b == kNone)
      b = face;
    else
      crowded = true;
  }
  if (!crowded) {
    for (const Entry* entry = first; entry != last; ++entry) {
      const uint32_t face = entry->slot / 3;
      faces_[face].across[entry->slot % 3] = b == kNone ? kNone : face == a ? b : a;
    }
    return;
  }
  // At most one crowded edge per three slots: the tag stays below kNone.
  const uint32_t tag = kCrowd | static_cast<uint32_t>(crowd_first_.size() - 1);
  for (const Entry* entry = first; entry != last; ++entry) {
    const uint32_t face = entry->slot / 3;
    if (entry == first || entry[-1].slot / 3 != face) crowd_faces_.push_back(face);
    faces_[face].across[entry->slot % 3] = tag;
  }
  crowd_first_.push_back(static_cast<uint32_t>(crowd_faces_.size()));
}

void GeometryEdgeTable::Build(const uint32_t* indices, uint32_t triangle_count) {
  const size_t slots = size_t{triangle_count} * 3;
  faces_.resize(triangle_count);
  crowd_first_.assign(1, 0);
  crowd_faces_.clear();
  edge_count_ = 0;
  auto edge_ends = [indices](size_t slot) {
    const size_t face = slot / 3, e = slot % 3;
    const uint32_t a = indices[3 * face + e], b = indices[3 * face + (e + 1) % 3];
    return std::pair<uint32_t, uint32_t>(std::min(a, b), std::max(a, b));
  };
  // The largest index, over four running maxima (independent, so they keep pace with
  // the reads).
  uint32_t tops[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= slots; i += 4)
    for (size_t k = 0; k < 4; ++k) tops[k] = std::max(tops[k], indices[i + k]);
  for (; i < slots; ++i) tops[0] = std::max(tops[0], indices[i]);
  const uint32_t top = std::max(std::max(tops[0], tops[1]), std::max(tops[2], tops[3]));

  if (size_t{top} > 2 * slots + 1024) {
    // Indices spread far wider than the faces (a stray index near 2^32 would ask for a
    // bucket array of 16 GB): the slots sorted by key instead.
    keyed_.resize(slots);
    for (size_t slot = 0; slot < slots; ++slot) {
      const auto [lower, upper] = edge_ends(slot);
      keyed_[slot] = Keyed{(uint64_t{lower} << 32) | upper, static_cast<uint32_t>(slot)};
    }
    std::sort(keyed_.begin(), keyed_.end(),
              [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.slot < b.slot; });
    for (size_t i = 0, j = 0; i < slots; i = j) {
      for (j = i + 1; j < slots && keyed_[j].key == keyed_[i].key; ++j) {
      }
      LinkEdge(keyed_.data() + i, keyed_.data() + j);
    }
    return;
  }

  // Every face slot is chained under the lower vertex of its edge, in one pass from the
  // last slot to the first (a head a vertex, a link a slot: each chain then runs in slot
  // order); then each vertex's chain is gathered and grouped by its upper vertices: one
  // group an edge. Linear in the faces: the links are written in order, and the chains
  // are walked in vertex order through slots of nearby faces on an ordinary mesh, so a
  // large mesh is read and written nearly in order rather than through a table far
  // larger than the caches. Heads and links are 32-bit (a table of up to 1,431,655,765
  // faces): half the memory to fill and walk.
  constexpr uint32_t kEnd = 0xFFFFFFFFu;  // above every slot
  head_.assign(size_t{top} + 1, kEnd);
  link_.resize(slots);
  for (size_t slot = slots; slot-- > 0;) {
    const uint32_t lower = edge_ends(slot).first;
    link_[slot] = head_[lower];
    head_[lower] = static_cast<uint32_t>(slot);
  }
  // A vertex holds its edges twice over on a closed mesh, a handful, grouped by an
  // insertion sort that keeps slot order; a fan's apex can hold thousands, sorted.
  constexpr size_t kInsertedGroup = 32;
  std::vector<Filed>& group = filed_;
  for (size_t v = 0; v <= top; ++v) {
    if (head_[v] == kEnd) continue;
    group.clear();
    for (uint32_t slot = head_[v]; slot != kEnd; slot = link_[slot])
      group.push_back(Filed{edge_ends(slot).second, slot});
    Filed* first = group.data();
    Filed* last = first + group.size();
    if (group.size() <= kInsertedGroup) {
      for (Filed* f = first + 1; f < last; ++f)
        for (Filed* g = f; g != first && g[-1].upper > g->upper; --g) std::swap(g[-1], *g);
    } else {
      std::sort(first, last, [](const Filed& a, const Filed& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.slot < b.slot;
      });
    }
    for (Filed* f = first; f != last;) {
      Filed* end = f + 1;
      while (end != last && end->upper == f->upper) ++end;
      LinkEdge(f, end);
      f = end;
    }
  }
}

std::vector<uint32_t> GeometryEdgeTable::FacesOfEdge(uint32_t face, uint32_t slot) const {
  const uint32_t across = faces_[face].across[slot];
  if (across == kNone) return {face};
  if (across & kCrowd) return std::vector<uint32_t>(CrowdBegin(across), CrowdEnd(across));
  return {std::min(face, across), std::max(face, across)};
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
  // The fill keeps each face's code in the word of its record: the faces a ring meets
  // are read, tested and coded in one cache line each.
  GeometryEdgeTable::Face* record = edges.Faces();

  // Seeds: face 0 and the bright faces, all at distance 0 across slot 2; every other
  // face unreached.
  std::vector<uint32_t>& frontier = scratch.frontier;
  frontier.clear();
  uint32_t albedo_stride = 0;
  const float* albedo = float3_attribute(source, VTX_ALBEDO, albedo_stride);
  const float limit = kSeparateSeedAlbedo * kSeparateSeedAlbedo;
  for (uint32_t j = 0; j < faces; ++j) {
    bool seed = j == 0;
    for (uint32_t c = 0; c < 3 && albedo && !seed; ++c) {
      const uint32_t v = indices[3 * size_t{j} + c];
      if (v >= source.vertex_count) continue;
      const float* a = albedo + size_t{v} * albedo_stride;
      seed = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > limit;
    }
    record[j].word = seed ? 2u : kNoCode;
    if (seed) frontier.push_back(j);
  }
  uint32_t reached = static_cast<uint32_t>(frontier.size());

  ScopedTimer timer("Compute face distance from seeds");
  // Every face of the frontier has the same distance d: the seeds share 0, a piece
  // starts alone, and each ring takes one more than the ring before it. So a face's
  // reached neighbours, all in the frontier (a face reached earlier would have found it
  // in an earlier ring), tie, and its parent is the first of them in its edge order:
  // its code is (d + 1) x 4 + the first of its slots across which a frontier face lies.
  // One walk over the frontier's edges finds the ring and, keeping the least slot a face
  // is met across, its codes. A face of this ring is told from every other face the
  // walk meets (unreached, of the frontier, or of the ring before it) by its code
  // without the slot: ring_base.
  std::vector<uint32_t>& ring = scratch.ring;
  // A crowded edge is walked once: the first ring to meet it reaches every face on it,
  // so a later walk would find nothing left to do. A fan of k faces on one edge costs k,
  // not k x k.
  std::vector<uint8_t>& crowd_walked = scratch.crowd_walked;
  crowd_walked.assign(edges.CrowdCount(), 0);
  uint32_t pieces = 0;
  uint32_t lowest_unreached = 0;
  // The first slot of face n across which `across` (a face, or a crowded edge) lies.
  auto slot_toward = [](const GeometryEdgeTable::Face& n, uint32_t across) -> uint32_t {
    return n.across[0] == across ? 0u : n.across[1] == across ? 1u : 2u;
  };
  while (reached < faces) {
    ring.clear();
    const uint32_t ring_base = (record[frontier[0]].word & ~3u) + 4u;
    auto meet = [&](uint32_t n, uint32_t across) {
      GeometryEdgeTable::Face& face = record[n];
      const uint32_t code = ring_base + slot_toward(face, across);
      if (face.word == kNoCode) {
        face.word = code;
        ring.push_back(n);
      } else if ((face.word & ~3u) == ring_base && code < face.word) {
        face.word = code;
      }
    };
    for (uint32_t f : frontier) {
      const GeometryEdgeTable::Face& face = record[f];
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t across = face.across[e];
        if (across == GeometryEdgeTable::kNone) continue;
        if (!(across & GeometryEdgeTable::kCrowd)) {
          meet(across, f);
          continue;
        }
        uint8_t& walked = crowd_walked[across & ~GeometryEdgeTable::kCrowd];
        if (walked) continue;
        walked = 1;
        // The frontier's own faces here are neither unreached nor of this ring: met, they
        // are left as they are.
        for (const uint32_t* n = edges.CrowdBegin(across); n != edges.CrowdEnd(across); ++n) meet(*n, across);
      }
    }
    if (ring.empty()) {
      // Nothing reached connects to the rest: the next piece starts at its lowest face.
      while (record[lowest_unreached].word != kNoCode) ++lowest_unreached;
      ++pieces;
      const uint32_t start = lowest_unreached;
      record[start].word = pieces * static_cast<uint32_t>(separation) * 4u;
      ++reached;
      frontier.assign(1, start);
      continue;
    }
    reached += static_cast<uint32_t>(ring.size());
    // The faces before this ring have no unreached neighbour left.
    frontier.swap(ring);
  }
  codes.resize(faces);
  for (uint32_t j = 0; j < faces; ++j) codes[j] = record[j].word;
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
  float* normals = float3_output(*mesh, VTX_NORMALS);
  float* albedo = float3_output(*mesh, VTX_ALBEDO);
  GpuBuffer* code_buffer = geometry_find_attribute(mesh, kFaceCodeAttribute);
  if (!positions || !normals || !albedo || !code_buffer || !code_buffer->cpu_data) {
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
    // Each face's three vertices are made here and written as one run per buffer.
    for (uint32_t k = 0; k < count; ++k, v += 3) {
      const uint32_t code = k < codes.size() ? codes[k] : 0u;
      float corners[9], colours[9], flat[9];
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t from = indices[3 * size_t{k} + c];
        if (source_positions && from < source.vertex_count) {
          std::memcpy(corners + 3 * c, source_positions + size_t{from} * stride, 3 * sizeof(float));
        } else {
          corners[3 * c] = corners[3 * c + 1] = corners[3 * c + 2] = 0.0f;
          ++outside;
        }
      }
      separate_face_colour(face_code_distance(code), colours);
      separate_flat_normal(corners, flat);
      for (uint32_t c = 1; c < 3; ++c) {
        std::memcpy(colours + 3 * c, colours, 3 * sizeof(float));
        std::memcpy(flat + 3 * c, flat, 3 * sizeof(float));
      }
      const uint32_t vertex_indices[3] = {v, v + 1, v + 2}, vertex_codes[3] = {code, code, code};
      std::memcpy(out_indices + 3 * size_t{k}, vertex_indices, sizeof(vertex_indices));
      std::memcpy(positions + 3 * size_t{v}, corners, sizeof(corners));
      std::memcpy(normals + 3 * size_t{v}, flat, sizeof(flat));
      std::memcpy(albedo + 3 * size_t{v}, colours, sizeof(colours));
      std::memcpy(face_codes + v, vertex_codes, sizeof(vertex_codes));
    }
  }
  if (outside > 0)
    LOG_WARNING("%u triangle corners name a vertex the source does not have: placed at the origin", outside);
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
