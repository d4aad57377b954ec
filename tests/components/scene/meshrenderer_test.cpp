// The mesh renderer as a component: its variables, pins and material groups, the object
// it selects by level of detail, the rebuild countdown and the material entries of a
// processed frame.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/framework/value_components.h"
#include "components/scene/meshrenderer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_stage.h"
#include "modifier_publishers.h"
#include "scene_fixture.h"
#include "support/root_materials.h"
#include "system/event_log.h"
#include "components/framework/modifier_snippet.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"
#include "engine/core/component_listeners.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"

namespace {

// An output publishing an object list, as an object resource component does.
class ObjectListPublisher : public OneOutputComponent {
 public:
  ObjectListPublisher(const std::string& name, std::vector<Object*> objects)
      : OneOutputComponent(9, name) {
    record_.type = PinTypeObjects;
    record_.name = name + "/out";
    record_.objects = std::move(objects);
    Publish("out", PinTypeObjects, &record_);
  }

 private:
  ObjectListResource record_;
};

class MeshRendererTest : public SceneTest {
 protected:
  void TearDown() override {
    for (Object* object : objects_) {
      geomDestroy(object->geometry);
      delete object;
    }
    SceneTest::TearDown();
  }

  meshrendererfx* MakeRenderer(const std::string& name = "mesh") {
    EngineComponent* made = ComponentTypeRegistry[meshrendererfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<meshrendererfx*>(made);
  }
  // An object of `surfaces` surfaces named "s{i}", each with its own material values.
  Object* MakeObject(uint32_t surfaces) {
    GeometryInformation* geometry = geomCreate(3, 1, 0, surfaces, {});
    EXPECT_NE(geometry, nullptr);
    for (uint32_t i = 0; i < surfaces; ++i) {
      Surface* s = geometry->surfaces[i];
      s->name = "s" + std::to_string(i);
      const float f = 0.1f * static_cast<float>(i + 1);
      for (int c = 0; c < 4; ++c) s->color[c] = f + 0.01f * static_cast<float>(c);
      const float emissive[4] = {f, f / 2, f / 4, 1.0f};
      std::memcpy(s->importer_data, emissive, sizeof(emissive));
      s->reserved_int0 = static_cast<int32_t>(i % 2);  // transparency
      s->reserved_float = f;                            // roughness
      s->reserved_int1 = 1;                             // metalness
    }
    Object* object = entCreateObject(geometry);
    objects_.push_back(object);
    return object;
  }
  void RegisterList(const std::string& name, std::vector<Object*> objects) {
    auto list = std::make_unique<ObjectListResource>();
    list->type = PinTypeObjects;
    list->name = name;
    list->objects = std::move(objects);
    CurrentRegistry->Insert(name, list.get());
    lists_.push_back(std::move(list));
  }
  ObjectListPublisher* MakeListPublisher(const std::string& name, std::vector<Object*> objects) {
    auto* made = new ObjectListPublisher(name, std::move(objects));
    CurrentRoot->AddComponent(made);
    return made;
  }
  static void Link(meshrendererfx* renderer, InputPin* pin, const OutputPin* output) {
    if (!pin->several_links) pin->connections.clear();
    pin->connections.push_back(output->id);
    renderer->OnInputConnected(pin->id);
  }
  static CvarTreeNode* Branch(meshrendererfx* renderer, size_t i) {
    return CvarTreeFindChild("Material " + std::to_string(i), CvarTreeTargetNode, renderer->materials_branch);
  }

  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<ObjectListResource>> lists_;
};

TEST_F(MeshRendererTest, VariablesFollowTheTable) {
  meshrendererfx* r = MakeRenderer();
  ASSERT_NE(r, nullptr);
  CvarTreeNode* top = r->GetVariablesNode();
  EXPECT_EQ(top->owner, r);
  const VariableRow own[] = {
      {"scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
      {"rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Geometry: Bake", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"voxelize", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"Geometry: Voxelize As Emissive", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Geometry: Voxelize As Conservative", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"reflect", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"shadow cast", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"shadow receive", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"hidden", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"animation time", CvarTypeFloat, {0, 0, 0, 0}, 0, 1000, false},
      {"object", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"lod for rendering", CvarTypeFloat, {0, 0, 0, 0}, 0, 8, false},
      {"lod for reflections", CvarTypeFloat, {1, 0, 0, 0}, 0, 8, false},
  };
  const VariableRow debug[] = {
      {"Wireframe", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Geometry", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  const VariableRow tessellation[] = {
      {"Tesselate", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Max Tesselation Factor", CvarTypeFloat, {1, 0, 0, 0}, 1, 32, true},
      {"Max Distance", CvarTypeFloat, {1000, 0, 0, 0}, 0, 10000, true},
      {"Min Area", CvarTypeFloat, {1, 0, 0, 0}, 0, 1000, true},
      {"Area Factor", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 10, true},
  };
  expect_variable_table(*top, own);
  // The branches in order: Debug, Tesselation, materials.
  ASSERT_EQ(top->children.size(), 3u);
  EXPECT_EQ(top->children[0]->name, "Debug");
  EXPECT_EQ(top->children[1]->name, "Tesselation");
  EXPECT_EQ(top->children[2]->name, "materials");
  expect_variable_table(*top->children[0], debug);
  expect_variable_table(*top->children[1], tessellation);
  EXPECT_EQ(r->object.resource_type, PinTypeObjects);
  EXPECT_EQ(r->voxelize.label, "Geometry: Voxelize");
  EXPECT_EQ(r->reflect.label, "Geometry: Reflect");
  EXPECT_TRUE(r->geometry.unsaved);
  // The two voxelization options hide while "voxelize" is off.
  for (const Cvar* v : {&r->voxelize_as_emissive, &r->voxelize_as_conservative}) {
    r->voxelize.value[0] = 0.0f;
    EXPECT_EQ(v->visibility.Evaluate(), CvarVisibilityCondition::Hidden) << v->name;
    r->voxelize.value[0] = 1.0f;
    EXPECT_EQ(v->visibility.Evaluate(), CvarVisibilityCondition::Shown) << v->name;
  }
  // Pins: six inputs with their types and modes, then "child"; "entity" first output.
  struct Pin {
    const char* name;
    std::vector<int32_t> types;
    bool several;
  } pins[] = {{"obj", {5}, false},       {"target obj", {4}, false}, {"inst", {12}, false},
              {"vm", {16, 22}, true},    {"vgm", {16, 22}, true},    {"fm", {22}, true}};
  ASSERT_EQ(r->declared_inputs.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(pins[i].name);
    EXPECT_EQ(r->declared_inputs[i]->name, pins[i].name);
    EXPECT_EQ(r->declared_inputs[i]->accepted_types, pins[i].types);
    EXPECT_EQ(r->declared_inputs[i]->several_links, pins[i].several);
  }
  EXPECT_TRUE(r->declared_outputs.empty());
  Cvar *p = nullptr, *rot = nullptr, *s = nullptr;
  EXPECT_TRUE(r->GetTransformVariables(&p, &rot, &s));
  EXPECT_EQ(p, &r->position);
  EXPECT_EQ(rot, &r->rotation);
  EXPECT_EQ(s, &r->scale);
}

TEST_F(MeshRendererTest, NewRendererHasFourHiddenUnsavedSlots) {
  meshrendererfx* r = MakeRenderer();
  ASSERT_EQ(r->slots.size(), 4u);
  ASSERT_EQ(r->materials_branch->children.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CvarTreeNode* branch = Branch(r, i);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch, r->materials_branch->children[i]);
    EXPECT_FALSE(branch->saved);
    EXPECT_FALSE(branch->visible);
    EXPECT_EQ(branch->caption, "");
    EXPECT_EQ(branch->variables.size(), 27u);
    ASSERT_NE(r->slots[i].material, nullptr);
    // Flags 1: "terminate raytracing" shown with its label, "ssr" hidden, triplanar
    // scale greyed out until "TriPlanar".
    const MaterialSlot& slot = r->slots[i];
    EXPECT_EQ(slot.terminate_raytracing.visibility.Evaluate(), CvarVisibilityCondition::Shown);
    EXPECT_EQ(slot.terminate_raytracing.label, "Terminate Raytracing");
    EXPECT_EQ(slot.flat.label, "Flat");
    EXPECT_EQ(slot.visible.label, "Visible");
    EXPECT_EQ(slot.ssr.visibility.Evaluate(), CvarVisibilityCondition::Hidden);
    EXPECT_EQ(slot.triplanar_mapping_scale.visibility.Evaluate(), CvarVisibilityCondition::Disabled);
    EXPECT_FLOAT_EQ(slot.roughness.value[0], 0.5f);
  }
  r->slots[0].texture_mapping_mode.value[0] = 1.0f;
  EXPECT_EQ(r->slots[0].triplanar_mapping_scale.visibility.Evaluate(), CvarVisibilityCondition::Shown);
}

// Through "object" the surfaces' values are copied into the slots; through "obj" the
// list grows the same way but keeps the slots' values.
TEST_F(MeshRendererTest, SixSurfacesGrowTheSlotsAndCopyOnlyThroughTheVariable) {
  Object* six = MakeObject(6);
  for (const bool through_variable : {true, false}) {
    SCOPED_TRACE(through_variable ? "object" : "obj");
    meshrendererfx* r = MakeRenderer(through_variable ? "by variable" : "by link");
    // The tree points at the slots' variables: growing never moves a slot.
    const Cvar* first_roughness = &r->slots[0].roughness;
    if (through_variable) {
      RegisterList("six", {six});
      r->object.text = "six";
      r->VariableChanged(&r->object);
    } else {
      ObjectListPublisher* publisher = MakeListPublisher("publisher", {six});
      Link(r, r->obj, publisher->out);
    }
    EXPECT_EQ(r->current_object, six);
    ASSERT_EQ(r->slots.size(), 6u);
    EXPECT_EQ(&r->slots[0].roughness, first_roughness);
    EXPECT_EQ(CvarTreeFindVariable("roughness", Branch(r, 0)), first_roughness);
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const Surface& s = *six->geometry->surfaces[i];
      const MaterialSlot& slot = r->slots[i];
      CvarTreeNode* branch = Branch(r, i);
      ASSERT_NE(branch, nullptr);
      EXPECT_TRUE(branch->saved);
      EXPECT_TRUE(branch->visible);
      EXPECT_EQ(branch->caption, s.name);
      EXPECT_NE(slot.material, nullptr);
      if (through_variable) {
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(slot.diffuse.value[c], s.color[c]) << c;
        const float f = 0.1f * static_cast<float>(i + 1);
        EXPECT_FLOAT_EQ(slot.emmisive.value[0], f);
        EXPECT_FLOAT_EQ(slot.emmisive.value[1], f / 2);
        EXPECT_FLOAT_EQ(slot.transparency.value[0], static_cast<float>(i % 2));
        EXPECT_FLOAT_EQ(slot.roughness.value[0], f);
        EXPECT_FLOAT_EQ(slot.metalness.value[0], 1.0f);
      } else {
        EXPECT_FLOAT_EQ(slot.diffuse.value[0], 1.0f);
        EXPECT_FLOAT_EQ(slot.roughness.value[0], 0.5f);
        EXPECT_FLOAT_EQ(slot.metalness.value[0], 0.0f);
      }
    }
  }
}

TEST_F(MeshRendererTest, LevelOfDetailSelection) {
  Object* a = MakeObject(1);
  Object* b = MakeObject(2);
  Object* c = MakeObject(3);
  RegisterList("two", {a, b});
  RegisterList("empty", {});
  meshrendererfx* r = MakeRenderer();
  r->object.text = "two";
  struct Row {
    const char* what;
    float lod;
    Object* expected;
  } rows[] = {
      {"0: the first", 0.0f, a},       {"1: the second", 1.0f, b}, {"1.9 truncates", 1.9f, b},
      {"3 with two entries: the last", 3.0f, b}, {"negative: the first", -2.0f, a},
  };
  for (const Row& row : rows) EXPECT_EQ(r->SelectLodObject(row.lod), row.expected) << row.what;
  r->object.text = "empty";
  EXPECT_EQ(r->SelectLodObject(0.0f), nullptr) << "an empty list";
  r->object.text = "missing";
  EXPECT_EQ(r->SelectLodObject(0.0f), nullptr) << "no such resource";

  // An "obj" link wins over "object"; a second link replaces the first.
  r->object.text = "two";
  ObjectListPublisher* first = MakeListPublisher("first", {c});
  ObjectListPublisher* second = MakeListPublisher("second", {b, a});
  Link(r, r->obj, first->out);
  EXPECT_EQ(r->SelectLodObject(0.0f), c);
  Link(r, r->obj, second->out);
  EXPECT_EQ(r->obj->connections.size(), 1u);
  EXPECT_EQ(r->SelectLodObject(0.0f), b);
  EXPECT_EQ(r->SelectLodObject(5.0f), a);
  EXPECT_EQ(r->current_object, b);
  // While "obj" is linked, a change of "object" leaves the selection alone.
  r->object.text = "empty";
  r->VariableChanged(&r->object);
  EXPECT_EQ(r->current_object, b);
}

// A mislinked output (a texture on "obj") is read as nothing, never as an object list.
TEST_F(MeshRendererTest, MislinkedObjectInputSelectsNothing) {
  meshrendererfx* r = MakeRenderer();
  PublisherComponent* texture = MakePublisher("texture", PinTypeTexture);
  texture->out->type = PinTypeTexture;
  Link(r, r->obj, texture->out);
  EXPECT_EQ(r->current_object, nullptr);
  FrameRenderLists lists;
  frame_materials_begin_frame();
  r->Process(&lists, Timestep{});
  EXPECT_EQ(FrameMaterials.count, 1);
  EXPECT_EQ(lists.items.size(), 1u);
}

TEST_F(MeshRendererTest, RebuildCountdownPerEvent) {
  meshrendererfx* r = MakeRenderer();
  PublisherComponent* modifier = MakePublisher("modifier", PinTypeVertexModifier);
  struct Row {
    const char* what;
    std::function<void()> event;
    int32_t expected;  // the countdown after the event; -1: unchanged
  } rows[] = {
      {"InputsChanged", [&] { r->InputsChanged(); }, 1},
      {"ApplyVariables", [&] { r->ApplyVariables(); }, 1},
      {"Material Override", [&] { r->VariableChanged(&r->slots[1].material_override); }, 1},
      {"flat", [&] { r->VariableChanged(&r->slots[0].flat); }, 1},
      {"albedo texture", [&] { r->VariableChanged(&r->slots[2].albedo_texture); }, 1},
      {"normal texture", [&] { r->VariableChanged(&r->slots[3].normal_texture); }, 1},
      {"metalic roughness texture", [&] { r->VariableChanged(&r->slots[0].metalic_roughness_texture); }, 1},
      {"Tesselate", [&] { r->VariableChanged(&r->tesselate); }, 1},
      {"shader", [&] { r->VariableChanged(&r->slots[0].shader); }, 50},
      {"vm link", [&] { Link(r, r->vm, modifier->out); }, 50},
      {"vgm link", [&] { Link(r, r->vgm, modifier->out); }, 50},
      {"fm link", [&] { Link(r, r->fm, modifier->out); }, 50},
      {"emissive texture", [&] { r->VariableChanged(&r->slots[0].emissive_texture); }, -1},
      {"roughness", [&] { r->VariableChanged(&r->slots[0].roughness); }, -1},
  };
  for (const Row& row : rows) {
    r->rebuild_countdown = 7;
    row.event();
    EXPECT_EQ(r->rebuild_countdown, row.expected < 0 ? 7 : row.expected) << row.what;
  }
  // Without an object the countdown waits.
  r->rebuild_countdown = 3;
  {
    FrameRenderLists lists;
    for (int frame = 0; frame < 5; ++frame) r->Process(&lists, Timestep{});
  }
  EXPECT_EQ(r->rebuild_countdown, 3);
  RegisterList("one", {MakeObject(1)});
  r->object.text = "one";
  r->VariableChanged(&r->object);
  // The countdown runs down by one per Process; the Process that finds it at 1 rebuilds.
  for (const int32_t start : {1, 50}) {
    r->rebuild_countdown = start;
    const int32_t before = r->rebuilds;
    FrameRenderLists lists;
    for (int frame = 1; frame < start; ++frame) r->Process(&lists, Timestep{});
    EXPECT_EQ(r->rebuilds, before) << start;
    r->Process(&lists, Timestep{});
    EXPECT_EQ(r->rebuilds, before + 1) << start;
    EXPECT_EQ(r->rebuild_countdown, 0);
  }
}

TEST_F(MeshRendererTest, ProcessMakesOneEntryPerShownSurface) {
  Object* three = MakeObject(3);
  three->geometry->surfaces[1]->hidden = true;
  RegisterList("three", {three});
  meshrendererfx* r = MakeRenderer();
  r->object.text = "three";
  r->VariableChanged(&r->object);
  r->voxelize.value[0] = 1.0f;
  r->reflect.value[0] = 0.0f;
  r->shadow_cast.value[0] = 0.0f;
  r->shadow_receive.value[0] = 1.0f;
  r->frame_material_index[1] = 1234;  // a hidden surface keeps what it had
  frame_materials_begin_frame();
  FrameRenderLists lists;
  r->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].owner, r);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(FrameMaterials.count, 3);  // slot 0 and two surfaces
  EXPECT_EQ(r->frame_material_index[0], 1);
  EXPECT_EQ(r->frame_material_index[1], 1234);
  EXPECT_EQ(r->frame_material_index[2], 2);
  for (const int32_t index : {1, 2}) {
    SCOPED_TRACE(index);
    const MaterialParams& p = FrameMaterials.slots[index];
    EXPECT_EQ(p.owner_uuid, r->uuid);
    EXPECT_FALSE(p.transparent);
    EXPECT_TRUE(p.voxelize);
    EXPECT_FALSE(p.reflect);
    EXPECT_FALSE(p.shadow_cast);
    EXPECT_TRUE(p.shadow_receive);
  }
  EXPECT_FLOAT_EQ(FrameMaterials.slots[2].roughness, r->slots[2].roughness.value[0]);

  // A full table refuses: the surface gets -1 and is skipped, never another's entry.
  FrameMaterials.count = kFrameMaterialCapacity - 1;
  r->Process(&lists, Timestep{});
  EXPECT_EQ(r->frame_material_index[0], kFrameMaterialCapacity - 1);
  EXPECT_EQ(r->frame_material_index[2], -1);
  frame_materials_begin_frame();
}

// Slots beyond the first four are made only when the object is selected, after the
// file's values were read: those values must survive, and only a slot the file says
// nothing of starts from the defaults.
TEST_F(MeshRendererTest, StoredValuesOfGrownSlotsSurviveTheLoad) {
  RegisterList("six", {MakeObject(6)});
  constexpr const char* kGraph = R"({"components": [
    {"type": "Meshrenderer", "name": "mr", "id": 5, "outputs": [{"id": 31}],
     "variables": {"branch_name": "mr", "variables": [
       {"name": "object", "type": 10, "value": {"resource_name": "six", "resource_type": 5}}],
      "children": [{"branch_name": "materials", "children": [
        {"branch_name": "Material 1", "variables": [
          {"name": "roughness", "type": 0, "value": {"v": 0.25}}]},
        {"branch_name": "Material 5", "variables": [
          {"name": "diffuse", "type": 4, "value": {"r": 0.2, "g": 0.3, "b": 0.4, "a": 1.0}},
          {"name": "roughness", "type": 0, "value": {"v": 0.9}},
          {"name": "metalness", "type": 0, "value": {"v": 0.7}},
          {"name": "flat", "type": 9, "value": {"v": 1.0}},
          {"name": "Reproject Lighting", "type": 9, "value": {"v": 0.0}},
          {"name": "texture mapping mode", "type": 6, "value": {"v": 1}},
          {"name": "albedo texture", "type": 10, "value": {"resource_name": "bricks", "resource_type": 15}},
          {"name": "shader", "type": 12, "value": {"text": "// mine"}}]}]}]}}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kGraph);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  meshrendererfx* r = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* found = dynamic_cast<meshrendererfx*>(c)) r = found;
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->current_object, nullptr);
  ASSERT_EQ(r->slots.size(), 6u);

  struct Row {
    const char* what;
    const Cvar& variable;
    float expected;
  } rows[] = {
      {"slot 1 roughness (a slot made at creation)", r->slots[1].roughness, 0.25f},
      {"slot 5 diffuse red", r->slots[5].diffuse, 0.2f},
      {"slot 5 roughness", r->slots[5].roughness, 0.9f},
      {"slot 5 metalness", r->slots[5].metalness, 0.7f},
      {"slot 5 flat", r->slots[5].flat, 1.0f},
      {"slot 5 Reproject Lighting", r->slots[5].reproject_lighting, 0.0f},
      {"slot 5 texture mapping mode", r->slots[5].texture_mapping_mode, 1.0f},
      {"slot 5 visible (not stored: its default)", r->slots[5].visible, 1.0f},
      {"slot 4 roughness (nothing stored: the default)", r->slots[4].roughness, 0.5f},
      {"slot 4 Reproject Lighting", r->slots[4].reproject_lighting, 1.0f},
  };
  for (const Row& row : rows) EXPECT_FLOAT_EQ(row.variable.value[0], row.expected) << row.what;
  EXPECT_FLOAT_EQ(r->slots[5].diffuse.value[2], 0.4f);
  EXPECT_EQ(r->slots[5].albedo_texture.text, "bricks");
  EXPECT_EQ(r->slots[5].shader.text, "// mine");
  EXPECT_EQ(r->slots[4].shader.text, MaterialOverrideTemplate);
  // The registered members are what the branch holds now, and the slot keeps its
  // editor behaviour.
  CvarTreeNode* branch = Branch(r, 5);
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(CvarTreeFindVariable("roughness", branch), &r->slots[5].roughness);
  EXPECT_TRUE(branch->saved);
  EXPECT_EQ(r->slots[5].ssr.visibility.Evaluate(), CvarVisibilityCondition::Hidden);
  EXPECT_EQ(r->slots[5].triplanar_mapping_scale.visibility.Evaluate(), CvarVisibilityCondition::Shown);

  // A processed frame resolves the stored values.
  frame_materials_begin_frame();
  FrameRenderLists lists;
  r->Process(&lists, Timestep{});
  ASSERT_GE(r->frame_material_index[5], 0);
  const MaterialParams& p = FrameMaterials.slots[r->frame_material_index[5]];
  EXPECT_FLOAT_EQ(p.roughness, 0.9f);
  EXPECT_TRUE(p.flat);
  EXPECT_FALSE(p.reproject_lighting);
  frame_materials_begin_frame();
}

