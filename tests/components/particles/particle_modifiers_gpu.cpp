// The particle modifiers on lavapipe, validation on. On the component side: rows,
// variables, names and texts; each member's block bytes for defaults and edited values;
// who hears of a change; the frame items per pass; VoxelCurl's material entry and
// sub-item range; bad values that must not put NaN into any block. In a real container
// with particles placed by a test producer: each law against its C++ twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/particle_templates.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/block_layout_check.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/voxel_scene.h"
#include "system/event_log.h"
#include "particle_modifier_twins.h"

namespace {

constexpr int kRows[] = {24, 25, 26, 27, 28, 29, 31, 33};

uint32_t bits(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}
std::vector<uint32_t> words(const particlemodifierfx* m) {
  const GpuBuffer* b = m->params_buffer();
  std::vector<uint32_t> out(b->size / 4);
  std::memcpy(out.data(), m->block(), out.size() * 4);
  return out;
}
float float_at(const particlemodifierfx* m, uint32_t offset) {
  float v;
  std::memcpy(&v, m->block() + offset, 4);
  return v;
}
int32_t int_at(const particlemodifierfx* m, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, m->block() + offset, 4);
  return v;
}

// An entity with sub-items, for VoxelCurl's "fx_ent".
class ItemsEntity : public TestComponent {
 public:
  ItemsEntity() : TestComponent("items", 114, true) {}
  std::vector<int32_t> GetSubItems() override { return {7, 8, 9}; }
};

class ParticleModifiersOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    FrameItemList.clear();
    frame_materials_begin_frame();
    // No scene player's ray tracer until a test gives one.
    hooks_ = std::make_unique<testsupport::HookScope<FrameworkHookTable>>(FrameworkHooks());
    hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
  }
  void TearDown() override {
    hooks_.reset();
    FrameItemList.clear();
    for (int row : {12, 14, 17}) component_type_set_factory_for_tests(row, nullptr);
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    resources_.clear();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ShaderScratchVulkanTest::TearDown();
  }

 public:
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

 protected:
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<testsupport::HookScope<FrameworkHookTable>> hooks_;
  // A consumer whose "many" input is linked to the modifier's output.
  TestComponent* Consumer(particlemodifierfx* m) {
    auto* c = new TestComponent("consumer" + m->name);
    CurrentRoot->AddComponent(c);
    c->declared_inputs[1]->connections.push_back(m->output()->id);
    return c;
  }
  // Process, then every registered item called once per pass, as the scene driver does.
  static void Frame(particlemodifierfx* m, const Matrix* parent = nullptr,
                    std::vector<int32_t> passes = {Renderer::Geometry}) {
    FrameRenderLists lists;
    m->Process(&lists, Timestep{1.0f, 0.25f, false});
    for (int32_t pass : passes)
      for (const RenderItem& item : lists.items) {
        Matrix matrix = item.transform;
        if (parent) matMul4x4Safe(item.transform, *parent, matrix);  // parent x item
        item.callback(nullptr, matrix, pass, Timestep{1.0f, 0.25f, false});
      }
  }
};

