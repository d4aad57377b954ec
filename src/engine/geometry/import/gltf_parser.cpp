/*
 * Reads a text or binary glTF file into a Document and stops at the first fault with a code and a
 * message. parse_file leads: it checks the container and the JSON depth on the raw bytes, lets
 * tinygltf parse through file callbacks tied to one FileScope, checks all references on the
 * library's model, converts it, and then checks the Document's contents. The order is fixed,
 * because each check indexes with values that an earlier one has bounded. The read methods of
 * Document at the end lean on the same checks and do not test accessor or view numbers themselves.
 */
#include "engine/geometry/import/gltf_parser.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/geometry/import/gltf_parser_library.h"
#include "engine/geometry/import/model_folder.h"
#include "system/data_file.h"

namespace gltfp {

namespace {

namespace fs = std::filesystem;

// Required extensions whose data the reads here handle: quantized attributes and
// animation outputs are integer accessors, which the float reads normalise.
constexpr const char* kSupportedRequiredExtensions[] = {"KHR_mesh_quantization"};

// Deeper JSON is refused before the library sees it: it converts "extras" and
// "extensions" recursively. Real files nest fewer than ten levels.
constexpr int kMaxJsonDepth = 64;

// The constants are the characters read as a little-endian number, as read_u32 does it: "g" is
// 0x67 and, coming first, forms the lowest byte.
constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kGlbChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbChunkBin = 0x004E4942;   // "BIN\0"

// The fault text does not name the file; parse_file puts the path in front when it refuses. A
// Check without a value means the test passed.
struct Failure {
  Result code;
  std::string fault;
};
using Check = std::optional<Failure>;

Failure fail(Result code, std::string fault) { return Failure{code, std::move(fault)}; }

// Ignores case, so "ROBOT.GLB" counts too. The characters go through unsigned char because
// std::tolower is undefined for negative values.
bool ends_with_glb(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".glb";
}

// Assembles the number byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. The caller must have four bytes at p.
uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Where a binary file's chunks lie.
struct GlbLayout {
  // Offsets count from the start of the file and point at a chunk's contents, behind its 8-byte
  // header. For a text file parse_file sets the JSON range to the whole file.
  uint64_t json_offset = 0;
  uint64_t json_length = 0;
  uint64_t bin_offset = 0;
  uint64_t bin_length = 0;  // 0: no BIN chunk
};

// The binary container: a 12-byte header, a JSON chunk, then optionally a BIN chunk
// and chunks of other types, each with a length that is a multiple of 4 and that stays
// inside the file.
Check check_glb(const uint8_t* bytes, uint64_t size, GlbLayout* layout) {
  if (size < 12) return fail(kGlbContainer, fmt::format("{} bytes are too few for a binary glTF header", size));
  if (read_u32(bytes) != kGlbMagic) return fail(kGlbContainer, "the binary glTF magic \"glTF\" is missing");
  const uint32_t version = read_u32(bytes + 4);
  if (version != 2) return fail(kGlbContainer, fmt::format("binary glTF version {} is not 2", version));
  const uint32_t length = read_u32(bytes + 8);
  // Both a cut-off file and one with bytes appended are refused here, so size can serve as the one
  // limit for the chunks below.
  if (length != size) {
    return fail(kGlbContainer, fmt::format("the header's length {} differs from the file size {}", length, size));
  }
  uint64_t at = 12;
  // at is where the next chunk header starts. It is below size inside the loop, so size - at does
  // not wrap.
  for (int chunk = 0; at < size; ++chunk) {
    if (size - at < 8) {
      return fail(kGlbContainer, fmt::format("chunk {} at byte {} has no room for its 8-byte header", chunk, at));
    }
    const uint32_t chunk_length = read_u32(bytes + at);
    const uint32_t chunk_type = read_u32(bytes + at + 4);
    if (chunk_length % 4 != 0) {
      return fail(kGlbContainer,
                  fmt::format("chunk {}'s length {} is not a multiple of 4", chunk, chunk_length));
    }
    // The room is computed by subtraction, so a huge length cannot overflow the test; the check
    // for the 8-byte header above keeps the result from going negative. In a 100-byte file the
    // first chunk, at 12, may hold up to 80 bytes.
    if (chunk_length > size - at - 8) {
      return fail(kGlbContainer, fmt::format("chunk {}'s length {} reaches past the end of the file ({} bytes)",
                                             chunk, chunk_length, size));
    }
    // The first two chunks have fixed types. Later ones may be of any type: their lengths are
    // checked and their contents skipped.
    if (chunk == 0) {
      if (chunk_type != kGlbChunkJson) return fail(kGlbContainer, "the first chunk is not of type JSON");
      if (chunk_length == 0) return fail(kGlbContainer, "the JSON chunk is empty");
      layout->json_offset = at + 8;
      layout->json_length = chunk_length;
    } else if (chunk == 1) {
      if (chunk_type != kGlbChunkBin) return fail(kGlbContainer, "the second chunk is not of type BIN");
      if (chunk_length == 0) return fail(kGlbContainer, "the BIN chunk is empty");
      layout->bin_offset = at + 8;
      layout->bin_length = chunk_length;
    }
    at += 8 + uint64_t(chunk_length);
  }
  // A file of just the 12-byte header skips the loop, so the missing JSON has to be noticed here.
  if (at == 12) return fail(kGlbContainer, "the file holds no JSON chunk");
  return std::nullopt;
}

// Counts open braces and brackets outside strings, in one pass without recursion: {"a":[{}]}
// reaches depth 3. It does not judge the syntax; unbalanced closers merely lower the count, and
// the library reports such text.
Check check_json_depth(const char* text, uint64_t length) {
  int depth = 0;
  bool in_string = false;
  for (uint64_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string and
        // brackets behind it are not counted by mistake.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) {
        return fail(kSyntax, fmt::format("the JSON nests deeper than {} levels", kMaxJsonDepth));
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::nullopt;
}

// ---- A binary file's BIN chunk, kept out of the library ----

// The library copies a BIN chunk into a buffer of its own, clearing as many bytes
// first: for a file of tens of MB that is two more passes over fresh memory than
// reading the file took. So it is given a stand-in container instead: the same JSON
// with every buffer that lives in the BIN chunk shortened to at most 4 bytes, and a
// 4-byte BIN chunk. Those buffers then take their bytes from the file as read.
constexpr uint64_t kStandInBinLength = 4;

// index is the position in the JSON's "buffers" array, which is also the position in
// Document::buffers, where parse_file uses it to replace the shortened bytes.
struct BinBuffer {
  size_t index;
  uint64_t byte_length;  // as the file gives it
};

// The stand-in container, and which buffers live in the BIN chunk. A JSON the library
// would refuse anyway is passed on unchanged (its message is the library's).
std::string stand_in_container(const char* json_text, uint64_t json_length, std::vector<BinBuffer>* bin_buffers) {
  // Starts as the unchanged text and is replaced once the edited JSON has been written out in
  // full, so an exception on the way leaves the original.
  std::string json_out(json_text, json_length);
  try {
    nlohmann::json root = nlohmann::json::parse(json_text, json_text + json_length);
    auto buffers = root.find("buffers");
    if (root.is_object() && buffers != root.end() && buffers->is_array()) {
      for (size_t i = 0; i < buffers->size(); ++i) {
        nlohmann::json& buffer = (*buffers)[i];
        // A buffer with a URI gets its bytes from there and keeps its length. Entries that are
        // malformed are left as they are for the library to judge.
        if (!buffer.is_object() || buffer.contains("uri")) continue;
        auto length = buffer.find("byteLength");
        if (length == buffer.end() || !length->is_number_unsigned()) continue;
        const uint64_t byte_length = length->get<uint64_t>();
        // The real length is noted before the JSON's own is cut: 5000000 becomes 4, while 3 stays
        // 3. Without this record the size could not be restored or compared with the BIN chunk.
        bin_buffers->push_back(BinBuffer{i, byte_length});
        *length = std::min(byte_length, kStandInBinLength);
      }
      json_out = root.dump();
    }
  } catch (const std::exception&) {
    // A half-filled list would make parse_file redirect buffers of a JSON that was not shortened.
    bin_buffers->clear();
  }
  while (json_out.size() % 4 != 0) json_out.push_back(' ');
  // The JSON was padded with blanks, which the syntax ignores, because chunk lengths must be
  // multiples of 4.
  std::string out;
  // Copies the number as it lies in memory, which is the container's byte order on a little-endian
  // machine.
  auto put = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(kGlbMagic);
  put(2);
  // File header, JSON chunk header and text, BIN chunk header and its 4 bytes: 100 bytes of JSON
  // give 132. It must equal the size of the string returned.
  put(static_cast<uint32_t>(12 + 8 + json_out.size() + 8 + kStandInBinLength));
  put(static_cast<uint32_t>(json_out.size()));
  put(kGlbChunkJson);
  out += json_out;
  put(static_cast<uint32_t>(kStandInBinLength));
  put(kGlbChunkBin);
  out.append(kStandInBinLength, '\0');
  return out;
}

// ---- File access for the library, confined to the model's folder ----

struct FileScope {
  // One FileScope lives for the length of a parse and is handed to the callbacks as their user
  // pointer. It carries the folder in and the reason for a refusal out.
  std::string folder;   // asset-relative folder of the model, "" at the base folder
  std::string refusal;  // why the first buffer file was not found or refused
};

// The library asks for the model's folder joined with the URI as it decoded it, then
// for "./" joined with it (the working folder): only names under the model's folder
// that stay there are answered. Returns why a name is refused, or "" when it is not.
std::string refusal_of(const FileScope& scope, const std::string& path) {
  // The slash belongs to the prefix, so that for the folder "models" a path such as
  // "models2/a.bin" does not match. "models/a.bin" passes on "a.bin" to model_folder_refusal. With
  // an empty folder the prefix matches everything and that function alone decides.
  const std::string prefix = scope.folder.empty() ? std::string() : scope.folder + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return "is outside the model's folder";
  return model_folder_refusal(scope.folder, path.substr(prefix.size()));
}

void note_refusal(FileScope* scope, const std::string& path, const std::string& why) {
  // The first reason is kept: the library's second try, with "./" in front, would otherwise
  // replace a useful message by "is outside the model's folder".
  if (!scope->refusal.empty()) return;
  const std::string prefix = scope->folder.empty() ? std::string() : scope->folder + "/";
  const std::string name = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
  scope->refusal = fmt::format("buffer file \"{}\" {}", name, why);
}

bool scope_file_exists(const std::string& path, void* user) {
  auto* scope = static_cast<FileScope*>(user);
  const std::string why = refusal_of(*scope, path);
  if (!why.empty()) {
    note_refusal(scope, path, why);
    return false;
  }
  // The overload with an error code does not throw on file system errors; these then count as not
  // found, and no exception has to pass through the library.
  std::error_code ec;
  if (!fs::is_regular_file(dataGetFullPath(path), ec)) {
    note_refusal(scope, path, "is not found in the model's folder");
    return false;
  }
  return true;
}

// Hands the path back unchanged, so the name tested in scope_file_exists is the one later read.
std::string scope_expand_path(const std::string& path, void*) { return path; }

bool scope_read_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* scope = static_cast<FileScope*>(user);
  // The refusal is worked out again, so that reading does not depend on the library having asked
  // for existence first.
  const std::string why = refusal_of(*scope, path);
  if (!why.empty()) {
    note_refusal(scope, path, why);
    return false;
  }
  int size = 0;
  char* data = dataLoadFile(path, &size);
  if (!data) {
    note_refusal(scope, path, "cannot be read");
    return false;
  }
  // The library gets its own copy, so the loaded block can be freed at once. The reasons for a
  // failure travel through scope->refusal, not through err.
  out->assign(data, data + size);
  std::free(data);
  return true;
}

// Parsing has nothing to write, so a write request is answered with failure.
bool scope_write_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  return false;
}

// Keeps a data URI's decoded bytes in the image's pixel field, to be moved into the
// document; buffer-view images stay in their view. Nothing is decoded.
bool keep_image_bytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
  // A negative bufferView marks an image that is not stored in a view. Images in a view are
  // skipped because Document::view_bytes can reach their bytes without a copy.
  if (image->bufferView < 0 && bytes && size > 0) image->image.assign(bytes, bytes + size);
  return true;
}