// A project whose model is missing in one session (its glTF scene not loaded at start,
// its file gone, the operator feeding "obj" without a source) keeps its material
// settings: the renderer writes back the material branches the file held, also those of
// slots beyond the four it starts with, and the next session with the model applies
// them, as does its return within the session. Only the slots the model then really
// lacks drop out, as for any object with fewer surfaces.
TEST_F(MeshRendererTest, StoredMaterialBranchesOutliveASessionWithoutTheObject) {
  constexpr const char* kMaterials = R"("children": [{"branch_name": "materials", "children": [
        {"branch_name": "Material 0", "variables": [
          {"name": "roughness", "type": 0, "value": {"v": 0.125}},
          {"name": "diffuse", "type": 4, "value": {"r": 0.25, "g": 0.5, "b": 0.75, "a": 0.0}}]},
        {"branch_name": "Material 1", "variables": [
          {"name": "metalness", "type": 0, "value": {"v": 0.875}}]},
        {"branch_name": "Material 5", "variables": [
          {"name": "roughness", "type": 0, "value": {"v": 0.0625}}]}]}])";
  struct Row {
    const char* what;
    std::string graph;
    bool news_on_obj;  // the producer's news reaches "obj" after the load
  } rows[] = {
      {"the object variable names a model nobody registered",
       std::string(R"({"components": [{"type": "Meshrenderer", "name": "statue", "id": 5, "outputs": [{"id": 31}],
         "variables": {"branch_name": "statue", "variables": [{"name": "object", "type": 10,
           "value": {"resource_name": "statue.glb/mesh/0", "resource_type": 5}}], )") + kMaterials + "}}]}",
       false},
      {"obj is linked to a producer without an object",
       std::string(R"({"components": [{"type": "Null", "name": "source", "id": 2, "outputs": [{"id": 11}]},
         {"type": "Meshrenderer", "name": "statue", "id": 5, "outputs": [{"id": 31}],
          "inputs": [{"name": "obj", "outputs": [11]}],
          "variables": {"branch_name": "statue", )") + kMaterials + "}}]}",
       true},
  };
  // Loads a graph text into a project of its own, as a session does, with the model
  // registered when there is one.
  auto load = [this](const std::string& project, const std::string& text, Object* model) -> meshrendererfx* {
    ProjectContext::MakeCurrent(ProjectContext::Create(project));
    if (model) RegisterList("statue.glb/mesh/0", {model});
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, text);
    EXPECT_NE(loaded, nullptr);
    if (!loaded) return nullptr;
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) return r;
    return nullptr;
  };
  // The "materials" branches the renderer would save: name -> the variables' values.
  auto saved_materials = [](meshrendererfx* r) {
    std::map<std::string, std::map<std::string, nlohmann::json>> out;
    const nlohmann::json c = nlohmann::json::parse(serialize_component(r));
    for (const nlohmann::json& branch : c["variables"].value("children", nlohmann::json::array())) {
      if (branch["branch_name"] != "materials") continue;
      for (const nlohmann::json& slot : branch.value("children", nlohmann::json::array()))
        for (const nlohmann::json& v : slot["variables"]) out[slot["branch_name"]][v["name"]] = v["value"];
    }
    return out;
  };

  std::string first_session;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The session without the model: nothing selects an object, the slots are hidden,
    // and the three stored branches are written back with their values; the slots the
    // file did not hold stay out.
    meshrendererfx* without = load(row.what, row.graph, nullptr);
    ASSERT_NE(without, nullptr);
    if (row.news_on_obj) without->InputChanged(without->obj->id);
    EXPECT_EQ(without->current_object, nullptr);
    EXPECT_FALSE(Branch(without, 0)->visible);
    const std::map<std::string, std::map<std::string, nlohmann::json>> kept = saved_materials(without);
    ASSERT_EQ(kept.size(), 3u) << serialize_component(without);
    EXPECT_EQ(kept.at("Material 0").at("roughness")["v"], 0.125);
    EXPECT_EQ(kept.at("Material 0").at("diffuse")["b"], 0.75);
    EXPECT_EQ(kept.at("Material 1").at("metalness")["v"], 0.875);
    EXPECT_EQ(kept.at("Material 5").at("roughness")["v"], 0.0625);
    if (first_session.empty()) first_session = "{\"components\": [" + serialize_component(without) + "]}";
    if (!row.news_on_obj) {
      // The model comes back in the session (its file loaded from the resource manager):
      // the next frame selects it and draws with the stored values, not the surfaces'.
      RegisterList("statue.glb/mesh/0", {MakeObject(2)});
      frame_materials_begin_frame();
      FrameRenderLists lists;
      without->Process(&lists, Timestep{});
      frame_materials_begin_frame();
      ASSERT_NE(without->current_object, nullptr);
      EXPECT_FLOAT_EQ(without->slots[0].roughness.value[0], 0.125f);
      EXPECT_FLOAT_EQ(without->slots[1].metalness.value[0], 0.875f);
      EXPECT_TRUE(Branch(without, 1)->visible);
    }
  }

  // The next session has the model, of one surface: slot 0 draws with the stored values
  // and is saved; slot 1, which the model does not have, is not.
  meshrendererfx* with = load("with the model", first_session, MakeObject(1));
  ASSERT_NE(with, nullptr);
  ASSERT_NE(with->current_object, nullptr);
  EXPECT_FLOAT_EQ(with->slots[0].roughness.value[0], 0.125f);
  EXPECT_FLOAT_EQ(with->slots[0].diffuse.value[2], 0.75f);
  EXPECT_TRUE(Branch(with, 0)->visible);
  const std::map<std::string, std::map<std::string, nlohmann::json>> kept = saved_materials(with);
  ASSERT_EQ(kept.count("Material 0"), 1u) << serialize_component(with);
  EXPECT_EQ(kept.at("Material 0").at("roughness")["v"], 0.125);
  EXPECT_EQ(kept.count("Material 1"), 0u);
}

