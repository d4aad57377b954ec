#pragma once
// glTF 2.0 scene files (".gltf" with its files beside it, or ".glb") entering the
// current project's registry.
// - cgltf_load_file registers one object-list resource per mesh, named
//   "{file}/mesh/{index}/{name}": the imported object (level 0) and up to four simplified
//   levels of detail (ratios 0.5, 0.25, 0.125, 0.0625, stopping at the first the
//   simplifier cannot reach), and one texture resource per image,
//   "{file}/images/{index}/{name}" (registered without a texture when none can be made).
//   Names already registered are reused, not loaded again (a message per texture).
// - It builds the file's SkinnedMesh (node tree, skins, animations) anew on every load,
//   points every node with a mesh at that mesh's resource, and stores the SkinnedMesh
//   in the level-0 object of each of the file's mesh resources; SkinnedMeshes are kept
//   for the rest of the run.
// - A file that cannot be parsed registers nothing: one error line with the parser's
//   message, and false.
// - Meshes and images are made one after another. Only the project loader's import
//   (cgltf_load_file_stopping_at_quit, the scenes resources.json loads at start-up)
//   stops at a quit signal (system/quit_signal.h): no further mesh or image is begun,
//   and it answers false with what was made registered and no SkinnedMesh, since the
//   program then ends without saving. An import the editor starts at run time ("Load
//   Resources", "Reload Objects") always finishes: the exit saves that follow a quit
//   write the project as it holds it, so what they see is the whole file imported,
//   never an import cut between two meshes (the snippet paste's rule, graph_load.h).
// - The geometry itself is built by engine/geometry (gltf_mesh.h, gltf_image.h,
//   mesh_simplify.h); this layer wraps it in objects and resources.
// Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gltfp {
struct Document;
}
struct ObjectListResource;
struct Resource;

// The path is relative to the asset base folder. True when the file was parsed and
// validated; its meshes and images are then registered.
bool cgltf_load_file(const std::string& path);
// cgltf_load_file for the project loader: a quit signal stops it before its next mesh
// or image, and it then answers false.
bool cgltf_load_file_stopping_at_quit(const std::string& path);

// Re-imports the file's meshes whose resources are registered in the current project
// and swaps each in: the old resource leaves the registry (kept alive), the new one is
// registered under its name, every replaced listener hears (old, new), and the new
// level-0 object takes over the old one's SkinnedMesh. False, and nothing changed, when
// the file cannot be parsed (not logged).
bool cgltf_reload_objects(const std::string& path);

// Whether a quit signal stops an import before its next mesh or image (Stop: only the
// project loader's) or lets it finish.
enum class GltfImportQuit { Finish, Stop };

// Mesh resources (not registered) for the listed meshes of the file, by mesh index; a
// mesh that is refused (too many surfaces), or not begun when a quit stopped the
// import, has no entry.
std::map<int32_t, ObjectListResource*> cgltf_load_objects(const std::string& path, const gltfp::Document& file,
                                                          const std::vector<int32_t>& meshes,
                                                          GltfImportQuit quit = GltfImportQuit::Finish);
// The texture resource of every image, by image index (registered); with Stop, the
// images up to a quit signal.
std::map<int32_t, Resource*> cgltf_load_images(const std::string& path, const gltfp::Document& file,
                                               GltfImportQuit quit = GltfImportQuit::Finish);