// The library reports a buffer that failed to load (data URI, BIN chunk, byte length)
// before it has read any view or accessor.
bool is_buffer_fault(const std::string& err, const tinygltf::Model& model) {
  // Views or accessors in the model mean that the library got past the buffers, so the fault lies
  // elsewhere.
  if (!model.bufferViews.empty() || !model.accessors.empty()) return false;
  // "BufferView" contains "Buffer", so the longer word has to be ruled out separately.
  const bool names_buffer = err.find("Buffer") != std::string::npos && err.find("BufferView") == std::string::npos;
  return names_buffer || err.find("binary size") != std::string::npos || err.compare(0, 5, "File ") == 0;
}

// Makes a library message fit behind the path in one line: "Bad value.\r\nMore" becomes "Bad
// value". An empty message gets a general text, so a refusal always says something.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line.empty() ? "the parser refused the file" : line;
}

// ---- Index checks, on the library's model ----

struct IndexChecker {
  // Holds the first fault. Once it is set further calls do nothing, so check_indices can run
  // straight through and return it at the end.
  std::optional<Failure> failure;

  // index must lie in [0, size), or be -1 when the reference is optional.
  void operator()(int index, size_t size, bool optional, const char* what, const std::string& where) {
    if (failure) return;
    if (optional && index == -1) return;
    // The sign is tested before the conversion to size_t, which would turn a negative index into a
    // huge one. With size 3 the indices 0 to 2 pass.
    if (index >= 0 && size_t(index) < size) return;
    failure = fail(kIndexRange, fmt::format("{} refers to {} {}, but the file has {}", where, what, index, size));
  }
};

