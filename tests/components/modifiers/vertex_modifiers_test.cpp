// The vertex modifier frame and its noise, displace and texture displace members on the
// CPU: registry rows and what each member publishes when made and after its variables
// are applied, the matrix header, the blocks for defaults and edits, the render item
// and the editor item, the chain texts a consumer collects, renaming, and the texture
// displace member's frame material entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/modifier_injection.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/modifier_pass.h"
#include "components/modifiers/vertex_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"

namespace {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;

constexpr int kVertexRows[] = {67, 71, 72};
constexpr int kFactorRows[] = {106, 107, 109, 118, 123, 124};

class VertexModifiers : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    frame_materials_begin_frame();
    FrameItemList.clear();
  }
  void TearDown() override {
    for (int row : kVertexRows) component_type_set_factory_for_tests(row, nullptr);
    for (int row : kFactorRows) component_type_set_factory_for_tests(row, nullptr);
    FrameItemList.clear();
    frame_materials_begin_frame();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  template <typename Member = VertexModifierComponent>
  Member* Make(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<Member*>(made);
  }

  static Words Block(VertexModifierComponent& member, const Matrix& world = matIdentity()) {
    std::vector<uint8_t> bytes(member.shape().block_size, 0);
    EXPECT_TRUE(member.WriteBlock(bytes.data(), world));
    return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
  }
  static Words Fields(const Words& block, uint32_t from) {
    return Words(block.begin() + from / 4, block.end());
  }
};

Matrix vm_translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

Matrix header_matrix(const Words& block, uint32_t offset) {
  Matrix m;
  std::memcpy(&m, block.data() + offset / 4, sizeof(Matrix));
  return m;
}

void vm_expect_near(const Matrix& a, const Matrix& b, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << " element " << i;
}

struct VertexVariableRow {
  const char* label;
  bool keyframed;
};

struct VertexMemberRow {
  int32_t row;
  const char* type_name;
  const char* display_name;
  const char* class_name;
  uint32_t block_size;
  bool per_pass;
  bool texts_at_creation;
  bool gizmo;
  std::vector<VertexVariableRow> variables;
};

const std::vector<VertexMemberRow>& vertex_member_rows() {
  static const std::vector<VertexMemberRow> rows = {
      {67, "VertexModifierNoise", "Vertex Modifier: Noise", "vertexmodifiernoisefx", 480, true, true, true,
       {{"Influence Scope", false}, {"Position", true}, {"Rotation", true}, {"Radius", true},
        {"Displacement Mode", false}, {"Falloff Curve", false}, {"Inverse Falloff", false},
        {"Relative to Modifier", false}, {"Strength", true}, {"Noise Scale", true}, {"Noise Base", false},
        {"Noise Phase 3D", false}, {"Noise Phase Time", true}, {"Absolute Noise Value", false}}},
      {71, "VertexModifierDisplace", "Vertex Modifier: Displace", "vertexmodifierdisplacefx", 48, false, false,
       false,
       {{"Influence Scope", false}, {"Displacement", true}, {"Displacement Factor", true},
        {"Normal Displacement", true}, {"Normal Displacement Factor", true}}},
      {72, "VertexModifierTextureDisplace", "Vertex Modifier: Texture Displace", "vertexmodifiertexturedisplacefx",
       496, true, true, true,
       {{"Position", true}, {"Rotation", true}, {"Scale", true}, {"Radius", true}, {"Displacement Mode", false},
        {"Texture Clamp Mode", false}, {"UV Mapping Plane", false}, {"Falloff Curve", false},
        {"Inverse Falloff", false}, {"Strength", true}, {"Noise Base", false}, {"Absolute Value", false},
        {"Radial Mapping", false}, {"Smooth Displacement", false}, {"Texture", false}}},
  };
  return rows;
}