// A value component drives a variable of a slot beyond the first four ("Material 5"
// roughness), exposed as an input pin, in a project whose model is missing at load: the
// file's value and the pin wait in the stored branch until the model comes, during the
// session, with six surfaces. From then on the pin drives the slot's own variable, frame
// after frame; the save keeps the link and the variable's uuid, and the next session,
// with the model there from the start, binds the pin to the slot again.
class MeshRendererValueLinkTest : public MeshRendererTest {
 protected:
  static constexpr const char* kValueRows[] = {"ValueWave",   "ValueLinear",      "ValueManual",
                                               "ValueNoise",  "ValueMultiplyAdd", "ValueQuantize"};
  void SetUp() override {
    MeshRendererTest::SetUp();
    value_components_init();
  }
  void TearDown() override {
    for (const char* row : kValueRows) component_type_set_factory_for_tests(component_type_find(row), nullptr);
    MeshRendererTest::TearDown();
  }
  // Loads graph text into a project of its own, as a session does.
  meshrendererfx* Load(const std::string& project, const std::string& text, Object* model = nullptr) {
    ProjectContext::MakeCurrent(ProjectContext::Create(project));
    if (model) RegisterList("statue.glb/mesh/0", {model});
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, text);
    EXPECT_NE(loaded, nullptr);
    if (!loaded) return nullptr;
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) return r;
    return nullptr;
  }
  static InputPin* Pin(meshrendererfx* r, const std::string& name) {
    for (InputPin* pin : r->dynamic_inputs)
      if (pin->name == name) return pin;
    return nullptr;
  }
  static void Frames(int first, int count) {
    for (int frame = first; frame < first + count; ++frame) {
      frame_materials_begin_frame();
      RunFrame(frame);
    }
    frame_materials_begin_frame();
  }
};

