/*
 * Adds one scene of a glTF file to the current root as groups of mesh renderers. graph_load_scene
 * parses and checks the file, prepares a table of mesh names, creates the scene group component
 * and then walks each root node with gltf_node_to_components. The walk appends every renderer to
 * one shared list, which is finally linked to the scene group's child pin. Geometry is not
 * imported here: a renderer refers to its mesh by resource name.
 */
#include "components/scene/gltf_scene.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "components/scene/meshrenderer.h"
#include "components/scene/scene_group.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/hooks.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/import/gltf_mesh.h"
#include "engine/geometry/import/gltf_names.h"
#include "engine/geometry/import/gltf_parser.h"
#include "engine/renderer/editor_links.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr const char* kUnnamedNode = "(Unnamed)";

std::string node_name(const gltfp::Node& node) { return node.name.empty() ? kUnnamedNode : node.name; }

void set3(Cvar* variable, const float values[3]) {
  // GetTransformVariables may hand back null for a part a component does not have.
  if (!variable) return;
  for (int i = 0; i < 3; ++i) variable->value[i] = values[i];
}

// Euler angles in degrees of the node's quaternion, as the transform variables take
// them; the asin argument is clamped, since rounding can carry it past 1.
void rotation_degrees(const float q[4], float out[3]) {
  Matrix r;
  quatToMatrix(r, q);
  auto at = [&](int row, int column) { return r.m[4 * row + column]; };
  const double pitch = std::asin(std::clamp(-static_cast<double>(at(2, 1)), -1.0, 1.0));
  out[0] = static_cast<float>(pitch * kDegreesPerRadian);
  // atan2 takes both matrix entries, so the angle keeps its quadrant over the full -180..180
  // degrees; the asin above covers only -90..90.
  out[1] = static_cast<float>(std::atan2(at(2, 0), at(2, 2)) * kDegreesPerRadian);
  out[2] = static_cast<float>(std::atan2(at(0, 1), at(1, 1)) * kDegreesPerRadian);
}

EngineComponent* make_renderer(const gltfp::Node& node, const GltfSceneMesh& mesh) {
  EngineComponent* component = meshrendererfx::Create(mesh.object_name);
  auto* renderer = static_cast<meshrendererfx*>(component);
  // The object is set only when an object list of that name is already registered; otherwise the
  // renderer is still created, with its object text untouched.
  if (get_by_name_type(mesh.resource_name, resource_type::kObjectList)) {
    renderer->object.text = mesh.resource_name;
    renderer->InputsChanged();
  }
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (renderer->GetTransformVariables(&position, &rotation, &scale) && !node.has_matrix) {
    // Each part is written only if the node has it, so a missing scale keeps the renderer's own
    // default instead of becoming zero.
    if (node.has_translation) set3(position, node.translation);
    if (node.has_rotation) {
      float degrees[3];
      rotation_degrees(node.rotation, degrees);
      set3(rotation, degrees);
    }
    if (node.has_scale) set3(scale, node.scale);
  }
  renderer->AddChildPin();
  // graph_load_scene links renderers through this entity pin and passes over one that has none.
  renderer->AddEntityPin();
  return renderer;
}

}  // namespace

void gltf_node_to_components(ComponentGroup* group, const gltfp::Document& file, int32_t start,
                             const std::vector<GltfSceneMesh>& meshes, std::vector<EngineComponent*>& created) {
  // Depth first, children in order, as a recursive walk would go; the parser has made
  // sure the nodes form trees, so the walk ends.
  struct Visit {
    int32_t node;
    ComponentGroup* group;
  };
  std::vector<Visit> stack{{start, group}};
  while (!stack.empty()) {
    // A copy, because pop_back destroys the element and the pushes below may reallocate the stack.
    const Visit visit = stack.back();
    stack.pop_back();
    if (visit.node < 0 || static_cast<size_t>(visit.node) >= file.nodes.size()) continue;
    const gltfp::Node& node = file.nodes[visit.node];
    // A negative index means no mesh. A node without an importable mesh gets no renderer, but its
    // children are still walked.
    if (node.mesh >= 0 && static_cast<size_t>(node.mesh) < meshes.size() && meshes[node.mesh].importable) {
      EngineComponent* renderer = make_renderer(node, meshes[node.mesh]);
      created.push_back(renderer);
      visit.group->AddComponent(renderer);
    }
    if (node.children.empty()) continue;
    ComponentGroup* children_group = visit.group;
    // Only siblings get a group of their own: in group "A", node "arm" with two children puts them
    // in "A:arm", while a single child stays in "A". The node's own renderer stays in "A" either
    // way.
    if (node.children.size() > 1)
      children_group = visit.group->AddGroup(fmt::format("{0}:{1}", visit.group->name, node_name(node)));
    // Pushed in reverse because the stack pops the last one first: children 4, 5 go in as 5, 4 and
    // come out as 4, 5.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
      stack.push_back({*child, children_group});
  }
}