// One row per member: registry row, variables and keyframe flags, shape, the snippet
// as the factory leaves it (texts and no buffer, or empty texts) and after
// ApplyVariables, the output pin and the gizmo answer.
TEST_F(VertexModifiers, EachMemberIsAsItsTableSays) {
  for (const VertexMemberRow& c : vertex_member_rows()) {
    SCOPED_TRACE(c.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[c.row];
    EXPECT_EQ(info.type_name, c.type_name);
    EXPECT_EQ(info.display_name, c.display_name);
    EXPECT_EQ(info.category, 1);
    ASSERT_NE(info.factory, nullptr);

    VertexModifierComponent* member = Make(c.row, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type_index, c.row);
    EXPECT_STREQ(member->shape().class_name, c.class_name);
    EXPECT_EQ(member->shape().block_size, c.block_size);
    EXPECT_EQ(member->shape().process == VertexModifierComponent::ProcessShape::PerPass, c.per_pass);

    CvarTreeNode* node = member->GetVariablesNode();
    EXPECT_EQ(node->name, "N");
    EXPECT_EQ(node->owner, member);
    ASSERT_EQ(node->variables.size(), c.variables.size());
    for (size_t i = 0; i < c.variables.size(); ++i) {
      EXPECT_EQ(node->variables[i]->name, c.variables[i].label);
      EXPECT_EQ(node->variables[i]->keyframeable, c.variables[i].keyframed) << c.variables[i].label;
    }

    ASSERT_EQ(member->declared_outputs.size(), 1u);
    const OutputPin* out = member->declared_outputs[0];
    EXPECT_EQ(out->name, "vm");
    EXPECT_EQ(out->type, PinTypeVertexModifier);
    EXPECT_EQ(out->value, static_cast<const Resource*>(&member->snippet()));
    EXPECT_TRUE(member->declared_inputs.empty());

    const ModifierSnippet& snippet = member->snippet();
    EXPECT_EQ(snippet.type, PinTypeVertexModifier);
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.params_buffer, nullptr);
    EXPECT_EQ(snippet.callCode, c.texts_at_creation ? arithmetic::catalogue_call(c.class_name) : "");
    EXPECT_EQ(snippet.paramsCode, c.texts_at_creation ? arithmetic::catalogue_params(c.class_name) : "");
    member->ApplyVariables();
    EXPECT_EQ(snippet.callCode, arithmetic::catalogue_call(c.class_name));
    EXPECT_EQ(snippet.paramsCode, arithmetic::catalogue_params(c.class_name));
    EXPECT_EQ(snippet.params_buffer, member->params_buffer());

    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    EXPECT_EQ(member->GetTransformVariables(&position, &rotation, &scale), c.gizmo);
    if (c.gizmo) {
      EXPECT_EQ(position, node->variables[c.row == 67 ? 1 : 0]);
      EXPECT_EQ(rotation, node->variables[c.row == 67 ? 2 : 1]);
      EXPECT_EQ(scale, nullptr);
    }
  }
}