TEST_F(MeshRendererValueLinkTest, ExposedVariableOfAGrownSlotFollowsTheSlot) {
  constexpr uint64_t kUuid = 7340032001ull;  // past 32 bits
  const std::string graph = R"({"components": [
    {"type": "Sceneplayer", "name": "sp", "id": 1,
     "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}, {"id": 26}],
     "inputs": [{"name": "child", "outputs": [31]}]},
    {"type": "ValueManual", "name": "level", "id": 2, "outputs": [{"id": 41}],
     "variables": {"branch_name": "level", "variables": [{"name": "value 1", "type": 0, "value": {"v": 0.75}}]}},
    {"type": "Meshrenderer", "name": "statue", "id": 5, "outputs": [{"id": 31}],
     "inputs": [{"name": "roughness", "cvar_uuid": 7340032001, "outputs": [41]}],
     "variables": {"branch_name": "statue", "variables": [{"name": "object", "type": 10,
       "value": {"resource_name": "statue.glb/mesh/0", "resource_type": 5}}],
      "children": [{"branch_name": "materials", "children": [
        {"branch_name": "Material 5", "variables": [
          {"name": "roughness", "type": 0, "uuid": 7340032001, "graph_exposed": true, "value": {"v": 0.0625}},
          {"name": "metalness", "type": 0, "value": {"v": 0.875}}]}]}]}}]})";

  // The session without the model: the pin holds what the file stored.
  meshrendererfx* r = Load("without the model", graph);
  ASSERT_NE(r, nullptr);
  InputPin* pin = Pin(r, "roughness");
  ASSERT_NE(pin, nullptr);
  ASSERT_NE(pin->variable, nullptr);
  EXPECT_EQ(pin->variable->uuid, kUuid);
  EXPECT_FLOAT_EQ(pin->variable->value[0], 0.0625f);
  Frames(0, 2);
  EXPECT_EQ(r->current_object, nullptr);
  EXPECT_FLOAT_EQ(pin->variable->value[0], 0.75f) << "the link drives the stored variable";

  // The model comes (loaded from the resource manager): the next frames grow the slots.
  RegisterList("statue.glb/mesh/0", {MakeObject(6)});
  Frames(2, 3);
  ASSERT_NE(r->current_object, nullptr);
  ASSERT_EQ(r->slots.size(), 6u);
  MaterialSlot& slot = r->slots[5];
  EXPECT_EQ(pin->variable, &slot.roughness) << "the pin follows the slot's variable";
  EXPECT_EQ(pin->name, "roughness");
  EXPECT_EQ(pin->accepted_types, std::vector<int32_t>{PinTypeValue});
  EXPECT_EQ(slot.roughness.uuid, kUuid);
  EXPECT_TRUE(slot.roughness.graph_exposed);
  EXPECT_FLOAT_EQ(slot.roughness.value[0], 0.75f);
  EXPECT_FLOAT_EQ(slot.metalness.value[0], 0.875f);
  // An edit of the linked value reaches the slot at the next frame.
  for (EngineComponent* c : CurrentRoot->components)
    if (auto* level = dynamic_cast<valuemanualfx*>(c)) level->value1.value[0] = 0.25f;
  Frames(5, 1);
  EXPECT_FLOAT_EQ(slot.roughness.value[0], 0.25f);

  // The save keeps the link to the slot's variable, with the uuid the variable is saved with.
  const nlohmann::json saved = nlohmann::json::parse(serialize_component(r));
  bool linked = false;
  for (const nlohmann::json& input : saved["inputs"]) {
    if (input["name"] != "roughness") continue;
    linked = true;
    EXPECT_EQ(input.value("cvar_uuid", uint64_t{0}), kUuid) << input.dump();
    EXPECT_EQ(input["outputs"].size(), 1u) << input.dump();
  }
  EXPECT_TRUE(linked) << saved["inputs"].dump();
  nlohmann::json stored;
  for (const nlohmann::json& branch : saved["variables"].value("children", nlohmann::json::array()))
    for (const nlohmann::json& slot_branch : branch.value("children", nlohmann::json::array()))
      if (slot_branch["branch_name"] == "Material 5")
        for (const nlohmann::json& v : slot_branch["variables"])
          if (v["name"] == "roughness") stored = v;
  ASSERT_TRUE(stored.is_object()) << saved.dump();
  EXPECT_EQ(stored.value("uuid", uint64_t{0}), kUuid) << stored.dump();
  EXPECT_TRUE(stored.value("graph_exposed", false)) << stored.dump();

  // Later sessions have the model from the start, with the file as first written and as
  // this session saved it: the pin binds to the slot's variable at load, and the link
  // drives it.
  std::string saved_graph = "{\"components\": [";
  for (EngineComponent* c : CurrentRoot->components) {
    if (saved_graph.back() != '[') saved_graph += ", ";
    saved_graph += serialize_component(c);
  }
  saved_graph += "]}";
  struct Next {
    const char* what;
    std::string text;
    float linked;  // the value component's output
  } nexts[] = {{"the file as first written", graph, 0.75f}, {"the file the session saved", saved_graph, 0.25f}};
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.what);
    meshrendererfx* again = Load(next.what, next.text, MakeObject(6));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->slots.size(), 6u);
    InputPin* bound = Pin(again, "roughness");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->variable, &again->slots[5].roughness);
    EXPECT_EQ(again->slots[5].roughness.uuid, kUuid);
    Frames(0, 1);
    EXPECT_FLOAT_EQ(again->slots[5].roughness.value[0], next.linked);
  }
}