TEST_F(ParticleModifiersOnDevice, RowsVariablesNamesAndTexts) {
  struct Row {
    int32_t index;
    const char* type_name;
    const char* display;
    const char* class_name;
    uint32_t size;
    std::vector<std::string> labels;
    std::vector<std::string> keyframable;
  };
  const std::vector<std::string> curl = {"Position", "Radius", "Falloff", "Inverse Falloff", "noise scale",
                                         "noise speed", "strength", "Fast"};
  const Row rows[] = {
      {33, "ParticleModifierAttractor", "Particle Modifier: Attractor", "particlemodifierattractorfx", 20,
       {"Position", "Radius", "Velocity"}, {"Position", "Radius", "Velocity"}},
      {24, "ParticleModifierVelocity", "Particle Modifier: Velocity", "particlemodifiervelocityfx", 48,
       {"Position", "Radius", "Falloff", "Inverse Falloff", "Velocity"}, {}},
      {31, "ParticleModifierSwirl", "Particle Modifier: Swirl", "particlemodifierswirlfx", 80,
       {"Position", "Radius", "Falloff Curve", "Inverse Falloff", "Scale", "Angle", "Angle Randomness", "Velocity",
        "Velocity Randomness"},
       {"Position", "Radius", "Angle", "Angle Randomness", "Velocity", "Velocity Randomness"}},
      {26, "ParticleModifierCurl", "Particle Modifier: Curl", "particlemodifiercurlfx", 60, curl, {}},
      {27, "ParticleModifierVoxelCurl", "Particle Modifier: VoxelCurl", "particlemodifiervoxelcurlfx", 72, curl,
       {}},
      {29, "ParticleModifierKill", "Particle Modifier: Kill", "particlemodifierkillfx", 16,
       {"Factor Base", "Factor Range", "Min Lifetime", "Max Lifetime"}, {"Factor Range"}},
      {28, "ParticleModifierNoiseKill", "Particle Modifier: Noise Kill", "particlemodifiernoisekillfx", 48,
       {"Position", "Radius", "Falloff", "Inverse Falloff", "noise scale", "noise kill range"}, {"Position", "Radius"}},
      {25, "ParticleModifierColorize", "Particle Modifier: Colorize", "particlemodifiercolorizefx", 36,
       {"Operation Mode", "Blend Mode", "Randomness", "Blend From Previous", "Color", "Color Gradient"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[r.index];
    EXPECT_EQ(info.type_name, r.type_name);
    EXPECT_EQ(info.display_name, r.display);
    EXPECT_EQ(info.category, 2);
    ASSERT_NE(info.factory, nullptr);
    auto* first = dynamic_cast<particlemodifierfx*>(info.factory("N"));
    auto* twin = dynamic_cast<particlemodifierfx*>(info.factory("N"));
    CurrentRoot->AddComponent(first);
    CurrentRoot->AddComponent(twin);
    ASSERT_NE(first, nullptr);
    std::vector<std::string> labels, keyframable;
    for (Cvar* v : first->GetVariablesNode()->variables) {
      labels.push_back(v->name);
      if (v->keyframeable) keyframable.push_back(v->name);
    }
    EXPECT_EQ(labels, r.labels);
    EXPECT_EQ(keyframable, r.keyframable);
    EXPECT_EQ(first->GetVariablesNode()->owner, first);
    // Names fixed at creation, shared by namesakes, each with its own buffer.
    const std::string name = std::string(r.class_name) + "/N";
    EXPECT_EQ(first->resource().name, name);
    EXPECT_EQ(twin->resource().name, name);
    EXPECT_NE(first->params_buffer(), twin->params_buffer());
    EXPECT_EQ(gpubufferFindAllocation(first->params_buffer()->id)->name, name);
    EXPECT_EQ(first->params_buffer()->size, r.size);
    ASSERT_FALSE(first->all_outputs.empty());
    EXPECT_EQ(first->all_outputs.front()->name, "modifier");
    EXPECT_EQ(first->all_outputs.front()->type, PinTypeParticleModifier);
    // The texts from creation on, the buffer only from ApplyVariables.
    const SnippetTemplate* texts = particle_snippet_template(r.class_name);
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(first->resource().callCode, texts->call);
    EXPECT_EQ(first->resource().paramsCode, texts->params);
    EXPECT_EQ(first->resource().params_buffer, nullptr);
    first->name = "renamed";
    first->ApplyVariables();
    EXPECT_EQ(first->resource().params_buffer, first->params_buffer());
    EXPECT_EQ(first->resource().name, name);
    EXPECT_TRUE(first->resource().extra_buffers.empty() && first->resource().extra_blocks.empty());
  }
  // The exact texts of the catalogue's rows that are easiest to get wrong.
  EXPECT_EQ(particle_snippet_template("particlemodifiercolorizefx")->call,
            "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_colorize({Name}_params, modifier_factor,  p, "
            "id);\n\t}\n}\n\n");
  EXPECT_EQ(particle_snippet_template("particlemodifiernoisekillfx")->params,
            "\n\n#include <shaders/particles/modifiers/noise_kill_inl.comp>\n\nlayout (std140, row_major) buffer "
            "{Name}\n{\n\tParticleModifierNoiseKill_Params {Name}_params;\n};\n\n");
  EXPECT_EQ(particle_snippet_template("particlemodifiercurlfx")->params,
            "\n\n#include <shaders/particles/modifiers/curl_inl.comp>\n\nlayout (scalar, row_major) uniform "
            "{Name}\n{\n\tParticleModifierCurl_Params {Name}_params;\n};\n\n");

  auto* attractor = Make<particlemodifierattractorfx>("A");
  auto* kill = Make<particlemodifierkillfx>("K");
  auto* noise_kill = Make<particlemodifiernoisekillfx>("NK");
  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  EXPECT_TRUE(attractor->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &attractor->position);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(noise_kill->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &noise_kill->position);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, &noise_kill->radius);
  EXPECT_FALSE(kill->GetTransformVariables(&p, &r, &s));
}

// Each member's block after a frame, word by word, for defaults and edited values.
TEST_F(ParticleModifiersOnDevice, BlockBytes) {
  Matrix parent = matIdentity();
  parent.at(0, 3) = 10.0f;
  parent.at(1, 3) = -2.0f;

  // Attractor: world position from the item's matrix; the default radius 0 goes up as 0.
  auto* attractor = Make<particlemodifierattractorfx>("A");
  Frame(attractor);
  EXPECT_EQ(words(attractor), (std::vector<uint32_t>{0, 0, 0, 0, bits(1.0f)}));
  const float at[3] = {1, 2, 3};
  std::memcpy(attractor->position.value, at, sizeof(at));
  attractor->radius.value[0] = 4.0f;
  attractor->velocity.value[0] = -6.0f;
  Frame(attractor, &parent);
  EXPECT_EQ(words(attractor), (std::vector<uint32_t>{bits(11), bits(0), bits(3), bits(4), bits(-6)}));

  // Noise Kill: "Position" as written, whatever the parent.
  auto* noise_kill = Make<particlemodifiernoisekillfx>("NK");
  std::memcpy(noise_kill->position.value, at, sizeof(at));
  noise_kill->falloff.value[0] = 2.7f;
  noise_kill->inverse_falloff.value[0] = 0.6f;
  Frame(noise_kill, &parent);
  EXPECT_EQ(words(noise_kill), (std::vector<uint32_t>{bits(1), bits(2), bits(3), 2, bits(1), bits(1), bits(1), 1,
                                                      bits(0.001f), bits(0.001f), bits(0.001f), bits(0.5f)}));

  // Velocity: untransformed position, the frame's delta last.
  auto* velocity = Make<particlemodifiervelocityfx>("V");
  velocity->velocity.value[0] = 1.0f;
  velocity->falloff.value[0] = 1.0f;
  Frame(velocity, &parent);
  EXPECT_EQ(words(velocity), (std::vector<uint32_t>{0, 0, 0, 1, bits(1), bits(1), bits(1), 0, bits(1), 0, 0,
                                                    bits(0.25f)}));

  // Swirl: 180 degrees a second is pi as a float; "Angle" (90, 0, 0) turns the axis to
  // (0, -1, 0); the curve's row is the frame's one row, taken again by later calls.
  auto* swirl = Make<particlemodifierswirlfx>("S");
  Frame(swirl);
  EXPECT_EQ(float_at(swirl, 32), static_cast<float>(3.14159265358979323846 / 180.0));
  EXPECT_EQ(float_at(swirl, 56), 1.0f);  // the unrotated axis is +z
  swirl->velocity.value[0] = 180.0f;
  swirl->angle.value[0] = 90.0f;
  swirl->inverse_falloff.value[0] = 1.0f;
  swirl->velocity_randomness.value[0] = 0.25f;
  swirl->angle_randomness.value[0] = 0.5f;
  swirl->scale.value[2] = 3.0f;
  GraphFrameCounter += 1;
  Frame(swirl, &parent, {Renderer::Shadowmap, Renderer::Geometry});
  const int32_t row = int_at(swirl, 12);
  EXPECT_GE(row, 0);
  EXPECT_EQ(float_at(swirl, 32), 3.14159265f);
  EXPECT_EQ(float_at(swirl, 0), 10.0f);
  EXPECT_EQ(int_at(swirl, 28), 1);
  EXPECT_EQ(float_at(swirl, 36), 0.25f);
  EXPECT_EQ(float_at(swirl, 40), 0.25f);
  EXPECT_EQ(float_at(swirl, 44), 0.5f);
  EXPECT_NEAR(float_at(swirl, 48), 0.0f, 1e-6f);
  EXPECT_NEAR(float_at(swirl, 52), -1.0f, 1e-6f);
  EXPECT_NEAR(float_at(swirl, 56), 0.0f, 1e-6f);
  EXPECT_EQ(int_at(swirl, 60), 0);
  EXPECT_EQ((std::vector<float>{float_at(swirl, 64), float_at(swirl, 68), float_at(swirl, 72)}),
            (std::vector<float>{1, 1, 3}));
  EXPECT_EQ(int_at(swirl, 76), 0);

  // Curl and VoxelCurl share the first 60 bytes (scalar: "noise scale" right after speed).
  auto* curl = Make<particlemodifiercurlfx>("C");
  curl->strength.value[1] = 2.0f;
  curl->noise_speed.value[0] = 0.5f;
  Frame(curl, &parent);
  const std::vector<uint32_t> curl_words = {bits(10), bits(-2), 0, 0, bits(1), bits(1), bits(1), 0,
                                            bits(1), bits(2), bits(1), bits(0.5f), bits(0.001f), bits(0.001f),
                                            bits(0.001f)};
  EXPECT_EQ(words(curl), curl_words);
  auto* voxel = Make<particlemodifiervoxelcurlfx>("VC");
  voxel->strength.value[1] = 2.0f;
  voxel->noise_speed.value[0] = 0.5f;
  Frame(voxel, &parent);
  std::vector<uint32_t> voxel_words = curl_words;
  voxel_words.insert(voxel_words.end(), {static_cast<uint32_t>(-1), 0, 0});
  EXPECT_EQ(words(voxel), voxel_words);

  // Kill with its defaults.
  auto* kill = Make<particlemodifierkillfx>("K");
  Frame(kill);
  EXPECT_EQ(words(kill), (std::vector<uint32_t>{bits(1), bits(0.01f), bits(0), bits(10)}));

  // Colorize: "All" is 3 for both choices; the gradient's row, -1 once it is gone.
  auto* colorize = Make<particlemodifiercolorizefx>("Col");
  Frame(colorize);
  EXPECT_EQ(words(colorize),
            (std::vector<uint32_t>{bits(1), bits(1), bits(1), bits(1), 0, 0, static_cast<uint32_t>(-1), bits(0.1f),
                                   bits(1)}));
  GradientData gradient_data;
  gradient_data.texture_row = 5;
  Resource* gradient = add_gradient_resource("sunset", &gradient_data);
  colorize->operation_mode.value[0] = 3.0f;
  colorize->blend_mode.value[0] = 3.0f;
  colorize->color_gradient.text = "sunset";
  Frame(colorize);
  EXPECT_EQ(int_at(colorize, 16), 3);
  EXPECT_EQ(int_at(colorize, 20), 3);
  EXPECT_EQ(int_at(colorize, 24), 5);
  ASSERT_TRUE(remove_resource(gradient));
  Frame(colorize);
  EXPECT_EQ(int_at(colorize, 24), -1);
}

// A change on the first input reaches the container, one on another input nobody;
// "Fast" is announced by Curl (with a new text) and by VoxelCurl (with the same one).
TEST_F(ParticleModifiersOnDevice, WhoHearsOfAChange) {
  auto* voxel = Make<particlemodifiervoxelcurlfx>("VC");
  InputPin* child = voxel->AddChildPin();
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(voxel->all_inputs.size(), 2u);
  ASSERT_EQ(voxel->all_inputs.front(), voxel->entity_input());
  EXPECT_EQ(voxel->all_outputs.front(), voxel->output());
  TestComponent* container = Consumer(voxel);
  const int32_t linked = container->declared_inputs[1]->id;

  voxel->OnInputConnected(child->id);
  voxel->InputChanged(child->id);
  voxel->OnInputDisconnected(voxel->entity_input()->id);
  EXPECT_TRUE(container->changed.empty());
  voxel->OnInputConnected(voxel->entity_input()->id);
  EXPECT_EQ(container->changed, std::vector<int32_t>{linked});

  container->changed.clear();
  const std::string voxel_text = voxel->resource().callCode;
  voxel->fast.value[0] = 1.0f;
  voxel->VariableChanged(&voxel->fast);
  EXPECT_EQ(container->changed, std::vector<int32_t>{linked});
  voxel->ApplyVariables();
  EXPECT_EQ(voxel->resource().callCode, voxel_text);
  container->changed.clear();
  voxel->VariableChanged(&voxel->strength);
  EXPECT_TRUE(container->changed.empty());

  auto* curl = Make<particlemodifiercurlfx>("C");
  TestComponent* curl_container = Consumer(curl);
  curl->fast.value[0] = 1.0f;
  curl->VariableChanged(&curl->fast);
  EXPECT_EQ(curl_container->changed.size(), 1u);
  Frame(curl);
  EXPECT_NE(curl->resource().callCode.find("particle_modifier_curl_fast({Name}_params, lifecycle_params, "
                                           "modifier_factor, p, id);"),
            std::string::npos);
  curl->VariableChanged(&curl->noise_scale);
  EXPECT_EQ(curl_container->changed.size(), 1u);
}

// Frame items per pass: Noise Kill at every call, the gizmo members in the Geometry
// pass only, Kill never; Colorize registers no item at all.
TEST_F(ParticleModifiersOnDevice, FrameItemsPerPass) {
  const std::vector<int32_t> passes = {Renderer::Shadowmap, Renderer::Geometry, Renderer::Deferred};
  struct Case {
    particlemodifierfx* modifier;
    size_t items;
    size_t frame_items;
  };
  const Case cases[] = {
      {Make<particlemodifierattractorfx>("A"), 1, 1}, {Make<particlemodifiervelocityfx>("V"), 1, 1},
      {Make<particlemodifierswirlfx>("S"), 1, 1},     {Make<particlemodifiercurlfx>("C"), 1, 1},
      {Make<particlemodifiervoxelcurlfx>("VC"), 1, 1}, {Make<particlemodifierkillfx>("K"), 1, 0},
      {Make<particlemodifiernoisekillfx>("NK"), 1, 3}, {Make<particlemodifiercolorizefx>("Col"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifier->class_name());
    FrameItemList.clear();
    FrameRenderLists lists;
    c.modifier->Process(&lists, Timestep{1.0f, 0.1f, false});
    ASSERT_EQ(lists.items.size(), c.items);
    Matrix moved = matIdentity();
    moved.at(2, 3) = 4.0f;
    for (int32_t pass : passes)
      for (const RenderItem& item : lists.items) {
        EXPECT_EQ(item.owner, c.modifier);
        EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
        item.callback(nullptr, moved, pass, Timestep{1.0f, 0.1f, false});
      }
    ASSERT_EQ(FrameItemList.size(), c.frame_items);
    for (const FrameItem& f : FrameItemList) {
      EXPECT_EQ(f.component, c.modifier->instance_id);
      EXPECT_EQ(f.index, -1);
      EXPECT_EQ(f.value, 1);
      EXPECT_EQ(f.world.at(2, 3), 4.0f);
      for (uint8_t b : f.bounds) ASSERT_EQ(b, 0);
    }
  }
  // The gizmo matrix: radius on the diagonal, position in the fourth column.
  auto* noise_kill = Make<particlemodifiernoisekillfx>("NK2");
  noise_kill->position.value[0] = 3.0f;
  noise_kill->radius.value[1] = 2.0f;
  FrameItemList.clear();
  Frame(noise_kill);
  ASSERT_EQ(FrameItemList.size(), 1u);
  EXPECT_EQ(FrameItemList[0].local.at(0, 3), 3.0f);
  EXPECT_EQ(FrameItemList[0].local.at(1, 1), 2.0f);
}

// VoxelCurl's entry in the frame material table, with and without a ray-traced scene,
// and the sub-item range of the entity on "fx_ent".
TEST_F(ParticleModifiersOnDevice, VoxelCurlMaterialAndSubItems) {
  auto* voxel = Make<particlemodifiervoxelcurlfx>("VC");
  const std::string text = voxel->resource().callCode;
  ASSERT_FALSE(text.empty());

  // No scene player's ray tracer: index -1 and the call text emptied.
  Frame(voxel);
  EXPECT_EQ(voxel->voxel_material_index(), -1);
  EXPECT_EQ(int_at(voxel, 60), -1);
  EXPECT_TRUE(voxel->resource().callCode.empty());
  EXPECT_EQ(voxel->resource().params_buffer, voxel->params_buffer());

  static RaytraceScene scene;
  static GFXAPI::Texture occupancy;
  scene.voxel_occupancy = &occupancy;
  hooks_->set(&FrameworkHookTable::instancing_raytrace_scene,
              +[]() -> const RaytraceScene* { return &scene; });
  frame_materials_begin_frame();
  frame_materials_register(MaterialParams{}, matIdentity());  // someone registered before
  Frame(voxel);
  EXPECT_EQ(voxel->voxel_material_index(), 2);
  EXPECT_EQ(int_at(voxel, 60), 2);
  EXPECT_EQ(voxel->resource().callCode, text);
  EXPECT_EQ(FrameMaterials.slots[2].owner_uuid, voxel->uuid);
  EXPECT_EQ(FrameMaterials.slots[2].albedo_texture, &occupancy);
  EXPECT_EQ(FrameMaterials.slots[2].emissive_texture, nullptr);

  // A full table refuses the entry: the same as no scene.
  FrameMaterials.count = kFrameMaterialCapacity;
  Frame(voxel);
  EXPECT_EQ(int_at(voxel, 60), -1);
  EXPECT_TRUE(voxel->resource().callCode.empty());
  frame_materials_begin_frame();

  // Sub-items: none unlinked; 7 and 3 for an entity with items 7, 8, 9; none for an
  // output that carries no entity.
  EXPECT_EQ(int_at(voxel, 64), 0);
  EXPECT_EQ(int_at(voxel, 68), 0);
  auto* entity = new ItemsEntity();
  CurrentRoot->AddComponent(entity);
  OutputPin* entity_out = entity->AddEntityPin();
  ASSERT_NE(entity_out, nullptr);
  voxel->entity_input()->connections = {entity_out->id};
  Frame(voxel);
  EXPECT_EQ(int_at(voxel, 64), 7);
  EXPECT_EQ(int_at(voxel, 68), 3);
  voxel->entity_input()->connections = {entity->out->id};
  Frame(voxel);
  EXPECT_EQ(int_at(voxel, 64), 0);
  EXPECT_EQ(int_at(voxel, 68), 0);
}

// Values a user can type must leave every block free of NaN and nothing may crash: a
// radius of 0, a swirl of 10^6 degrees a second, a gradient name that names a texture.
TEST_F(ParticleModifiersOnDevice, BadValuesLeaveNoNaN) {
  add_texture_resource(CurrentRegistry, "not a gradient", nullptr);
  std::vector<particlemodifierfx*> all;
  for (int row : kRows) {
    auto* m = dynamic_cast<particlemodifierfx*>(ComponentTypeRegistry[row].factory("bad"));
    CurrentRoot->AddComponent(m);
    all.push_back(m);
  }
  for (particlemodifierfx* m : all) {
    for (Cvar* v : m->GetVariablesNode()->variables) {
      if (v->name == "Radius") v->value[0] = v->value[1] = v->value[2] = 0.0f;
      if (v->name == "Velocity") v->value[0] = 1e6f;
      if (v->name == "Color Gradient") v->text = "not a gradient";
    }
    Frame(m);
    // Every word but the int fields' -1 (all bits set) read as a float.
    for (uint32_t offset = 0; offset < m->params_buffer()->size; offset += 4)
      if (int_at(m, offset) != -1) {
        ASSERT_FALSE(std::isnan(float_at(m, offset))) << m->class_name() << " at " << offset;
      }
  }
  auto* swirl = dynamic_cast<particlemodifierswirlfx*>(all[6]);
  ASSERT_NE(swirl, nullptr);
  EXPECT_NEAR(float_at(swirl, 32), 17453.2925f, 0.01f);
  auto* colorize = dynamic_cast<particlemodifiercolorizefx*>(all[1]);
  ASSERT_NE(colorize, nullptr);
  EXPECT_EQ(int_at(colorize, 24), -1);
}

// --- The laws in a real container ---------------------------------------------------------

// Places the first kProbeLive slots on a 4 x 4 x 3 grid (spacing 0.5 about the origin)
// with lifetime 100 and a fixed colour, whenever they are dead; the others stay dead.
constexpr uint32_t kSlots = 64;
constexpr uint32_t kProbeLive = 48;
constexpr char kProbeCall[] =
    "\n{\n\tif (!prt_is_alive(p.state) && id < PROBE_LIVE)\n\t{\n\t\tp.pos = probe_position(id);\n\t\tp.state = "
    "prt_born(p.state, 100.0, vec4(0.2, 0.4, 0.6, 1.0));\n\t}\n}\n";
constexpr char kProbeParams[] =
    "\n#define PROBE_LIVE 48u\nvec3 probe_position(uint id)\n{\n\treturn vec3(float(id % 4u) - 1.5, float((id / 4u) % "
    "4u) - 1.5, float(id / 16u) - 1.0) * 0.5;\n}\n";

uint32_t pack(const twin::Vec4& c) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i)
    out |= static_cast<uint32_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f)) << (8 * i);
  return out;
}

