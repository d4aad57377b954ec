// The noise, displace and texture displace vertex modifiers on lavapipe with validation
// on: their buffers and uploads, their GLSL structures against the C++ writers by
// reflection, and what their code does to vertices through the modifier probe's vertex
// branch against the C++ twins (vertex_reference.h), weighted by incoming factors, with
// falloff, inversion and both displacement modes; texture displacement through the frame
// material table with a 4 x 4 texture, in both mappings; bad input that must leave
// vertices finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/modifier_injection.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/modifier_pass.h"
#include "components/modifiers/vertex_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/modifier_probe.h"
#include "support/shader_block_layout.h"
#include "vertex_reference.h"

namespace {

using testsupport::ProbeElement;
using testsupport::ProbeResult;
using testsupport::ProbeStage;
using vertex_reference::V3;

constexpr int kVertexRows[] = {67, 71, 72};
constexpr int kFactorRows[] = {106, 107, 109, 118, 123, 124};

class VertexModifiersOnDevice : public testsupport::ModifierProbeTest {
 protected:
  void SetUp() override {
    ModifierProbeTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    frame_materials_begin_frame();
    curveResetRows();
    ++GraphFrameCounter;  // curve rows are baked again for this test's frame
  }
  void TearDown() override {
    for (int row : kVertexRows) component_type_set_factory_for_tests(row, nullptr);
    for (int row : kFactorRows) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();  // the components and their buffers go first
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    frame_materials_begin_frame();
    deferredResetFrameTables();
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

  std::vector<ProbeResult> Run(VertexModifierComponent& member, const std::vector<ProbeElement>& elements,
                               const vertex_reference::Transforms& t = {}) {
    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links({member.output()}), 0, block);
    EXPECT_FALSE(block.error) << block.error_text;
    EXPECT_EQ(block.bindings.size(), 1u);
    return RunProbe(block, elements, t.local_to_model, t.local_to_instance, ProbeStage::Vertex);
  }

  // The 128 texel values of the curve's row as the device reads them.
  static std::vector<float> CurveTexels(const CvarCurve& curve) {
    uint16_t halves[kCurveTextureWidth];
    curveBakeRow(curve, halves);
    std::vector<float> texels(kCurveTextureWidth);
    for (int i = 0; i < kCurveTextureWidth; ++i) texels[i] = imgHalfToFloat(halves[i]);
    return texels;
  }

  static vertex_reference::Vertex VertexOf(const ProbeElement& e) {
    return {{e.position[0], e.position[1], e.position[2]}, {e.normal[0], e.normal[1], e.normal[2]}};
  }

  static void ExpectVertex(const ProbeResult& got, V3 expected, float tolerance, size_t i) {
    EXPECT_NEAR(got.vertex_pos[0], expected.x, tolerance) << "element " << i;
    EXPECT_NEAR(got.vertex_pos[1], expected.y, tolerance) << "element " << i;
    EXPECT_NEAR(got.vertex_pos[2], expected.z, tolerance) << "element " << i;
  }

  // A 4 x 4 RGBA32F texture, texel (x, y) holding (x + 4 y) / 16 with red, green and
  // blue around that mean; its twin.
  GFXAPI::Texture* TestTexture(const std::string& name, vertex_reference::Texels& twin) {
    GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA32F);
    EXPECT_NE(texture, nullptr);
    if (!texture) return nullptr;
    textures_.push_back(texture);
    GFXAPI::ImagePtr image = imgCreate(4, 4, GFXAPI::IMG_RGBA32F);
    twin = {4, 4, std::vector<float>(16)};
    for (int i = 0; i < 16; ++i) {
      const float mean = static_cast<float>(i) / 16.0f;
      const float rgba[4] = {mean + 0.25f, mean - 0.125f, mean - 0.125f, 1.0f};
      std::memcpy(image->pixels + i * 16, rgba, 16);
      twin.values[static_cast<size_t>(i)] = (rgba[0] + rgba[1] + rgba[2]) * (1.0f / 3.0f);
    }
    txtUpload(texture, image.get(), 0);
    return texture;
  }

  std::vector<GFXAPI::Texture*> textures_;
  // Registered by name in the project's registry, which does not own them; they outlive
  // the project (reset in TearDown).
  TextureResource texture_resource_;
  GradientResource gradient_resource_;
};

