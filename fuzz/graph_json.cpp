// graph.json text deserialized into a fresh project and resolved, with factories
// for three component types (pins and variables, transform, bare) and the value
// components' and the scene player's own, installed as start-up installs them.
#include "components/framework/value_components.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "fuzz_target.h"
#include "support/test_components.h"
#include "system/cmdline.h"

namespace {

class BareComponent : public EngineComponent {
 public:
  explicit BareComponent(const std::string& name) : EngineComponent(component_type_find("Light"), name) {}
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
};

EngineComponent* make_plain(const std::string& name) {
  return new TestComponent(name, component_type_find("Null"), false);
}
EngineComponent* make_transform(const std::string& name) {
  return new TestComponent(name, component_type_find("Camera"), true);
}
EngineComponent* make_bare(const std::string& name) { return new BareComponent(name); }

}  // namespace

SOLVANE_FUZZ_TARGET(graph_json) {
  fuzz_begin_input();
  static bool once = [] {
    cmdline_store({"solvane", "-ui"});
    component_type_set_factory_for_tests(component_type_find("Null"), make_plain);
    component_type_set_factory_for_tests(component_type_find("Camera"), make_transform);
    component_type_set_factory_for_tests(component_type_find("Light"), make_bare);
    value_components_init();
    scene_components_init();
    return true;
  }();
  (void)once;
  cvar_tree_reset_for_tests();
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("p");
  ProjectContext::MakeCurrent(project);

  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded =
      DeserializeComponents(&state, std::string(reinterpret_cast<const char*>(data), size), "graph.json");
  if (loaded) {
    // As the project loader does: the loaded groups and components move under the root.
    ComponentGroup* root = project->root.get();
    adopt_loaded_graph(root, loaded);
    graph_post_load(&state, root);
    serialize_component_group(root);  // a loaded graph must also write back
  }
  state.Clear();
  project_contexts_reset_for_tests();
  cvar_tree_reset_for_tests();
  return 0;
}
