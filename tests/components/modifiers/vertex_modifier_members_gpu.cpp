// The twist, Gerstner waves, quantize, UV, colorize and custom vertex modifiers on
// lavapipe with validation on: their buffers and uploads, their GLSL structures against
// the C++ writers by reflection, and what their code does to vertices through the
// modifier probe's vertex branch against the C++ twins (rewrite_reference.h); the custom
// modifier's typed program with its parameters, a program whose "#include" leaves the
// asset folder (refused, the outside file never quoted) beside one that names a shipped
// include, and programs that do not build, which leave the last good program running.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/modifiers/custom_vertex_modifier.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_attribute_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "rewrite_reference.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"
#include "system/event_log.h"

namespace {

using testsupport::ProbeElement;
using testsupport::ProbeResult;
using testsupport::ProbeStage;
using vertex_reference::V3;

constexpr int kRewriteRows[] = {67, 68, 69, 70, 71, 72, 73, 74, 75, 106, 107, 109, 118, 123, 124};

class RewriteModifiersOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    curveResetRows();
    ++GraphFrameCounter;  // curve rows are baked again for this test's frame
  }
  void TearDown() override {
    for (int row : kRewriteRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();  // the components and their buffers go first
    curveResetRows();
    cvar_tree_reset_for_tests();
    ModifierProbeTest::TearDown();
  }

  template <typename T = VertexModifierComponent>
  T* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    T* member = dynamic_cast<T*>(made);
    if (member) member->ApplyVariables();
    return member;
  }

  // The member's block on the device for world matrix W: upload at once through
  // Process, per pass through the item's callback in the Deferred pass.
  static void Upload(VertexModifierComponent& member, const Matrix& world) {
    FrameRenderLists lists;
    member.Process(&lists, Timestep{});
    if (!lists.items.empty()) lists.items[0].callback(nullptr, world, Renderer::Deferred, Timestep{});
  }

  std::vector<ProbeResult> Run(const std::vector<VertexModifierComponent*>& members,
                               const std::vector<ProbeElement>& elements) {
    std::vector<const OutputPin*> outputs;
    for (VertexModifierComponent* member : members) outputs.push_back(member->output());
    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links(outputs), 0, block);
    EXPECT_FALSE(block.error) << block.error_text;
    return RunProbe(block, elements, matIdentity(), matIdentity(), ProbeStage::Vertex);
  }

  static rewrite_reference::Vertex VertexOf(const ProbeElement& e) {
    rewrite_reference::Vertex v;
    v.pos = {e.position[0], e.position[1], e.position[2]};
    v.normal = {e.normal[0], e.normal[1], e.normal[2]};
    std::memcpy(v.color, e.color, sizeof(v.color));
    std::memcpy(v.uv0, e.uv, sizeof(v.uv0));
    return v;
  }

  static void ExpectPosition(const ProbeResult& got, V3 expected, float tolerance, size_t i) {
    EXPECT_NEAR(got.vertex_pos[0], expected.x, tolerance) << "element " << i;
    EXPECT_NEAR(got.vertex_pos[1], expected.y, tolerance) << "element " << i;
    EXPECT_NEAR(got.vertex_pos[2], expected.z, tolerance) << "element " << i;
  }

  static std::vector<float> CurveTexels(const CvarCurve& curve) {
    uint16_t halves[kCurveTextureWidth];
    curveBakeRow(curve, halves);
    std::vector<float> texels(kCurveTextureWidth);
    for (int i = 0; i < kCurveTextureWidth; ++i) texels[i] = imgHalfToFloat(halves[i]);
    return texels;
  }
};