// The container's pass as the C++ twin runs it: ageing, then the probe, then the chain.
struct TwinContainer {
  using Step = std::function<void(twin::Particle&, uint32_t id, float& factor, float time, float time_step)>;
  std::vector<twin::Particle> slots = std::vector<twin::Particle>(kSlots);
  std::vector<Step> chain;
  void Pass(float time, float time_step) {
    for (uint32_t id = 0; id < kSlots; ++id) {
      twin::Particle& p = slots[id];
      if (p.alive()) {
        p.age += time_step;
        if (p.age >= p.lifetime || p.age >= 10.0f) p.word &= 0x7fffffffu;
      }
      if (!p.alive() && id < kProbeLive) {
        p.pos = {(static_cast<float>(id % 4) - 1.5f) * 0.5f, (static_cast<float>((id / 4) % 4) - 1.5f) * 0.5f,
                 (static_cast<float>(id / 16) - 1.0f) * 0.5f};
        p.word = 0x80000000u | ((p.generation() + 1) & 0x7fffffffu);
        p.age = 0.0f;
        p.lifetime = 100.0f;
        p.color = pack({0.2f, 0.4f, 0.6f, 1.0f});
      }
      float factor = 1.0f;
      for (const Step& step : chain) step(p, id, factor, time, time_step);
    }
  }
};