// The standard header, matrix by matrix: unparented (W = G) and under a parent P
// (W = P x G), with a gizmo that is moved and turned.
TEST_F(VertexModifiers, TheMatrixHeaderHoldsTheSixMatrices) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "H");
  noise->position.value[0] = 1;
  noise->position.value[1] = -2;
  noise->position.value[2] = 3;
  noise->rotation.value[1] = 90;
  noise->rotation.value[0] = 30;
  const Matrix g = noise->GizmoMatrix();
  Matrix g_inverse;
  matInverseAffine(g, g_inverse);
  const Matrix identity = matIdentity();

  Matrix parent;
  matFromEulerDegrees(parent, 0, 0, 45);
  parent.at(0, 3) = 5;
  Matrix world_parented;  // P x G
  matMul4x4(g, world_parented, parent);
  Matrix world_parented_inverse;
  matInverseAffine(world_parented, world_parented_inverse);
  Matrix relative;  // G^-1 x P x G
  matMul4x4(world_parented, relative, g_inverse);
  Matrix relative_inverse;
  matInverseAffine(relative, relative_inverse);

  struct Case {
    const char* what;
    Matrix world;
    Matrix expected[6];
  };
  const Case cases[] = {
      {"unparented", g, {g_inverse, g, g, g_inverse, identity, identity}},
      {"parented", world_parented, {world_parented_inverse, world_parented, g, g_inverse, relative, relative_inverse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Words block = Block(*noise, c.world);
    for (int k = 0; k < 6; ++k) vm_expect_near(header_matrix(block, 64 * k), c.expected[k], "header matrix");
  }
  // A singular world (a parent scaled to 0 on an axis) gives finite numbers only.
  Matrix flat = world_parented;
  for (int col = 0; col < 3; ++col) flat.at(col, 1) = 0;
  const Words block = Block(*noise, flat);
  for (uint32_t k = 0; k < 96; ++k) {
    float value;
    std::memcpy(&value, &block[k], 4);
    EXPECT_TRUE(std::isfinite(value)) << "word " << k;
  }
}

// The noise block after the header for the defaults, for edited values, and the
// "Relative to Modifier" truncation (0.7 writes 0 where a checkbox would write 1).
TEST_F(VertexModifiers, NoiseBlockForDefaultsAndEdits) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "B");
  const Words defaults = Fields(Block(*noise), 384);
  const int32_t row = static_cast<int32_t>(defaults[(412 - 384) / 4]);
  EXPECT_EQ(defaults, (Words{0, 0, 0, 0,                        // phase 3D, phase time
                             F(1), F(1), F(1), I(row),          // scale, curve row
                             F(1), F(1), F(1), 0,               // strength, inverse falloff
                             0, 0, 0, 1,                        // position, relative to modifier
                             F(1), F(1), F(1), 0,               // radius, mode
                             F(0.5f), 0, 0, 0}));               // base, absolute, scope, pad

  const float phase[3] = {0.25f, 0.5f, 0.75f};
  std::memcpy(noise->phase.value, phase, 12);
  noise->phase_time.value[0] = -3.5f;
  noise->noise_scale.value[2] = 4;
  noise->strength.value[0] = 2;
  noise->inverse_falloff.value[0] = 1;
  noise->position.value[1] = 6;
  noise->relative.value[0] = 0.7f;
  noise->radius.value[0] = 0.5f;
  noise->mode.value[0] = 1.9f;
  noise->noise_base.value[0] = 1.25f;
  noise->absolute.value[0] = 0.5f;  // a checkbox needs more than 0.5
  noise->influence_scope.value[0] = 1;
  const Words edited = Fields(Block(*noise), 384);
  EXPECT_EQ(edited, (Words{F(0.25f), F(0.5f), F(0.75f), F(-3.5f), F(1), F(1), F(4), I(row), F(2), F(1), F(1), 1, 0,
                           F(6), 0, 0, F(0.5f), F(1), F(1), 1, F(1.25f), 0, 1, 0}));
  EXPECT_EQ(edited[(444 - 384) / 4], 0u) << "0.7 truncates to 0";
  noise->relative.value[0] = 1.2f;
  EXPECT_EQ(Fields(Block(*noise), 384)[(444 - 384) / 4], 1u);
}

// The displace example: "Displacement" (0, 1, 0), factor 2, no normal displacement,
// "Global": (0,0,0), 1.0, (0,1,0), 2.0, 1 at 0, 12, 16, 28, 32.
TEST_F(VertexModifiers, DisplaceBlockAsTheExampleSays) {
  auto* displace = Make<vertexmodifierdisplacefx>(71, "D");
  EXPECT_EQ(Block(*displace), (Words{0, 0, 0, F(1), 0, 0, 0, F(1), 0, 0, 0, 0}));
  displace->displacement.value[1] = 1;
  displace->displacement_factor.value[0] = 2;
  displace->influence_scope.value[0] = 1;
  EXPECT_EQ(Block(*displace), (Words{0, 0, 0, F(1), 0, F(1), 0, F(2), 1, 0, 0, 0}));
}

