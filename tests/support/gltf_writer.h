#pragma once
// Writes small glTF 2.0 files for tests: one binary buffer that views and accessors
// are appended to, and the JSON around it, which a test may edit freely (to make a
// broken file, say) before writing it as ".gltf" with the buffer beside it or as a
// data URI, or as ".glb" with the buffer in the BIN chunk.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class GltfWriter {
 public:
  // glTF component type codes.
  static constexpr int kByte = 5120;
  static constexpr int kUnsignedByte = 5121;
  static constexpr int kShort = 5122;
  static constexpr int kUnsignedShort = 5123;
  static constexpr int kUnsignedInt = 5125;
  static constexpr int kFloat = 5126;

  GltfWriter();

  nlohmann::json& json() { return json_; }
  const nlohmann::json& json() const { return json_; }
  const std::vector<uint8_t>& bin() const { return bin_; }

  // Appends an object to a top-level array ("nodes", "meshes", ...); returns its index.
  int add(const std::string& array, nlohmann::json object);
  // Appends the bytes to buffer 0 at a 4-byte boundary as a new buffer view (byteStride
  // written when stride is not 0); returns the view's index.
  int add_view(const void* data, size_t size, int stride = 0);
  // An accessor over an existing view.
  int add_accessor(int view, int component_type, size_t count, const std::string& type, size_t byte_offset = 0,
                   bool normalized = false);
  // A view and an accessor holding the values tightly packed. Floats carry "min" and
  // "max" (key times need "max" in some readers; ours do not rely on it).
  int add_floats(const std::vector<float>& values, const std::string& type);
  template <typename T>
  int add_integers(const std::vector<T>& values, int component_type, const std::string& type,
                   bool normalized = false) {
    const size_t components = type_components(type);
    const int view = add_view(values.data(), values.size() * sizeof(T));
    return add_accessor(view, component_type, values.size() / components, type, 0, normalized);
  }
  // A mesh of one triangle-list primitive over the given attribute accessors, and a node
  // showing it; returns the mesh's index.
  int add_mesh(const nlohmann::json& attributes, int indices = -1, int material = -1);

  // The JSON text as it stands, and the file forms. write_gltf writes the buffer to
  // bin_file beside the ".gltf" and names it as buffer 0's URI, unless the JSON gives a
  // URI already; with bin_file empty only the ".gltf" is written.
  std::string text() const { return json_.dump(2); }
  void write_gltf(const std::filesystem::path& gltf, const std::string& bin_file = "model.bin") const;
  // The buffer embedded as a base64 data URI.
  std::string embedded_text() const;
  std::vector<uint8_t> glb() const;
  void write_glb(const std::filesystem::path& path) const;

  static size_t type_components(const std::string& type);
  static std::string base64(const std::vector<uint8_t>& bytes);

 private:
  nlohmann::json json_;
  std::vector<uint8_t> bin_;
};

// A triangle: POSITION (3 vertices) and u16 indices (0, 1, 2) in mesh 0, shown by node 0.
GltfWriter gltf_triangle();

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace testsupport