class ModifiersInAContainer : public ParticleModifiersOnDevice {
 protected:
  void SetUp() override {
    ParticleModifiersOnDevice::SetUp();
    modifier_components_init();
    EventLog::Clear();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(modifierfactorsetfx::kTypeIndex, nullptr);
    ParticleModifiersOnDevice::TearDown();
  }
  particlecontainerfx* Container() {
    auto* c = Make<particlecontainerfx>("C");
    c->max_particles.value[0] = static_cast<float>(kSlots);
    c->ApplyVariables();
    // The probe first.
    auto r = std::make_unique<ParticleModifierResource>("probe");
    init_particle_modifier_resource(*r, "probe", kProbeCall, kProbeParams, nullptr);
    auto* producer = new Probe(r.get());
    resources_.push_back(std::move(r));
    CurrentRoot->AddComponent(producer);
    Link(c, producer->out);
    return c;
  }
  static void Link(particlecontainerfx* c, OutputPin* output) {
    c->modifier_input()->connections.push_back(output->id);
    c->InputChanged(c->modifier_input()->id);
  }
  // One frame: the producers' Process and their items in the Geometry pass, the frame's
  // material table uploaded as the renderer does after every Process, then the container
  // and its first reader.
  void Frame(particlecontainerfx* c, const std::vector<EngineComponent*>& producers, float delta) {
    time_ += delta;
    const Timestep step{time_, delta, false};
    FrameRenderLists lists;
    frame_materials_begin_frame();
    for (EngineComponent* e : producers) e->Process(&lists, step);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    deferredUploadMaterials();
    FrameItemList.clear();
    c->Process(nullptr, step);
    c->UpdateForRendering(false);
  }
  static std::vector<twin::Particle> Read(const particlecontainerfx* c) {
    const std::vector<uint8_t> states = testsupport::read_gpu_buffer(c->buffers.states);
    const std::vector<uint8_t> positions = testsupport::read_gpu_buffer(c->buffers.positions);
    std::vector<twin::Particle> out(kSlots);
    for (uint32_t i = 0; i < kSlots; ++i) {
      std::memcpy(out[i].pos.data(), positions.data() + 12 * i, 12);
      std::memcpy(&out[i].word, states.data() + 16 * i, 4);
      std::memcpy(&out[i].age, states.data() + 16 * i + 4, 4);
      std::memcpy(&out[i].lifetime, states.data() + 16 * i + 8, 4);
      std::memcpy(&out[i].color, states.data() + 16 * i + 12, 4);
    }
    return out;
  }
  // The device against the twin: liveness exactly, positions and colours within tolerances.
  static void Compare(const std::vector<twin::Particle>& device, const TwinContainer& expected, float position_tol,
                      int color_tol = 1) {
    for (uint32_t id = 0; id < kSlots; ++id) {
      SCOPED_TRACE(id);
      const twin::Particle& d = device[id];
      const twin::Particle& t = expected.slots[id];
      ASSERT_EQ(d.word, t.word);
      for (int a = 0; a < 3; ++a) ASSERT_NEAR(d.pos[a], t.pos[a], position_tol) << "axis " << a;
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_NEAR(static_cast<int>((d.color >> (8 * ch)) & 255u), static_cast<int>((t.color >> (8 * ch)) & 255u),
                    color_tol)
            << "channel " << ch;
    }
  }
  // One of each of the eight, in kRows order, their variables applied, linked to the
  // container after whatever it holds.
  std::vector<EngineComponent*> LinkAllEight(particlecontainerfx* c) {
    std::vector<EngineComponent*> producers;
    for (int row : kRows) {
      auto* m = dynamic_cast<particlemodifierfx*>(ComponentTypeRegistry[row].factory("M"));
      CurrentRoot->AddComponent(m);
      m->ApplyVariables();
      producers.push_back(m);
      Link(c, m->output());
    }
    return producers;
  }
  // A Set factor of the value, linked to the container next.
  modifierfactorsetfx* SetFactor(particlecontainerfx* c, float value) {
    auto* set = Make<modifierfactorsetfx>("Set");
    set->value.value[0] = value;
    set->ApplyVariables();
    Link(c, set->output());
    return set;
  }

  class Probe : public OneOutputComponent {
   public:
    explicit Probe(Resource* value) : OneOutputComponent(114, "probe") { Publish("modifier", PinTypeParticleModifier, value); }
  };

  float time_ = 0.0f;
};