// Covers the references that convert carries over, and those of cameras, textures and samplers
// besides. It has to run before the Document is checked: check_views, for example, uses
// view.buffer as an index straight away.
Check check_indices(const tinygltf::Model& m) {
  IndexChecker check;
  for (size_t s = 0; s < m.scenes.size(); ++s) {
    for (int node : m.scenes[s].nodes) check(node, m.nodes.size(), false, "node", fmt::format("scene {}", s));
  }
  check(m.defaultScene, m.scenes.size(), true, "scene", "the default scene");
  for (size_t n = 0; n < m.nodes.size(); ++n) {
    const tinygltf::Node& node = m.nodes[n];
    const std::string where = fmt::format("node {}", n);
    for (int child : node.children) check(child, m.nodes.size(), false, "child node", where);
    check(node.mesh, m.meshes.size(), true, "mesh", where);
    check(node.skin, m.skins.size(), true, "skin", where);
    check(node.camera, m.cameras.size(), true, "camera", where);
  }
  for (size_t i = 0; i < m.meshes.size(); ++i) {
    for (size_t p = 0; p < m.meshes[i].primitives.size(); ++p) {
      const tinygltf::Primitive& primitive = m.meshes[i].primitives[p];
      const std::string where = fmt::format("mesh {} primitive {}", i, p);
      for (const auto& [name, accessor] : primitive.attributes) {
        check(accessor, m.accessors.size(), false, "accessor", where + " attribute " + name);
      }
      // Here -1 is a valid answer: no indices means the vertices are drawn in order, and no
      // material is allowed as well. Attribute accessors above have no such way out.
      check(primitive.indices, m.accessors.size(), true, "accessor", where + " indices");
      check(primitive.material, m.materials.size(), true, "material", where);
      for (const auto& target : primitive.targets) {
        for (const auto& [name, accessor] : target) {
          check(accessor, m.accessors.size(), false, "accessor", where + " morph target " + name);
        }
      }
    }
  }
  for (size_t a = 0; a < m.accessors.size(); ++a) {
    check(m.accessors[a].bufferView, m.bufferViews.size(), true, "buffer view", fmt::format("accessor {}", a));
  }
  for (size_t v = 0; v < m.bufferViews.size(); ++v) {
    check(m.bufferViews[v].buffer, m.buffers.size(), false, "buffer", fmt::format("buffer view {}", v));
  }
  for (size_t i = 0; i < m.images.size(); ++i) {
    check(m.images[i].bufferView, m.bufferViews.size(), true, "buffer view", fmt::format("image {}", i));
  }
  for (size_t t = 0; t < m.textures.size(); ++t) {
    check(m.textures[t].source, m.images.size(), true, "image", fmt::format("texture {}", t));
    check(m.textures[t].sampler, m.samplers.size(), true, "sampler", fmt::format("texture {}", t));
  }
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const tinygltf::Material& material = m.materials[i];
    const std::string where = fmt::format("material {}", i);
    // -1 stands for a slot without texture. The references are checked even though convert keeps
    // nothing but a material's name.
    for (int texture : {material.pbrMetallicRoughness.baseColorTexture.index,
                        material.pbrMetallicRoughness.metallicRoughnessTexture.index, material.normalTexture.index,
                        material.occlusionTexture.index, material.emissiveTexture.index}) {
      check(texture, m.textures.size(), true, "texture", where);
    }
  }
  for (size_t s = 0; s < m.skins.size(); ++s) {
    const tinygltf::Skin& skin = m.skins[s];
    const std::string where = fmt::format("skin {}", s);
    for (int joint : skin.joints) check(joint, m.nodes.size(), false, "joint node", where);
    check(skin.skeleton, m.nodes.size(), true, "skeleton node", where);
    check(skin.inverseBindMatrices, m.accessors.size(), true, "accessor", where);
  }
  for (size_t a = 0; a < m.animations.size(); ++a) {
    const tinygltf::Animation& animation = m.animations[a];
    for (size_t c = 0; c < animation.channels.size(); ++c) {
      const std::string where = fmt::format("animation {} channel {}", a, c);
      // A channel's sampler counts within its own animation, so it is compared with that
      // animation's list and not with a number for the whole file.
      check(animation.channels[c].sampler, animation.samplers.size(), false, "sampler", where);
      check(animation.channels[c].target_node, m.nodes.size(), true, "node", where);
    }
    for (size_t s = 0; s < animation.samplers.size(); ++s) {
      const std::string where = fmt::format("animation {} sampler {}", a, s);
      check(animation.samplers[s].input, m.accessors.size(), false, "accessor", where);
      check(animation.samplers[s].output, m.accessors.size(), false, "accessor", where);
    }
  }
  return check.failure;
}

// ---- Conversion into the document ----

AccessorType accessor_type_of(int type) {
  switch (type) {
    case TINYGLTF_TYPE_VEC2: return AccessorType::kVec2;
    case TINYGLTF_TYPE_VEC3: return AccessorType::kVec3;
    case TINYGLTF_TYPE_VEC4: return AccessorType::kVec4;
    case TINYGLTF_TYPE_MAT2: return AccessorType::kMat2;
    case TINYGLTF_TYPE_MAT3: return AccessorType::kMat3;
    case TINYGLTF_TYPE_MAT4: return AccessorType::kMat4;
    default: return AccessorType::kScalar;
  }
}

// An unknown name does not refuse the file; check_animations then expects one value per key, as
// for LINEAR and STEP.
Interpolation interpolation_of(const std::string& name) {
  if (name == "LINEAR") return Interpolation::kLinear;
  if (name == "STEP") return Interpolation::kStep;
  if (name == "CUBICSPLINE") return Interpolation::kCubicSpline;
  return Interpolation::kUnknown;
}

// Channels with weights or an unknown path are kept in the Document, but the accessor and
// animation checks pass over them.
TargetPath path_of(const std::string& name) {
  if (name == "translation") return TargetPath::kTranslation;
  if (name == "rotation") return TargetPath::kRotation;
  if (name == "scale") return TargetPath::kScale;
  if (name == "weights") return TargetPath::kWeights;
  return TargetPath::kUnknown;
}

// Returns whether the target was filled, which becomes the node's has_ flag. An absent property is
// an empty vector and leaves the target's initial values. A wrong length also gives false here,
// and check_nodes refuses it afterwards from the library's model.
template <size_t N>
bool copy_floats(const std::vector<double>& from, float (&to)[N]) {
  if (from.size() != N) return false;
  for (size_t i = 0; i < N; ++i) to[i] = static_cast<float>(from[i]);
  return true;
}

