// A glTF file's default scene added to the graph as a scene group and mesh renderers
// (groups, names, transforms, links, editor positions, refused meshes, files without
// scenes, deep node chains), and the reload of registered meshes (replaced listeners,
// the registry, skinned objects keeping their pose), also once the program was asked to
// end, where the exit saves come next. Written files and Khronos samples.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "components/scene/gltf_scene.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/scene_group.h"
#include "engine/core/graph/graph_manager.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/skinned_mesh.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/hooks.h"
#include "scene_fixture.h"
#include "support/child_wait.h"
#include "support/gltf_import_fixture.h"
#include "support/hook_scope.h"
#include "support/test_dirs.h"
#include "system/quit_signal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::GltfWriter;

void place_at_100_50(EngineComponent* component, const float offset[2]) {
  component->node_position[0] = 100.0f + offset[0];
  component->node_position[1] = 50.0f + offset[1];
}

struct Recorder : ResourceReplacedListener {
  void ResourceReplaced(Resource* old_resource, Resource* new_resource) override {
    calls.push_back({old_resource, new_resource});
  }
  std::vector<std::pair<Resource*, Resource*>> calls;
};

class GltfSceneTest : public SceneComponentsTest {
 protected:
  void SetUp() override {
    SceneComponentsTest::SetUp();
    renderer_hooks_.set(&RendererHookTable::place_component_node, place_at_100_50);
  }
  void TearDown() override {
    testsupport::GltfImportState::FreeResources(project_);
    for (Resource* resource : removed_) {
      if (auto* list = dynamic_cast<ObjectListResource*>(resource)) {
        for (Object* object : list->objects) {
          geomDestroy(object->geometry);
          delete object;
        }
      }
      delete resource;
    }
    SceneComponentsTest::TearDown();
  }
  void Write(const GltfWriter& writer, const std::string& name) {
    const fs::path file = dir_ / "assets" / "models" / name;
    fs::create_directories(file.parent_path());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".glb") writer.write_glb(file);
    else writer.write_gltf(file, name + ".bin");
  }
  static ComponentGroup* Child(ComponentGroup* group, const std::string& name) {
    for (ComponentGroup* child : group->child_groups)
      if (child->name == name) return child;
    return nullptr;
  }
  static std::vector<std::string> Names(const ComponentGroup* group) {
    std::vector<std::string> names;
    for (const EngineComponent* c : group->components) names.push_back(c->name);
    return names;
  }

  testsupport::HookScope<RendererHookTable> renderer_hooks_{RendererHooks()};
  std::vector<Resource*> removed_;  // old resources a reload took out of the registry
};

// A mesh named `name` of one triangle; returns its index.
int add_named_mesh(GltfWriter& w, const std::string& name, int material = -1) {
  const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  json primitive = {{"attributes", {{"POSITION", pos}}}};
  if (material >= 0) primitive["material"] = material;
  return w.add("meshes", {{"name", name}, {"primitives", json::array({primitive})}});
}

int add_node(GltfWriter& w, const std::string& name, int mesh, std::vector<int> children = {}) {
  json node = {{"name", name}};
  if (mesh >= 0) node["mesh"] = mesh;
  if (!children.empty()) node["children"] = children;
  return w.add("nodes", node);
}

// Level: R (children A, B), S (child T), U; every node shows a mesh of its own name.
GltfWriter level_file() {
  GltfWriter w;
  for (const char* name : {"R", "A", "B", "S", "T", "U"}) add_named_mesh(w, name);
  const int a = add_node(w, "A", 1), b = add_node(w, "B", 2);
  const int r = add_node(w, "R", 0, {a, b});
  const int t = add_node(w, "T", 4);
  const int s = add_node(w, "S", 3, {t});
  const int u = add_node(w, "U", 5);
  w.json()["scenes"] = json::array({{{"name", "Level"}, {"nodes", {r, s, u}}}});
  w.json()["scene"] = 0;
  return w;
}