// Each force over a few steps against its twin.
TEST_F(ModifiersInAContainer, ForcesAgainstTheirTwins) {
  struct Case {
    const char* what;
    std::function<particlemodifierfx*(ModifiersInAContainer&)> make;
    std::function<TwinContainer::Step(particlemodifierfx*)> law;
    float tolerance;
    uint32_t moved_at_least, moved_at_most;
  };
  const float delta = 0.1f;
  auto attractor = [](float velocity) {
    return [velocity](ModifiersInAContainer& t) -> particlemodifierfx* {
      auto* a = t.Make<particlemodifierattractorfx>("A");
      a->position.value[0] = 0.2f;
      a->radius.value[0] = 0.9f;
      a->velocity.value[0] = velocity;
      return a;
    };
  };
  auto attractor_law = [](particlemodifierfx* m) -> TwinContainer::Step {
    auto* a = static_cast<particlemodifierattractorfx*>(m);
    const twin::Vec3 at = {a->position.value[0], a->position.value[1], a->position.value[2]};
    const float radius = a->radius.value[0], velocity = a->velocity.value[0];
    return [=](twin::Particle& p, uint32_t, float& factor, float, float ts) {
      if (p.alive()) twin::attractor(at, radius, velocity, factor, ts, p);
    };
  };
  auto curl = [](bool fast) {
    return [fast](ModifiersInAContainer& t) -> particlemodifierfx* {
      auto* c = t.Make<particlemodifiercurlfx>("Curl");
      for (int a = 0; a < 3; ++a) {
        c->radius.value[a] = 1.2f;
        c->noise_scale.value[a] = 0.7f;
      }
      c->strength.value[1] = 2.0f;
      c->strength.value[2] = 0.5f;
      c->noise_speed.value[0] = 0.3f;
      c->falloff.value[0] = 2.0f;
      c->fast.value[0] = fast ? 1.0f : 0.0f;
      c->ApplyVariables();
      return c;
    };
  };
  auto curl_law = [](particlemodifierfx* m) -> TwinContainer::Step {
    auto* c = static_cast<particlemodifiercurlfx*>(m);
    twin::Curl k;
    for (int a = 0; a < 3; ++a) {
      k.position[a] = c->position.value[a];
      k.radius[a] = c->radius.value[a];
      k.strength[a] = c->strength.value[a];
      k.noise_scale[a] = c->noise_scale.value[a];
    }
    k.mode = static_cast<int>(c->falloff.value[0]);
    k.noise_speed = c->noise_speed.value[0];
    const bool fast = c->fast.IsOn();
    return [=](twin::Particle& p, uint32_t, float& factor, float time, float ts) {
      if (p.alive()) twin::curl(k, fast, time, factor, ts, p);
    };
  };
  const Case cases[] = {
      {"attractor inside and outside its radius", attractor(2.0f), attractor_law, 2e-4f, 8, kProbeLive - 8},
      {"attractor with a negative velocity", attractor(-1.5f), attractor_law, 2e-4f, 8, kProbeLive - 8},
      {"velocity moves dead slots too",
       [](ModifiersInAContainer& t) -> particlemodifierfx* {
         auto* v = t.Make<particlemodifiervelocityfx>("V");
         const float velocity[3] = {1.0f, -0.5f, 0.25f};
         std::memcpy(v->velocity.value, velocity, sizeof(velocity));
         v->radius.value[0] = 0.0f;  // read by nothing
         return v;
       },
       [](particlemodifierfx*) -> TwinContainer::Step {
         return [](twin::Particle& p, uint32_t, float& factor, float, float ts) {
           const float v[3] = {1.0f, -0.5f, 0.25f};
           for (int a = 0; a < 3; ++a) p.pos[a] += v[a] * ts * factor;
         };
       },
       2e-4f, kSlots, kSlots},
      {"swirl: rate, axis and falloff",
       [](ModifiersInAContainer& t) -> particlemodifierfx* {
         auto* s = t.Make<particlemodifierswirlfx>("S");
         s->velocity.value[0] = 90.0f;
         s->velocity_randomness.value[0] = 0.5f;
         s->angle_randomness.value[0] = 0.3f;
         s->angle.value[0] = 90.0f;
         s->scale.value[2] = 2.0f;
         for (int a = 0; a < 3; ++a) s->radius.value[a] = 1.0f;
         return s;
       },
       [](particlemodifierfx* m) -> TwinContainer::Step {
         auto* s = static_cast<particlemodifierswirlfx*>(m);
         twin::Swirl k;
         for (int a = 0; a < 3; ++a) {
           k.position[a] = s->position.value[a];
           k.radius[a] = s->radius.value[a];
           k.scale[a] = s->scale.value[a];
         }
         k.angular_velocity = static_cast<float>(90.0 * 3.14159265358979323846 / 180.0);
         k.velocity_randomness = 0.5f;
         k.angle_randomness = 0.3f;
         k.axis = {float_at(s, 48), float_at(s, 52), float_at(s, 56)};
         return [=](twin::Particle& p, uint32_t id, float& factor, float, float ts) {
           if (p.alive()) twin::swirl(k, factor, ts, id, p);
         };
       },
       2e-3f, 8, kProbeLive - 1},
      {"swirl without randomness",
       [](ModifiersInAContainer& t) -> particlemodifierfx* {
         auto* s = t.Make<particlemodifierswirlfx>("S");
         s->velocity.value[0] = 90.0f;
         s->velocity_randomness.value[0] = 0.0f;
         s->angle.value[1] = 45.0f;
         for (int a = 0; a < 3; ++a) s->radius.value[a] = 1.0f;
         return s;
       },
       [](particlemodifierfx* m) -> TwinContainer::Step {
         auto* s = static_cast<particlemodifierswirlfx*>(m);
         twin::Swirl k;
         for (int a = 0; a < 3; ++a) k.radius[a] = s->radius.value[a];
         k.angular_velocity = static_cast<float>(90.0 * 3.14159265358979323846 / 180.0);
         k.axis = {float_at(s, 48), float_at(s, 52), float_at(s, 56)};
         return [=](twin::Particle& p, uint32_t id, float& factor, float, float ts) {
           if (p.alive()) twin::swirl(k, factor, ts, id, p);
         };
       },
       2e-3f, 8, kProbeLive - 1},
      {"curl, plain", curl(false), curl_law, 5e-4f, 8, kProbeLive},
      {"curl, fast", curl(true), curl_law, 5e-4f, 8, kProbeLive},
  };
  // The twins' field is a curl: the exact gradients of the two noises agree with their
  // central differences, and the field with the central differences of the curl of its
  // potential n1 grad n2, at sample positions inside simplex cells (the kernel's radius
  // leaves the noise slightly discontinuous across cell faces), for both calls. Its speed
  // is not trivially small there.
  for (bool fast : {false, true})
    for (float x : {-2.3f, -0.4f, 0.0f, 0.7f, 5.1f})
      for (float y : {-1.1f, 0.35f, 3.3f}) {
        const twin::Vec3 q = {x, y, 0.5f * x - y + 0.137f};
        const float e = 1e-3f;
        const std::array<twin::Vec3, 2> gradients = twin::curl_gradients(q, fast);
        for (int axis = 0; axis < 3; ++axis) {
          twin::Vec3 up = q, down = q;
          up[axis] += e;
          down[axis] -= e;
          const std::array<float, 2> n_up = twin::curl_noises(up, fast), n_down = twin::curl_noises(down, fast);
          for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(gradients[k][axis], (n_up[k] - n_down[k]) / (2.0f * e),
                        0.02f + 0.01f * std::fabs(gradients[k][axis]))
                << fast << " " << x << " " << y << " noise " << k << " axis " << axis;
        }
        const twin::Vec3 exact = twin::curl_at(q, fast), differences = twin::curl_by_differences(q, fast, e);
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(exact[a], differences[a], 0.02f + 0.01f * std::fabs(exact[a])) << fast << " " << x << " " << y;
      }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    time_ = 0.0f;
    particlecontainerfx* c = Container();
    particlemodifierfx* m = k.make(*this);
    Link(c, m->output());
    TwinContainer expected;
    for (int frame = 0; frame < 3; ++frame) {
      Frame(c, {m}, delta);
      if (frame == 0) expected.chain.push_back(k.law(m));  // the block is written by now
      expected.Pass(time_, delta);
    }
    ASSERT_NE(c->program(), nullptr);
    EXPECT_EQ(c->program()->failed, 0u) << Log();
    const std::vector<twin::Particle> device = Read(c);
    // The swirl's falloff goes through the curve texture's halves.
    Compare(device, expected, k.tolerance);
    // The law moved some slots and, where its region ends, left others in place.
    TwinContainer still;
    for (int frame = 1; frame <= 3; ++frame) still.Pass(delta * frame, delta);
    uint32_t moved = 0;
    for (uint32_t id = 0; id < kSlots; ++id)
      if (twin::length(twin::sub(device[id].pos, still.slots[id].pos)) > 1e-3f) ++moved;
    EXPECT_GE(moved, k.moved_at_least);
    EXPECT_LE(moved, k.moved_at_most);
  }
}