// With the root materials built from the repository's shaders, so that the slots'
// materials really compile (shaderc, no device).
class MeshRendererShaderTest : public MeshRendererTest {
 protected:
  void SetUp() override {
    MeshRendererTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
  }
  void TearDown() override {
    MeshRendererTest::TearDown();
    testsupport::release_root_materials();
  }
};

// Switching "Tesselate" on builds every slot material's tessellated programs at once and
// has the materials hand them out; switching it off goes back to the plain programs
// without another build.
TEST_F(MeshRendererShaderTest, TesselateBuildsTheSlotMaterialsVariants) {
  meshrendererfx* r = MakeRenderer();
  ASSERT_EQ(r->slots.size(), 4u);
  Material* flat = findRootMaterial("flat");
  ASSERT_NE(flat, nullptr);
  for (const MaterialSlot& slot : r->slots) {
    ASSERT_NE(slot.material, nullptr);
    EXPECT_EQ(slot.material->parent, flat);
    EXPECT_EQ(slot.material->pass_variant, nullptr);
  }
  r->tesselate.value[0] = 1.0f;
  r->VariableChanged(&r->tesselate);
  EXPECT_EQ(r->rebuild_countdown, 1);
  for (size_t i = 0; i < r->slots.size(); ++i) {
    SCOPED_TRACE(i);
    Material* material = r->slots[i].material;
    ASSERT_NE(material->pass_variant, nullptr);
    ASSERT_NE(material->pass_variant->tessellation, nullptr);
    EXPECT_EQ(material->pass_variant->failed, 0u) << EventLog::Text();
    EXPECT_EQ(material->pass_program->failed, 0u) << EventLog::Text();
    EXPECT_TRUE(material->use_variant);
    EXPECT_EQ(material->GetProgram(Renderer::Deferred), material->pass_variant);
  }
  std::vector<ShaderProgram*> variants;
  for (const MaterialSlot& slot : r->slots) variants.push_back(slot.material->pass_variant);
  r->tesselate.value[0] = 0.0f;
  r->VariableChanged(&r->tesselate);
  for (size_t i = 0; i < r->slots.size(); ++i) {
    SCOPED_TRACE(i);
    Material* material = r->slots[i].material;
    EXPECT_FALSE(material->use_variant);
    EXPECT_EQ(material->pass_variant, variants[i]) << "no second build";
    EXPECT_EQ(material->GetProgram(Renderer::Deferred), material->pass_program);
  }
}