std::vector<ProbeElement> scattered_elements(size_t count, float spread) {
  std::vector<ProbeElement> elements(count);
  for (size_t i = 0; i < count; ++i) {
    const float k = static_cast<float>(i);
    ProbeElement& e = elements[i];
    e.position[0] = std::sin(k * 1.7f) * spread;
    e.position[1] = std::cos(k * 0.9f) * spread * 0.8f;
    e.position[2] = std::sin(k * 0.37f + 1.0f) * spread * 0.6f;
    const float n[3] = {std::sin(k), std::cos(k * 1.3f), 0.5f};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int a = 0; a < 3; ++a) e.normal[a] = n[a] / len;
    e.element_id = static_cast<int32_t>(i);
  }
  return elements;
}

// Buffers as the members table says, filled after Process (upload at once) or the
// item's callback (per pass) on the device as on the CPU; the GLSL structures have the
// offsets the writers use.
TEST_F(VertexModifiersOnDevice, BuffersAndStructuresMatchTheWriters) {
  struct Row {
    int32_t type_index;
    const char* class_name;
    const char* structure;
    uint32_t size;
    std::vector<std::pair<const char*, uint32_t>> members;
  };
  const Row rows[] = {
      {67, "vertexmodifiernoisefx", "VertexModifierNoiseParams", noise_block::kSize,
       {{"mat_world_inv", 0}, {"mat_world", 64}, {"mat_gizmo", 128}, {"mat_gizmo_inv", 192},
        {"mat_gizmo_inv_world", 256}, {"mat_world_inv_gizmo", 320}, {"noise_phase", noise_block::kPhase},
        {"noise_scale", noise_block::kScale}, {"falloff_curve_row", noise_block::kFalloffRow},
        {"strength", noise_block::kStrength}, {"inverse_falloff", noise_block::kInverseFalloff},
        {"position", noise_block::kPosition}, {"relative_to_modifier", noise_block::kRelative},
        {"radius", noise_block::kRadius}, {"displacement_mode", noise_block::kMode},
        {"noise_base", noise_block::kBase}, {"absolute_value", noise_block::kAbsolute},
        {"influence_scope", noise_block::kScope}}},
      {71, "vertexmodifierdisplacefx", "VertexModifierDisplaceParams", displace_block::kSize,
       {{"normal_displacement", displace_block::kNormal},
        {"normal_displacement_factor", displace_block::kNormalFactor},
        {"displacement", displace_block::kDisplacement},
        {"displacement_factor", displace_block::kDisplacementFactor},
        {"influence_scope", displace_block::kScope}}},
      {72, "vertexmodifiertexturedisplacefx", "VertexModifierTextureDisplaceParams", texture_displace_block::kSize,
       {{"mat_world_inv", 0}, {"mat_world", 64}, {"mat_gizmo", 128}, {"mat_gizmo_inv", 192},
        {"mat_gizmo_inv_world", 256}, {"mat_world_inv_gizmo", 320},
        {"strength", texture_displace_block::kStrength}, {"noise_base", texture_displace_block::kBase},
        {"scale", texture_displace_block::kScale}, {"inverse_falloff", texture_displace_block::kInverseFalloff},
        {"position", texture_displace_block::kPosition}, {"displacement_mode", texture_displace_block::kMode},
        {"radius", texture_displace_block::kRadius}, {"absolute_value", texture_displace_block::kAbsolute},
        {"falloff_curve_row", texture_displace_block::kFalloffRow},
        {"material_index", texture_displace_block::kMaterialIndex},
        {"radial_mapping", texture_displace_block::kRadialMapping},
        {"smooth_displacement", texture_displace_block::kSmooth},
        {"uv_mapping_plane", texture_displace_block::kPlane},
        {"texture_params.flip_y", texture_displace_block::kTextureFlag}}},
  };
  probe_defines_ = {{"MATERIAL_PROPERTIES_BINDING", "1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.class_name);
    auto* member = Make(row.type_index, "N");
    ASSERT_NE(member, nullptr);
    GpuBuffer* buffer = member->params_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, std::string(row.class_name) + "/N");
    EXPECT_EQ(member->snippet().params_buffer, buffer);

    Upload(*member, modifierTransformMatrix(member));
    std::vector<uint8_t> expected(row.size, 0);
    ASSERT_TRUE(member->WriteBlock(expected.data(), modifierTransformMatrix(member)));
    EXPECT_EQ(testsupport::read_gpu_buffer(buffer), expected);

    ModifierCodeBlock block;
    collect_modifier_code(testsupport::probe_links({member->output()}), 0, block);
    ShaderDefines defines = {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                             {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform},
                             {"SHADER_TYPE_VERTEX", "1"},
                             {"MATERIAL_PROPERTIES_BINDING", "1"}};
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(testsupport::kModifierProbePath, defines);
    ASSERT_TRUE(program && !program->failed && program->compute) << Log();
    const testsupport::BlockLayout layout = testsupport::reflect_block_layout(program->compute->reflection.spirv, "VM0");
    ASSERT_FALSE(layout.empty());
    const std::string prefix = "VM0_params.";
    for (const auto& [field, offset] : row.members) {
      auto found = layout.find(prefix + field);
      ASSERT_NE(found, layout.end()) << field;
      EXPECT_EQ(found->second.offset, offset) << field;
    }
    auto whole = layout.find("VM0_params");
    ASSERT_NE(whole, layout.end());
    EXPECT_EQ(whole->second.size, row.size);
  }
}