// Kill by lifetime, then by factor (a Set factor linked before it).
TEST_F(ModifiersInAContainer, KillByLifetimeAndByFactor) {
  const float delta = 0.1f;
  particlecontainerfx* c = Container();
  auto* kill = Make<particlemodifierkillfx>("K");
  kill->max_lifetime.value[0] = 0.25f;
  Link(c, kill->output());
  TwinContainer expected;
  expected.chain.push_back([](twin::Particle& p, uint32_t id, float& factor, float, float) {
    if (p.alive() && twin::kill(1.0f, 0.01f, 0.0f, 0.25f, factor, id, p)) p.word &= 0x7fffffffu;
  });
  for (int frame = 0; frame < 4; ++frame) {
    Frame(c, {kill}, delta);
    expected.Pass(time_, delta);
  }
  std::vector<twin::Particle> device = Read(c);
  Compare(device, expected, 1e-6f);
  // Age 0.3 is past 0.25: every probe particle dies; the next pass places it again.
  for (uint32_t id = 0; id < kProbeLive; ++id) ASSERT_FALSE(device[id].alive()) << id;
  Frame(c, {kill}, delta);
  expected.Pass(time_, delta);
  device = Read(c);
  Compare(device, expected, 1e-6f);
  for (uint32_t id = 0; id < kProbeLive; ++id) ASSERT_EQ(device[id].generation(), 2u) << id;

  // A factor of 0 kills every particle aged at least "Min Lifetime".
  project_contexts_reset_for_tests();
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  time_ = 0.0f;
  c = Container();
  modifierfactorsetfx* set = SetFactor(c, 0.0f);
  kill = Make<particlemodifierkillfx>("K");
  kill->min_lifetime.value[0] = 0.15f;
  Link(c, kill->output());
  TwinContainer by_factor;
  by_factor.chain.push_back([](twin::Particle&, uint32_t, float& factor, float, float) { factor = 0.0f; });
  by_factor.chain.push_back([](twin::Particle& p, uint32_t id, float& factor, float, float) {
    if (p.alive() && twin::kill(1.0f, 0.01f, 0.15f, 10.0f, factor, id, p)) p.word &= 0x7fffffffu;
  });
  for (int frame = 0; frame < 3; ++frame) {
    Frame(c, {set, kill}, delta);
    by_factor.Pass(time_, delta);
    device = Read(c);
    Compare(device, by_factor, 1e-6f);
    // Ages 0, 0.1 live on; at 0.2 every probe particle dies.
    for (uint32_t id = 0; id < kProbeLive; ++id) ASSERT_EQ(device[id].alive(), frame < 2) << id;
  }

  // A factor of 0.995 lies inside the thresholds' band (0.99, 1]: a particle dies when its
  // own random value puts its threshold above the factor, so some die and some live.
  project_contexts_reset_for_tests();
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  time_ = 0.0f;
  c = Container();
  set = SetFactor(c, 0.995f);
  kill = Make<particlemodifierkillfx>("K");
  Link(c, kill->output());
  TwinContainer in_band;
  in_band.chain.push_back([](twin::Particle&, uint32_t, float& factor, float, float) { factor = 0.995f; });
  in_band.chain.push_back([](twin::Particle& p, uint32_t id, float& factor, float, float) {
    if (p.alive() && twin::kill(1.0f, 0.01f, 0.0f, 10.0f, factor, id, p)) p.word &= 0x7fffffffu;
  });
  Frame(c, {set, kill}, delta);
  in_band.Pass(time_, delta);
  device = Read(c);
  Compare(device, in_band, 1e-6f);
  uint32_t alive = 0;
  for (uint32_t id = 0; id < kProbeLive; ++id) alive += device[id].alive() ? 1 : 0;
  EXPECT_GT(alive, 0u);
  EXPECT_LT(alive, kProbeLive);
}

// Noise Kill ends particles inside its region only, where its noise says so.
TEST_F(ModifiersInAContainer, NoiseKillOnlyInsideItsRegion) {
  particlecontainerfx* c = Container();
  auto* noise_kill = Make<particlemodifiernoisekillfx>("NK");
  twin::NoiseKill k;
  k.position = {0.5f, 0.0f, 0.0f};
  k.radius = {0.8f, 0.8f, 0.8f};
  k.noise_scale = {3.0f, 3.0f, 3.0f};
  k.range = 1.0f;
  for (int a = 0; a < 3; ++a) {
    noise_kill->position.value[a] = k.position[a];
    noise_kill->radius.value[a] = k.radius[a];
    noise_kill->noise_scale.value[a] = k.noise_scale[a];
  }
  noise_kill->noise_kill_range.value[0] = k.range;
  Link(c, noise_kill->output());
  TwinContainer expected;
  expected.chain.push_back([k](twin::Particle& p, uint32_t, float&, float, float) {
    if (p.alive() && twin::noise_kill(k, p)) p.word &= 0x7fffffffu;
  });
  Frame(c, {noise_kill}, 0.1f);
  expected.Pass(time_, 0.1f);
  const std::vector<twin::Particle> device = Read(c);
  Compare(device, expected, 1e-6f);
  int killed = 0;
  for (uint32_t id = 0; id < kProbeLive; ++id) {
    const bool inside = twin::region_distance(twin::sub(device[id].pos, k.position), k.radius) < 1.0f;
    if (!device[id].alive()) {
      ++killed;
      EXPECT_TRUE(inside) << id;
    }
  }
  EXPECT_GT(killed, 0);
}

// Colorize in each mode, with a factor of 0.5 before it, against the twin; one case
// takes its colour from a gradient row.
TEST_F(ModifiersInAContainer, ColorizeModesAgainstTheTwin) {
  GradientData gradient_data;
  gradient_data.entries = {{0.2f, 0.3f, 0.4f, 1.0f, 0.0f}, {0.6f, 0.5f, 0.4f, 1.0f, 1.0f}};
  gradientBakeTexture({&gradient_data});
  ASSERT_EQ(gradient_data.texture_row, 0);
  const GradientCieLABCurveEvaluator evaluator;
  const std::function<twin::Vec4(float)> gradient = [&](float v) {
    twin::Vec4 out;
    evaluator.Evaluate(out.data(), v, gradient_data);
    return out;
  };
  struct Case {
    int operation, blend;
    bool with_gradient;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 3, false}, {0, 2, true}, {3, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << k.operation << ", blend " << k.blend << ", gradient "
                                    << k.with_gradient);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    add_gradient_resource("ramp", &gradient_data);
    time_ = 0.0f;
    particlecontainerfx* c = Container();
    modifierfactorsetfx* set = SetFactor(c, 0.5f);
    auto* colorize = Make<particlemodifiercolorizefx>("Col");
    colorize->operation_mode.value[0] = static_cast<float>(k.operation);
    colorize->blend_mode.value[0] = static_cast<float>(k.blend);
    colorize->randomness.value[0] = 0.3f;
    colorize->blend_from_previous.value[0] = 0.75f;
    const float color[4] = {0.9f, 0.1f, 0.5f, 0.8f};
    std::memcpy(colorize->color.value, color, sizeof(color));
    if (k.with_gradient) colorize->color_gradient.text = "ramp";
    Link(c, colorize->output());
    twin::Colorize law;
    law.color = {color[0], color[1], color[2], color[3]};
    law.operation = k.operation;
    law.blend = k.blend;
    law.randomness = 0.3f;
    law.blend_from_previous = 0.75f;
    TwinContainer expected;
    expected.chain.push_back([](twin::Particle&, uint32_t, float& factor, float, float) { factor = 0.5f; });
    expected.chain.push_back([&, law](twin::Particle& p, uint32_t id, float& factor, float, float) {
      twin::Vec4 out;
      if (p.alive() && twin::colorize(law, factor, id, p, k.with_gradient ? gradient : nullptr, out))
        p.color = pack(out);
    });
    for (int frame = 0; frame < 2; ++frame) {
      Frame(c, {set, colorize}, 0.1f);
      expected.Pass(time_, 0.1f);
    }
    EXPECT_EQ(int_at(colorize, 24), k.with_gradient ? 0 : -1);
    Compare(Read(c), expected, 1e-6f, k.with_gradient ? 3 : 1);
  }
}