// Builds the Document in the library's order, so an index means the same element in both;
// check_accessors relies on that to pair them. Buffer and image bytes are moved out of the model,
// and afterwards it is good just for its other fields.
std::unique_ptr<Document> convert(tinygltf::Model& m) {
  auto doc = std::make_unique<Document>();
  doc->loaded.reserve(m.buffers.size());
  for (tinygltf::Buffer& buffer : m.buffers) {
    doc->loaded.push_back(std::move(buffer.data));
    doc->buffers.push_back(Buffer{doc->loaded.back()});
  }
  for (const tinygltf::BufferView& view : m.bufferViews) {
    doc->buffer_views.push_back(BufferView{view.buffer, view.byteOffset, view.byteLength, view.byteStride});
  }
  for (const tinygltf::Accessor& a : m.accessors) {
    doc->accessors.push_back(Accessor{a.name, a.bufferView, a.byteOffset, a.count, a.componentType,
                                      accessor_type_of(a.type), a.normalized, a.minValues, a.maxValues});
  }
  for (const tinygltf::Mesh& mesh : m.meshes) {
    Mesh out{mesh.name, {}};
    for (const tinygltf::Primitive& p : mesh.primitives) {
      Primitive primitive;
      for (const auto& [name, accessor] : p.attributes) primitive.attributes.push_back(Attribute{name, accessor});
      primitive.indices = p.indices;
      primitive.material = p.material;
      // A negative mode means none was set, and glTF's default is triangles. check_primitives
      // therefore has to test the upper end alone.
      primitive.mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      out.primitives.push_back(std::move(primitive));
    }
    doc->meshes.push_back(std::move(out));
  }
  for (const tinygltf::Material& material : m.materials) doc->materials.push_back(Material{material.name});
  for (tinygltf::Image& image : m.images) {
    doc->images.push_back(Image{image.name, image.uri, image.mimeType, image.bufferView, std::move(image.image)});
  }
  for (const tinygltf::Node& n : m.nodes) {
    Node node;
    node.name = n.name;
    node.children = n.children;
    node.mesh = n.mesh;
    node.skin = n.skin;
    node.camera = n.camera;
    // Each flag tells whether the file gave the property, so a reader can tell an explicit value
    // from the default.
    node.has_matrix = copy_floats(n.matrix, node.matrix);
    node.has_translation = copy_floats(n.translation, node.translation);
    node.has_rotation = copy_floats(n.rotation, node.rotation);
    node.has_scale = copy_floats(n.scale, node.scale);
    doc->nodes.push_back(std::move(node));
  }
  for (const tinygltf::Skin& s : m.skins) {
    doc->skins.push_back(Skin{s.name, s.joints, s.inverseBindMatrices, s.skeleton});
  }
  for (const tinygltf::Animation& a : m.animations) {
    Animation animation{a.name, {}, {}};
    for (const tinygltf::AnimationChannel& c : a.channels) {
      animation.channels.push_back(AnimationChannel{c.sampler, c.target_node, path_of(c.target_path)});
    }
    for (const tinygltf::AnimationSampler& s : a.samplers) {
      animation.samplers.push_back(AnimationSampler{s.input, s.output, interpolation_of(s.interpolation)});
    }
    doc->animations.push_back(std::move(animation));
  }
  for (const tinygltf::Scene& s : m.scenes) doc->scenes.push_back(Scene{s.name, s.nodes});
  doc->default_scene = m.defaultScene;
  return doc;
}

// ---- Checks on the document ----