std::vector<ProbeElement> spread_elements(size_t count, float spread) {
  std::vector<ProbeElement> elements(count);
  for (size_t i = 0; i < count; ++i) {
    const float k = static_cast<float>(i);
    ProbeElement& e = elements[i];
    e.position[0] = std::sin(k * 1.3f + 0.2f) * spread;
    e.position[1] = std::cos(k * 0.7f) * spread * 0.9f;
    e.position[2] = std::sin(k * 0.41f + 1.1f) * spread * 0.7f;
    const float n[3] = {std::cos(k), std::sin(k * 1.9f), 0.6f};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int a = 0; a < 3; ++a) e.normal[a] = n[a] / len;
    const float color[4] = {0.2f + 0.05f * static_cast<float>(i % 7), 0.5f, 0.9f - 0.1f * static_cast<float>(i % 5),
                            0.25f + 0.125f * static_cast<float>(i % 4)};
    std::memcpy(e.color, color, sizeof(color));
    e.uv[0] = 0.1f * static_cast<float>(i % 3);
    e.uv[1] = -0.2f * static_cast<float>(i % 2);
    e.factor = static_cast<float>(i % 3) * 0.5f;  // 0, 0.5, 1
    e.element_id = static_cast<int32_t>(i);
  }
  return elements;
}

// Buffers as the members table says, filled on the device as on the CPU; every GLSL
// field at the writer's offset; each structure ends where its block does.
TEST_F(RewriteModifiersOnDevice, BuffersAndStructuresMatchTheWriters) {
  using Fields = std::vector<std::pair<const char*, uint32_t>>;
  const Fields header = {{"mat_world_inv", 0},   {"mat_world", 64},           {"mat_gizmo", 128},
                         {"mat_gizmo_inv", 192}, {"mat_gizmo_inv_world", 256}, {"mat_world_inv_gizmo", 320}};
  auto with_header = [&](Fields fields) {
    fields.insert(fields.begin(), header.begin(), header.end());
    return fields;
  };
  struct Row {
    int32_t type_index;
    const char* class_name;
    uint32_t size;
    Fields fields;
    const char* last;  // the field that ends the block
  };
  const Row rows[] = {
      {68, "vertexmodifiertwistfx", twist_block::kSize,
       with_header({{"twist_axis", twist_block::kAxis}, {"angle", twist_block::kAngle},
                    {"position", twist_block::kPosition}, {"blend_mode", twist_block::kBlendMode},
                    {"radius", twist_block::kRadius}, {"falloff_curve_row", twist_block::kFalloffRow},
                    {"inverse_falloff", twist_block::kInverseFalloff}}),
       "inverse_falloff"},
      {73, "vertexmodifiergerstnerwavesfx", gerstner_block::kSize,
       with_header({{"directions", gerstner_block::kDirections}, {"phase", gerstner_block::kPhase},
                    {"domain_scale", gerstner_block::kDomainScale}, {"strength", gerstner_block::kStrength},
                    {"position", gerstner_block::kPosition}, {"reserved0", gerstner_block::kReserved},
                    {"reserved3", gerstner_block::kReserved + 12}, {"wave_length", gerstner_block::kWaveLength},
                    {"wave_steepness", gerstner_block::kSteepness}, {"octave_count", gerstner_block::kOctaves},
                    {"octave_scale", gerstner_block::kOctaveScale}}),
       "octave_scale"},
      {75, "vertexmodifierquantizefx", quantize_block::kSize,
       {{"step_size", quantize_block::kStep}, {"quantization_factor", quantize_block::kFactor},
        {"offset", quantize_block::kOffset}, {"quantize_x", quantize_block::kQuantizeX},
        {"quantize_y", quantize_block::kQuantizeY}, {"quantize_z", quantize_block::kQuantizeZ}},
       "quantize_z"},
      {70, "vertexmodifieruvfx", uv_block::kSize,
       {{"uv_transform", uv_block::kTransform}, {"override_original", uv_block::kOverrideOriginal},
        {"override_mode", uv_block::kOverrideMode}},
       "override_mode"},
      {74, "vertexmodifiercolorizefx", colorize_block::kSize,
       {{"color", colorize_block::kColor}, {"alpha", colorize_block::kAlpha},
        {"use_gradient", colorize_block::kUseGradient}, {"color_blend", colorize_block::kColorBlend},
        {"alpha_blend", colorize_block::kAlphaBlend}, {"gradient_row", colorize_block::kGradientRow},
        {"mixing_mode", colorize_block::kMixingMode}},
       "mixing_mode"},
      {69, "vertexmodifiercustomfx", custom_block::kSize,
       {{"param0", custom_block::kParam0}, {"_pad0", 12}, {"param1", custom_block::kParam1}, {"_pad1", 28},
        {"param2", custom_block::kParam2}, {"_pad2", 44}},
       "_pad2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.class_name);
    auto* member = Make(row.type_index, "N");
    ASSERT_NE(member, nullptr);
    if (auto* custom = dynamic_cast<vertexmodifiercustomfx*>(member)) {
      // A block nothing reads is left out of the program: this one reads all three.
      custom->program.text =
          "\n{\n\tvtx_input.pos += {Name}_params.param0 + {Name}_params.param1 + {Name}_params.param2;\n}\n";
      custom->ApplyVariables();
    }
    GpuBuffer* buffer = member->params_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, std::string(row.class_name) + "/N");
    EXPECT_EQ(member->snippet().params_buffer, buffer);

    Upload(*member, member->GizmoMatrix());
    std::vector<uint8_t> expected(row.size, 0);
    ASSERT_TRUE(member->WriteBlock(expected.data(), member->GizmoMatrix()));
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), expected);

    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links({member->output()}), 0, block);
    ShaderDefines defines = {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                             {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform},
                             {"SHADER_TYPE_VERTEX", "1"}};
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(testsupport::kModifierProbePath, defines);
    ASSERT_TRUE(program && !program->failed && program->compute) << Log();
    const testsupport::BlockLayout layout = testsupport::reflect_block_layout(program->compute->reflection.spirv, "VM0");
    ASSERT_FALSE(layout.empty());
    for (const auto& [field, offset] : row.fields) {
      auto found = layout.find(std::string("VM0_params.") + field);
      ASSERT_NE(found, layout.end()) << field;
      EXPECT_EQ(found->second.offset, offset) << field;
    }
    const auto last = layout.find(std::string("VM0_params.") + row.last);
    ASSERT_NE(last, layout.end());
    EXPECT_EQ(last->second.offset + 4, row.size) << "the last field ends the block";
    const auto whole = layout.find("VM0_params");
    ASSERT_NE(whole, layout.end());
    EXPECT_EQ(whole->second.size, row.size);
  }
}

