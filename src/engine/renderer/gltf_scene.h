#pragma once
// Scene files (glTF 2.0, ".gltf" or ".glb") registered as resources of the current
// project's registry. Main thread only.
#include <string>

// Parses the file (asset-relative path) and registers its images, skins, meshes and
// animations in the current registry; false when the file cannot be read or parsed.
bool cgltf_load_file(const std::string& path);