TEST_F(GltfSceneTest, GroupsNamesLinksAndEditorPositions) {
  Write(level_file(), "level.glb");
  const size_t groups_before = CurrentRoot->child_groups.size();
  ASSERT_TRUE(graph_load_scene("models/level.glb")) << log_text();
  EXPECT_TRUE(logged("Result: 0"));
  ASSERT_EQ(CurrentRoot->child_groups.size(), groups_before + 1);
  ComponentGroup* level = CurrentRoot->child_groups.back();
  EXPECT_EQ(level->name, "Level");
  ASSERT_EQ(level->components.size(), 1u);
  auto* scene_group = dynamic_cast<scenegroupfx*>(level->components[0]);
  ASSERT_NE(scene_group, nullptr);
  EXPECT_EQ(scene_group->name, "level.glb : Level");
  EXPECT_FLOAT_EQ(scene_group->node_position[0], 100.0f);
  EXPECT_FLOAT_EQ(scene_group->node_position[1], 50.0f);

  ComponentGroup* objects = Child(level, "Objects");
  ASSERT_NE(objects, nullptr);
  EXPECT_FALSE(objects->enabled);
  EXPECT_FALSE(objects->open);
  EXPECT_TRUE(objects->gizmo);
  EXPECT_EQ(Names(objects), (std::vector<std::string>{"S", "T", "U"}));
  ComponentGroup* r_group = Child(level, "Level: R");
  ASSERT_NE(r_group, nullptr);
  EXPECT_EQ(Names(r_group), (std::vector<std::string>{"R"}));
  ComponentGroup* nested = Child(r_group, "Level: R:R");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(Names(nested), (std::vector<std::string>{"A", "B"}));

  // Renderers in creation order R, A, B, S, T, U: linked to the scene group's "child"
  // input in that order and stacked below and left of its node.
  const std::vector<EngineComponent*> order = {r_group->components[0], nested->components[0], nested->components[1],
                                               objects->components[0], objects->components[1], objects->components[2]};
  ASSERT_NE(scene_group->child_pin, nullptr);
  ASSERT_EQ(scene_group->child_pin->connections.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]->name);
    ASSERT_NE(dynamic_cast<meshrendererfx*>(order[i]), nullptr);
    ASSERT_NE(order[i]->entity_pin, nullptr);
    EXPECT_EQ(scene_group->child_pin->connections[i], order[i]->entity_pin->id);
    EXPECT_FLOAT_EQ(order[i]->node_position[0], -50.0f);
    EXPECT_FLOAT_EQ(order[i]->node_position[1], 50.0f + 75.0f * static_cast<float>(i + 1));
    // "Load Resources" was not run: no resource to name.
    EXPECT_EQ(static_cast<meshrendererfx*>(order[i])->object.text, "");
  }
}