// Displace per axis, weighted by incoming factors 0, 0.5 and 1, in both scopes (Global
// carries the world vector into the vertex's space through a turned, moved model).
TEST_F(VertexModifiersOnDevice, DisplaceMovesPerAxisWeightedByTheIncomingFactor) {
  auto* displace = Make<vertexmodifierdisplacefx>(71, "D");
  const float d[3] = {1.0f, -2.0f, 0.5f};
  const float n[3] = {0.25f, 1.5f, -3.0f};
  std::memcpy(displace->displacement.value, d, 12);
  std::memcpy(displace->normal.value, n, 12);
  displace->displacement_factor.value[0] = 2.0f;
  displace->normal_factor.value[0] = 0.5f;
  vertex_reference::Transforms turned;
  matFromEulerDegrees(turned.local_to_model, 0, 90, 30);
  turned.local_to_model.at(0, 3) = 4;
  turned.local_to_instance.at(2, 3) = -1;
  for (int scope : {0, 1}) {
    SCOPED_TRACE(scope);
    displace->influence_scope.value[0] = static_cast<float>(scope);
    Upload(*displace, matIdentity());
    std::vector<ProbeElement> elements = scattered_elements(9, 2.0f);
    for (size_t i = 0; i < elements.size(); ++i) elements[i].factor = (i % 3) * 0.5f;  // 0, 0.5, 1
    const std::vector<ProbeResult> got = Run(*displace, elements, turned);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      vertex_reference::Vertex v = VertexOf(elements[i]);
      vertex_reference::displace(displace->params_buffer()->cpu_data.get(), elements[i].factor, turned, v);
      ExpectVertex(got[i], v.pos, 1e-5f, i);
      if (elements[i].factor == 0.0f) ExpectVertex(got[i], VertexOf(elements[i]).pos, 0.0f, i);
    }
  }
}

// Noise in both displacement modes, with and without inverted falloff and "Relative to
// Modifier", a bent falloff curve and a moved, turned gizmo under a parent; vertices
// inside and outside the radius, incoming factors 0, 0.5 and 1.
TEST_F(VertexModifiersOnDevice, NoiseMovesVerticesAsItsTwin) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "N");
  noise->position.value[0] = 0.5f;
  noise->position.value[2] = -0.25f;
  noise->rotation.value[1] = 40;
  noise->radius.value[0] = 2.5f;
  noise->radius.value[1] = 1.5f;
  noise->radius.value[2] = 2.0f;
  noise->strength.value[1] = 0.5f;
  noise->noise_scale.value[0] = 1.7f;
  noise->phase.value[2] = 0.3f;
  noise->phase_time.value[0] = 1.25f;
  CvarCurve& curve = *noise->falloff.curve;
  curve.points = {{0.0f, 0.0f}, {0.5f, 0.8f}, {1.0f, 1.0f}};
  const std::vector<float> texels = CurveTexels(curve);
  Matrix parent;
  matFromEulerDegrees(parent, 0, 0, 20);
  parent.at(1, 3) = 0.5f;
  Matrix world;
  matMul4x4(noise->GizmoMatrix(), world, parent);  // W = P x G

  struct Case {
    int mode, inverse, absolute;
    float relative;
  };
  const Case cases[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};
  std::vector<ProbeElement> elements = scattered_elements(36, 1.8f);
  for (size_t i = 0; i < elements.size(); ++i) elements[i].factor = (i % 3) * 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " inverse " << c.inverse << " relative " << c.relative);
    noise->mode.value[0] = static_cast<float>(c.mode);
    noise->inverse_falloff.value[0] = static_cast<float>(c.inverse);
    noise->absolute.value[0] = static_cast<float>(c.absolute);
    noise->relative.value[0] = c.relative;
    Upload(*noise, world);
    const std::vector<ProbeResult> got = Run(*noise, elements);
    ASSERT_EQ(got.size(), elements.size());
    int moved = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      vertex_reference::Vertex v = VertexOf(elements[i]);
      vertex_reference::noise(noise->params_buffer()->cpu_data.get(), texels.data(), elements[i].factor, {}, v);
      ExpectVertex(got[i], v.pos, 2e-4f, i);
      const V3 before = VertexOf(elements[i]).pos;
      if (vertex_reference::length(v.pos - before) > 1e-3f) ++moved;
    }
    EXPECT_GT(moved, 8) << "the case moves vertices";
  }
}

