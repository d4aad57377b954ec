#pragma once
// glTF 2.0 files (".gltf" with its buffers beside it, or ".glb") parsed into a
// validated, read-only document.
// - parse_file either returns a document that passed every check below, or a result
//   code (one per failing step) and one message naming the file and the fault. It
//   logs nothing itself (the file layer reports a file it cannot open): the caller
//   decides what to report.
// - Checked before anything is read: the ".glb" container (magic, version 2, lengths
//   against the file size, chunk types and 4-byte alignment); every index in range;
//   views inside their buffers; accessors inside their views (offset + stride x
//   (count - 1) + element size, in 64-bit arithmetic; a stride of 0 or at least the
//   element size); legal component and type pairs for each use; indices below their
//   primitive's POSITION count; nodes forming trees (one parent at most, no cycle);
//   animation outputs holding one value (three for cubic splines) per key. Sparse
//   accessors and unknown required extensions are refused. So the reads below need
//   no checks of their own. An accessor without a buffer view reads as zeros and may
//   claim no more bytes than the file's buffers hold.
// - Files are read through the asset file layer (and so recorded as used). Buffer
//   URIs resolve only inside the model's folder: absolute names, ".." components,
//   backslashes and names whose canonical form (symbolic links followed) leaves the
//   folder are refused. No image is decoded and no image file is opened: images are
//   described (name, URI as written, buffer view, or a data URI's decoded bytes).
// - Documents are immutable; parse_file keeps no state between calls and may run on
//   several threads at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace gltfp {

// Result codes: 0 success, else the step that refused the file.
enum Result : int32_t {
  kSuccess = 0,
  kFileUnreadable = 1,     // the file cannot be read
  kGlbContainer = 2,       // the ".glb" header or chunks are malformed
  kSyntax = 3,             // the JSON or a glTF object in it is malformed
  kBufferLoad = 4,         // a buffer cannot be loaded (missing, refused, wrong size)
  kRequiredExtension = 5,  // "extensionsRequired" names an extension not supported here
  kIndexRange = 6,         // an index refers past the end of its array
  kBufferView = 7,         // a buffer view reaches past its buffer
  kAccessor = 8,           // an accessor's layout, types or extent is wrong for its use
  kPrimitive = 9,          // a primitive's indices reach past its POSITION count
  kNodeTree = 10,          // a node's transform is malformed, or the nodes form no trees
  kSkin = 11,              // a skin's inverse bind matrices do not cover its joints
  kAnimation = 12,         // an animation sampler's counts or types do not match
};

// glTF component type codes.
enum ComponentType : int32_t {
  kByte = 5120,
  kUnsignedByte = 5121,
  kShort = 5122,
  kUnsignedShort = 5123,
  kUnsignedInt = 5125,
  kFloat = 5126,
};

enum class AccessorType : int32_t { kScalar, kVec2, kVec3, kVec4, kMat2, kMat3, kMat4 };

enum class Interpolation : int32_t { kLinear, kStep, kCubicSpline, kUnknown };

enum class TargetPath : int32_t { kTranslation, kRotation, kScale, kWeights, kUnknown };

struct Buffer {
  std::span<const uint8_t> data;  // in storage the document holds
};

struct BufferView {
  int32_t buffer = -1;
  uint64_t byte_offset = 0;
  uint64_t byte_length = 0;
  uint64_t byte_stride = 0;  // 0: elements tightly packed
};

struct Accessor {
  std::string name;
  int32_t buffer_view = -1;  // -1: every element reads as zeros
  uint64_t byte_offset = 0;
  uint64_t count = 0;
  int32_t component_type = kFloat;
  AccessorType type = AccessorType::kScalar;
  bool normalized = false;
  std::vector<double> min;  // as written; empty when absent
  std::vector<double> max;
};

struct Attribute {
  std::string name;  // "POSITION", "TEXCOORD_0", ...
  int32_t accessor = -1;
};

struct Primitive {
  std::vector<Attribute> attributes;  // ordered by name
  int32_t indices = -1;               // accessor, -1 when the primitive has none
  int32_t material = -1;
  int32_t mode = 4;  // glTF primitive mode; 4 = triangle list
};