TEST_F(GltfSceneTest, UnnamedSceneAndFilesWithoutSceneKeyOrScenes) {
  struct Row {
    const char* file;
    int scenes;        // how many scenes the file has (the first unnamed)
    bool scene_key;    // whether "scene" is written
    bool added;
    const char* group;
    const char* component;
  };
  const Row rows[] = {
      {"robot.gltf", 1, true, true, "robot.gltf", "robot.gltf : Default"},
      {"nokey.gltf", 2, false, true, "nokey.gltf", "nokey.gltf : Default"},
      {"empty.gltf", 0, false, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    GltfWriter w = testsupport::gltf_triangle();
    w.json().erase("scenes");
    w.json().erase("scene");
    if (row.scenes > 0) w.json()["scenes"] = json::array({{{"nodes", {0}}}});
    if (row.scenes > 1) w.json()["scenes"].push_back({{"name", "Second"}, {"nodes", json::array()}});
    if (row.scene_key) w.json()["scene"] = 0;
    Write(w, row.file);
    const size_t groups_before = CurrentRoot->child_groups.size();
    EXPECT_EQ(graph_load_scene(std::string("models/") + row.file), row.added) << log_text();
    if (!row.added) {
      EXPECT_EQ(CurrentRoot->child_groups.size(), groups_before);
      EXPECT_TRUE(logged("has no scene to add"));
      continue;
    }
    ComponentGroup* group = CurrentRoot->child_groups.back();
    EXPECT_EQ(group->name, row.group);
    EXPECT_EQ(group->components[0]->name, row.component);
    // Scene 0 holds node 0: one renderer in "Objects".
    EXPECT_EQ(Child(group, "Objects")->components.size(), 1u);
  }
}

TEST_F(GltfSceneTest, TransformsFromNodes) {
  GltfWriter w;
  const int mesh = add_named_mesh(w, "m");
  struct Row {
    json node;
    float position[3], rotation[3], scale[3];
    bool pitch_only = false;  // at ±90° pitch the other two angles are not determined
  };
  const std::vector<Row> rows = {
      {{{"rotation", {0, 0.7071068, 0, 0.7071068}}}, {0, 0, 0}, {0, -90, 0}, {1, 1, 1}},
      // asin's argument rounds just past 1: clamped, not NaN.
      {{{"rotation", {0.7071068, 0, 0, 0.7071068}}}, {0, 0, 0}, {-90, 0, 0}, {1, 1, 1}, true},
      {{{"translation", {1, 2, 3}}, {"scale", {2, 3, 4}}}, {1, 2, 3}, {0, 0, 0}, {2, 3, 4}},
      {{{"matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}}}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
  };
  json roots = json::array();
  for (const Row& row : rows) {
    json node = row.node;
    node["mesh"] = mesh;
    roots.push_back(w.add("nodes", node));
  }
  w.json()["scenes"] = json::array({{{"name", "T"}, {"nodes", roots}}});
  Write(w, "transforms.glb");
  ASSERT_TRUE(graph_load_scene("models/transforms.glb")) << log_text();
  ComponentGroup* objects = Child(CurrentRoot->child_groups.back(), "Objects");
  ASSERT_EQ(objects->components.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto* renderer = static_cast<meshrendererfx*>(objects->components[i]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(renderer->position.value[k], rows[i].position[k], 1e-3f) << k;
      EXPECT_TRUE(std::isfinite(renderer->rotation.value[k])) << k;
      if (k == 0 || !rows[i].pitch_only) {
        EXPECT_NEAR(renderer->rotation.value[k], rows[i].rotation[k], 1e-2f) << k;
      }
      EXPECT_NEAR(renderer->scale.value[k], rows[i].scale[k], 1e-3f) << k;
    }
  }
}

TEST_F(GltfSceneTest, RegisteredMeshesAreNamedAndRefusedMeshesGetNoRenderer) {
  GltfWriter w;
  add_named_mesh(w, "kept");
  // 64 materials: the importer refuses the mesh, so no renderer names it.
  json primitives = json::array();
  for (int m = 0; m < 64; ++m) {
    const int material = w.add("materials", {{"name", "M" + std::to_string(m)}});
    const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    primitives.push_back({{"attributes", {{"POSITION", pos}}}, {"material", material}});
  }
  w.add("meshes", {{"name", "wide"}, {"primitives", primitives}});
  const int kept = add_node(w, "k", 0), wide = add_node(w, "w", 1);
  w.json()["scenes"] = json::array({{{"nodes", {kept, wide}}}});
  Write(w, "mixed.glb");
  ASSERT_TRUE(cgltf_load_file("models/mixed.glb"));
  ASSERT_TRUE(graph_load_scene("models/mixed.glb")) << log_text();
  ComponentGroup* objects = Child(CurrentRoot->child_groups.back(), "Objects");
  ASSERT_EQ(Names(objects), (std::vector<std::string>{"kept"}));
  auto* renderer = static_cast<meshrendererfx*>(objects->components[0]);
  EXPECT_EQ(renderer->object.text, "mixed.glb/mesh/0/kept");
  ASSERT_NE(renderer->SelectLodObject(0.0f), nullptr);
  EXPECT_EQ(renderer->SelectLodObject(0.0f)->name, "kept");
}

TEST_F(GltfSceneTest, DeepNodeChainIsWalkedWithoutRecursion) {
  GltfWriter w;
  const int mesh = add_named_mesh(w, "link");
  constexpr int kDepth = 20000;
  // Node i's child is node i + 1; only every 1000th shows the mesh.
  for (int i = 0; i < kDepth; ++i) {
    json node = {{"name", "n" + std::to_string(i)}};
    if (i + 1 < kDepth) node["children"] = {i + 1};
    if (i % 1000 == 0) node["mesh"] = mesh;
    w.add("nodes", node);
  }
  w.json()["scenes"] = json::array({{{"nodes", {0}}}});
  Write(w, "chain.gltf");
  ASSERT_TRUE(graph_load_scene("models/chain.gltf")) << log_text();
  EXPECT_EQ(Child(CurrentRoot->child_groups.back(), "Objects")->components.size(), size_t{kDepth / 1000});
}

TEST_F(GltfSceneTest, ReloadSwapsOnlyRegisteredMeshesAndTellsEveryListener) {
  GltfWriter w;
  for (const char* name : {"zero", "one", "two"}) add_named_mesh(w, name);
  Write(w, "three.glb");
  ASSERT_TRUE(cgltf_load_file("models/three.glb"));
  Resource* one = testsupport::GltfImportState::Find("three.glb/mesh/1/one");
  ASSERT_NE(one, nullptr);
  remove_resource(one);
  removed_.push_back(one);
  std::vector<Resource*> old = {testsupport::GltfImportState::Find("three.glb/mesh/0/zero"),
                                testsupport::GltfImportState::Find("three.glb/mesh/2/two")};

  Recorder first, second;
  CurrentRegistry->replaced_listeners = {&first, &second};
  ASSERT_TRUE(cgltf_reload_objects("models/three.glb"));
  CurrentRegistry->replaced_listeners.clear();
  for (Recorder* recorder : {&first, &second}) {
    ASSERT_EQ(recorder->calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(recorder->calls[i].first, old[i]);
      EXPECT_EQ(recorder->calls[i].second, testsupport::GltfImportState::Find(old[i]->name));
      EXPECT_NE(recorder->calls[i].second, old[i]);
    }
  }
  EXPECT_EQ(testsupport::GltfImportState::Find("three.glb/mesh/1/one"), nullptr);
  removed_.insert(removed_.end(), old.begin(), old.end());
  EXPECT_FALSE(cgltf_reload_objects("models/missing.glb"));
}

// Runs `work` in a child process once it was asked to end (a first quit signal, which
// cannot be taken back in this process); `work` writes what the test checks into
// `file`. The child's exit code: 0 when the work ran.
int after_a_quit_signal(const fs::path& file, const std::function<std::string()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    quit_signal_install();
    raise(SIGTERM);  // the first signal only asks the program to end
    if (!quit_signal_received()) _exit(2);
    std::ofstream(file, std::ios::binary) << work();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || !testsupport::wait_child_or_kill(child, std::chrono::seconds(60), status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two meshes, "a" and "b", shown by one node each; with `surfaces` primitives of one
// material each per mesh.
GltfWriter two_mesh_file(int surfaces) {
  GltfWriter w;
  for (int m = 0; m < surfaces; ++m) w.add("materials", {{"name", "M" + std::to_string(m)}});
  std::vector<int> nodes;
  for (const char* name : {"a", "b"}) {
    json primitives = json::array();
    for (int m = 0; m < surfaces; ++m) {
      const int pos = w.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
      primitives.push_back({{"attributes", {{"POSITION", pos}}}, {"material", m}});
    }
    const int mesh = w.add("meshes", {{"name", name}, {"primitives", primitives}});
    nodes.push_back(add_node(w, name, mesh));
  }
  w.json()["scenes"] = json::array({{{"nodes", nodes}}});
  return w;
}

// The material branches a saved graph holds, by the name of the component holding some.
std::map<std::string, std::vector<std::string>> saved_material_branches(const json& group) {
  std::map<std::string, std::vector<std::string>> found;
  std::function<void(const json&, std::vector<std::string>&)> branches = [&](const json& node,
                                                                              std::vector<std::string>& out) {
    if (!node.is_object()) return;
    const std::string name = node.value("branch_name", "");
    if (name.rfind("Material ", 0) == 0) out.push_back(name);
    for (const json& child : node.value("children", json::array())) branches(child, out);
  };
  for (const json& component : group.value("components", json::array())) {
    std::vector<std::string> list;
    branches(component["variables"], list);
    if (!list.empty()) found[component["name"].get<std::string>()] = list;
  }
  for (const json& child : group.value("groups", json::array()))
    for (auto& [name, list] : saved_material_branches(child)) found[name] = list;
  return found;
}

// "Reload Objects" in the editor, run in the frame in which a quit signal came (the
// exit saves come next and write the graph): it still swaps every registered mesh in, so
// the renderers the save writes all hold the file as it is now, none left on the old
// meshes. The file was exported again with two surfaces per mesh: each renderer's graph
// entry then keeps a second material.
TEST_F(GltfSceneTest, AReloadAfterAQuitSignalSwapsEveryMeshBeforeTheExitSaves) {
  Write(two_mesh_file(1), "set.glb");
  ASSERT_TRUE(cgltf_load_file("models/set.glb")) << log_text();
  ASSERT_TRUE(graph_load_scene("models/set.glb")) << log_text();
  std::string before;
  ASSERT_TRUE(SerializeGraph(&before));
  const std::map<std::string, std::vector<std::string>> one = {{"a", {"Material 0"}}, {"b", {"Material 0"}}};
  ASSERT_EQ(saved_material_branches(json::parse(before)), one);

  Write(two_mesh_file(2), "set.glb");
  CurrentRegistry->replaced_listeners = {&GlobalGraphManager};
  const fs::path saved = dir_ / "saved_graph.json";
  const int child = after_a_quit_signal(saved, [] {
    cgltf_reload_objects("models/set.glb");
    std::string text;
    return SerializeGraph(&text) ? text : std::string();
  });
  CurrentRegistry->replaced_listeners.clear();
  ASSERT_EQ(child, 0);
  const std::map<std::string, std::vector<std::string>> two = {{"a", {"Material 0", "Material 1"}},
                                                               {"b", {"Material 0", "Material 1"}}};
  EXPECT_EQ(saved_material_branches(json::parse(testsupport::read_file(saved))), two);
}

// "Load Resources" in that same frame registers every mesh of the file; the project
// loader's import stops there instead (the program then ends without saving).
TEST_F(GltfSceneTest, ALoadAfterAQuitSignalFinishesInTheEditorAndStopsInTheProjectLoader) {
  Write(two_mesh_file(1), "set.glb");
  struct Row {
    const char* label;
    bool (*load)(const std::string&);
    std::string registered;
  } rows[] = {
      {"Load Resources", cgltf_load_file, "set.glb/mesh/0/a set.glb/mesh/1/b "},
      {"the project loader", cgltf_load_file_stopping_at_quit, ""},
  };
  for (const Row& row : rows) {
    const fs::path names = dir_ / "registered.txt";
    const int child = after_a_quit_signal(names, [&] {
      row.load("models/set.glb");
      std::string text;
      for (const auto& [name, resource] : CurrentRegistry->resources)
        if (resource->type == resource_type::kObjectList) text += name + " ";
      return text;
    });
    ASSERT_EQ(child, 0) << row.label;
    EXPECT_EQ(testsupport::read_file(names), row.registered) << row.label;
  }
}

TEST_F(GltfSceneTest, SkinnedObjectKeepsItsPoseAfterReloadAndKhronosScenesAdd) {
  const fs::path samples = testsupport::test_data_dir("gltf");
  ASSERT_TRUE(fs::is_directory(samples)) << "missing test data: " << samples;
  fs::create_directories(dir_ / "assets");
  fs::create_directory_symlink(fs::canonical(samples), dir_ / "assets" / "khronos");

  // A renderer drawing the skinned figure's mesh; a reload swaps the mesh in and the
  // renderer's new object still carries the file's animation.
  const std::string figure = "khronos/RiggedSimple/glTF-Binary/RiggedSimple.glb";
  ASSERT_TRUE(cgltf_load_file(figure)) << log_text();
  ASSERT_TRUE(graph_load_scene(figure)) << log_text();
  meshrendererfx* renderer = nullptr;
  for (GroupTreeIterator it = GroupTreeIterator::begin(CurrentRoot); it.valid() && !renderer; ++it)
    for (EngineComponent* c : (*it)->components)
      if (!renderer) renderer = dynamic_cast<meshrendererfx*>(c);
  ASSERT_NE(renderer, nullptr);
  ASSERT_FALSE(renderer->object.text.empty());
  Object* before = renderer->SelectLodObject(0.0f);
  ASSERT_NE(before, nullptr);
  SkinnedMesh* skin = before->skinned_mesh;
  ASSERT_NE(skin, nullptr);
  Resource* old = testsupport::GltfImportState::Find(renderer->object.text);
  CurrentRegistry->replaced_listeners = {&GlobalGraphManager};
  ASSERT_TRUE(cgltf_reload_objects(figure));
  CurrentRegistry->replaced_listeners.clear();
  removed_.push_back(old);
  Object* after = renderer->SelectLodObject(0.0f);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->skinned_mesh, skin);
  for (const auto& node : skin->nodes) {
    if (node->mesh) {
      EXPECT_NE(node->mesh, old);
    }
  }

  // MultipleScenes names scene 1 as its default; SimpleMeshes shows one mesh twice.
  struct Row {
    const char* file;
    size_t renderers;
  };
  for (const Row& row : {Row{"khronos/MultipleScenes/glTF/MultipleScenes.gltf", 1},
                         Row{"khronos/SimpleMeshes/glTF/SimpleMeshes.gltf", 2},
                         Row{"khronos/OrientationTest/glTF-Binary/OrientationTest.glb", 13}}) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(graph_load_scene(row.file)) << log_text();
    ComponentGroup* group = CurrentRoot->child_groups.back();
    size_t renderers = 0;
    for (GroupTreeIterator it = GroupTreeIterator::begin(group); it.valid(); ++it)
      for (EngineComponent* c : (*it)->components) renderers += dynamic_cast<meshrendererfx*>(c) ? 1 : 0;
    EXPECT_EQ(renderers, row.renderers);
  }
}

}  // namespace