// The Global scope: the noise and the falloff follow the world position, and a radial
// direction is carried back into the vertex's space.
TEST_F(VertexModifiersOnDevice, NoiseInTheGlobalScopeFollowsTheWorldPosition) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "G");
  noise->influence_scope.value[0] = 1;
  noise->mode.value[0] = 1;
  noise->radius.value[0] = noise->radius.value[1] = noise->radius.value[2] = 4.0f;
  vertex_reference::Transforms t;
  matFromEulerDegrees(t.local_to_model, 30, 0, 0);
  t.local_to_model.at(0, 3) = 1.5f;
  t.local_to_instance.at(1, 3) = -0.5f;
  Upload(*noise, noise->GizmoMatrix());
  const std::vector<ProbeElement> elements = scattered_elements(20, 2.0f);
  const std::vector<ProbeResult> got = Run(*noise, elements, t);
  ASSERT_EQ(got.size(), elements.size());
  const std::vector<float> texels = CurveTexels(*noise->falloff.curve);
  for (size_t i = 0; i < elements.size(); ++i) {
    vertex_reference::Vertex v = VertexOf(elements[i]);
    vertex_reference::noise(noise->params_buffer()->cpu_data.get(), texels.data(), 1.0f, t, v);
    ExpectVertex(got[i], v.pos, 2e-4f, i);
  }
}