const char* type_name(AccessorType type) {
  // Indexed by the enumerator's value, so the names must stay in the order of AccessorType; the
  // table in num_components depends on the same order.
  static const char* const kNames[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
  return kNames[static_cast<int>(type)];
}

bool is_matrix(AccessorType type) {
  return type == AccessorType::kMat2 || type == AccessorType::kMat3 || type == AccessorType::kMat4;
}

// Needs the buffers' final spans: before parse_file has put the BIN ranges in place, their sizes
// would be those of the shortened buffers.
Check check_views(const Document& doc) {
  for (size_t v = 0; v < doc.buffer_views.size(); ++v) {
    const BufferView& view = doc.buffer_views[v];
    const uint64_t size = doc.buffers[view.buffer].data.size();
    if (view.byte_length == 0) return fail(kBufferView, fmt::format("buffer view {} holds no bytes", v));
    // Written as a subtraction so that a huge offset plus length cannot wrap. With 100 bytes,
    // offset 90 and length 20 fail because 20 exceeds the 10 that remain.
    if (view.byte_offset > size || view.byte_length > size - view.byte_offset) {
      return fail(kBufferView, fmt::format("buffer view {} ({} bytes from byte {}) reaches past the {} bytes of "
                                           "buffer {}",
                                           v, view.byte_length, view.byte_offset, size, view.buffer));
    }
  }
  return std::nullopt;
}

// The accessor's own layout: component type, normalisation, count and extent.
Check check_accessor_layout(const Document& doc, const tinygltf::Accessor& source, size_t a, uint64_t buffer_bytes) {
  const Accessor& accessor = doc.accessors[a];
  // The Document has no field for sparse data, so this is asked of the library's accessor with the
  // same index.
  if (source.sparse.isSparse) return fail(kAccessor, fmt::format("accessor {} is sparse, which is not supported", a));
  // component_size gives 0 for an undefined type. Stopping here keeps a zero element size out of
  // the extent computed below.
  if (component_size(accessor.component_type) == 0) {
    return fail(kAccessor, fmt::format("accessor {} has component type {}, which glTF does not define", a,
                                       accessor.component_type));
  }
  const bool small_int = accessor.component_type != kFloat && accessor.component_type != kUnsignedInt;
  if (accessor.normalized && !small_int) {
    return fail(kAccessor, fmt::format("accessor {} is normalized with a component type of 32 bits", a));
  }
  // The extent below uses count - 1, and largest_index reads element 0 without asking, so an empty
  // accessor must not get past this point.
  if (accessor.count == 0) return fail(kAccessor, fmt::format("accessor {} has no elements", a));
  const uint64_t element = element_size(accessor);
  if (accessor.buffer_view < 0) {
    // Its zeros take no room in the file, so nothing else bounds its count; it may not
    // claim more than the file's buffers hold, as every other accessor cannot.
    uint64_t zeros = 0;
    if (__builtin_mul_overflow(element, accessor.count, &zeros) || zeros > buffer_bytes) {
      return fail(kAccessor, fmt::format("accessor {} has no buffer view and claims {} elements of {} bytes, more "
                                         "than the {} bytes of the file's buffers",
                                         a, accessor.count, element, buffer_bytes));
    }
    return std::nullopt;
  }
  const BufferView& view = doc.buffer_views[accessor.buffer_view];
  // A stride of 0 means the elements are packed tightly; any other stride has to leave room for a
  // whole element.
  if (view.byte_stride != 0 && view.byte_stride < element) {
    return fail(kAccessor, fmt::format("accessor {} has {}-byte elements, more than the stride {} of buffer view {}",
                                       a, element, view.byte_stride, accessor.buffer_view));
  }
  const uint64_t stride = view.byte_stride != 0 ? view.byte_stride : element;
  // The last element needs its own size and not a full stride: 10 elements of 12 bytes at stride
  // 16 from byte 4 end at 9 * 16 + 12 + 4 = 160. Each step is checked for overflow, since count
  // and offsets come from the file.
  uint64_t span = 0, end = 0;
  const bool overflow = __builtin_mul_overflow(stride, accessor.count - 1, &span) ||
                        __builtin_add_overflow(span, element, &span) ||
                        __builtin_add_overflow(span, accessor.byte_offset, &end);
  if (overflow || end > view.byte_length) {
    return fail(kAccessor,
                fmt::format("accessor {} ({} elements from byte {}) reaches past the {} bytes of buffer view {}", a,
                            accessor.count, accessor.byte_offset, view.byte_length, accessor.buffer_view));
  }
  return std::nullopt;
}

// What one use of an accessor needs of its type and components.
struct AccessorUse {
  // The first type listed is the one named in the error message, even where several are allowed.
  std::vector<AccessorType> types;  // empty: any type
  bool float_or_normalized = false;
  bool unsigned_integer = false;
};

Check check_use(const Document& doc, int32_t a, const AccessorUse& use, const std::string& where) {
  const Accessor& accessor = doc.accessors[a];
  // Expects check_accessor_layout to have passed for the accessor. The three demands are
  // independent, and a default AccessorUse accepts everything.
  if (!use.types.empty() && std::find(use.types.begin(), use.types.end(), accessor.type) == use.types.end()) {
    return fail(kAccessor, fmt::format("accessor {} ({}) is {}, not {}", a, where, type_name(accessor.type),
                                       type_name(use.types.front())));
  }
  if (use.float_or_normalized && accessor.component_type != kFloat && !accessor.normalized) {
    return fail(kAccessor, fmt::format("accessor {} ({}) is neither float nor normalized", a, where));
  }
  if (use.unsigned_integer) {
    const int32_t c = accessor.component_type;
    // Normalized values stand for fractions and cannot be used as indices or joint numbers, even
    // if they are stored unsigned.
    if ((c != kUnsignedByte && c != kUnsignedShort && c != kUnsignedInt) || accessor.normalized) {
      return fail(kAccessor, fmt::format("accessor {} ({}) is not of unsigned integers", a, where));
    }
  }
  return std::nullopt;
}

// Attribute semantics whose accessors the readers take apart; others may be anything.
std::optional<AccessorUse> attribute_use(const std::string& name) {
  using T = AccessorType;
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  // The component type is left open because quantized files store these as integers. The element
  // type must be exact, as write_attributes asks for three floats per vertex and a different type
  // would shift the elements.
  if (name == "POSITION" || name == "NORMAL") return AccessorUse{{T::kVec3}};
  if (name == "TANGENT") return AccessorUse{{T::kVec4}};
  if (starts("TEXCOORD_")) return AccessorUse{{T::kVec2}};
  if (starts("COLOR_")) return AccessorUse{{T::kVec3, T::kVec4}};
  // Joints are read as whole numbers by read_uint. Weights are read as fractions, so they must be
  // float or normalized; a plain integer 255 would otherwise count as far more than full weight.
  if (starts("JOINTS_")) return AccessorUse{{T::kVec4}, false, true};
  if (starts("WEIGHTS_")) return AccessorUse{{T::kVec4}, true};
  return std::nullopt;
}

Check check_accessors(const Document& doc, const tinygltf::Model& m) {
  using T = AccessorType;
  // The bound for accessors without a buffer view: they may not claim more bytes than all buffers
  // hold together.
  uint64_t buffer_bytes = 0;
  for (const Buffer& buffer : doc.buffers) buffer_bytes += buffer.data.size();
  for (size_t a = 0; a < doc.accessors.size(); ++a) {
    // All layouts come first, because the checks of use below, and the reads after them, take the
    // component types as valid.
    if (Check failure = check_accessor_layout(doc, m.accessors[a], a, buffer_bytes)) return failure;
  }
  for (size_t i = 0; i < doc.meshes.size(); ++i) {
    for (size_t p = 0; p < doc.meshes[i].primitives.size(); ++p) {
      const Primitive& primitive = doc.meshes[i].primitives[p];
      const std::string where = fmt::format("mesh {} primitive {}", i, p);
      for (const Attribute& attribute : primitive.attributes) {
        if (std::optional<AccessorUse> use = attribute_use(attribute.name)) {
          if (Check failure = check_use(doc, attribute.accessor, *use, where + " " + attribute.name)) return failure;
        }
      }
      if (primitive.indices >= 0) {
        if (Check failure = check_use(doc, primitive.indices, AccessorUse{{T::kScalar}, false, true},
                                      where + " indices")) {
          return failure;
        }
      }
    }
  }
  for (size_t s = 0; s < doc.skins.size(); ++s) {
    const int32_t matrices = doc.skins[s].inverse_bind_matrices;
    if (matrices < 0) continue;
    const std::string where = fmt::format("inverse bind matrices of skin {}", s);
    if (Check failure = check_use(doc, matrices, AccessorUse{{T::kMat4}}, where)) return failure;
    // AccessorUse cannot ask for plain floats, only for float or normalized, so the component type
    // is tested here; the same goes for the key times below.
    if (doc.accessors[matrices].component_type != kFloat) {
      return fail(kAccessor, fmt::format("accessor {} ({}) is not of floats", matrices, where));
    }
  }
  for (size_t a = 0; a < doc.animations.size(); ++a) {
    const Animation& animation = doc.animations[a];
    for (size_t s = 0; s < animation.samplers.size(); ++s) {
      const int32_t input = animation.samplers[s].input;
      const std::string where = fmt::format("key times of animation {} sampler {}", a, s);
      if (Check failure = check_use(doc, input, AccessorUse{{T::kScalar}}, where)) return failure;
      if (doc.accessors[input].component_type != kFloat) {
        return fail(kAccessor, fmt::format("accessor {} ({}) is not of floats", input, where));
      }
    }
    for (size_t c = 0; c < animation.channels.size(); ++c) {
      const AnimationChannel& channel = animation.channels[c];
      const bool rotation = channel.path == TargetPath::kRotation;
      // Checked per channel and not per sampler, since the required type follows from the target:
      // four components for a rotation, three for translation and scale.
      if (!rotation && channel.path != TargetPath::kTranslation && channel.path != TargetPath::kScale) continue;
      const std::string where = fmt::format("values of animation {} channel {}", a, c);
      const int32_t output = animation.samplers[channel.sampler].output;
      const AccessorUse use{{rotation ? T::kVec4 : T::kVec3}, true};
      if (Check failure = check_use(doc, output, use, where)) return failure;
    }
  }
  return std::nullopt;
}

const uint8_t* element_at(const Document& doc, const Accessor& accessor, uint64_t k);

// The largest index of an indices accessor and where it first is. The loop runs over
// every index of every mesh, so it reads the bytes directly, one loop per width.
std::pair<uint32_t, uint64_t> largest_index(const Document& doc, int32_t a) {
  const Accessor& accessor = doc.accessors[a];
  const uint8_t* first = element_at(doc, accessor, 0);
  // An accessor without a view reads as zeros, so its largest index is 0, first met at position 0.
  if (!first) return {0, 0};
  const BufferView& view = doc.buffer_views[accessor.buffer_view];
  const uint64_t stride = view.byte_stride != 0 ? view.byte_stride : element_size(accessor);
  // The argument's value is ignored; its type picks the width, so the choice by component type is
  // made once and not for each index.
  auto scan = [&](auto type_tag) {
    using T = decltype(type_tag);
    std::pair<uint32_t, uint64_t> found{0, 0};
    for (uint64_t k = 0; k < accessor.count; ++k) {
      T index;
      // memcpy, because a view in the file need not be aligned to the index width in memory.
      std::memcpy(&index, first + k * stride, sizeof(T));
      // Strictly greater keeps the first place of the maximum: 4, 9, 2, 9 gives {9, 1}.
      if (index > found.first) found = {index, k};
    }
    return found;
  };
  switch (accessor.component_type) {
    case kUnsignedByte: return scan(uint8_t{});
    case kUnsignedShort: return scan(uint16_t{});
    // Covers the 32-bit case. check_accessors has already refused index accessors that are not
    // unsigned integers, so nothing else arrives here.
    default: return scan(uint32_t{});
  }
}

Check check_primitives(const Document& doc) {
  // The largest index of each indices accessor, read once however many primitives
  // share it.
  std::vector<std::optional<std::pair<uint32_t, uint64_t>>> largest(doc.accessors.size());
  for (size_t i = 0; i < doc.meshes.size(); ++i) {
    for (size_t p = 0; p < doc.meshes[i].primitives.size(); ++p) {
      const Primitive& primitive = doc.meshes[i].primitives[p];
      if (primitive.mode > 6) {
        return fail(kPrimitive, fmt::format("mesh {} primitive {} has mode {}, which glTF does not define", i, p,
                                            primitive.mode));
      }
      // Without indices the vertices are taken in order up to the POSITION count, so there is
      // nothing that could point past them.
      if (primitive.indices < 0) continue;
      // Stays 0 for a primitive without POSITION, and then any indices are refused, because even
      // index 0 is not below 0.
      uint64_t vertices = 0;
      for (const Attribute& attribute : primitive.attributes) {
        if (attribute.name == "POSITION") vertices = doc.accessors[attribute.accessor].count;
      }
      // The maximum is stored per accessor but compared anew for each primitive, since primitives
      // that share indices may have different vertex counts. With 24 vertices the largest index
      // allowed is 23.
      std::optional<std::pair<uint32_t, uint64_t>>& found = largest[primitive.indices];
      if (!found) found = largest_index(doc, primitive.indices);
      if (found->first >= vertices) {
        return fail(kPrimitive, fmt::format("mesh {} primitive {}: index {} is {}, not below the {} vertices of "
                                            "its POSITION",
                                            i, p, found->second, found->first, vertices));
      }
    }
  }
  return std::nullopt;
}

Check check_nodes(const Document& doc, const tinygltf::Model& m) {
  // The lengths are tested on the library's vectors, because the Document's fixed arrays no longer
  // show that a list was too short or too long. Empty means the property is absent.
  for (size_t n = 0; n < m.nodes.size(); ++n) {
    const tinygltf::Node& node = m.nodes[n];
    const std::pair<const std::vector<double>*, std::pair<const char*, size_t>> parts[] = {
        {&node.matrix, {"matrix", 16}},
        {&node.translation, {"translation", 3}},
        {&node.rotation, {"rotation", 4}},
        {&node.scale, {"scale", 3}},
    };
    for (const auto& [values, what] : parts) {
      if (!values->empty() && values->size() != what.second) {
        return fail(kNodeTree, fmt::format("node {}'s {} holds {} numbers, not {}", n, what.first, values->size(),
                                           what.second));
      }
    }
  }
  const size_t count = doc.nodes.size();
  // -1 means no parent found yet; nodes that keep it are roots.
  std::vector<int32_t> parent(count, -1);
  for (size_t n = 0; n < count; ++n) {
    for (int32_t child : doc.nodes[n].children) {
      // This also catches a child that is listed twice by the same node.
      if (parent[child] != -1) {
        return fail(kNodeTree, fmt::format("node {} has a second parent: it is a child of node {} and of node {}",
                                           child, parent[child], n));
      }
      parent[child] = static_cast<int32_t>(n);
    }
  }
  // With one parent each, the nodes form trees unless a chain of parents comes back
  // to a node on it. Each node is walked once: a chain stops at a node already known to
  // lead to a root.
  enum : uint8_t { kUnseen, kOnChain, kLeadsToRoot };
  std::vector<uint8_t> state(count, kUnseen);
  std::vector<int32_t> chain;
  for (size_t n = 0; n < count; ++n) {
    chain.clear();
    int32_t at = static_cast<int32_t>(n);
    // Climbs from the node towards its root and marks the way. It ends above a root, at a node
    // settled by an earlier walk, or at one marked in this very walk, which is the cycle. If 0 and
    // 1 are each other's parent, the walk from 0 goes to 1 and meets 0 again.
    while (at != -1 && state[at] == kUnseen) {
      state[at] = kOnChain;
      chain.push_back(at);
      at = parent[at];
    }
    if (at != -1 && state[at] == kOnChain) {
      return fail(kNodeTree, fmt::format("node {} is its own ancestor: the nodes form a cycle", at));
    }
    // Settled only after the climb has ended well. Later walks stop at these nodes, so the total
    // work grows with the number of nodes and not with the depth of the tree.
    for (int32_t node : chain) state[node] = kLeadsToRoot;
  }
  return std::nullopt;
}

Check check_skins(const Document& doc) {
  for (size_t s = 0; s < doc.skins.size(); ++s) {
    const Skin& skin = doc.skins[s];
    // A skin may leave its matrices out, and then there is nothing to compare. Spare matrices are
    // accepted; too few would leave a joint without one.
    if (skin.inverse_bind_matrices < 0) continue;
    const uint64_t matrices = doc.accessors[skin.inverse_bind_matrices].count;
    if (matrices < skin.joints.size()) {
      return fail(kSkin, fmt::format("skin {} has {} joints but {} inverse bind matrices", s, skin.joints.size(),
                                     matrices));
    }
  }
  return std::nullopt;
}

Check check_animations(const Document& doc) {
  for (size_t a = 0; a < doc.animations.size(); ++a) {
    const Animation& animation = doc.animations[a];
    for (size_t c = 0; c < animation.channels.size(); ++c) {
      const AnimationChannel& channel = animation.channels[c];
      if (channel.path != TargetPath::kTranslation && channel.path != TargetPath::kRotation &&
          channel.path != TargetPath::kScale) {
        continue;  // not read: morph weights and unknown paths are left alone
      }
      const AnimationSampler& sampler = animation.samplers[channel.sampler];
      const uint64_t keys = doc.accessors[sampler.input].count;
      // A cubic spline stores an in-tangent, the value and an out-tangent for each key, so 5 keys
      // need 15 values where the other kinds need 5.
      const uint64_t per_key = sampler.interpolation == Interpolation::kCubicSpline ? 3 : 1;
      const uint64_t values = doc.accessors[sampler.output].count;
      if (values != keys * per_key) {
        return fail(kAnimation, fmt::format("animation {} channel {} has {} keys but {} values (expected {})", a, c,
                                            keys, values, keys * per_key));
      }
    }
  }
  return std::nullopt;
}

// ---- Element reads ----

// Offset of component i within an element: the columns of 1- and 2-byte MAT2 and MAT3
// start on 4-byte boundaries.
size_t component_offset(AccessorType type, size_t component_bytes, size_t i) {
  if ((type == AccessorType::kMat2 && component_bytes == 1) ||
      (type == AccessorType::kMat3 && component_bytes <= 2)) {
    const size_t rows = type == AccessorType::kMat2 ? 2 : 3;
    // Components are stored column by column. For a MAT3 of 2-byte components a column takes 6
    // bytes, padded to 8, so component 4 (column 1, row 1) lies at 8 + 2 = 10; with 1-byte
    // components it lies at 4 + 1 = 5.
    return (i / rows) * 4 * ((rows * component_bytes + 3) / 4) + (i % rows) * component_bytes;
  }
  return i * component_bytes;
}

float component_as_float(const uint8_t* p, int32_t component_type, bool normalized) {
  switch (component_type) {
    case kByte: {
      const int8_t v = static_cast<int8_t>(*p);
      // A signed type reaches one step further down than up: -128 / 127 is a little below -1 and
      // is clamped, so -128 and -127 both give -1.
      return normalized ? std::max(v / 127.0f, -1.0f) : float(v);
    }
    case kUnsignedByte: return normalized ? *p / 255.0f : float(*p);
    case kShort: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(v / 32767.0f, -1.0f) : float(v);
    }
    case kUnsignedShort: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? v / 65535.0f : float(v);
    }
    case kUnsignedInt: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      // The normalized flag is not looked at, because check_accessor_layout refuses it for 32-bit
      // types.
      return float(v);
    }
    case kFloat: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: return 0.0f;
  }
}

