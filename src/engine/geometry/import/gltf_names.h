#pragma once
// The names under which a glTF file's meshes and images are registered, and the file
// name an image URI stands for.
// - "{file}/mesh/{index}/{name}" and "{file}/images/{index}/{name}", with {file} the text
//   after the path's last "/" and "<unnamed>" for a mesh or image the file gives no name
//   (an image without name takes the decoded last component of its URI instead).
// - An image file is looked up as the decoded last URI component in the model's own
//   folder. Decoding after the split can bring back "/", ".." or NUL ("%2F", "%2E%2E",
//   "%00"): gltf_image_file_name_is_safe refuses every such name.
// Plain functions on text; any thread.
#include <cstddef>
#include <string>

namespace gltfp {
struct Image;
struct Mesh;
}  // namespace gltfp

inline constexpr const char* kGltfUnnamed = "<unnamed>";

std::string cgltf_mesh_resource_name(const std::string& path, const gltfp::Mesh& mesh, size_t index);
std::string cgltf_image_resource_name(const std::string& path, const gltfp::Image& image, size_t index);
// Left to right: "%" followed by at least two characters reads them as hexadecimal (as
// far as they are hex digits; none gives 0) and appends that byte; "+" becomes a blank;
// everything else is copied.
std::string url_decode(const std::string& text);
// The text after the URI's last "/" (the whole URI without one), decoded.
std::string uri_decoded_file_name(const std::string& uri);
// False for a name that is empty or holds "/", "\", "..", NUL or a control character:
// it could name something outside the model's folder, or nothing at all.
bool gltf_image_file_name_is_safe(const std::string& name);