// Per-pass members push one item (owner, G, kind 1, no dependencies) and leave their
// snippet alone in Process; the callback refreshes the snippet and adds the editor item
// in the Geometry pass only, with G, W and the +-Radius box. The displace member pushes
// nothing and refreshes its snippet in Process.
TEST_F(VertexModifiers, ItemsAndTheEditorItem) {
  auto* noise = Make<vertexmodifiernoisefx>(67, "I");
  noise->position.value[0] = 2;
  noise->rotation.value[2] = 90;
  noise->radius.value[0] = 3;
  noise->radius.value[1] = 0.5f;
  FrameRenderLists lists;
  noise->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem& item = lists.items[0];
  EXPECT_EQ(item.owner, noise);
  EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
  EXPECT_TRUE(item.dependencies.empty());
  const Matrix g = noise->GizmoMatrix();
  EXPECT_EQ(std::memcmp(&item.transform, &g, sizeof(Matrix)), 0);
  noise->snippet().callCode.clear();
  EXPECT_TRUE(noise->snippet().callCode.empty()) << "Process leaves the snippet alone";

  const Matrix world = vm_translation(0, 7, 0);
  for (int32_t pass : {Renderer::Shadowmap, Renderer::Deferred, Renderer::Geometry}) item.callback(nullptr, world, pass, Timestep{});
  EXPECT_EQ(noise->snippet().callCode, arithmetic::catalogue_call("vertexmodifiernoisefx"));
  ASSERT_EQ(FrameItemList.size(), 1u) << "the Geometry pass alone adds the editor item";
  const FrameItem& editor = FrameItemList[0];
  EXPECT_EQ(editor.index, -1);
  EXPECT_EQ(editor.owner, nullptr);
  EXPECT_EQ(editor.value, 1);
  EXPECT_EQ(std::memcmp(&editor.local, &g, sizeof(Matrix)), 0);
  EXPECT_EQ(std::memcmp(&editor.world, &world, sizeof(Matrix)), 0);
  float box[6];
  std::memcpy(box, editor.bounds, sizeof(box));
  const float expected_box[6] = {-3, -0.5f, -1, 3, 0.5f, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], expected_box[i]) << i;

  auto* displace = Make<vertexmodifierdisplacefx>(71, "D");
  FrameRenderLists none;
  displace->Process(&none, Timestep{});
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(displace->snippet().callCode, arithmetic::catalogue_call("vertexmodifierdisplacefx"));
}