uint32_t component_as_uint(const uint8_t* p, int32_t component_type) {
  switch (component_type) {
    case kByte:
    // Signed types yield their bits without sign extension: a byte of -1 reads as 255.
    case kUnsignedByte: return *p;
    case kShort:
    case kUnsignedShort: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kUnsignedInt: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kFloat: {
      float v;
      std::memcpy(&v, p, 4);
      // The range test comes before the cast, which is undefined for values that do not fit; NaN
      // fails the comparison and gives 0 as well.
      return v >= 0.0f && v < 4294967296.0f ? static_cast<uint32_t>(v) : 0u;
    }
    default: return 0;
  }
}

// Where element k starts, or null for an accessor without a view.
const uint8_t* element_at(const Document& doc, const Accessor& accessor, uint64_t k) {
  // k is not tested here; callers compare it with the count or start from element 0. With view
  // offset 100, accessor offset 12 and stride 32, element 2 starts at byte 176 of the buffer.
  if (accessor.buffer_view < 0) return nullptr;
  const BufferView& view = doc.buffer_views[accessor.buffer_view];
  const uint64_t stride = view.byte_stride != 0 ? view.byte_stride : element_size(accessor);
  return doc.buffers[view.buffer].data.data() + view.byte_offset + accessor.byte_offset + k * stride;
}

}  // namespace

