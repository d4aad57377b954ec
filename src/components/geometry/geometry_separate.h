#pragma once
// "Geometry: Separate" (row 100): the source mesh rebuilt on the CPU so that no two
// triangles share a vertex, every face numbered by its distance in faces from seed
// faces, and the three GLSL snippets that unfold the result ring by ring on a mesh
// renderer ("vm") or hand the numbers on as factors ("mf1", "mf2").
// - Face code = distance x 4 + edge slot, for every face of the source's first surface.
//   Seeds: face 0 and every face whose brightest vertex albedo is longer than 0.95
//   (distance 0, slot 2). Rings grow across shared edges (both vertex indices shared;
//   one shared vertex is no adjacency); a face takes the reached neighbour of least
//   distance, the first in the order of its own edges (a, b), (b, c), (c, a) and of the
//   faces of an edge as they were added, and the slot of that edge. A part that no ring
//   reaches starts the next piece at distance k x "Mesh Piece Separation (%%)" (slot 0)
//   from its lowest unreached face; a negative separation is used as it is. Distances
//   are signed: distance = int32(code) >> 2.
// - Output: a CPU mesh of three vertices per source triangle over as many surfaces as
//   the source, one card: VTXCoords, VTXNormals (flat: what geomRebuildNormals gives a
//   mesh sharing no vertex, written with the vertices in their one pass),
//   VTXAlbedo (the colour map at frac(distance x 0.0731)) and "VTXTweenIdx" (the face
//   code, builtin slot 6, one int32). Faces of further surfaces take the code of the
//   first surface's face with the same index, else 0.
// - Rebuilt only when the source, "Object" or the separation changes; a source whose
//   data only the GPU holds (another geometry operator's output) clears the output with
//   one warning naming the component, as long as that source stays.
// - The snippets and their 16-, 4- and 12-byte buffers live as long as the component;
//   a snippet gets its buffer and texts from the first ApplyVariables or Process on.
//   Process fills and uploads the three blocks whole and registers no render item.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

#include "components/framework/modifier_snippet.h"
#include "components/geometry/geometry_operator.h"

struct FrameRenderLists;
struct Timestep;

inline constexpr const char* kFaceCodeAttribute = "VTXTweenIdx";
// Bright albedo (RGB length above this) makes a face a seed.
inline constexpr float kSeparateSeedAlbedo = 0.95f;

// The edge keys' hash: the key's bits mixed (the 64-bit finaliser of MurmurHash3), for
// the identity hash of a key whose low word is the larger index sends whole rows of
// edges to one bucket of a power-of-two table.
struct GeometryEdgeKeyHash {
  size_t operator()(uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return static_cast<size_t>(key);
  }
};
// Edge key to edge id: what a separation would insert into at the least (the
// benchmark's baseline).
using GeometryEdgeMap = tsl::robin_map<uint64_t, uint32_t, GeometryEdgeKeyHash>;

// What lies across each edge of each face, an edge being a sorted vertex index pair:
// - one record of 16 bytes a face: across its three slots (0: (a, b), 1: (b, c),
//   2: (c, a)) the other face of an edge two faces share, kNone where no other face
//   meets the edge, or kCrowd | n for the n-th edge that three or more faces share
//   (its faces listed in face order, each once); and one word left to the caller;
// - a face naming an edge twice (a degenerate triangle) counts once on it.
// Most edges of a mesh have two faces, so a walk across faces reads the one record of
// each face it meets and nothing else. A table built again reuses the memory of its
// previous build.
class GeometryEdgeTable {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kCrowd = 0x80000000u;  // above every face index (< 2^31)
  struct Face {
    uint32_t across[3];
    uint32_t word;  // the caller's (the separation keeps a face's code here); Build leaves it
  };
  static_assert(sizeof(Face) == 16);

  // The triangles as index triples (3 x count values), at most 1,431,655,765 of them
  // (face slots are numbered in 32 bits).
  void Build(const uint32_t* indices, uint32_t triangle_count);

  uint32_t EdgeCount() const { return edge_count_; }
  Face* Faces() { return faces_.data(); }
  const Face* Faces() const { return faces_.data(); }
  uint32_t CrowdCount() const { return static_cast<uint32_t>(crowd_first_.size() - 1); }
  // The faces of a crowded edge (an across value with kCrowd set): [begin, end).
  const uint32_t* CrowdBegin(uint32_t across) const { return crowd_faces_.data() + crowd_first_[across & ~kCrowd]; }
  const uint32_t* CrowdEnd(uint32_t across) const { return crowd_faces_.data() + crowd_first_[(across & ~kCrowd) + 1]; }
  // Every face of the edge of slot e of a face, the face itself included, in face order.
  std::vector<uint32_t> FacesOfEdge(uint32_t face, uint32_t slot) const;

  static uint64_t Key(uint32_t a, uint32_t b) {
    return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
  }