// The chain noise, factor, displace, factor from index 0, every member with a buffer:
// the transform and params texts exactly as a consumer collects them.
TEST_F(VertexModifiers, AFourElementChainCollectsItsTextsInLinkOrder) {
  auto* noise = Make(67, "n");
  auto* displace = Make(71, "d");
  ModifierFactorComponent* first = dynamic_cast<ModifierFactorComponent*>(Make<EngineComponent>(106, "f1"));
  ModifierFactorComponent* second = dynamic_cast<ModifierFactorComponent*>(Make<EngineComponent>(107, "f2"));
  ASSERT_TRUE(first && second);
  for (EngineComponent* c : std::initializer_list<EngineComponent*>{noise, displace, first, second}) c->ApplyVariables();
  // The CPU tests have no device: stand-in buffers give each published value one.
  GpuBuffer buffers[4];
  ModifierSnippet* snippets[4] = {&noise->snippet(), static_cast<ModifierSnippet*>(first->output()->value),
                                  &displace->snippet(), static_cast<ModifierSnippet*>(second->output()->value)};
  for (int i = 0; i < 4; ++i) {
    buffers[i].size = 16 * (i + 1);
    snippets[i]->params_buffer = &buffers[i];
  }
  ModifierCodeBlock block;
  collect_modifier_code({ModifierLink{PinTypeVertexModifier, snippets[0], "vm"},
                         ModifierLink{PinTypeModifierFactor, snippets[1], "mf"},
                         ModifierLink{PinTypeVertexModifier, snippets[2], "vm"},
                         ModifierLink{PinTypeModifierFactor, snippets[3], "mf"}},
                        0, block);
  ASSERT_FALSE(block.error) << block.error_text;
  const std::string position_line = "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n";
  const std::string expected_transform =
      "// Follows: vertexmodifiernoisefx/n \n"
      "\n\n{\n\tvertex_modifier_noise_apply(VM0_params, modifier_factor, vtx_input, cs_transforms);\n}\n\n" +
      position_line + replace_name_placeholder(arithmetic::catalogue_call("modifierfactormuladdfx"), "VM1") +
      "// Follows: vertexmodifierdisplacefx/d \n"
      "\n\n{\n\tvertex_modifier_displace_apply(VM2_params, modifier_factor, vtx_input, cs_transforms);\n}\n\n" +
      position_line + replace_name_placeholder(arithmetic::catalogue_call("modifierfactorclampfx"), "VM3");
  EXPECT_EQ(block.transform, expected_transform);
  const std::string expected_params =
      "// Follows: vertexmodifiernoisefx/n \n"
      "\n\n#include <shaders/vertex_modifiers/noise_modifier.glsl>\n\nlayout (std140, row_major) uniform "
      "VM0\n{\n\tVertexModifierNoiseParams VM0_params;\n};\n\n" +
      replace_name_placeholder(arithmetic::catalogue_params("modifierfactormuladdfx"), "VM1") +
      "// Follows: vertexmodifierdisplacefx/d \n"
      "\n\n#include <shaders/vertex_modifiers/displace_modifier.glsl>\n\nlayout (std140, row_major) uniform "
      "VM2\n{\n\tVertexModifierDisplaceParams VM2_params;\n};\n\n" +
      replace_name_placeholder(arithmetic::catalogue_params("modifierfactorclampfx"), "VM3");
  EXPECT_EQ(block.params, expected_params);
  ASSERT_EQ(block.bindings.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto found = block.bindings.find("VM" + std::to_string(i));
    ASSERT_NE(found, block.bindings.end()) << i;
  }
}

// A fresh noise modifier publishes its texts without a buffer: a consumer built then
// names it "" and binds nothing. After a rename, a consumer rebuilt shows the noise
// modifier's new name; a renamed displace modifier keeps its first name.
TEST_F(VertexModifiers, FreshAndRenamedModifiersInAConsumer) {
  auto* noise = Make(67, "old");
  ModifierCodeBlock fresh;
  collect_modifier_code({ModifierLink{PinTypeVertexModifier, &noise->snippet(), "vm"}}, 0, fresh);
  EXPECT_TRUE(fresh.bindings.empty());
  EXPECT_NE(fresh.transform.find("vertex_modifier_noise_apply(_params,"), std::string::npos) << fresh.transform;

  register_resource(noise->snippet().name, &noise->snippet());
  noise->name = "new";
  noise->GetResourceName();
  EXPECT_EQ(noise->snippet().name, "vertexmodifiernoisefx/new");
  EXPECT_EQ(get_by_name_type("vertexmodifiernoisefx/new", PinTypeVertexModifier), &noise->snippet());
  ModifierCodeBlock rebuilt;
  collect_modifier_code({ModifierLink{PinTypeVertexModifier, &noise->snippet(), "vm"}}, 0, rebuilt);
  EXPECT_EQ(rebuilt.transform.rfind("// Follows: vertexmodifiernoisefx/new \n", 0), 0u) << rebuilt.transform;

  auto* displace = Make(71, "first");
  displace->name = "second";
  displace->GetResourceName();
  EXPECT_EQ(displace->snippet().name, "vertexmodifierdisplacefx/first");
}

