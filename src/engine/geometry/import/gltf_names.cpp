/*
 * Builds the resource names of meshes and images from the model's path, the index and the name in
 * the file, and turns image URIs into file names. The URI is split at its last slash before it is
 * decoded, so an encoded slash ends up inside the name, where gltf_image_file_name_is_safe catches
 * it.
 */
#include "engine/geometry/import/gltf_names.h"

#include <fmt/format.h>

#include "engine/geometry/import/gltf_parser.h"

namespace {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string file_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string cgltf_mesh_resource_name(const std::string& path, const gltfp::Mesh& mesh, size_t index) {
  return fmt::format("{0}/mesh/{1}/{2}", file_part(path), index, mesh.name.empty() ? kGltfUnnamed : mesh.name);
}

std::string cgltf_image_resource_name(const std::string& path, const gltfp::Image& image, size_t index) {
  std::string name = image.name;
  // The index in the resource name keeps images apart that fall back to the same text.
  if (name.empty()) name = image.uri.empty() ? kGltfUnnamed : uri_decoded_file_name(image.uri);
  return fmt::format("{0}/images/{1}/{2}", file_part(path), index, name);
}

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign with fewer than two characters behind it is copied as it is: "100%" stays
    // "100%".
    if (c == '%' && i + 2 < text.size()) {
      int value = 0;
      for (size_t k = i + 1; k <= i + 2; ++k) {
        const int digit = hex_digit(text[k]);
        if (digit < 0) break;
        value = value * 16 + digit;
      }
      out.push_back(static_cast<char>(value));
      // Both characters are consumed even if one was no digit: "%4G" gives byte 4.
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string uri_decoded_file_name(const std::string& uri) { return url_decode(file_part(uri)); }

bool gltf_image_file_name_is_safe(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (const char c : name) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}