 private:
  struct Filed {
    uint32_t upper;
    uint32_t slot;
  };
  struct Keyed {
    uint64_t key;
    uint32_t slot;
  };
  // The slots of one edge, in slot order: their across values.
  template <typename Entry>
  void LinkEdge(const Entry* first, const Entry* last);

  uint32_t edge_count_ = 0;
  std::vector<Face> faces_;
  std::vector<uint32_t> crowd_first_;  // crowded edges + 1 offsets into crowd_faces_
  std::vector<uint32_t> crowd_faces_;
  // Working memory of Build.
  std::vector<uint32_t> head_, link_;
  std::vector<Filed> filed_;
  std::vector<Keyed> keyed_;
};

// What a separation works in besides its output mesh. The component keeps one between
// rebuilds, so that a rebuild reuses the memory of the previous one instead of faulting
// in fresh pages for every large buffer.
struct SeparateScratch {
  GeometryEdgeTable edges;
  std::vector<uint32_t> codes, frontier, ring;
  std::vector<uint8_t> crowd_walked;  // per crowded edge: walked by the fill
};

// The signed distance and the slot of a face code.
inline int32_t face_code_distance(uint32_t code) { return static_cast<int32_t>(code) >> 2; }
inline uint32_t face_code_slot(uint32_t code) { return code & 3u; }

// The colour map at t (clamped to [0, 1]), into rgb.
void separate_colour_map(float t, float rgb[3]);
// A face's albedo: the colour map at frac(distance x 0.0731).
void separate_face_colour(int32_t distance, float rgb[3]);

// Why the source cannot be separated on the CPU (its data, or part of it, is held by the
// GPU alone, or it has no positions), or empty when it can.
std::string separate_source_refusal(const GeometryInformation& source);
// The code of every face of the source's first surface (see above). The source must pass
// separate_source_refusal.
std::vector<uint32_t> separate_face_codes(const GeometryInformation& source, int32_t separation);
// The same into scratch.codes, working in scratch.
const std::vector<uint32_t>& separate_face_codes(const GeometryInformation& source, int32_t separation,
                                                 SeparateScratch& scratch);
// The separated mesh for those codes (not uploaded); null when its buffers cannot be made.
GeometryInformation* separate_build_mesh(const GeometryInformation& source, const std::vector<uint32_t>& codes);

// The blocks Process writes (std140).
struct FaceUnwrapVertexParams {
  float unwrap_factor;
  float face_stretching;
  float unwrap_spacing;
  float pad;
};
static_assert(sizeof(FaceUnwrapVertexParams) == 16);
struct FaceUnwrapFaceIdxParams {
  int32_t modifier_function;
};
static_assert(sizeof(FaceUnwrapFaceIdxParams) == 4);
struct FaceUnwrapFactorParams {
  int32_t modifier_function;
  float unwrap_factor;
  float unwrap_spacing;
};
static_assert(sizeof(FaceUnwrapFactorParams) == 12);

class geometryseparatefx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometrySeparateRow;
  static constexpr const char* kClassName = "geometryseparatefx";

  static EngineComponent* Create(const std::string& name);
  explicit geometryseparatefx(const std::string& name);
  ~geometryseparatefx() override;

  void InputsChanged() override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  bool VariableResourceReplaced(Cvar* variable, Resource* old_resource, Resource* new_resource) override;
  void GeometryRebuildOutput(GeometryInformation* source) override;

  // The three blocks from the variables as they are now.
  FaceUnwrapVertexParams VertexParams() const;
  FaceUnwrapFaceIdxParams FaceIdxParams() const;
  FaceUnwrapFactorParams FactorParams() const;

  ModifierSnippet& VertexSnippet() { return vm_; }
  ModifierSnippet& FaceIdxSnippet() { return mf1_; }
  ModifierSnippet& FactorSnippet() { return mf2_; }
  OutputPin* VertexOutput() const { return vm_pin_; }
  OutputPin* FaceIdxOutput() const { return mf1_pin_; }
  OutputPin* FactorOutput() const { return mf2_pin_; }

  Cvar separation, unwrap_factor, face_stretching, unwrap_spacing, face_idx_function, factor_function;

 private:
  // Each snippet gets its buffer and its two texts again.
  void RefreshSnippets();

  ModifierSnippet vm_, mf1_, mf2_;
  GpuBuffer* vm_buffer_ = nullptr;
  GpuBuffer* mf1_buffer_ = nullptr;
  GpuBuffer* mf2_buffer_ = nullptr;
  OutputPin* vm_pin_ = nullptr;
  OutputPin* mf1_pin_ = nullptr;
  OutputPin* mf2_pin_ = nullptr;
  // The source last refused (warned about once while it stays the source).
  const GeometryInformation* refused_source_ = nullptr;
  SeparateScratch scratch_;
};

void geometry_separate_register_type();