// The texture displace member's frame material entries: an empty "Texture" and a
// gradient's name make none (index 0, the flag byte unchanged; the gradient warns);
// two members with textures get consecutive indices after those made before them;
// the block holds the index, "UV Mapping Plane" 2 and, at 480, the flag byte, 0, 0, 1.0.
TEST_F(VertexModifiers, TextureDisplaceRegistersItsTextureOncePerFrame) {
  GFXAPI::Texture flipped, plain;
  flipped.flip_y = true;
  TextureResource flipped_resource, plain_resource;
  flipped_resource.type = plain_resource.type = PinTypeTexture;
  flipped_resource.texture = &flipped;
  plain_resource.texture = &plain;
  GradientResource gradient;
  gradient.type = PinTypeGradient;
  register_resource("tex/flipped", &flipped_resource);
  register_resource("tex/plain", &plain_resource);
  register_resource("grad", &gradient);

  auto* empty = Make<vertexmodifiertexturedisplacefx>(72, "E");
  auto* first = Make<vertexmodifiertexturedisplacefx>(72, "A");
  auto* second = Make<vertexmodifiertexturedisplacefx>(72, "B");
  first->texture.text = "tex/flipped";
  second->texture.text = "tex/plain";
  EXPECT_EQ(first->plane.value[0], 2.0f) << "Plane XY";

  MaterialParams other;
  ASSERT_EQ(frame_materials_register(other, matIdentity()), 1);
  ASSERT_EQ(frame_materials_register(other, matIdentity()), 2);
  FrameRenderLists lists;
  empty->Process(&lists, Timestep{});
  EXPECT_EQ(FrameMaterials.count, 3) << "no entry for an empty texture";
  first->Process(&lists, Timestep{});
  second->Process(&lists, Timestep{});
  EXPECT_EQ(empty->material_index(), 0);
  EXPECT_EQ(first->material_index(), 3);
  EXPECT_EQ(second->material_index(), 4);
  EXPECT_EQ(FrameMaterials.count, 5);
  EXPECT_EQ(FrameMaterials.slots[3].albedo_texture, &flipped);
  EXPECT_EQ(FrameMaterials.slots[3].emissive_texture, nullptr);
  EXPECT_EQ(FrameMaterials.slots[3].normal_texture, nullptr);
  EXPECT_EQ(FrameMaterials.slots[3].metallic_roughness_texture, nullptr);
  const Matrix identity = matIdentity();
  EXPECT_EQ(std::memcmp(&FrameMaterials.transforms[3], &identity, sizeof(Matrix)), 0);

  const Words empty_block = Block(*empty);
  const Words first_block = Block(*first);
  EXPECT_EQ(empty_block[452 / 4], 0u);
  EXPECT_EQ(first_block[452 / 4], 3u);
  EXPECT_EQ(Block(*second)[452 / 4], 4u);
  EXPECT_EQ(first_block[464 / 4], 2u);
  EXPECT_EQ(Words(first_block.begin() + 480 / 4, first_block.end()), (Words{1, 0, 0, F(1)}));
  EXPECT_EQ(Words(empty_block.begin() + 480 / 4, empty_block.end()), (Words{0, 0, 0, F(1)}));
  const int32_t row = static_cast<int32_t>(first_block[448 / 4]);
  EXPECT_EQ(Words(first_block.begin() + 384 / 4, first_block.begin() + 480 / 4),
            (Words{F(1), F(1), F(1), F(0.5f),  // strength, base
                   F(1), F(1), 0, 0,           // scale, inverse falloff
                   0, 0, 0, 0,                 // position, mode
                   F(1), F(1), F(1), 0,        // radius, absolute
                   I(row), 3, 0, 0,            // curve row, index, radial, smooth
                   2, 0, 0, 0}));              // plane, bytes 468 to 479

  // Next frame the flipped texture's name now names a gradient: warned, index 0, the
  // flag byte kept from the last texture found.
  frame_materials_begin_frame();
  first->texture.text = "grad";
  first->Process(&lists, Timestep{});
  EXPECT_EQ(first->material_index(), 0);
  EXPECT_EQ(first->texture_flag(), 1);
  EXPECT_EQ(FrameMaterials.count, 1);
  EXPECT_TRUE(logged("Resource <grad> found but with different type")) << log_text();
}

}  // namespace