// Twist in both blend modes, inverted or not, with a bent falloff curve and a turned,
// moved gizmo under a parent; the axis tilted; vertices inside and outside the radius.
TEST_F(RewriteModifiersOnDevice, TwistTurnsVerticesAsItsTwin) {
  auto* twist = Make<vertexmodifiertwistfx>(68, "T");
  twist->position.value[0] = 0.3f;
  twist->rotation.value[0] = 25.0f;
  twist->radius.value[0] = twist->radius.value[1] = twist->radius.value[2] = 2.2f;
  twist->axis.value[0] = 0.3f;  // normalised by the shader
  twist->axis.value[2] = 2.0f;
  twist->angle.value[0] = 75.0f;
  CvarCurve& falloff = *twist->falloff.curve;
  falloff.points = {{0.0f, 0.0f}, {0.4f, 0.7f}, {1.0f, 1.0f}};
  const std::vector<float> curve = CurveTexels(falloff);
  Matrix parent;
  matFromEulerDegrees(parent, 0, 30, 0);
  parent.at(2, 3) = 0.4f;
  Matrix world;
  matMul4x4(twist->GizmoMatrix(), world, parent);  // W = P x G
  const std::vector<ProbeElement> elements = spread_elements(30, 1.8f);
  for (int blend : {0, 1})
    for (int inverse : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "blend " << blend << " inverse " << inverse);
      twist->blend_mode.value[0] = static_cast<float>(blend);
      twist->inverse_falloff.value[0] = static_cast<float>(inverse);
      Upload(*twist, world);
      const std::vector<ProbeResult> got = Run({twist}, elements);
      ASSERT_EQ(got.size(), elements.size());
      int moved = 0;
      for (size_t i = 0; i < elements.size(); ++i) {
        rewrite_reference::Vertex v = VertexOf(elements[i]);
        rewrite_reference::twist(twist->params_buffer()->cpu_data.get(), curve.data(), v);
        ExpectPosition(got[i], v.pos, 2e-4f, i);
        const float normal[3] = {v.normal.x, v.normal.y, v.normal.z};
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[i].vertex_normal[a], normal[a], 2e-4f) << i;
        if (vertex_reference::length(v.pos - VertexOf(elements[i]).pos) > 1e-3f) ++moved;
      }
      EXPECT_GT(moved, 5);
    }
}

