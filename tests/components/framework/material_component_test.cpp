// The material component: its type row, variable branch and published resource, the
// switches and the notification of consumers, renaming, removal, and the exported
// material file.
#include "components/framework/material_component.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/materials/material.h"
#include "support/core_fixture.h"
#include "support/hook_scope.h"

namespace {

// Counts what the registry tells its modified listeners.
class CountingListener : public ResourceModifiedListener {
 public:
  // Keeps the pointer only and never reads through it, so a test may still compare an entry after
  // the resource itself has been destroyed, as the removal test does.
  void ResourceModified(Resource* resource) override { seen.push_back(resource); }
  // In order of arrival and with duplicates, so its size is the number of notifications. Tests
  // clear it between phases to count each phase from zero.
  std::vector<Resource*> seen;
};

// Gives each test a fresh project "p" that is current, a root material "flat" and a registered
// listener. Components are created through the type table, as the program would create them, and
// are locals of the test body. They are therefore destroyed before TearDown, while the project
// they registered with still exists.
class MaterialComponentTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    // The registry holds the address of a fixture member, so TearDown resets the contexts while
    // listener_ is still alive.
    project_->registry->modified_listeners.push_back(&listener_);
    RootMaterialRegistry::Clear();
    // Has to be registered before a component is made: the slot's material is a clone whose parent
    // is this root.
    root_ = RootMaterialRegistry::Register("flat", 0, nullptr, nullptr);
    // Comes before any call of Make, which goes through the factory in the type's row.
    material_component_init();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(materialnode::kTypeIndex, nullptr);
    project_contexts_reset_for_tests();
    RootMaterialRegistry::Clear();
    CoreTest::TearDown();
  }

  // Ownership passes to the caller. The name ends up in three places: "Stone" gives the branch
  // "Stone", the registry key "Material Nodes/Stone" and the proposed export path
  // "assets/Stone.mat.json". The result is null if the factory's object is not a materialnode.
  std::unique_ptr<materialnode> Make(const std::string& name) {
    return std::unique_ptr<materialnode>(
        dynamic_cast<materialnode*>(ComponentTypeRegistry[materialnode::kTypeIndex].factory(name)));
  }

  ProjectContext* project_ = nullptr;
  Material* root_ = nullptr;
  CountingListener listener_;
  // Hooks are replaced through this scope, not in the table itself; the export test sets
  // export_prompt here.
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

// Names in collection order. The caller compares whole vectors, so a variable that moves fails the
// test just as a missing one does.
std::vector<std::string> variable_names(CvarTreeNode* branch) {
  std::vector<std::string> names;
  for (Cvar* v : CvarTreeCollectVariables(branch, -1)) names.push_back(v->name);
  return names;
}

