// The particle modifiers on lavapipe, validation on. On the component side: rows,
// variables, names and texts; each member's block bytes for defaults and edited values;
// who hears of a change; the frame items per pass; VoxelCurl's material entry and
// sub-item range; bad values that must not put NaN into any block. In a real container
// with particles placed by a test producer: each law against its C++ twin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/particle_templates.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"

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
    std::filesystem::create_directory_symlink(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders",
                                              dir_ / "assets" / "shaders");
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    FrameItemList.clear();
    frame_materials_begin_frame();
  }
  void TearDown() override {
    FrameworkHooks().instancing_raytrace_scene = nullptr;
    FrameItemList.clear();
    for (int row : {12, 14, 17}) component_type_set_factory_for_tests(row, nullptr);
    for (int row : kRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ShaderScratchVulkanTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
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
    bool barrier_free;
    std::vector<std::string> labels;
    std::vector<std::string> keyframable;
  };
  const std::vector<std::string> curl = {"Position", "Radius", "Falloff", "Inverse Falloff", "noise scale",
                                         "noise speed", "strength", "Fast"};
  const Row rows[] = {
      {33, "ParticleModifierAttractor", "Particle Modifier: Attractor", "particlemodifierattractorfx", 20, true,
       {"Position", "Radius", "Velocity"}, {"Position", "Radius", "Velocity"}},
      {24, "ParticleModifierVelocity", "Particle Modifier: Velocity", "particlemodifiervelocityfx", 48, true,
       {"Position", "Radius", "Falloff", "Inverse Falloff", "Velocity"}, {}},
      {31, "ParticleModifierSwirl", "Particle Modifier: Swirl", "particlemodifierswirlfx", 80, false,
       {"Position", "Radius", "Falloff Curve", "Inverse Falloff", "Scale", "Angle", "Angle Randomness", "Velocity",
        "Velocity Randomness"},
       {"Position", "Radius", "Angle", "Angle Randomness", "Velocity", "Velocity Randomness"}},
      {26, "ParticleModifierCurl", "Particle Modifier: Curl", "particlemodifiercurlfx", 60, true, curl, {}},
      {27, "ParticleModifierVoxelCurl", "Particle Modifier: VoxelCurl", "particlemodifiervoxelcurlfx", 72, false, curl,
       {}},
      {29, "ParticleModifierKill", "Particle Modifier: Kill", "particlemodifierkillfx", 16, false,
       {"Factor Base", "Factor Range", "Min Lifetime", "Max Lifetime"}, {"Factor Range"}},
      {28, "ParticleModifierNoiseKill", "Particle Modifier: Noise Kill", "particlemodifiernoisekillfx", 48, false,
       {"Position", "Radius", "Falloff", "Inverse Falloff", "noise scale", "noise kill range"}, {"Position", "Radius"}},
      {25, "ParticleModifierColorize", "Particle Modifier: Colorize", "particlemodifiercolorizefx", 36, true,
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
    EXPECT_EQ(first->params_buffer()->no_barrier_before_inline_update, r.barrier_free);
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
  // The texts the Parts spell out, where the catalogue's rows are easy to get wrong.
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
        EXPECT_EQ(item.kind, 1);
        item.callback(nullptr, moved, pass, Timestep{1.0f, 0.1f, false});
      }
    ASSERT_EQ(FrameItemList.size(), c.frame_items);
    for (const FrameItem& f : FrameItemList) {
      EXPECT_EQ(f.component, c.modifier->instance_id);
      EXPECT_EQ(f.index, -1);
      EXPECT_EQ(f.value, 1);
      EXPECT_EQ(f.previous_world.at(2, 3), 4.0f);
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
  EXPECT_EQ(FrameItemList[0].world.at(0, 3), 3.0f);
  EXPECT_EQ(FrameItemList[0].world.at(1, 1), 2.0f);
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
  FrameworkHooks().instancing_raytrace_scene = [] { return static_cast<const RaytraceScene*>(&scene); };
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
      if (int_at(m, offset) != -1) ASSERT_FALSE(std::isnan(float_at(m, offset))) << m->class_name() << " at " << offset;
  }
  auto* swirl = dynamic_cast<particlemodifierswirlfx*>(all[6]);
  ASSERT_NE(swirl, nullptr);
  EXPECT_NEAR(float_at(swirl, 32), 17453.2925f, 0.01f);
  auto* colorize = dynamic_cast<particlemodifiercolorizefx*>(all[1]);
  ASSERT_NE(colorize, nullptr);
  EXPECT_EQ(int_at(colorize, 24), -1);
}

}  // namespace