// Gerstner waves: several octaves of long waves with randomized directions, a turned
// gizmo, a domain scale and strength per axis, incoming factors 0, 0.5 and 1; octaves
// whose wave length has shrunk to nothing add nothing (no inf or NaN).
TEST_F(RewriteModifiersOnDevice, GerstnerWavesMoveVerticesAsTheirTwin) {
  auto* waves = Make<vertexmodifiergerstnerwavesfx>(73, "W");
  waves->position.value[1] = 0.5f;
  waves->rotation.value[1] = 35.0f;
  waves->domain_scale.value[0] = 1.5f;
  waves->domain_scale.value[2] = 0.75f;
  waves->strength.value[0] = 0.5f;
  waves->strength.value[1] = 2.0f;
  waves->phase.value[0] = 1.25f;
  waves->wave_length.value[0] = 2.5f;
  waves->steepness.value[0] = 0.8f;
  waves->octaves.value[0] = 6.0f;
  waves->octave_scale.value[0] = 0.6f;
  waves->randomization.value[0] = 0.9f;
  const std::vector<ProbeElement> elements = spread_elements(30, 2.0f);
  struct Case {
    float wave_length, octaves, octave_scale;
  };
  for (const Case& c : {Case{2.5f, 6, 0.6f}, Case{4.0f, 70, 0.97f}, Case{3.0f, 128, 0.001f}, Case{0.0f, 4, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << "length " << c.wave_length << " octaves " << c.octaves);
    waves->wave_length.value[0] = c.wave_length;
    waves->octaves.value[0] = c.octaves;
    waves->octave_scale.value[0] = c.octave_scale;
    Upload(*waves, waves->GizmoMatrix());
    const std::vector<ProbeResult> got = Run({waves}, elements);
    ASSERT_EQ(got.size(), elements.size());
    int moved = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      rewrite_reference::Vertex v = VertexOf(elements[i]);
      rewrite_reference::gerstner_waves(waves->params_buffer()->cpu_data.get(), elements[i].factor, v);
      ExpectPosition(got[i], v.pos, 5e-4f, i);
      for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(got[i].vertex_pos[a])) << i;
      if (vertex_reference::length(v.pos - VertexOf(elements[i]).pos) > 1e-3f) ++moved;
    }
    if (c.wave_length > 0.0f) {
      EXPECT_GT(moved, 5);
    } else {
      EXPECT_EQ(moved, 0) << "a wave length of 0 adds nothing";
    }
  }
}