std::string read_text(const std::string& path) {
  // Binary mode keeps line endings untranslated, which matters because the text is compared byte
  // for byte. A file that cannot be opened gives an empty string, so the comparison fails instead
  // of the test crashing.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(MaterialComponentTest, PublishesItsSlotUnderItsName) {
  const ComponentTypeInfo& row = ComponentTypeRegistry[materialnode::kTypeIndex];
  EXPECT_EQ(row.type_name, "Material");
  EXPECT_EQ(row.category, 4);
  EXPECT_EQ(row.display_name, "Material");

  auto m = Make("Brick");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetTypeName(), "Material");
  CvarTreeNode* branch = m->GetVariablesNode();
  EXPECT_EQ(branch->name, "Brick");
  EXPECT_EQ(branch->owner, m.get());
  // Compared letter for letter and in order, odd spellings included. The same names in the same
  // order appear in kExpectedExport, so adding, renaming or moving a variable means changing both.
  const std::vector<std::string> expected = {
      "Export to JSON", "Trigger Resource Update",
      "Material Override", "texture mapping mode", "diffuse", "emmisive", "transparency",
      "roughness", "metalness", "normal factor", "emissive factor",
      "temporal accumulation factor", "triplanar mapping scale", "shadowmap bias", "flat",
      "doublesided", "reflective", "ssr", "terminate raytracing", "Specular VX Lighting",
      "Diffuse VX Lighting", "Reproject Lighting", "visible", "material", "albedo texture",
      "emissive texture", "metalic roughness texture", "normal texture", "shader",
      "Override Properties", "Override Color", "Override Textures", "Override Texture Mapping",
      "Override Shader"};
  EXPECT_EQ(variable_names(branch), expected);
  // "terminate raytracing" is shown here, unlike in a renderer's slot.
  EXPECT_NE(m->slot().terminate_raytracing.visibility.Evaluate(), CvarVisibilityCondition::Hidden);
  // Hidden, yet "ssr" is in the list above: visibility does not take a variable out of the
  // collected branch.
  EXPECT_EQ(m->slot().ssr.visibility.Evaluate(), CvarVisibilityCondition::Hidden);

  ASSERT_EQ(m->all_outputs.size(), 1u);
  EXPECT_EQ(m->all_outputs[0]->name, "mat");
  EXPECT_EQ(m->all_outputs[0]->type, 17);
  MaterialResource* resource = m->resource();
  // The output carries the resource itself as a Resource pointer, so a consumer on the pin and a
  // lookup in the registry reach the same object.
  EXPECT_EQ(static_cast<Resource*>(m->all_outputs[0]->value), resource);
  EXPECT_EQ(resource->type, 17);
  EXPECT_EQ(resource->name, "Material Nodes/Brick");
  // The resource points at the component's own slot, not at a copy, so slot edits show through it
  // without publishing again. The pointer is good only as long as the component lives.
  EXPECT_EQ(resource->slot, &m->slot());
  // All five switches start on; the tests below rely on that when they turn single ones off.
  EXPECT_TRUE(resource->override_color && resource->override_properties && resource->override_textures &&
              resource->override_texture_mapping && resource->override_shader);
  EXPECT_EQ(project_->registry->resources.at("Material Nodes/Brick"), resource);

  // The slot's material is a clone of the "flat" root, not the root itself.
  ASSERT_NE(m->slot().material, nullptr);
  EXPECT_NE(m->slot().material, root_);
  EXPECT_EQ(m->slot().material->parent, root_);
  EXPECT_EQ(m->slot().material->name, "flat");
}

// Each switch turned off reaches only its own field of the resource.
TEST_F(MaterialComponentTest, SwitchesAreCopiedIntoTheResource) {
  auto m = Make("M");
  MaterialResource* r = m->resource();
  // Pairs a switch with the resource field it drives. The member pointer lets the loop look at all
  // five fields after each change, which catches a switch wired to the wrong field.
  struct Row {
    Cvar* variable;
    bool MaterialResource::*field;
  };
  const Row rows[] = {{&m->override_shader, &MaterialResource::override_shader},
                      {&m->override_properties, &MaterialResource::override_properties},
                      {&m->override_color, &MaterialResource::override_color},
                      {&m->override_textures, &MaterialResource::override_textures},
                      {&m->override_texture_mapping, &MaterialResource::override_texture_mapping}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable->name);
    row.variable->value[0] = 0;
    // Off travels through VariableChanged and on through ApplyVariables, so both routes are shown
    // to copy the switches.
    m->VariableChanged(row.variable);
    // The expected value is false only for the switch just changed. With override_color off, for
    // example, its field must be false and the other four true.
    for (const Row& other : rows) EXPECT_EQ(r->*other.field, other.variable != row.variable);
    // Back on before the next row, whose check expects the other four switches to be on.
    row.variable->value[0] = 1;
    m->ApplyVariables();
    for (const Row& other : rows) EXPECT_TRUE(r->*other.field);
  }
  // A switch counts as on above one half.
  m->override_color.value[0] = 0.5f;
  m->ApplyVariables();
  EXPECT_FALSE(r->override_color);
}