size_t num_components(AccessorType type) {
  static const size_t kCounts[] = {1, 2, 3, 4, 4, 9, 16};
  return kCounts[static_cast<int>(type)];
}

// The 0 for an undefined type is a signal that check_accessor_layout turns into a refusal, so code
// running after the checks can count on 1, 2 or 4.
size_t component_size(int32_t component_type) {
  switch (component_type) {
    case kByte:
    case kUnsignedByte: return 1;
    case kShort:
    case kUnsignedShort: return 2;
    case kUnsignedInt:
    case kFloat: return 4;
    default: return 0;
  }
}

// Includes the column padding that component_offset steps over, and the two must agree. A MAT3
// takes 12 bytes with 1-byte components, 24 with 2-byte ones and 36 with floats.
size_t element_size(const Accessor& accessor) {
  const size_t bytes = component_size(accessor.component_type);
  switch (accessor.type) {
    case AccessorType::kMat2: return bytes == 1 ? 8 : 4 * bytes;
    case AccessorType::kMat3: return bytes <= 2 ? 12 * ((3 * bytes + 3) / 4) : 9 * bytes;
    default: return num_components(accessor.type) * bytes;
  }
}

size_t Document::unpack_floats(int32_t a, float* out, size_t float_count) const {
  const Accessor& accessor = accessors[a];
  const size_t components = num_components(accessor.type);
  const uint64_t total = accessor.count * components;
  // A null target asks for the size: the number of floats a full read needs.
  if (!out) return total;
  // Only whole elements are written: room for 10 floats takes 3 elements of a VEC3, and the result
  // is 9.
  const uint64_t elements = std::min<uint64_t>(float_count, total) / components;
  const uint8_t* first = element_at(*this, accessor, 0);
  if (!first) {
    std::fill(out, out + elements * components, 0.0f);
    return elements * components;
  }
  const size_t bytes = component_size(accessor.component_type);
  const uint64_t element = element_size(accessor);
  const BufferView& view = buffer_views[accessor.buffer_view];
  const uint64_t stride = view.byte_stride != 0 ? view.byte_stride : element;
  // Tightly packed floats already have the layout of the output and are copied in one block. Other
  // data goes component by component, for conversion, for skipping the stride or for matrices.
  if (accessor.component_type == kFloat && stride == element && !is_matrix(accessor.type)) {
    std::memcpy(out, first, elements * element);
    return elements * components;
  }
  for (uint64_t k = 0; k < elements; ++k) {
    const uint8_t* at = first + k * stride;
    for (size_t i = 0; i < components; ++i) {
      out[k * components + i] =
          component_as_float(at + component_offset(accessor.type, bytes, i), accessor.component_type,
                             accessor.normalized);
    }
  }
  return elements * components;
}

bool Document::read_float(int32_t a, uint64_t k, float* out, size_t float_count) const {
  const Accessor& accessor = accessors[a];
  const size_t components = num_components(accessor.type);
  // Refuses a target shorter than the element and leaves it untouched. A longer one is filled just
  // as far as the element goes, so a VEC3 read into four floats leaves the fourth as the caller
  // set it.
  if (k >= accessor.count || float_count < components) return false;
  const uint8_t* at = element_at(*this, accessor, k);
  const size_t bytes = component_size(accessor.component_type);
  for (size_t i = 0; i < components; ++i) {
    out[i] = at ? component_as_float(at + component_offset(accessor.type, bytes, i), accessor.component_type,
                                     accessor.normalized)
                : 0.0f;
  }
  return true;
}