// Quantize on chosen axes with a step, an offset, a zero step (that axis left alone),
// blended by its own factor and the incoming one.
TEST_F(RewriteModifiersOnDevice, QuantizeSnapsChosenAxesAsItsTwin) {
  auto* quantize = Make<vertexmodifierquantizefx>(75, "Q");
  const float step[3] = {0.5f, 0.3f, 0.0f};
  const float offset[3] = {0.1f, -0.05f, 0.2f};
  std::memcpy(quantize->step.value, step, 12);
  std::memcpy(quantize->offset.value, offset, 12);
  const std::vector<ProbeElement> elements = spread_elements(30, 1.7f);
  for (float own : {1.0f, 0.4f}) {
    for (int y_on : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "factor " << own << " quantize Y " << y_on);
      quantize->factor.value[0] = own;
      quantize->quantize_y.value[0] = static_cast<float>(y_on);
      Upload(*quantize, matIdentity());
      const std::vector<ProbeResult> got = Run({quantize}, elements);
      ASSERT_EQ(got.size(), elements.size());
      const uint8_t* block = quantize->params_buffer()->cpu_data.get();
      int compared = 0;
      for (size_t i = 0; i < elements.size(); ++i) {
        rewrite_reference::Vertex v = VertexOf(elements[i]);
        rewrite_reference::quantize(block, elements[i].factor, v);
        // A point within a hair of a cell's middle may snap either way on the device.
        rewrite_reference::Vertex nudged = VertexOf(elements[i]);
        nudged.pos = nudged.pos + V3{1e-4f, 1e-4f, 1e-4f};
        rewrite_reference::quantize(block, elements[i].factor, nudged);
        EXPECT_NEAR(got[i].vertex_pos[2], elements[i].position[2], 1e-6f) << "a step of 0 leaves its axis, " << i;
        if (y_on == 0) {
          EXPECT_NEAR(got[i].vertex_pos[1], elements[i].position[1], 1e-6f) << i;
        }
        if (vertex_reference::length(nudged.pos - v.pos) > 1e-2f) continue;
        ++compared;
        ExpectPosition(got[i], v.pos, 1e-5f, i);
      }
      EXPECT_GT(compared, 25);
    }
  }
}

// UV: each projection with a turned, shifted and scaled transform, replacing or adding
// to the existing coordinates.
TEST_F(RewriteModifiersOnDevice, UvProjectsAsItsTwin) {
  auto* uv = Make<vertexmodifieruvfx>(70, "U");
  uv->rotation.value[2] = 30.0f;
  uv->shift.value[0] = 0.25f;
  uv->shift.value[1] = -0.5f;
  uv->scale.value[0] = 2.0f;
  uv->scale.value[1] = 0.5f;
  const std::vector<ProbeElement> elements = spread_elements(24, 1.5f);
  for (int mode = 0; mode < 4; ++mode)
    for (int replace : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " override " << replace);
      uv->override_mode.value[0] = static_cast<float>(mode);
      uv->override_original.value[0] = static_cast<float>(replace);
      Upload(*uv, uv->GizmoMatrix());
      const std::vector<ProbeResult> got = Run({uv}, elements);
      ASSERT_EQ(got.size(), elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        rewrite_reference::Vertex v = VertexOf(elements[i]);
        rewrite_reference::uv(uv->params_buffer()->cpu_data.get(), v);
        EXPECT_NEAR(got[i].vertex_uv[0], v.uv0[0], 1e-5f) << i;
        EXPECT_NEAR(got[i].vertex_uv[1], v.uv0[1], 1e-5f) << i;
        ExpectPosition(got[i], VertexOf(elements[i]).pos, 0.0f, i);
      }
    }

  // A "Scale" of 0 collapses every projection onto the shift: finite, nothing else moves.
  uv->scale.value[0] = uv->scale.value[1] = 0.0f;
  uv->override_original.value[0] = 1.0f;
  Upload(*uv, uv->GizmoMatrix());
  const std::vector<ProbeResult> flat = Run({uv}, elements);
  ASSERT_EQ(flat.size(), elements.size());
  for (size_t i = 0; i < flat.size(); ++i) {
    EXPECT_NEAR(flat[i].vertex_uv[0], 0.25f, 1e-6f) << i;
    EXPECT_NEAR(flat[i].vertex_uv[1], -0.5f, 1e-6f) << i;
  }
}