// Consumers hear of a shader edit at the 50th processing after it, and at the first
// processing after the variables were applied; with Override Shader off other edits
// tell them nothing, but turning the switch off tells them once.
TEST_F(MaterialComponentTest, ConsumersAreToldByCountdownAndSwitch) {
  auto m = Make("M");
  Resource* r = m->resource();
  // The countdown runs on the number of calls, not on elapsed time, so a default Timestep is
  // enough.
  auto process = [&](int times) {
    for (int i = 0; i < times; ++i) m->Process(nullptr, Timestep{});
  };

  m->slot().shader.text = "albedo = vec3(1);";
  // Three effects are checked: an immediate notification, the text handed to the slot's material
  // without waiting, and the countdown set to 50.
  m->VariableChanged(&m->slot().shader);
  EXPECT_EQ(listener_.seen.size(), 1u);  // Override Shader is on: told at once
  EXPECT_EQ(m->slot().material->override_text(), "albedo = vec3(1);");
  EXPECT_EQ(m->notify_countdown(), 50);
  // 49 calls take the countdown from 50 to 1 and tell nobody; the next call brings it to 0 and
  // sends the second notification.
  process(49);
  EXPECT_EQ(listener_.seen.size(), 1u);
  process(1);
  EXPECT_EQ(listener_.seen.size(), 2u);
  // At zero the countdown rests: further calls neither notify nor take it below zero.
  process(10);
  EXPECT_EQ(listener_.seen.size(), 2u);
  EXPECT_EQ(m->notify_countdown(), 0);

  listener_.seen.clear();
  // Applying tells consumers once right away and once more at the next Process, as a countdown of
  // 1 would. The five calls after that stay silent.
  m->ApplyVariables();
  EXPECT_EQ(listener_.seen.size(), 1u);  // Override Shader on
  process(1);
  EXPECT_EQ(listener_.seen.size(), 2u);
  process(5);
  EXPECT_EQ(listener_.seen.size(), 2u);

  listener_.seen.clear();
  m->override_shader.value[0] = 0;
  // The switch already reads off when this call is made, so the notification must come from the
  // switch being the changed variable, not from its value.
  m->VariableChanged(&m->override_shader);
  EXPECT_EQ(listener_.seen.size(), 1u);  // the switch itself
  m->slot().diffuse.value[0] = 0.25f;
  m->VariableChanged(&m->slot().diffuse);
  EXPECT_EQ(listener_.seen.size(), 1u);
  // The trigger notifies even with Override Shader off, taking the count from 1 to 2.
  m->VariableChanged(&m->trigger_resource_update);
  EXPECT_EQ(listener_.seen.size(), 2u);
  for (Resource* seen : listener_.seen) EXPECT_EQ(seen, r);
}

TEST_F(MaterialComponentTest, RenamingMovesTheResource) {
  auto m = Make("Old");
  Resource* r = m->resource();
  m->name = "New";
  // Called for its effect, with the result ignored: the registry is checked only after it. The old
  // key must go and the same object appear under the new one, so pointers held by consumers stay
  // valid.
  m->GetResourceName();
  EXPECT_EQ(r->name, "Material Nodes/New");
  EXPECT_EQ(project_->registry->resources.count("Material Nodes/Old"), 0u);
  EXPECT_EQ(project_->registry->resources.at("Material Nodes/New"), r);
}

// A second component under a taken name keeps the older resource registered; each
// component's removal takes out only its own entry, and tells the consumers then.
TEST_F(MaterialComponentTest, RemovalErasesOnlyItsOwnEntry) {
  auto first = Make("M");
  auto second = Make("M");
  EXPECT_EQ(project_->registry->resources.at("Material Nodes/M"), first->resource());
  // The second component is not registered, but its output still carries its own resource, not the
  // one that holds the name.
  EXPECT_EQ(second->all_outputs[0]->value, static_cast<Resource*>(second->resource()));

  listener_.seen.clear();
  // Its name is in the registry but the entry belongs to the first component. Removal must
  // therefore go by the resource, not by name alone; otherwise it would take out the first one's
  // entry.
  second.reset();
  EXPECT_EQ(project_->registry->resources.at("Material Nodes/M"), first->resource());
  EXPECT_TRUE(listener_.seen.empty());

  // Removed while another project is current: the owning project's entry goes.
  ProjectContext* other = ProjectContext::Create("q");
  ProjectContext::MakeCurrent(other);
  // Fetched before the reset, since the component can't be asked afterwards. Only the address is
  // compared later.
  Resource* gone = first->resource();
  first.reset();
  EXPECT_TRUE(project_->registry->resources.empty());
  // The listener sits on the registry of "p", not on that of "q", so hearing of the removal shows
  // that the owning project's registry sent it.
  ASSERT_EQ(listener_.seen.size(), 1u);
  EXPECT_EQ(listener_.seen[0], gone);
}

