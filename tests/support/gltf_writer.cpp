/*
 * Builds a glTF 2.0 asset in memory and writes it as a .gltf with a side file, as one text with
 * the bytes embedded, or as a binary .glb. Data go in from the bottom up: bytes become a buffer
 * view, a view becomes an accessor, and accessors become a mesh, each step returning the index the
 * next one refers to. The JSON tree and one binary blob, buffer 0, hold all the state. The output
 * methods work on copies, so a writer can be extended and written again.
 */
#include "support/gltf_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

GltfWriter::GltfWriter() { json_ = {{"asset", {{"version", "2.0"}}}}; }

// The first push turns a missing entry into an array, so the first index is 0.
int GltfWriter::add(const std::string& array, nlohmann::json object) {
  nlohmann::json& list = json_[array];
  list.push_back(std::move(object));
  return static_cast<int>(list.size()) - 1;
}

// Pads the blob to a multiple of 4 before appending: after a view of 6 bytes the next starts at
// offset 8. The padding belongs to no view.
int GltfWriter::add_view(const void* data, size_t size, int stride) {
  while (bin_.size() % 4 != 0) bin_.push_back(0);
  const size_t offset = bin_.size();
  const auto* bytes = static_cast<const uint8_t*>(data);
  bin_.insert(bin_.end(), bytes, bytes + size);
  if (!json_.contains("buffers")) json_["buffers"] = nlohmann::json::array({nlohmann::json::object()});
  // Set again on each append, since the one buffer grows with every view.
  json_["buffers"][0]["byteLength"] = bin_.size();
  nlohmann::json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
  if (stride != 0) view["byteStride"] = stride;
  return add("bufferViews", view);
}

int GltfWriter::add_accessor(int view, int component_type, size_t count, const std::string& type,
                             size_t byte_offset, bool normalized) {
  nlohmann::json accessor = {{"bufferView", view}, {"componentType", component_type}, {"count", count},
                             {"type", type}};
  if (byte_offset != 0) accessor["byteOffset"] = byte_offset;
  if (normalized) accessor["normalized"] = true;
  return add("accessors", accessor);
}

// An unknown type throws before anything is added. Nine floats as VEC3 give a count of 3.
int GltfWriter::add_floats(const std::vector<float>& values, const std::string& type) {
  const size_t components = type_components(type);
  const int view = add_view(values.data(), values.size() * sizeof(float));
  const int accessor = add_accessor(view, kFloat, values.size() / components, type);
  std::vector<float> lo(components, 0.0f), hi(components, 0.0f);
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t c = i % components;
    // The first element seeds both bounds; otherwise the initial zeros would survive as the
    // maximum of all-negative data.
    if (i < components || values[i] < lo[c]) lo[c] = values[i];
    if (i < components || values[i] > hi[c]) hi[c] = values[i];
  }
  json_["accessors"][accessor]["min"] = lo;
  json_["accessors"][accessor]["max"] = hi;
  return accessor;
}

// A negative index leaves its key out. Each mesh also gets a node that refers to it.
int GltfWriter::add_mesh(const nlohmann::json& attributes, int indices, int material) {
  nlohmann::json primitive = {{"attributes", attributes}};
  if (indices >= 0) primitive["indices"] = indices;
  if (material >= 0) primitive["material"] = material;
  const int mesh = add("meshes", {{"primitives", nlohmann::json::array({primitive})}});
  add("nodes", {{"mesh", mesh}});
  return mesh;
}

void GltfWriter::write_gltf(const std::filesystem::path& gltf, const std::string& bin_file) const {
  nlohmann::json out = json_;
  if (!bin_file.empty()) {
    // A uri set earlier on the buffer is kept.
    if (out.contains("buffers") && !out["buffers"][0].contains("uri")) out["buffers"][0]["uri"] = bin_file;
    write_bytes(gltf.parent_path() / bin_file, bin_);
  }
  const std::string text = out.dump(2);
  write_bytes(gltf, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string GltfWriter::embedded_text() const {
  nlohmann::json out = json_;
  if (out.contains("buffers")) out["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin_);
  return out.dump(2);
}

namespace {
// Least significant byte first whatever the host's byte order: 2 becomes 02 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> GltfWriter::glb() const {
  std::string text = json_.dump();
  while (text.size() % 4 != 0) text.push_back(' ');
  std::vector<uint8_t> bin = bin_;
  while (bin.size() % 4 != 0) bin.push_back(0);
  const bool has_bin = !bin.empty();
  std::vector<uint8_t> out;
  put_u32(out, 0x46546C67);
  put_u32(out, 2);
  // Header, then each chunk's 8-byte head and padded data: 50 bytes of text and 6 of binary give
  // 12 + 8 + 52 + 8 + 8 = 88.
  put_u32(out, static_cast<uint32_t>(12 + 8 + text.size() + (has_bin ? 8 + bin.size() : 0)));
  put_u32(out, static_cast<uint32_t>(text.size()));
  put_u32(out, 0x4E4F534A);
  out.insert(out.end(), text.begin(), text.end());
  if (has_bin) {
    put_u32(out, static_cast<uint32_t>(bin.size()));
    put_u32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

void GltfWriter::write_glb(const std::filesystem::path& path) const { write_bytes(path, glb()); }

size_t GltfWriter::type_components(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  throw std::invalid_argument("unknown accessor type " + type);
}

// Three bytes become four characters, with "=" for each missing byte: "Ma" gives indices 19, 22
// and 4, so "TWE=".
std::string GltfWriter::base64(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

GltfWriter gltf_triangle() {
  GltfWriter writer;
  const int positions = writer.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int indices = writer.add_integers<uint16_t>({0, 1, 2}, GltfWriter::kUnsignedShort, "SCALAR");
  writer.add_mesh({{"POSITION", positions}}, indices);
  return writer;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