// A project file linking a texture to "obj" and "vm" and a camera to "fm" loads, and its
// frames run without reading any of them as objects or modifiers.
TEST_F(MeshRendererTest, MislinkedGraphLoadsAndRunsFrames) {
  constexpr const char* kGraph = R"({"components": [
    {"type": "Sceneplayer", "name": "sp", "id": 1,
     "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}, {"id": 26}],
     "inputs": [{"name": "child", "outputs": [31]}]},
    {"type": "Meshrenderer", "name": "mr", "id": 5, "outputs": [{"id": 31}],
     "inputs": [{"name": "obj", "outputs": [11]}, {"name": "vm", "outputs": [11, 12]},
                {"name": "vgm", "outputs": [11]}, {"name": "fm", "outputs": [12]}]},
    {"type": "Null", "name": "texture", "id": 2, "outputs": [{"id": 11}]},
    {"type": "Camera", "name": "camera", "id": 3, "outputs": [{"id": 12}]}]})";
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, kGraph);
  ASSERT_NE(loaded, nullptr);
  adopt_loaded_graph(CurrentRoot, loaded);
  graph_post_load(&state, CurrentRoot);
  meshrendererfx* renderer = nullptr;
  for (EngineComponent* c : CurrentRoot->components) {
    if (auto* r = dynamic_cast<meshrendererfx*>(c)) renderer = r;
  }
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->obj->connections.size(), 1u);
  EXPECT_EQ(renderer->vm->connections.size(), 2u);
  for (int frame = 0; frame < 5; ++frame) {
    RunFrame(frame);
    FrameRenderLists lists;
    renderer->Process(&lists, Timestep{});
  }
  EXPECT_EQ(renderer->current_object, nullptr);
  EXPECT_EQ(renderer->slots.size(), 4u);
}

}  // namespace