// The eight blocks of one lifecycle program, reflected: every field where the member's
// named offset puts it, and no structure larger than the buffer the member uploads.
TEST_F(ModifiersInAContainer, BlocksSitWhereTheirNamedOffsetsSay) {
  hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, raytrace_scene_stand_in);  // VoxelCurl keeps its call
  using Fields = testsupport::FieldOffsets;
  const Fields curl = {{"position", curl_block::kPosition},       {"falloff_mode", curl_block::kFalloffMode},
                       {"radius", curl_block::kRadius},           {"falloff_inverse", curl_block::kFalloffInverse},
                       {"strength", curl_block::kStrength},       {"noise_speed", curl_block::kNoiseSpeed},
                       {"noise_scale", curl_block::kNoiseScale}};
  Fields voxel = curl;
  voxel.insert(voxel.end(), {{"voxel_material_index", voxel_curl_block::kVoxelMaterialIndex},
                             {"first_sub_item", voxel_curl_block::kFirstSubItem},
                             {"sub_item_count", voxel_curl_block::kSubItemCount}});
  const Fields velocity = {{"position", velocity_block::kPosition},   {"falloff_mode", velocity_block::kFalloffMode},
                           {"radius", velocity_block::kRadius},       {"falloff_inverse", velocity_block::kFalloffInverse},
                           {"velocity", velocity_block::kVelocity},   {"time_step", velocity_block::kTimeStep}};
  const Fields noise_kill = {{"position", noise_kill_block::kPosition},
                             {"falloff_mode", noise_kill_block::kFalloffMode},
                             {"radius", noise_kill_block::kRadius},
                             {"falloff_inverse", noise_kill_block::kFalloffInverse},
                             {"noise_scale", noise_kill_block::kNoiseScale},
                             {"noise_kill_range", noise_kill_block::kNoiseKillRange}};
  // In kRows order: Velocity, Colorize, Curl, VoxelCurl, Noise Kill, Kill, Swirl, Attractor.
  const Fields fields[] = {
      velocity,
      {{"color", particle_colorize_block::kColor},
       {"operation_mode", particle_colorize_block::kOperationMode},
       {"blend_mode", particle_colorize_block::kBlendMode},
       {"gradient_row", particle_colorize_block::kGradientRow},
       {"randomness", particle_colorize_block::kRandomness},
       {"blend_from_previous", particle_colorize_block::kBlendFromPrevious}},
      curl,
      voxel,
      noise_kill,
      {{"factor_base", kill_block::kFactorBase},
       {"factor_range", kill_block::kFactorRange},
       {"min_lifetime", kill_block::kMinLifetime},
       {"max_lifetime", kill_block::kMaxLifetime}},
      {{"position", swirl_block::kPosition},
       {"falloff_curve_row", swirl_block::kFalloffCurveRow},
       {"radius", swirl_block::kRadius},
       {"falloff_inverse", swirl_block::kFalloffInverse},
       {"angular_velocity", swirl_block::kAngularVelocity},
       {"velocity_randomness", swirl_block::kVelocityRandomness},
       {"time_step", swirl_block::kTimeStep},
       {"angle_randomness", swirl_block::kAngleRandomness},
       {"axis", swirl_block::kAxis},
       {"scale", swirl_block::kScale}},
      {{"position", attractor_block::kPosition},
       {"radius", attractor_block::kRadius},
       {"velocity", attractor_block::kVelocity}},
  };
  particlecontainerfx* c = Container();
  const std::vector<EngineComponent*> producers = LinkAllEight(c);
  for (int frame = 0; frame < 2; ++frame) {
    frame_materials_begin_frame();
    Frame(c, producers, 0.05f);
  }
  ASSERT_NE(c->program(), nullptr);
  ASSERT_EQ(c->program()->failed, 0u) << Log();
  ASSERT_NE(c->program()->compute, nullptr);
  for (size_t i = 0; i < producers.size(); ++i) {
    const auto* member = static_cast<particlemodifierfx*>(producers[i]);
    SCOPED_TRACE(member->class_name());
    // The probe is VM0.
    testsupport::expect_params_layout(c->program()->compute->reflection.spirv, "VM" + std::to_string(i + 1),
                                      fields[i], member->params_buffer()->size);
  }
}