// Colorize: the three mixing modes with the colour and with a gradient row other than
// the first, sampled at the incoming factor; the blends and the factor weigh the mix.
TEST_F(RewriteModifiersOnDevice, ColorizeMixesAsItsTwin) {
  GradientData first, second;
  first.entries = {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
  second.entries = {{1, 0, 0, 1, 0}, {0, 0.5f, 0, 1, 0.5f}, {0, 0, 1, 1, 1}};
  gradientBakeTexture({&first, &second});
  ASSERT_EQ(second.texture_row, 1);
  const std::vector<float> texels = rewrite_reference::gradient_texels(second);
  GradientResource resource;
  resource.type = PinTypeGradient;
  resource.gradient = &second;
  register_resource("red green blue", &resource);

  auto* colorize = Make<vertexmodifiercolorizefx>(74, "K");
  const float rgba[4] = {0.9f, 0.3f, 0.1f, 1.0f};
  std::memcpy(colorize->color.value, rgba, 16);
  colorize->alpha.value[0] = 0.4f;
  colorize->color_blend.value[0] = 0.8f;
  colorize->alpha_blend.value[0] = 0.6f;
  colorize->gradient.text = "red green blue";
  std::vector<ProbeElement> elements = spread_elements(24, 1.0f);
  for (size_t i = 0; i < elements.size(); ++i) elements[i].factor = 0.05f + 0.04f * static_cast<float>(i);  // to 1
  for (int use : {0, 1})
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(testing::Message() << "gradient " << use << " mode " << mode);
      colorize->use_gradient.value[0] = static_cast<float>(use);
      colorize->mixing_mode.value[0] = static_cast<float>(mode);
      Upload(*colorize, matIdentity());
      const std::vector<ProbeResult> got = Run({colorize}, elements);
      ASSERT_EQ(got.size(), elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        rewrite_reference::Vertex v = VertexOf(elements[i]);
        rewrite_reference::colorize(colorize->params_buffer()->cpu_data.get(), texels.data(), elements[i].factor, v);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[i].vertex_color[c], v.color[c], 1e-3f) << i << " channel " << c;
      }
    }
}

// Two custom modifiers in one chain, each moving the vertex by its own param0 (weighted
// by the factor in the second); each gets its own structure and block.
TEST_F(RewriteModifiersOnDevice, CustomProgramsMoveVerticesByTheirParameters) {
  auto* first = Make<vertexmodifiercustomfx>(69, "A");
  auto* second = Make<vertexmodifiercustomfx>(69, "B");
  first->program.text = "\n\n{\n\tvtx_input.pos += {Name}_params.param0;\n}\n\n";
  second->program.text = "\n\n{\n\t// \"quoted\", a tab\tand a \\ backslash\n"
                         "\tvtx_input.pos += {Name}_params.param0 * modifier_factor.factor;\n}\n\n";
  for (auto* custom : {first, second}) custom->ApplyVariables();
  const float a[3] = {0.5f, -1.0f, 2.0f}, b[3] = {1.0f, 1.0f, -3.0f};
  std::memcpy(first->param0.value, a, 12);
  std::memcpy(second->param0.value, b, 12);
  second->param1.value[0] = 99.0f;  // read by nothing
  Upload(*first, matIdentity());
  Upload(*second, matIdentity());
  const std::vector<ProbeElement> elements = spread_elements(12, 1.0f);
  const std::vector<ProbeResult> got = Run({first, second}, elements);
  ASSERT_EQ(got.size(), elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const V3 p = VertexOf(elements[i]).pos;
    const float f = elements[i].factor;
    ExpectPosition(got[i], V3{p.x + a[0] + b[0] * f, p.y + a[1] + b[1] * f, p.z + a[2] + b[2] * f}, 1e-5f, i);
  }
}