// Texture displace with a 4 x 4 texture registered in the frame material table through
// Process: planar on each plane and radial, nearest and smooth, mirrored when the
// texture says so, each against the twin; an empty "Texture" (index 0) and a gradient's
// name leave every vertex as it was.
TEST_F(VertexModifiersOnDevice, TextureDisplaceSamplesItsMaterialEntry) {
  probe_defines_ = {{"MATERIAL_PROPERTIES_BINDING", "1"}};
  vertex_reference::Texels twin;
  GFXAPI::Texture* texture = TestTexture("displacement texels", twin);
  ASSERT_NE(texture, nullptr);
  texture_resource_.type = PinTypeTexture;
  texture_resource_.texture = texture;
  register_resource("texels", &texture_resource_);
  gradient_resource_.type = PinTypeGradient;
  register_resource("gradient", &gradient_resource_);

  auto* member = Make<vertexmodifiertexturedisplacefx>(72, "T");
  member->position.value[0] = 0.2f;
  member->rotation.value[2] = 30;
  member->radius.value[0] = member->radius.value[1] = member->radius.value[2] = 3.0f;
  member->strength.value[0] = 2.0f;
  member->strength.value[2] = 0.5f;
  member->scale.value[0] = 1.25f;
  member->noise_base.value[0] = 0.25f;
  const Matrix world = member->GizmoMatrix();
  const std::vector<float> texels = CurveTexels(*member->falloff.curve);

  std::vector<ProbeElement> elements = scattered_elements(40, 1.6f);
  for (size_t i = 0; i < elements.size(); ++i) elements[i].factor = (i % 3) * 0.5f;

  struct Case {
    int plane, radial, smooth, mode;
    bool flip;
  };
  const Case cases[] = {{2, 0, 0, 0, false}, {0, 0, 1, 1, false}, {1, 0, 1, 0, true},
                        {2, 1, 1, 0, false}, {1, 1, 1, 1, true},  {2, 1, 0, 0, false}};
  member->texture.text = "texels";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "plane " << c.plane << " radial " << c.radial << " smooth " << c.smooth
                                    << " flip " << c.flip);
    member->plane.value[0] = static_cast<float>(c.plane);
    member->radial.value[0] = static_cast<float>(c.radial);
    member->smooth.value[0] = static_cast<float>(c.smooth);
    member->mode.value[0] = static_cast<float>(c.mode);
    texture->flip_y = c.flip;
    frame_materials_begin_frame();
    MaterialParams before;
    frame_materials_register(before, matIdentity());  // an entry made before the member's
    Upload(*member, world);
    ASSERT_EQ(member->material_index(), 2);
    EXPECT_EQ(member->texture_flag(), c.flip ? 1 : 0);
    deferredUploadMaterials();
    const std::vector<ProbeResult> got = Run(*member, elements);
    ASSERT_EQ(got.size(), elements.size());
    int moved = 0, compared = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      vertex_reference::Vertex v = VertexOf(elements[i]);
      const uint8_t* block = member->params_buffer()->cpu_data.get();
      vertex_reference::texture_displace(block, texels.data(), &twin, elements[i].factor, v);
      // Nearest sampling of a point within a hair of a texel edge may fall either side.
      if (c.smooth == 0) {
        vertex_reference::Vertex nudged = VertexOf(elements[i]);
        nudged.pos.x += 1e-4f;
        vertex_reference::texture_displace(block, texels.data(), &twin, elements[i].factor, nudged);
        if (vertex_reference::length(nudged.pos - v.pos) > 1e-2f) continue;
      }
      ++compared;
      ExpectVertex(got[i], v.pos, 1e-4f, i);
      if (vertex_reference::length(v.pos - VertexOf(elements[i]).pos) > 1e-3f) ++moved;
    }
    EXPECT_GT(compared, 30);
    EXPECT_GT(moved, 5);
  }

  // Index 0 (an empty name) and a gradient's name (warned): nothing moves.
  for (const char* name : {"", "gradient"}) {
    SCOPED_TRACE(name);
    member->texture.text = name;
    frame_materials_begin_frame();
    Upload(*member, world);
    EXPECT_EQ(member->material_index(), 0);
    deferredUploadMaterials();
    const std::vector<ProbeResult> got = Run(*member, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) ExpectVertex(got[i], VertexOf(elements[i]).pos, 0.0f, i);
  }
  EXPECT_NE(Log().find("Resource <gradient> found but with different type"), std::string::npos) << Log();
}

// Bad input that must not reach a vertex as inf or NaN: a radius with a zero axis (no
// point lies inside; inverted, every point is outside), a gizmo whose world matrix is
// singular, vertices at the gizmo's centre in the radial mode.
TEST_F(VertexModifiersOnDevice, BadInputLeavesVerticesFinite) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "Z");
  noise->mode.value[0] = 1;
  std::vector<ProbeElement> elements = scattered_elements(12, 1.0f);
  elements[0].position[0] = elements[0].position[1] = elements[0].position[2] = 0.0f;  // the centre
  Matrix singular = matIdentity();
  singular.at(1, 1) = 0.0f;
  struct Case {
    float radius_x;
    int inverse;
    bool singular_world;
  };
  for (const Case& c : {Case{0.0f, 0, false}, Case{0.0f, 1, false}, Case{1.0f, 0, true}, Case{1.0f, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius_x << " inverse " << c.inverse << " singular "
                                    << c.singular_world);
    noise->radius.value[0] = c.radius_x;
    noise->inverse_falloff.value[0] = static_cast<float>(c.inverse);
    Upload(*noise, c.singular_world ? singular : noise->GizmoMatrix());
    const std::vector<ProbeResult> got = Run(*noise, elements);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < got.size(); ++i)
      for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(got[i].vertex_pos[a])) << "element " << i;
    if (c.radius_x == 0.0f && c.inverse == 0)
      for (size_t i = 0; i < got.size(); ++i) ExpectVertex(got[i], VertexOf(elements[i]).pos, 0.0f, i);
  }
}

}  // namespace