namespace {

// The statistics line read from geometry headers: a cube of twelve triangles with
// normals and no UV1, and headers whose surface count and attribute bits vary.
TEST(MeshRendererStatistics, LineFromTheHeaderWords) {
  struct Row {
    const char* what;
    uint32_t vertex_count;
    uint32_t surface_count;
    uint32_t attribute_mask;
    std::vector<uint32_t> triangles;
    const char* line;
  };
  const Row rows[] = {
      {"cube with normals", 24, 1, (1u << 0) | (1u << 1), {12},
       "Faces:   12\nVertices:24\nUV0:     No\nUV1:     No\nAlbedo:  No\nNormal:  Yes\nCustom0: No\nCustom1: No"},
      {"three surfaces, every attribute", 9, 3, 0xffu, {1, 2, 4},
       "Faces:   7\nVertices:9\nUV0:     Yes\nUV1:     Yes\nAlbedo:  Yes\nNormal:  Yes\nCustom0: Yes\nCustom1: Yes"},
      {"uv1 and custom1 only", 3, 1, (1u << 4) | (1u << 7), {1},
       "Faces:   1\nVertices:3\nUV0:     No\nUV1:     Yes\nAlbedo:  No\nNormal:  No\nCustom0: No\nCustom1: Yes"},
      {"surface count past the header's 64", 3, 1000, 0, std::vector<uint32_t>(64, 1),
       "Faces:   64\nVertices:3\nUV0:     No\nUV1:     No\nAlbedo:  No\nNormal:  No\nCustom0: No\nCustom1: No"},
  };
  for (const Row& row : rows) {
    uint32_t words[108] = {};
    words[0] = row.vertex_count;
    words[1] = row.surface_count;
    words[2] = row.attribute_mask;
    for (size_t i = 0; i < row.triangles.size(); ++i) words[44 + i] = row.triangles[i];
    EXPECT_EQ(meshrenderer_statistics_line(words), row.line) << row.what;
  }
}

TEST(MeshRendererStatistics, RealCubeHeader) {
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  TriangleMesh* cube = meshCreate(8, 12);
  for (uint32_t t = 0; t < 36; ++t) cube->triangles[t] = t % 8;
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, cube);
  meshDestroy(cube);
  ASSERT_NE(geometry, nullptr);
  const GeometryHeader header = geomBuildHeader(*geometry);
  uint32_t words[sizeof(GeometryHeader) / 4];
  std::memcpy(words, &header, sizeof(words));
  const std::string line = meshrenderer_statistics_line(words);
  EXPECT_EQ(line.substr(0, line.find('\n')), "Faces:   12");
  EXPECT_NE(line.find("\nNormal:  Yes\n"), std::string::npos) << line;
  EXPECT_NE(line.find("\nUV1:     No\n"), std::string::npos) << line;
  geomDestroy(geometry);
}

}  // namespace