// Names are empty when the file gives none (or gives an empty one).
struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
};

struct Material {
  std::string name;
};

// An image as the file describes it. The URI is kept as written (still %-encoded)
// and is never resolved to a file here.
struct Image {
  std::string name;
  std::string uri;        // empty for buffer-view and data-URI images
  std::string mime_type;  // as written, or from the data URI
  int32_t buffer_view = -1;
  std::vector<uint8_t> data;  // a data URI's decoded bytes
};

// A node's transform is either a matrix or translation, rotation and scale, each with
// a presence flag; absent parts keep the defaults below.
struct Node {
  std::string name;
  std::vector<int32_t> children;
  int32_t mesh = -1;
  int32_t skin = -1;
  int32_t camera = -1;
  bool has_translation = false;
  bool has_rotation = false;
  bool has_scale = false;
  bool has_matrix = false;
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
  float scale[3] = {1.0f, 1.0f, 1.0f};
  // Column-major, as written in the file.
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct Skin {
  std::string name;
  std::vector<int32_t> joints;
  int32_t inverse_bind_matrices = -1;  // a MAT4 float accessor of at least one per joint
  int32_t skeleton = -1;
};

struct AnimationSampler {
  int32_t input = -1;   // key times: a SCALAR float accessor
  int32_t output = -1;  // values
  Interpolation interpolation = Interpolation::kLinear;
};

struct AnimationChannel {
  int32_t sampler = -1;
  int32_t target_node = -1;  // -1: the channel targets no node
  TargetPath path = TargetPath::kUnknown;
};

struct Animation {
  std::string name;
  std::vector<AnimationChannel> channels;
  std::vector<AnimationSampler> samplers;
};

struct Scene {
  std::string name;
  std::vector<int32_t> nodes;
};

struct Document {
  std::vector<Buffer> buffers;
  std::vector<BufferView> buffer_views;
  std::vector<Accessor> accessors;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Image> images;
  std::vector<Node> nodes;
  std::vector<Skin> skins;
  std::vector<Animation> animations;
  std::vector<Scene> scenes;
  int32_t default_scene = -1;

  // Where the buffers' bytes are kept: a binary file's BIN chunk stays in the file as
  // it was read; buffer files and data URIs as they were loaded.
  std::unique_ptr<char, void (*)(void*)> file{nullptr, &std::free};
  std::vector<std::vector<uint8_t>> loaded;

  // Every element of the accessor as floats, normalised integers mapped to [0, 1] or
  // [-1, 1], up to float_count floats (whole elements only). Returns the floats
  // written; with out null, the number the whole accessor needs.
  size_t unpack_floats(int32_t accessor, float* out, size_t float_count) const;
  // Element k as floats; false when k is past the count or float_count is smaller
  // than the element's component count.
  bool read_float(int32_t accessor, uint64_t k, float* out, size_t float_count) const;
  // Element k's first component as an unsigned integer (0 past the count).
  uint32_t read_index(int32_t accessor, uint64_t k) const;
  // Up to count components of element k as unsigned integers of the accessor's
  // component type; false when k is past the count.
  bool read_uint(int32_t accessor, uint64_t k, uint32_t* out, size_t count) const;
  // The bytes of a buffer view (an image stored in the buffer, for instance).
  std::span<const uint8_t> view_bytes(int32_t view) const;
};

size_t num_components(AccessorType type);
// 1, 2 or 4; 0 for a code that is not a glTF component type.
size_t component_size(int32_t component_type);
// Bytes of one element, with the column padding of 1- and 2-byte MAT2 and MAT3.
size_t element_size(const Accessor& accessor);

struct ParseResult {
  Result code = kSuccess;
  std::string message;  // empty on success
  std::unique_ptr<const Document> document;  // null on failure
};

// Parses the file (path relative to the asset base folder). A file starting with the
// binary magic, or named ".glb", is read as the binary container.
ParseResult parse_file(const std::string& path);

}  // namespace gltfp