// The branch of a component "Stone" with its defaults, "roughness" exposed to the graph
// and the shader text "x = 1;".
constexpr const char* kExpectedExport = R"json({
  "branch_name": "Stone",
  "color": "#000000ff",
  "open": true,
  "variables": [
    {
      "name": "Export to JSON",
      "type": 2
    },
    {
      "name": "Trigger Resource Update",
      "type": 2
    },
    {
      "name": "Material Override",
      "type": 10,
      "value": {
        "resource_name": "",
        "resource_type": 17
      }
    },
    {
      "name": "texture mapping mode",
      "type": 6,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "diffuse",
      "type": 4,
      "value": {
        "a": 0.0,
        "b": 1.0,
        "g": 1.0,
        "r": 1.0
      }
    },
    {
      "name": "emmisive",
      "type": 4,
      "value": {
        "a": 0.0,
        "b": 0.0,
        "g": 0.0,
        "r": 0.0
      }
    },
    {
      "name": "transparency",
      "type": 0,
      "value": {
        "v": 0.0
      }
    },
    {
      "graph_exposed": true,
      "name": "roughness",
      "type": 0,
      "value": {
        "v": 0.5
      }
    },
    {
      "name": "metalness",
      "type": 0,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "normal factor",
      "type": 0,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "emissive factor",
      "type": 0,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "temporal accumulation factor",
      "type": 0,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "triplanar mapping scale",
      "type": 5,
      "value": {
        "x": 1.0,
        "y": 1.0,
        "z": 1.0
      }
    },
    {
      "name": "shadowmap bias",
      "type": 0,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "flat",
      "type": 9,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "doublesided",
      "type": 9,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "reflective",
      "type": 9,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "ssr",
      "type": 9,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "terminate raytracing",
      "type": 9,
      "value": {
        "v": 0.0
      }
    },
    {
      "name": "Specular VX Lighting",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Diffuse VX Lighting",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Reproject Lighting",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "visible",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "material",
      "type": 8,
      "value": {
        "material_name": ""
      }
    },
    {
      "name": "albedo texture",
      "type": 10,
      "value": {
        "resource_name": "",
        "resource_type": 15,
        "texture": {
          "clip_01": 0,
          "remap_from": 0.0,
          "remap_to": 1.0
        }
      }
    },
    {
      "name": "emissive texture",
      "type": 10,
      "value": {
        "resource_name": "",
        "resource_type": 15,
        "texture": {
          "clip_01": 0,
          "remap_from": 0.0,
          "remap_to": 1.0
        }
      }
    },
    {
      "name": "metalic roughness texture",
      "type": 10,
      "value": {
        "resource_name": "",
        "resource_type": 15,
        "texture": {
          "clip_01": 0,
          "remap_from": 0.0,
          "remap_to": 1.0
        }
      }
    },
    {
      "name": "normal texture",
      "type": 10,
      "value": {
        "resource_name": "",
        "resource_type": 15,
        "texture": {
          "clip_01": 0,
          "remap_from": 0.0,
          "remap_to": 1.0
        }
      }
    },
    {
      "name": "shader",
      "type": 12,
      "value": {
        "text": "x = 1;"
      }
    },
    {
      "name": "Override Properties",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Override Color",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Override Textures",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Override Texture Mapping",
      "type": 9,
      "value": {
        "v": 1.0
      }
    },
    {
      "name": "Override Shader",
      "type": 9,
      "value": {
        "v": 1.0
      }
    }
  ]
})json";

// The export asks for a path with the filter and default name; the saved branch is the
// variables.json node format, a graph-exposed variable marked as such.
TEST_F(MaterialComponentTest, ExportWritesTheVariableBranch) {
  std::vector<SavePromptRequest> requests;
  hooks_.set(&FrameworkHookTable::export_prompt, [&](const SavePromptRequest& r) { requests.push_back(r); });
  auto m = Make("Stone");
  // Only this variable gets a "graph_exposed" key in the expected text; for the others the key is
  // left out, not written as false.
  m->slot().roughness.graph_exposed = true;
  m->slot().shader.text = "x = 1;";
  // The export button works like any other variable: reporting it as changed is what starts the
  // export.
  m->VariableChanged(&m->export_to_json);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].instance_id, m->instance_id);
  EXPECT_EQ(requests[0].filter, "Material Files(*.mat.json)");
  EXPECT_EQ(requests[0].default_path, "assets/Stone.mat.json");

  const std::string path = (dir_ / "stone.mat.json").string();
  // An assertion, so a failed save stops here and does not go on to compare against an empty text.
  ASSERT_TRUE(CvarTreeSave(m->GetVariablesNode(), path));
  // The match is exact: two-space indentation, keys in alphabetical order, whole floats written as
  // "1.0", no "value" for the two buttons and no newline after the last brace.
  EXPECT_EQ(read_text(path), kExpectedExport);
}

}  // namespace