bool graph_load_scene(const std::string& path) {
  const std::string timer_name = fmt::format("LoadScene:{0}", path);
  ScopedTimer timer(timer_name.c_str());
  gltfp::ParseResult parsed = gltfp::parse_file(path);
  LOG_INFO("Result: %d", static_cast<int>(parsed.code));
  if (!parsed.document) return false;
  const gltfp::Document& file = *parsed.document;
  // A file that names no default scene gives a negative index and falls back to scene 0.
  const int32_t scene_index = file.default_scene >= 0 ? file.default_scene : 0;
  if (file.scenes.empty() || static_cast<size_t>(scene_index) >= file.scenes.size()) {
    LOG_ERROR("Scene file <%s> has no scene to add", path.c_str());
    return false;
  }
  // The last check before anything is created, so no false return leaves a partial scene in the
  // graph.
  if (!CurrentRoot) return false;
  const gltfp::Scene& scene = file.scenes[scene_index];

  // Parallel to file.meshes, so a node's mesh index serves for both.
  std::vector<GltfSceneMesh> meshes(file.meshes.size());
  for (size_t m = 0; m < file.meshes.size(); ++m) {
    meshes[m].importable = gltf_mesh_importable(file, m);
    meshes[m].object_name = file.meshes[m].name.empty() ? kGltfUnnamed : file.meshes[m].name;
    // The key make_renderer looks up in the registry; it has to match the name the mesh was
    // registered under.
    meshes[m].resource_name = cgltf_mesh_resource_name(path, file.meshes[m], m);
  }

  const std::string file_name = dataGetFileName(path);
  EngineComponent* scene_group =
      scenegroupfx::Create(fmt::format("{0} : {1}", file_name, scene.name.empty() ? "Default" : scene.name));
  scene_group->AddChildPin();
  scene_group->AddEntityPin();
  const float origin[2] = {0.0f, 0.0f};
  renderer_place_component_node(scene_group, origin);

  ComponentGroup* group = CurrentRoot->AddGroup(scene.name.empty() ? file_name : scene.name);
  group->AddComponent(scene_group);
  // Collects the roots with at most one child; it starts disabled and closed.
  ComponentGroup* objects = group->AddGroup("Objects");
  objects->enabled = false;
  objects->open = false;

  std::vector<EngineComponent*> created;
  for (int32_t root : scene.nodes) {
    if (root < 0 || static_cast<size_t>(root) >= file.nodes.size()) continue;
    const gltfp::Node& node = file.nodes[root];
    // A root with several children gets its own group, and the walk then nests another for those
    // children: in scene "Hall", root "Desk" goes into "Hall: Desk" and its children into "Hall:
    // Desk:Desk".
    ComponentGroup* target =
        node.children.size() > 1 ? group->AddGroup(fmt::format("{0}: {1}", group->name, node_name(node))) : objects;
    gltf_node_to_components(target, file, root, meshes, created);
  }
  for (size_t i = 0; i < created.size(); ++i) {
    // The connection stores the pin's id, not a pointer, in the depth-first order of creation.
    if (scene_group->child_pin && created[i]->entity_pin)
      scene_group->child_pin->connections.push_back(created[i]->entity_pin->id);
    created[i]->node_position[0] = scene_group->node_position[0] - 150.0f;
    // Stacks the nodes in a column left of the scene group, 75 apart: the first sits 75 from its
    // y, the second 150.
    created[i]->node_position[1] = scene_group->node_position[1] + 75.0f * static_cast<float>(i + 1);
  }
  // Optional hook, called once after all components are grouped, linked and positioned.
  if (CoreHooks().graph_placed) CoreHooks().graph_placed();
  return true;
}
