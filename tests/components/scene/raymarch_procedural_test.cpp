// The procedural ray-marcher as a component: its variables, defines, program builds with
// the "#note rename" labels, the ray-march parameter block and its render states.
#include "components/scene/raymarch_procedural.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/materials/material.h"
#include "scene_fixture.h"
#include "support/scratch_test.h"
#include "system/event_log.h"
#include "support/shader_scratch.h"

namespace {

class RaymarchTest : public SceneTest {
 protected:
  raymarchproceduralfx* MakeRaymarcher(const std::string& name = "march") {
    const int32_t row = component_type_find("RaymarchProcedural");
    EXPECT_EQ(row, raymarchproceduralfx::kTypeIndex);
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<raymarchproceduralfx*>(made);
  }
};

TEST_F(RaymarchTest, VariablesSlotsAndCube) {
  raymarchproceduralfx* r = MakeRaymarcher();
  ASSERT_NE(r, nullptr);
  CvarTreeNode* top = r->GetVariablesNode();
  EXPECT_EQ(top->owner, r);
  const VariableRow own[] = {
      {"Scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, false},
      {"Rotation", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
      {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
      {"Function Origin", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
      {"Function Scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
      {"Param1", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param2", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param3", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param4", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param5", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param6", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param7", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Param8", CvarTypeFloat, {0, 0, 0, 0}, -100, 100, true},
      {"Texture1", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"Texture2", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"Gradient1", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"Output Depth", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Use Instance Origin", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Clamp To Volume", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Shadow Cast", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"Shadow Receive", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"Hidden", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
      {"Show Bounding Box", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Transparent", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"Trace Inside", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"path", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
      {"Defines Deferred", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
      {"Defines Shadowmap", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  expect_variable_table(*top, own);
  EXPECT_EQ(r->path.text, "shaders/custom/raymarch/template.fsh");
  EXPECT_FALSE(r->path.multiline);
  EXPECT_TRUE(r->defines_deferred.multiline);
  EXPECT_EQ(r->texture1.resource_type, PinTypeTexture);
  EXPECT_EQ(r->gradient1.resource_type, PinTypeGradient);

  // Sixteen slots, each with a material; only the cube's one surface shows its branch.
  ASSERT_EQ(r->slots.size(), raymarchproceduralfx::kSlotCount);
  for (const MaterialSlot& slot : r->slots) EXPECT_NE(slot.material, nullptr);
  ASSERT_NE(r->materials_branch, nullptr);
  CvarTreeNode* first = CvarTreeFindChild("Material 0", CvarTreeTargetNode, r->materials_branch);
  CvarTreeNode* second = CvarTreeFindChild("Material 1", CvarTreeTargetNode, r->materials_branch);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->visible);
  if (second) { EXPECT_FALSE(second->visible); }

  // The unit cube, one surface, edge 1 around the origin.
  ASSERT_NE(r->cube, nullptr);
  ASSERT_NE(r->cube->geometry, nullptr);
  EXPECT_EQ(r->cube->geometry->surfaces.size(), 1u);
  const float bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r->cube->bounds[i], bounds[i]) << i;

  // One input, "inst", instances only; no program before the first build.
  ASSERT_NE(r->inst, nullptr);
  EXPECT_EQ(r->inst->name, "inst");
  EXPECT_EQ(r->inst->accepted_types, std::vector<int32_t>{PinTypeInstances});
  EXPECT_EQ(r->deferred_program, nullptr);
  EXPECT_EQ(r->shadow_program, nullptr);
}

// "inst" reads the instance set carried by the instances resource a generator publishes,
// only from an output whose pin type says it holds one; an untyped output or one of
// another type reads as no instances.
TEST_F(RaymarchTest, InstancesAreReadWithTheirPinType) {
  raymarchproceduralfx* r = MakeRaymarcher();
  InstancingBuffers set;
  InstancingResource published;
  published.buffers = &set;
  struct Row {
    int32_t pin_type;
    bool read;
  };
  const Row rows[] = {{PinTypeInstances, true}, {PinTypeTexture, false}, {PinTypeUntyped, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pin_type);
    PublisherComponent* publisher = MakePublisher("p" + std::to_string(row.pin_type), row.pin_type);
    if (row.pin_type == PinTypeInstances) publisher->out->value = &published;
    r->inst->connections = {publisher->out->id};
    EXPECT_EQ(r->LinkedInstances(), row.read ? &set : nullptr);
    r->inst->connections.clear();
    EXPECT_EQ(r->LinkedInstances(), nullptr);
    publisher->out->value = publisher->record();
    Destroy(publisher);
  }
}

// Lines split at line feeds and spaces; the first two words of a line make a define,
// a single word is defined as 1, empty lines and extra words are dropped; user lines
// override what the defines held.
TEST_F(RaymarchTest, ParseDefinesTable) {
  struct Row {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Row rows[] = {
      {"STEPS 64 ignored\nSOFT\n\n", {{"SOFT", "1"}, {"STEPS", "64"}}},
      {"", {}},
      {"\n\n  \n", {}},
      {"  A   2  \nB", {{"A", "2"}, {"B", "1"}}},
      {"X 1\nX 2", {{"X", "2"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ShaderDefines defines;
    raymarchproceduralfx::ParseDefines(defines, row.text);
    ASSERT_EQ(defines.size(), row.expected.size());
    for (const auto& [name, value] : row.expected) EXPECT_EQ(defines[name], value) << name;
  }
  ShaderDefines pass;
  pass["DEFERRED_PASS"] = "";
  raymarchproceduralfx::ParseDefines(pass, "DEFERRED_PASS 2");
  EXPECT_EQ(pass["DEFERRED_PASS"], "2");
}

// The programs compile from the repository's shaders (shaderc, no device).
class RaymarchShaderTest : public RaymarchTest {
 protected:
  void SetUp() override {
    RaymarchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
  }
  void TearDown() override {
    RaymarchTest::TearDown();
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
  }
  // A user program: the shipped template with its note line replaced.
  void WriteProgram(const std::string& name, const std::string& note_line) {
    std::string text = testsupport::read_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" /
                                              raymarchproceduralfx::kDefaultPath);
    const std::string shipped = "#note rename Param1 Radius";
    const size_t at = text.find(shipped);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, shipped.size(), note_line);
    testsupport::write_file(dir_ / "assets" / name, text);
  }
};

// The shipped template builds in both passes and names Param1 "Radius"; a four-word
// note relabels, a two-word note changes nothing, a failed build clears the labels.
TEST_F(RaymarchShaderTest, BuildsRelabelAndClearOnFailure) {
  raymarchproceduralfx* r = MakeRaymarcher();
  r->ApplyVariables();
  ASSERT_NE(r->deferred_program, nullptr);
  ASSERT_NE(r->shadow_program, nullptr);
  EXPECT_EQ(r->deferred_program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(r->shadow_program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(r->params[0].label, "Radius");
  // Pass defines, "Output Depth" on.
  EXPECT_TRUE(r->deferred_program->defines.count("DEFERRED_PASS"));
  EXPECT_TRUE(r->deferred_program->defines.count("MATERIAL_PROPERTIES_BINDING"));
  EXPECT_TRUE(r->deferred_program->defines.count("RAYMARCH_OUTPUT_DEPTH"));
  EXPECT_TRUE(r->shadow_program->defines.count("SHADOWMAP_PASS"));
  EXPECT_FALSE(r->shadow_program->defines.count("DEFERRED_PASS"));

  WriteProgram("user/four.fsh", "#note rename Param2 Wave speed");
  r->path.text = "user/four.fsh";
  r->VariableChanged(&r->path);
  ASSERT_EQ(r->deferred_program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(r->params[1].label, "Wave speed");
  EXPECT_EQ(r->params[0].label, "Radius");  // kept from the earlier build

  WriteProgram("user/two.fsh", "#note rename Param3");
  r->path.text = "user/two.fsh";
  r->VariableChanged(&r->path);
  ASSERT_EQ(r->deferred_program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(r->params[2].label, "");
  EXPECT_EQ(r->params[1].label, "Wave speed");

  testsupport::write_file(dir_ / "assets" / "user" / "broken.fsh", "#version 460\nvoid main() { nonsense; }\n");
  r->path.text = "user/broken.fsh";
  r->VariableChanged(&r->path);
  ASSERT_NE(r->deferred_program, nullptr);
  EXPECT_NE(r->deferred_program->failed, 0u);
  for (const Cvar& param : r->params) EXPECT_EQ(param.label, "") << param.name;

  // "Output Depth" off rebuilds without the depth define; user defines reach both.
  r->path.text = raymarchproceduralfx::kDefaultPath;
  r->defines_deferred.text = "RAYMARCH_STEPS_HINT 32\nSOFT";
  r->VariableChanged(&r->defines_deferred);
  r->output_depth.value[0] = 0.0f;
  r->VariableChanged(&r->output_depth);
  EXPECT_FALSE(r->deferred_program->defines.count("RAYMARCH_OUTPUT_DEPTH"));
  EXPECT_FALSE(r->shadow_program->defines.count("RAYMARCH_OUTPUT_DEPTH"));
  EXPECT_EQ(r->deferred_program->defines.at("RAYMARCH_STEPS_HINT"), "32");
  EXPECT_EQ(r->deferred_program->defines.at("SOFT"), "1");
  EXPECT_FALSE(r->shadow_program->defines.count("SOFT"));
  EXPECT_EQ(r->deferred_program->failed, 0u) << EventLog::Text();
}

// "path" comes from the project file: one that leads out of the asset folder is refused
// with a line and builds nothing, though the file there would compile.
TEST_F(RaymarchShaderTest, APathOutOfTheAssetFolderIsRefused) {
  const std::string outside = (dir_ / "outside.fsh").string();
  testsupport::write_file(outside, testsupport::read_file(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" /
                                                          raymarchproceduralfx::kDefaultPath));
  raymarchproceduralfx* r = MakeRaymarcher();
  for (const std::string& path : {std::string("../outside.fsh"), outside}) {
    r->path.text = path;
    r->VariableChanged(&r->path);
    EXPECT_EQ(r->deferred_program, nullptr) << path;
    EXPECT_EQ(r->shadow_program, nullptr) << path;
    EXPECT_TRUE(logged("march: the shader file <" + path + "> is outside the asset folder: refused")) << log_text();
  }
  r->path.text = raymarchproceduralfx::kDefaultPath;
  r->VariableChanged(&r->path);
  ASSERT_NE(r->deferred_program, nullptr);
  EXPECT_EQ(r->deferred_program->failed, 0u) << EventLog::Text();
}

// The block for a 90-degree camera at the internal aspect, byte offsets as the shaders
// read them.
TEST_F(RaymarchTest, ParamsBlockTable) {
  raymarchproceduralfx* r = MakeRaymarcher();
  const float fs[3] = {2, 3, 4}, fo[3] = {0.5f, -1, 7};
  for (int i = 0; i < 3; ++i) {
    r->function_scale.value[i] = fs[i];
    r->function_origin.value[i] = fo[i];
  }
  for (int i = 0; i < 8; ++i) r->params[i].value[0] = static_cast<float>(i + 1) * 0.5f;
  r->show_bounding_box.value[0] = 1.0f;
  r->clamp_to_volume.value[0] = 0.0f;
  r->use_instance_origin.value[0] = 1.0f;
  r->trace_inside.value[0] = 1.0f;
  Camera camera;
  camera.fov = 90.0f;
  camera.near_plane = 0.5f;
  camera.far_plane = 200.0f;
  camera.aspect = 1920.0f / 1080.0f;
  entSetupTransformation(&camera);
  camera.projection.m[2] = 0.125f;
  camera.projection.m[6] = -0.25f;
  GFXAPI::Texture flipped, upright;
  flipped.flip_y = true;

  const RaymarchParams p = raymarch_fill_params(*r, camera, &flipped, &upright, -1, 320, 180);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  auto f = [&](size_t offset) {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  auto i32 = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  const float aspect = 1920.0f / 1080.0f;
  struct FloatRow {
    size_t offset;
    float value;
  };
  const FloatRow floats[] = {
      {0, 2},        {4, 3},         {8, 4},         {16, 0.5f},         {20, -1},          {24, 7},
      {48, 0},       {52, 200},      {56, 100},      {60, 199.5f},       {80, 2 * aspect},  {84, 2},
      {88, aspect},  {92, 1},        {96, 0.125f},   {100, -0.25f},      {104, 320},        {108, 180},
      {112, 0.5f},   {116, 1},       {120, 1.5f},    {124, 2},           {128, 2.5f},       {132, 3},
      {136, 3.5f},   {140, 4},
  };
  for (const FloatRow& row : floats) EXPECT_NEAR(f(row.offset), row.value, 1e-5f) << "offset " << row.offset;
  struct IntRow {
    size_t offset;
    int32_t value;
  };
  const IntRow ints[] = {{12, 1}, {28, 0}, {32, 1}, {36, 1}, {40, 0}, {44, -1}, {64, 1}};
  for (const IntRow& row : ints) EXPECT_EQ(i32(row.offset), row.value) << "offset " << row.offset;

  // Without textures the flip words are 0; the gradient row is passed on.
  const RaymarchParams q = raymarch_fill_params(*r, camera, nullptr, nullptr, 7, 1, 1);
  EXPECT_EQ(q.texture1_flip_y, 0);
  EXPECT_EQ(q.texture2_flip_y, 0);
  EXPECT_EQ(q.gradient_row, 7);
}

// Depth test and write follow "Output Depth"; "Trace Inside" culls back faces, else front
// faces; the rest of the current state is kept.
TEST_F(RaymarchTest, RenderStateTable) {
  struct Row {
    bool output_depth, trace_inside;
    bool depth;
    GFXAPI::CullMode cull;
  };
  constexpr GFXAPI::CullMode kFront = GFXAPI::CullMode::Front, kBack = GFXAPI::CullMode::Back;
  const Row rows[] = {
      {true, false, true, kFront},
      {true, true, true, kBack},
      {false, false, false, kFront},
      {false, true, false, kBack},
  };
  GFXAPI::RenderState current;
  current.depth_compare = GFXAPI::CompareOp::Less;
  current.color_write = false;
  current.depth_test = !current.depth_test;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "output depth " << row.output_depth << ", trace inside " << row.trace_inside);
    const GFXAPI::RenderState s = raymarch_render_state(current, row.output_depth, row.trace_inside);
    EXPECT_EQ(s.depth_test, row.depth);
    EXPECT_EQ(s.depth_write, row.depth);
    EXPECT_EQ(s.cull_mode, row.cull);
    EXPECT_EQ(s.depth_compare, GFXAPI::CompareOp::Less);
    EXPECT_FALSE(s.color_write);
  }
}

}  // namespace