namespace {

class MeshRendererInjectionTest : public MeshRendererShaderTest {
 protected:
  meshrendererfx* RendererWithObject() {
    RegisterList("one", {MakeObject(1)});
    meshrendererfx* r = MakeRenderer();
    r->object.text = "one";
    r->VariableChanged(&r->object);
    r->ApplyVariables();  // as a load ends
    return r;
  }
  SnippetOutput* Snippet(const std::string& name, int32_t pin_type) {
    auto* made = new SnippetOutput(name, pin_type);
    CurrentRoot->AddComponent(made);
    return made;
  }
  static void Frames(meshrendererfx* r, int count) {
    FrameRenderLists lists;
    for (int i = 0; i < count; ++i) r->Process(&lists, Timestep{});
  }
  static std::string Define(const ShaderProgram* program, const char* name) {
    if (!program) return "<no program>";
    auto found = program->defines.find(name);
    return found == program->defines.end() ? "<absent>" : found->second;
  }
};

// A vertex modifier linked to "vm" reaches the slot materials' programs at the 50th
// processed frame after the link, not the 49th, with the rebuild's event-log line.
TEST_F(MeshRendererInjectionTest, LinkedModifierIsInjectedAtTheFiftiethFrame) {
  meshrendererfx* r = RendererWithObject();
  Frames(r, 2);  // the load's own rebuild is done
  SnippetOutput* wave = Snippet("wave", PinTypeVertexModifier);
  Link(r, r->vm, wave->out);
  Material* material = r->slots[0].material;
  EventLog::Clear();
  Frames(r, 49);
  EXPECT_EQ(Define(material->pass_program, "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK").find("wave"), std::string::npos);
  Frames(r, 1);
  EXPECT_NE(Define(material->pass_program, "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK").find("// params of VM0 wave"),
            std::string::npos);
  EXPECT_NE(Define(material->shadow_program, "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK").find("call of VM0 wave"),
            std::string::npos);
  EXPECT_EQ(material->rebuild_countdown, 1) << "compiled at the material's next use";
  EXPECT_NE(EventLog::Text().find("Rebuild shader. Inject vertex modifiers\n"), std::string::npos);
}

// Two vertex modifiers on "vm" and a factor on "fm" name their buffers VM0, VM1 and VM2.
TEST_F(MeshRendererInjectionTest, InstanceNamesChainOverTheThreeBlocks) {
  meshrendererfx* r = RendererWithObject();
  Link(r, r->vm, Snippet("first", PinTypeVertexModifier)->out);
  Link(r, r->vm, Snippet("second", PinTypeVertexModifier)->out);
  Link(r, r->fm, Snippet("factor", PinTypeModifierFactor)->out);
  Frames(r, 50);
  EXPECT_EQ(r->vertex_modifiers.bindings.size(), 2u);
  EXPECT_TRUE(r->vertex_modifiers.bindings.contains("VM0"));
  EXPECT_TRUE(r->vertex_modifiers.bindings.contains("VM1"));
  EXPECT_TRUE(r->vertex_geometry_modifiers.bindings.empty());
  EXPECT_EQ(r->fragment_modifiers.bindings.size(), 1u);
  EXPECT_TRUE(r->fragment_modifiers.bindings.contains("VM2"));
  EXPECT_NE(Define(r->slots[0].material->pass_program, "INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK").find("VM2 factor"),
            std::string::npos);
}

// Code on "vgm" is drawn only with "Tesselate" on: the plain programs never carry it.
TEST_F(MeshRendererInjectionTest, VertexGeometryCodeShowsOnlyWhenTessellated) {
  meshrendererfx* r = RendererWithObject();
  Link(r, r->vgm, Snippet("bend", PinTypeVertexModifier)->out);
  Frames(r, 50);
  Material* material = r->slots[0].material;
  const char* kBlock = "INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK";
  EXPECT_EQ(Define(material->GetProgram(Renderer::Deferred), kBlock).find("bend"), std::string::npos);
  r->tesselate.value[0] = 1.0f;
  r->VariableChanged(&r->tesselate);
  Frames(r, 1);
  ShaderProgram* drawn = material->GetProgram(Renderer::Deferred);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn, material->pass_variant);
  EXPECT_NE(Define(drawn, kBlock).find("call of VM0 bend"), std::string::npos);
  if (material->shadow_variant) {
    EXPECT_NE(Define(material->shadow_variant, kBlock).find("call of VM0 bend"), std::string::npos);
  }
  EXPECT_EQ(Define(material->pass_program, kBlock), "<absent>");
}

// An albedo texture naming a texture resource switches its evaluation on at the rebuild
// that follows the change.
TEST_F(MeshRendererInjectionTest, AlbedoTextureSwitchesItsEvaluationOn) {
  GFXAPI::Texture texture{};
  auto resource = std::make_unique<TextureResource>();
  resource->type = resource_type::kTexture;
  resource->name = "albedo";
  resource->texture = &texture;
  CurrentRegistry->Insert("albedo", resource.get());
  meshrendererfx* r = RendererWithObject();
  Frames(r, 2);
  Material* material = r->slots[0].material;
  EXPECT_EQ(Define(material->pass_program, "MATERIAL_EVALUATE_ALBEDO_TEXTURE"), "0");
  r->slots[0].albedo_texture.text = "albedo";
  r->VariableChanged(&r->slots[0].albedo_texture);
  Frames(r, 1);
  EXPECT_EQ(Define(material->pass_program, "MATERIAL_EVALUATE_ALBEDO_TEXTURE"), "1");
  EXPECT_EQ(Define(material->shadow_program, "MATERIAL_EVALUATE_ALBEDO_TEXTURE"), "<absent>");
  CurrentRegistry->resources.erase("albedo");
}

// A texture output linked to "fm" is reported every frame as an error while the code of
// "vm" stays injected.
TEST_F(MeshRendererInjectionTest, WrongLinkOnFmIsReportedEveryFrame) {
  StatusRecorder recorder;
  ComponentStatusListeners.push_back(&recorder);
  meshrendererfx* r = RendererWithObject();
  Link(r, r->vm, Snippet("wave", PinTypeVertexModifier)->out);
  Link(r, r->fm, MakePublisher("image", PinTypeTexture)->out);
  Frames(r, 50);
  recorder.calls.clear();
  Frames(r, 3);
  ComponentStatusListeners.erase(std::remove(ComponentStatusListeners.begin(), ComponentStatusListeners.end(),
                                             &recorder),
                                 ComponentStatusListeners.end());
  ASSERT_EQ(recorder.calls.size(), 3u);
  for (const StatusRecorder::Call& call : recorder.calls) {
    EXPECT_EQ(call.severity, 2);
    EXPECT_EQ(call.uuid, r->uuid);
    EXPECT_EQ(call.text, r->fragment_modifiers.error_text);
  }
  EXPECT_FALSE(r->fragment_modifiers.error_text.empty());
  EXPECT_NE(Define(r->slots[0].material->pass_program, "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK")
                .find("call of VM0 wave"),
            std::string::npos);
}

}  // namespace