// All eight on one container, in one program; VoxelCurl's program with a ray-traced
// scene and without one.
TEST_F(ModifiersInAContainer, AllEightInOneProgram) {
  particlecontainerfx* c = Container();
  const std::vector<EngineComponent*> producers = LinkAllEight(c);
  auto* voxel = dynamic_cast<particlemodifiervoxelcurlfx*>(producers[3]);
  ASSERT_NE(voxel, nullptr);
  for (int frame = 0; frame < 2; ++frame) Frame(c, producers, 0.05f);
  ASSERT_NE(c->program(), nullptr);
  EXPECT_EQ(c->program()->failed, 0u) << Log();
  const std::string& transform = c->program()->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK");
  for (const char* function : {"particle_modifier_attractor(VM", "VM1_params.velocity", "particle_modifier_swirl(VM",
                               "particle_modifier_curl(VM", "particle_modifier_kill(VM",
                               "particle_modifier_noise_kill(VM", "particle_modifier_colorize(VM"})
    EXPECT_NE(transform.find(function), std::string::npos) << function;
  // Without a scene VoxelCurl's call went at the first rebuild.
  EXPECT_EQ(transform.find("particle_modifier_voxel_curl("), std::string::npos);
  EXPECT_EQ(voxel->voxel_material_index(), -1);

  // With the scene the text comes back; the container takes it at its next rebuild.
  hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, raytrace_scene_stand_in);
  ASSERT_NE(raytrace_scene_stand_in(), nullptr);
  frame_materials_begin_frame();
  Frame(c, producers, 0.05f);
  EXPECT_GE(voxel->voxel_material_index(), 1);
  c->InputChanged(c->modifier_input()->id);
  for (int frame = 0; frame < 2; ++frame) {
    frame_materials_begin_frame();
    Frame(c, producers, 0.05f);
  }
  EXPECT_EQ(c->program()->failed, 0u) << Log();
  EXPECT_NE(c->program()->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK").find("particle_modifier_voxel_curl(VM"),
            std::string::npos);
  int alive = 0;
  for (const twin::Particle& p : Read(c)) alive += p.alive() ? 1 : 0;
  EXPECT_GT(alive, 0);
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

// --- VoxelCurl around a ball of occupied voxels --------------------------------------------

// The run's stand-in scene with its volume and box swapped for a test's: every buffer the
// lifecycle program binds with the scene stays the stand-in's.
const RaytraceScene* TestVoxelScene = nullptr;
std::unique_ptr<RaytraceScene> scene_over(const testsupport::VoxelScene& voxels) {
  const RaytraceScene* stand_in = raytrace_scene_stand_in();
  if (!stand_in) return nullptr;
  auto scene = std::make_unique<RaytraceScene>();
  for (auto field : {&RaytraceScene::geometry_buffer, &RaytraceScene::index_buffer, &RaytraceScene::faces_buffer,
                     &RaytraceScene::voxel_colours_buffer, &RaytraceScene::voxel_occlusion_buffer,
                     &RaytraceScene::face_lists_buffer, &RaytraceScene::face_list_tails_buffer,
                     &RaytraceScene::location_buffer})
    (*scene).*field = (*stand_in).*field;
  scene->bbox_buffer = voxels.scene->bbox_buffer;
  scene->voxel_occupancy = voxels.scene->voxel_occupancy;
  scene->voxel_colours = voxels.scene->voxel_colours;
  return scene;
}

// A Curl or VoxelCurl with the same field: a region over the probe grid, a noise of
// scale 1.3 that changes over time.
template <typename T>
T* CurlLike(ModifiersInAContainer& t, float strength) {
  auto* m = t.Make<T>(T::kClassName);
  for (int a = 0; a < 3; ++a) {
    m->radius.value[a] = 2.0f;
    m->noise_scale.value[a] = 1.3f;
    m->strength.value[a] = strength;
  }
  m->strength.value[1] = 0.5f * strength;
  m->noise_speed.value[0] = 0.2f;
  m->ApplyVariables();
  return m;
}

twin::Curl twin_of(const particlemodifiercurlfx* m) {
  twin::Curl k;
  for (int a = 0; a < 3; ++a) {
    k.position[a] = m->position.value[a];
    k.radius[a] = m->radius.value[a];
    k.strength[a] = m->strength.value[a];
    k.noise_scale[a] = m->noise_scale.value[a];
  }
  k.mode = static_cast<int>(m->falloff.value[0]);
  k.noise_speed = m->noise_speed.value[0];
  return k;
}

// Without occupied voxels VoxelCurl is Curl: with the stand-in scene (an empty 1^3
// volume over an empty box) both programs leave the same bits in every slot.
TEST_F(ModifiersInAContainer, VoxelCurlWithTheStandInSceneIsCurl) {
  hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, raytrace_scene_stand_in);
  ASSERT_NE(raytrace_scene_stand_in(), nullptr);
  std::vector<uint8_t> results[2];
  for (int voxel = 0; voxel < 2; ++voxel) {
    SCOPED_TRACE(voxel ? "VoxelCurl" : "Curl");
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    time_ = 0.0f;
    particlecontainerfx* c = Container();
    particlemodifierfx* m = voxel ? static_cast<particlemodifierfx*>(CurlLike<particlemodifiervoxelcurlfx>(*this, 1.0f))
                                  : CurlLike<particlemodifiercurlfx>(*this, 1.0f);
    Link(c, m->output());
    for (int frame = 0; frame < 4; ++frame) Frame(c, {m}, 0.1f);
    ASSERT_NE(c->program(), nullptr);
    ASSERT_EQ(c->program()->failed, 0u) << Log();
    if (voxel) {
      ASSERT_NE(c->program()->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK").find("particle_modifier_voxel_curl("),
                std::string::npos);
    }
    results[voxel] = testsupport::read_gpu_buffer(c->buffers.positions);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size()), 0);
  // The field did move the probe's particles.
  TwinContainer still;
  for (int frame = 1; frame <= 4; ++frame) still.Pass(0.1f * frame, 0.1f);
  float moved = 0.0f;
  for (uint32_t id = 0; id < kProbeLive; ++id) {
    float p[3];
    std::memcpy(p, results[1].data() + 12 * id, 12);
    moved = std::max(moved, twin::length(twin::sub({p[0], p[1], p[2]}, still.slots[id].pos)));
  }
  EXPECT_GT(moved, 0.01f);
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

// A stream (Velocity along +x) through VoxelCurl's field runs into a ball of occupied
// voxels beside the probe grid: the device's particles against the twin of the same law,
// step by step, none ending in an occupied place, and some turned where Curl alone would
// have carried them in.
TEST_F(ModifiersInAContainer, VoxelCurlTurnsAStreamAroundABall) {
  // 32^3 voxels over [-1, 1]^3 (0.0625 a side); the ball: voxels whose centre lies within
  // 0.3 of the origin. The probe's (-0.25, +-0.25, 0) start at its surface and the stream
  // pushes them in.
  constexpr int kVoxels = 32;
  constexpr float kBall = 0.3f;
  testsupport::VoxelScene voxels(kVoxels, {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f});
  ASSERT_NE(voxels.scene->voxel_occupancy, nullptr);
  const auto centre = [](int k) { return -1.0f + (static_cast<float>(k) + 0.5f) * (2.0f / kVoxels); };
  const auto in_ball = [&](int x, int y, int z) {
    const float cx = centre(x), cy = centre(y), cz = centre(z);
    return cx * cx + cy * cy + cz * cz <= kBall * kBall ? 1.0f : 0.0f;
  };
  voxels.Fill(in_ball, [](int, int, int) { return testsupport::VoxelColour{0.0f, 0.0f, 0.0f}; });
  twin::Occupancy occupancy;
  occupancy.size = {kVoxels, kVoxels, kVoxels};
  occupancy.box_min = {-1.0f, -1.0f, -1.0f};
  occupancy.box_size = {2.0f, 2.0f, 2.0f};
  for (int z = 0; z < kVoxels; ++z)
    for (int y = 0; y < kVoxels; ++y)
      for (int x = 0; x < kVoxels; ++x) occupancy.voxels.push_back(in_ball(x, y, z));
  const std::unique_ptr<RaytraceScene> scene = scene_over(voxels);
  ASSERT_NE(scene, nullptr);
  TestVoxelScene = scene.get();
  hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, +[]() { return TestVoxelScene; });

  const float delta = 0.1f;
  particlecontainerfx* c = Container();
  auto* stream = Make<particlemodifiervelocityfx>("stream");
  stream->velocity.value[0] = 0.15f;  // 0.015 a step, under a quarter of a voxel
  Link(c, stream->output());
  auto* voxel = CurlLike<particlemodifiervoxelcurlfx>(*this, 0.03f);
  Link(c, voxel->output());
  const twin::Curl law = twin_of(voxel);
  TwinContainer expected, curl_only;
  for (TwinContainer* t : {&expected, &curl_only})
    t->chain.push_back([](twin::Particle& p, uint32_t, float& factor, float, float ts) {
      p.pos[0] += 0.15f * ts * factor;
    });
  expected.chain.push_back([&](twin::Particle& p, uint32_t, float& factor, float time, float ts) {
    if (p.alive()) twin::voxel_curl(law, occupancy, time, factor, ts, p);
  });
  curl_only.chain.push_back([&](twin::Particle& p, uint32_t, float& factor, float time, float ts) {
    if (p.alive()) twin::curl(law, false, time, factor, ts, p);
  });
  std::vector<bool> kept_out(kProbeLive, false);  // would have been in the ball at some step
  for (int frame = 0; frame < 10; ++frame) {
    Frame(c, {stream, voxel}, delta);
    expected.Pass(time_, delta);
    curl_only.Pass(time_, delta);
    ASSERT_NE(c->program(), nullptr);
    ASSERT_EQ(c->program()->failed, 0u) << Log();
    ASSERT_GE(voxel->voxel_material_index(), 1);
    SCOPED_TRACE(frame);
    const std::vector<twin::Particle> device = Read(c);
    Compare(device, expected, 1e-4f);
    for (uint32_t id = 0; id < kProbeLive; ++id) {
      ASSERT_FALSE(occupancy.solid(device[id].pos)) << id << " inside the ball";
      if (occupancy.solid(curl_only.slots[id].pos)) kept_out[id] = true;
    }
  }
  EXPECT_GE(std::count(kept_out.begin(), kept_out.end(), true), 2)
      << "without the voxels the stream carries some particles into the ball";
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

}  // namespace
