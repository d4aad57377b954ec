#pragma once
// A glTF file's default scene added to the current project's graph ("Add" in the
// resource manager): under the root group a group for the scene holding one scene group
// component and, per node with a mesh, a mesh renderer whose transform comes from the
// node and whose "entity" output is linked to the scene group's "child" input.
// - Groups: the scene's (named after the scene, else the file name); in it the scene
//   group component "{file} : {scene}" ("Default" for an unnamed scene) and the group
//   "Objects" (disabled and closed) for root nodes with at most one child; a root node
//   with more children gets its own group "{scene}: {node}", and any node with more than
//   one child opens a nested group "{current}:{node}" ("(Unnamed)" for unnamed nodes).
// - Renderers are named after the object the importer makes of the node's mesh (the
//   mesh's name or "<unnamed>"); their "object" variable names the mesh's resource when
//   the current project has it registered ("Load Resources" first). A mesh the importer
//   would refuse (too many surfaces) gets no renderer. Nothing is imported here: the
//   names come from the parsed file.
// - The scene group's node is placed through renderer_place_component_node at offset (0, 0);
//   renderer i (in creation order) goes to (x - 150, y + 75 (i + 1)) of it.
// - A file without "scene" uses scene 0; a file without scenes adds nothing.
// The node walk keeps its own stack: a deep node chain cannot exhaust the call stack.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

class ComponentGroup;
class EngineComponent;
namespace gltfp {
struct Document;
}

// What a node with mesh m becomes: no renderer when the importer would refuse the mesh.
struct GltfSceneMesh {
  bool importable = false;
  std::string object_name;    // the level-0 object's name: the mesh's name or "<unnamed>"
  std::string resource_name;  // "{file}/mesh/{index}/{name}"
};

// True when the file was parsed and validated, has a scene, and the components were
// added. Logs "Result: %d" with the parser's result code.
bool graph_load_scene(const std::string& path);

// Adds the components of the node and its descendants to group (nested groups as
// above), appending each renderer made to created.
void gltf_node_to_components(ComponentGroup* group, const gltfp::Document& file, int32_t node,
                             const std::vector<GltfSceneMesh>& meshes, std::vector<EngineComponent*>& created);