uint32_t Document::read_index(int32_t a, uint64_t k) const {
  const Accessor& accessor = accessors[a];
  // Out of range and an accessor without view both give 0, so a caller cannot tell these from a
  // stored 0.
  if (k >= accessor.count) return 0;
  const uint8_t* at = element_at(*this, accessor, k);
  return at ? component_as_uint(at, accessor.component_type) : 0u;
}

bool Document::read_uint(int32_t a, uint64_t k, uint32_t* out, size_t count) const {
  const Accessor& accessor = accessors[a];
  if (k >= accessor.count) return false;
  const uint8_t* at = element_at(*this, accessor, k);
  const size_t bytes = component_size(accessor.component_type);
  // Unlike read_float, a short target is no failure here: it receives the first components, and
  // entries beyond the element's own are left alone.
  const size_t n = std::min(count, num_components(accessor.type));
  for (size_t i = 0; i < n; ++i) {
    out[i] = at ? component_as_uint(at + component_offset(accessor.type, bytes, i), accessor.component_type) : 0u;
  }
  return true;
}

// Points into the Document's buffers without copying, so the span must not outlive them. v has to
// be a real view number; the -1 of an image without view must be sorted out before the call.
std::span<const uint8_t> Document::view_bytes(int32_t v) const {
  const BufferView& view = buffer_views[v];
  return {buffers[view.buffer].data.data() + view.byte_offset, static_cast<size_t>(view.byte_length)};
}

ParseResult parse_file(const std::string& path) {
  ParseResult result;
  // Fills the shared result and moves it out, so each use has to be a return; result is not to be
  // touched after that.
  auto refuse = [&](const Failure& failure) {
    result.code = failure.code;
    result.message = fmt::format("glTF file <{}>: {}", path, failure.fault);
    return std::move(result);
  };

  int size = 0;
  char* raw = dataLoadFile(path, &size);
  if (!raw) return refuse(fail(kFileUnreadable, "the file cannot be read"));
  std::unique_ptr<char, void (*)(void*)> owned(raw, &std::free);
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw);
  const uint64_t length = static_cast<uint64_t>(size);

  // Either sign is enough. A file named .glb without the magic is still treated as binary, so it
  // is refused with a message about the container and not as faulty JSON.
  const bool binary = (length >= 4 && read_u32(bytes) == kGlbMagic) || ends_with_glb(path);
  GlbLayout layout{0, length, 0, 0};
  if (binary) {
    if (Check failure = check_glb(bytes, length, &layout)) return refuse(*failure);
  }
  // Must come before stand_in_container and the library, which both process the nested JSON.
  if (Check failure = check_json_depth(raw + layout.json_offset, layout.json_length)) return refuse(*failure);
  std::vector<BinBuffer> bin_buffers;
  // Stays empty for text files and for binary files without BIN chunk; those are handed to the
  // library as they were read.
  const std::string stand_in =
      layout.bin_length > 0 ? stand_in_container(raw + layout.json_offset, layout.json_length, &bin_buffers) : "";

  FileScope scope;
  const size_t slash = path.rfind('/');
  scope.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);

  tinygltf::TinyGLTF parser;
  // The callbacks receive the address of scope, which therefore has to live until the load call
  // below has returned.
  parser.SetFsCallbacks(
      tinygltf::FsCallbacks{&scope_file_exists, &scope_expand_path, &scope_read_file, &scope_write_file, &scope});
  parser.SetImageLoader(&keep_image_bytes, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  bool parsed = false;
  // An exception from the library becomes an ordinary error text; parsed is still false then, so
  // the file is refused below.
  try {
    if (!stand_in.empty()) {
      parsed = parser.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const uint8_t*>(stand_in.data()),
                                           static_cast<unsigned int>(stand_in.size()), scope.folder);
    } else if (binary) {
      parsed = parser.LoadBinaryFromMemory(&model, &err, &warn, bytes, static_cast<unsigned int>(length),
                                           scope.folder);
    } else {
      parsed = parser.LoadASCIIFromString(&model, &err, &warn, raw, static_cast<unsigned int>(length), scope.folder);
    }
  } catch (const std::exception& e) {
    err = e.what();
  }
  // With no buffer in the BIN chunk, the library's model holds all the data that is needed and the
  // file's memory can go. raw and bytes are invalid from here on in that case; the loop over
  // bin_buffers, which uses bytes, then has nothing to do.
  if (bin_buffers.empty()) owned.reset();  // nothing of the file is kept
  if (!parsed) {
    // The reason noted by the file callbacks comes first, as it names the buffer file and is more
    // exact than the library's message.
    if (!scope.refusal.empty()) return refuse(fail(kBufferLoad, scope.refusal));
    if (is_buffer_fault(err, model)) return refuse(fail(kBufferLoad, first_line(err)));
    return refuse(fail(kSyntax, first_line(err)));
  }
  // "2.0" and "2.1" pass, while "2" or "20.0" do not, because the dot is part of the prefix.
  if (model.asset.version.rfind("2.", 0) != 0) {
    return refuse(fail(kSyntax, fmt::format("asset version \"{}\" is not 2.x", model.asset.version)));
  }
  for (const std::string& extension : model.extensionsRequired) {
    const auto* end = std::end(kSupportedRequiredExtensions);
    if (std::find(std::begin(kSupportedRequiredExtensions), end, extension) == end) {
      return refuse(fail(kRequiredExtension, fmt::format("required extension \"{}\" is not supported", extension)));
    }
  }
  // Before convert, since the model's references are copied into the Document as they are and used
  // as indices from then on.
  if (Check failure = check_indices(model)) return refuse(*failure);

  std::unique_ptr<Document> doc = convert(model);
  for (const BinBuffer& bin : bin_buffers) {
    // A buffer may be shorter than the chunk, which is padded to a multiple of 4, but not longer,
    // or its span would run past the chunk.
    if (bin.byte_length > layout.bin_length) {
      return refuse(fail(kBufferLoad, fmt::format("buffer {} holds {} bytes, more than the {} of the BIN chunk",
                                                  bin.index, bin.byte_length, layout.bin_length)));
    }
    doc->buffers[bin.index].data = {bytes + layout.bin_offset, static_cast<size_t>(bin.byte_length)};
  }
  // Hands the file's memory to the Document, whose buffers point into it. Moving the owner does
  // not move the bytes, so the spans set above stay valid.
  if (!bin_buffers.empty()) doc->file = std::move(owned);
  // From here the order follows what each check reads: views need the final buffers, accessors
  // need valid views, and check_primitives reads index data through both. The skin and animation
  // checks then compare accessor counts.
  if (Check failure = check_views(*doc)) return refuse(*failure);
  if (Check failure = check_accessors(*doc, model)) return refuse(*failure);
  if (Check failure = check_primitives(*doc)) return refuse(*failure);
  if (Check failure = check_nodes(*doc, model)) return refuse(*failure);
  if (Check failure = check_skins(*doc)) return refuse(*failure);
  if (Check failure = check_animations(*doc)) return refuse(*failure);
  result.document = std::move(doc);
  return result;
}

}  // namespace gltfp