// A program's "#include" that leaves the asset folder is refused with the include error
// and the outside file's text appears nowhere; a shipped include in the same place still
// resolves and the program runs.
TEST_F(RewriteModifiersOnDevice, AnIncludeLeavingTheAssetFolderIsRefused) {
  testsupport::write_file(dir_ / "outside.glsl", "#error OUTSIDE_FILE_TEXT\n");
  auto* custom = Make<vertexmodifiercustomfx>(69, "C");
  custom->param0.value[1] = 1.0f;
  Upload(*custom, matIdentity());
  const std::vector<ProbeElement> elements = spread_elements(4, 1.0f);

  // Spliced again (include_multiple), so the name is checked and the file read; its
  // guard keeps the second copy out of the compiler's way.
  custom->program.text =
      "\n#include_multiple <shaders/materials/commons.glsl>\n{\n\tvtx_input.pos += {Name}_params.param0;\n}\n";
  custom->ApplyVariables();
  const std::vector<ProbeResult> got = Run({custom}, elements);
  ASSERT_EQ(got.size(), elements.size()) << Log();
  for (size_t i = 0; i < got.size(); ++i) {
    const V3 p = VertexOf(elements[i]).pos;
    ExpectPosition(got[i], V3{p.x, p.y + 1.0f, p.z}, 1e-6f, i);
  }

  custom->program.text = "\n#include <../outside.glsl>\n{\n\tvtx_input.pos += {Name}_params.param0;\n}\n";
  custom->ApplyVariables();
  ModifierCodeBlock block;
  collect_modifier_code(testsupport::probe_links({custom->output()}), 0, block);
  std::unique_ptr<ShaderProgram> refused = shaderBuildCompute(
      testsupport::kModifierProbePath, {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                                        {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform},
                                        {"SHADER_TYPE_VERTEX", "1"}});
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(refused->failed, 0u);
  EXPECT_NE(Log().find("Include file <../outside.glsl> leads out of the asset folder"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("OUTSIDE_FILE_TEXT"), std::string::npos) << Log();
}

// Programs that do not build (a syntax error, 100 KB on one line) fail the consumer's
// rebuild, which keeps its last good program: the same stage, usable, and the compiler's
// or preprocessor's message in the log.
TEST_F(RewriteModifiersOnDevice, AProgramThatDoesNotBuildKeepsTheLastGoodOne) {
  auto* custom = Make<vertexmodifiercustomfx>(69, "C");
  custom->program.text = "\n\n{\n\tvtx_input.pos += {Name}_params.param0;\n}\n\n";
  custom->ApplyVariables();
  auto defines_of = [&] {
    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links({custom->output()}), 0, block);
    return ShaderDefines{{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                         {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform},
                         {"SHADER_TYPE_VERTEX", "1"}};
  };
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute(testsupport::kModifierProbePath, defines_of());
  ASSERT_TRUE(program && !program->failed && program->compute) << Log();
  const ShaderStagePtr good = program->compute;

  struct Bad {
    const char* what;
    std::string text;
    const char* reported;  // in the event log
  };
  const Bad bad[] = {
      {"a syntax error", "\n\n{\n\tvtx_input.pos += {Name}_params.param0 +;\n}\n\n", "syntax error"},
      {"100 KB on one line", "\n// " + std::string(100 * 1024, 'x') + "\n", "Line too long!"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EventLog::Clear();
    custom->program.text = b.text;
    custom->ApplyVariables();
    program->defines = defines_of();
    EXPECT_FALSE(shaderReloadProgram(program.get()));
    EXPECT_EQ(program->compute, good) << "the last good stage keeps running";
    EXPECT_EQ(program->failed, 0u);
    const std::string events = EventLog::Text();
    EXPECT_NE(events.find(b.reported), std::string::npos) << events.substr(0, 2000);
  }
  EXPECT_NE(Log().find("Keeping old shader running"), std::string::npos);
}

}  // namespace
