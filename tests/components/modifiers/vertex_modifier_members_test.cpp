// The twist, Gerstner waves, quantize, UV, colorize and custom vertex modifiers on the
// CPU: registry rows, variables and what each publishes when made and after its
// variables are applied; their blocks for defaults, edits and bad input; the Gerstner
// direction table; UV's editor item and its "Stage" notice; colorize's gradient lookup;
// the custom modifier's publishing countdown and the consumers it tells to rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/snippet_templates.h"
#include "components/modifiers/custom_vertex_modifier.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_attribute_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;

constexpr int kMemberRows[] = {68, 69, 70, 73, 74, 75, 67, 71, 72, 106, 107, 109, 118, 123, 124};

class VertexModifierMembers : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    modifier_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    for (int row : kMemberRows) component_type_set_factory_for_tests(row, nullptr);
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  template <typename Member = VertexModifierComponent>
  Member* Create(int32_t type_index, const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[type_index].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<Member*>(made);
  }

  // A consumer linked to the member's "vm" output: it records the notices it receives.
  TestComponent* LinkedConsumer(VertexModifierComponent& member) {
    auto* consumer = new TestComponent("consumer");
    CurrentRoot->AddComponent(consumer);
    consumer->declared_inputs[1]->connections.push_back(member.output()->id);
    return consumer;
  }

  // The block as the member writes it over bytes that held `fill`.
  static Words BlockOf(VertexModifierComponent& member, const Matrix& world = matIdentity(), uint8_t fill = 0) {
    std::vector<uint8_t> bytes(member.shape().block_size, fill);
    EXPECT_TRUE(member.WriteBlock(bytes.data(), world));
    return arithmetic::words_of_bytes(bytes.data(), member.shape().block_size);
  }
  static Words WordsFrom(const Words& block, uint32_t from, uint32_t to) {
    return Words(block.begin() + from / 4, block.begin() + to / 4);
  }
};

struct MemberVariable {
  const char* label;
  bool keyframed;
};

struct MemberRow {
  int32_t row;
  const char* type_name;
  const char* display_name;
  const char* class_name;
  uint32_t block_size;
  bool per_pass;
  bool texts_at_creation;
  int gizmo[3];  // indices of the position, rotation and scale variables; -1 none
  std::vector<MemberVariable> variables;
};

const std::vector<MemberRow>& member_rows() {
  static const std::vector<MemberRow> rows = {
      {68, "VertexModifierTwist", "Vertex Modifier: Twist", "vertexmodifiertwistfx", 436, true, true,
       {0, -1, 2},
       {{"Position", false}, {"Rotation", false}, {"Radius", false}, {"Blend Mode", false},
        {"Falloff Curve", false}, {"Inverse Falloff", false}, {"Twist Axis", false}, {"Angle", true}}},
      {69, "VertexModifierCustom", "Vertex Modifier: Custom", "vertexmodifiercustomfx", 48, false, false,
       {-1, -1, -1},
       {{"Param 0", true}, {"Param 1", true}, {"Param 2", true}, {"program", false}}},
      {70, "VertexModifierUV", "Vertex Modifier: UV", "vertexmodifieruvfx", 72, true, false, {0, 4, 3},
       {{"Position", false}, {"Stage", false}, {"Shift", false}, {"Scale", false}, {"Rotation", false},
        {"Override Original", false}, {"Override Mode", false}}},
      {73, "VertexModifierGerstnerWaves", "Vertex Modifier: Gerstner Waves", "vertexmodifiergerstnerwavesfx", 732,
       true, false, {0, 2, 1},
       {{"Position", false}, {"Scale", false}, {"Rotation", false}, {"Domain Scale", false}, {"Phase", false},
        {"Strength", false}, {"Shift", false}, {"Wave Length", false}, {"Wave Steepness", false},
        {"Wave Octaves", false}, {"Wave Octave Scale", false}, {"Wave Direction Randomization", false},
        {"Override Original", false}, {"Override Mode", false}}},
      {74, "VertexModifierColorize", "Vertex Modifier: Colorize", "vertexmodifiercolorizefx", 36, false, true,
       {-1, -1, -1},
       {{"Mixing Mode", false}, {"Color", true}, {"Alpha", true}, {"Color Blend", true}, {"Alpha Blend", true},
        {"Use Gradient", false}, {"Color Gradient", false}}},
      {75, "VertexModifierQuantize", "Vertex Modifier: Quantize", "vertexmodifierquantizefx", 40, false, false,
       {-1, -1, -1},
       {{"Step", true}, {"Offset", true}, {"Quantization Modifier Factor", false}, {"Quantize X", true},
        {"Quantize Y", true}, {"Quantize Z", true}}},
  };
  return rows;
}

// One row per member: registry row, variables and keyframe flags, shape, the snippet as
// the factory leaves it and after ApplyVariables (the custom member publishes its
// program, "\n\n" when new), the output pin and the gizmo answer.
TEST_F(VertexModifierMembers, EachMemberIsAsItsTableSays) {
  for (const MemberRow& c : member_rows()) {
    SCOPED_TRACE(c.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[c.row];
    EXPECT_EQ(info.type_name, c.type_name);
    EXPECT_EQ(info.display_name, c.display_name);
    EXPECT_EQ(info.category, 1);
    ASSERT_NE(info.factory, nullptr);

    VertexModifierComponent* member = Create(c.row, "N");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->type_index, c.row);
    EXPECT_STREQ(member->shape().class_name, c.class_name);
    EXPECT_EQ(member->shape().block_size, c.block_size);
    EXPECT_EQ(member->shape().process == VertexModifierComponent::ProcessShape::PerPass, c.per_pass);

    CvarTreeNode* node = member->GetVariablesNode();
    EXPECT_EQ(node->owner, member);
    ASSERT_EQ(node->variables.size(), c.variables.size());
    for (size_t i = 0; i < c.variables.size(); ++i) {
      EXPECT_EQ(node->variables[i]->name, c.variables[i].label);
      EXPECT_EQ(node->variables[i]->keyframeable, c.variables[i].keyframed) << c.variables[i].label;
    }
    ASSERT_EQ(member->declared_outputs.size(), 1u);
    EXPECT_EQ(member->declared_outputs[0]->name, "vm");
    EXPECT_EQ(member->declared_outputs[0]->type, PinTypeVertexModifier);
    EXPECT_TRUE(member->declared_inputs.empty());

    const ModifierSnippet& snippet = member->snippet();
    const std::string call = c.row == 69 ? std::string("\n\n") : arithmetic::catalogue_call(c.class_name);
    const std::string params = c.row == 69 ? std::string(kVertexModifierCustomParams)
                                           : arithmetic::catalogue_params(c.class_name);
    EXPECT_EQ(snippet.name, std::string(c.class_name) + "/N");
    EXPECT_EQ(snippet.callCode, c.texts_at_creation ? call : "");
    EXPECT_EQ(snippet.paramsCode, c.texts_at_creation ? params : "");
    EXPECT_EQ(snippet.params_buffer, nullptr) << "the CPU tests make no buffer";
    member->ApplyVariables();
    EXPECT_EQ(snippet.callCode, call);
    EXPECT_EQ(snippet.paramsCode, params);

    Cvar* pointers[3] = {nullptr, nullptr, nullptr};
    const bool gizmo = c.gizmo[0] >= 0;
    EXPECT_EQ(member->GetTransformVariables(&pointers[0], &pointers[1], &pointers[2]), gizmo);
    if (gizmo) {
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(pointers[k], c.gizmo[k] < 0 ? nullptr : node->variables[static_cast<size_t>(c.gizmo[k])]) << k;
    }
  }
}

// Twist: the defaults ("Twist Axis" (0, 0, 1)), "Angle" 90 as the float nearest pi / 2,
// "Blend Mode" 1 from a value of at least 1, the fields after the header.
TEST_F(VertexModifierMembers, TwistBlockForDefaultsAndEdits) {
  auto* twist = Create<vertexmodifiertwistfx>(68, "T");
  const Words defaults = WordsFrom(BlockOf(*twist), 384, 436);
  const int32_t row = static_cast<int32_t>(defaults[(428 - 384) / 4]);
  EXPECT_EQ(defaults, (Words{0, 0, F(1), 0,           // axis, angle
                             0, 0, 0, 0,              // position, blend mode
                             F(1), F(1), F(1), I(row),  // radius, curve row
                             0}));                     // inverse falloff

  twist->angle.value[0] = 90.0f;
  twist->position.value[1] = 2.0f;
  twist->blend_mode.value[0] = 1.0f;
  twist->inverse_falloff.value[0] = 1.0f;
  twist->radius.value[2] = 3.0f;
  const Words edited = WordsFrom(BlockOf(*twist), 384, 436);
  EXPECT_EQ(edited, (Words{0, 0, F(1), F(1.5707964f), 0, F(2), 0, 1, F(1), F(1), F(3), I(row), 1}));

  struct AngleRow {
    float degrees;
    float radians;
  };
  for (const AngleRow& a : {AngleRow{90.0f, 1.5707964f}, AngleRow{0.0f, 0.0f}, AngleRow{180.0f, 3.1415927f},
                            AngleRow{-90.0f, -1.5707964f}})
    EXPECT_EQ(twist_angle_radians(a.degrees), a.radians) << a.degrees;
  for (float blend : {0.0f, 0.99f, 1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
    twist->blend_mode.value[0] = blend;
    EXPECT_EQ(BlockOf(*twist)[412 / 4], blend >= 1.0f ? 1u : 0u) << blend;
  }
}

// Octave counts are clamped to 1 .. 128 and then truncated.
TEST_F(VertexModifierMembers, GerstnerOctavesAreClampedThenTruncated) {
  struct Row {
    float octaves;
    int32_t written;
  };
  const Row rows[] = {{0, 1},       {200, 128},    {4, 4},   {7.9f, 7}, {-3, 1}, {1e6f, 128},
                      {128.5f, 128}, {1.5f, 1}, {std::numeric_limits<float>::quiet_NaN(), 1}};
  auto* waves = Create<vertexmodifiergerstnerwavesfx>(73, "W");
  for (const Row& r : rows) {
    EXPECT_EQ(gerstner_octave_count(r.octaves), r.written) << r.octaves;
    waves->octaves.value[0] = r.octaves;
    EXPECT_EQ(BlockOf(*waves)[724 / 4], I(r.written)) << r.octaves;
  }
}

// The generator's first values; the 64 words for randomization 0 (the half of 1 high, a
// signed zero low) and 0.5 (each word the halves of its angle's cos and sin); the same
// table at every call and in two instances.
TEST_F(VertexModifierMembers, GerstnerDirectionTableFromTheFixedSeed) {
  GerstnerDirectionGenerator generator;
  std::vector<uint32_t> v;
  for (int i = 0; i < kGerstnerDirections; ++i) v.push_back(generator.Next());
  EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 4), (std::vector<uint32_t>{19461, 2475, 25244, 1432}));

  uint32_t words[kGerstnerDirections];
  gerstner_wave_directions(0.0f, words);
  for (int i = 0; i < kGerstnerDirections; ++i) {
    EXPECT_EQ(words[i] >> 16, 0x3C00u) << i;
    EXPECT_TRUE((words[i] & 0xFFFFu) == 0u || (words[i] & 0xFFFFu) == 0x8000u) << i;
    const bool negative = (static_cast<float>(v[static_cast<size_t>(i)]) / 32767.0f) * 2.0f - 1.0f < 0.0f;
    EXPECT_EQ((words[i] & 0xFFFFu) == 0x8000u, negative) << "the zero's sign follows the value, word " << i;
  }
  gerstner_wave_directions(0.5f, words);
  for (int i = 0; i < kGerstnerDirections; ++i) {
    const float angle = ((static_cast<float>(v[static_cast<size_t>(i)]) / 32767.0f) * 2.0f - 1.0f) * 0.5f * 3.1415927f;
    const uint32_t high = imgFloatToHalf(std::cos(angle)), low = imgFloatToHalf(std::sin(angle));
    EXPECT_EQ(words[i], (high << 16) | low) << i;
  }

  auto* first = Create<vertexmodifiergerstnerwavesfx>(73, "A");
  auto* second = Create<vertexmodifiergerstnerwavesfx>(73, "B");
  first->randomization.value[0] = second->randomization.value[0] = 0.5f;
  second->phase.value[0] = 3.0f;  // other fields differ; the table does not
  const Words once = BlockOf(*first);
  EXPECT_EQ(WordsFrom(once, 384, 640), Words(words, words + kGerstnerDirections));
  EXPECT_EQ(BlockOf(*first), once) << "rebuilt identically at every call";
  EXPECT_EQ(WordsFrom(BlockOf(*second), 384, 640), WordsFrom(once, 384, 640));
}

// The Gerstner fields after the table: "Phase" four times, the vectors, the four
// reserved words written 0 over whatever the bytes held, the wave fields.
TEST_F(VertexModifierMembers, GerstnerFieldsAfterTheTable) {
  auto* waves = Create<vertexmodifiergerstnerwavesfx>(73, "W");
  waves->phase.value[0] = 2.5f;
  waves->domain_scale.value[1] = 4.0f;
  waves->strength.value[0] = 0.25f;
  waves->position.value[2] = -1.0f;
  waves->wave_length.value[0] = 1.5f;
  waves->steepness.value[0] = 0.75f;
  waves->octaves.value[0] = 9.0f;
  waves->octave_scale.value[0] = 0.5f;
  waves->shift.value[0] = 7.0f;  // reaches no field
  waves->override_original.value[0] = 1.0f;
  waves->override_mode.value[0] = 3.0f;
  const Words block = BlockOf(*waves, matIdentity(), 0xAB);
  const uint32_t pad = 0xABABABABu;
  EXPECT_EQ(WordsFrom(block, 640, 732),
            (Words{F(2.5f), F(2.5f), F(2.5f), F(2.5f), F(1), F(4), F(1), pad, F(0.25f), F(1), F(1), pad, 0, 0,
                   F(-1), 0, 0, 0, 0, F(1.5f), F(0.75f), 9, F(0.5f)}));
}

// Quantize: defaults, "Quantize Y" off gives 1, 0, 1 at 28, 32, 36, edits in place.
TEST_F(VertexModifierMembers, QuantizeBlock) {
  auto* quantize = Create<vertexmodifierquantizefx>(75, "Q");
  EXPECT_EQ(BlockOf(*quantize), (Words{F(1), F(1), F(1), F(1), 0, 0, 0, 1, 1, 1}));
  quantize->quantize_y.value[0] = 0.0f;
  quantize->step.value[0] = 0.25f;
  quantize->offset.value[2] = 0.1f;
  quantize->factor.value[0] = 0.5f;
  EXPECT_EQ(BlockOf(*quantize), (Words{F(0.25f), F(1), F(1), F(0.5f), 0, 0, F(0.1f), 1, 0, 1}));
}

// UV: U = R x D for scale and shift (and with a turn, R applied after D), the override
// byte and mode, no matrix header; the editor item with the unit box and value 0; G
// scaled by the stored "Scale".
TEST_F(VertexModifierMembers, UvTransformOverrideAndEditorItem) {
  auto* uv = Create<vertexmodifieruvfx>(70, "U");
  uv->scale.value[0] = 2.0f;
  uv->scale.value[1] = 3.0f;
  uv->shift.value[0] = 0.5f;
  uv->override_original.value[0] = 1.0f;
  uv->override_mode.value[0] = 2.7f;
  EXPECT_EQ(BlockOf(*uv, uv->GizmoMatrix()), (Words{F(2), 0, 0, F(0.5f), 0, F(3), 0, 0, 0, 0, F(1), 0, 0, 0, 0, F(1),
                                                    1, 2}));
  uv->override_original.value[0] = 0.5f;
  EXPECT_EQ(BlockOf(*uv)[64 / 4], 0u);

  uv->rotation.value[2] = 90.0f;
  Matrix r;
  matFromEulerDegrees(r, 0, 0, 90);
  const Matrix u = uv_modifier_transform(uv->rotation.value, uv->shift.value, uv->scale.value);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) EXPECT_NEAR(u.at(row, col), r.at(row, col) * uv->scale.value[col], 1e-6f);
  EXPECT_EQ(u.at(0, 3), 0.5f);
  EXPECT_EQ(u.at(1, 3), 0.0f);

  FrameRenderLists lists;
  uv->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const Matrix g = uv->GizmoMatrix();
  EXPECT_EQ(g.at(2, 2), 0.0f) << "the stored third component of \"Scale\" is 0: a flat gizmo";
  EXPECT_EQ(std::memcmp(&lists.items[0].transform, &g, sizeof(Matrix)), 0);
  Matrix world = matIdentity();
  world.at(1, 3) = 4.0f;
  lists.items[0].callback(nullptr, world, Renderer::Geometry, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 1u);
  EXPECT_EQ(FrameItemList[0].value, 0);
  EXPECT_EQ(std::memcmp(&FrameItemList[0].world, &world, sizeof(Matrix)), 0);
  float box[6];
  std::memcpy(box, FrameItemList[0].bounds, sizeof(box));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], k < 3 ? -1.0f : 1.0f) << k;
}

// Only "Stage" of the UV member and the end of the custom member's countdown tell the
// linked consumers to rebuild; other edits travel in the blocks.
TEST_F(VertexModifierMembers, ConsumersRebuildOnStageAndOnTheCountdownOnly) {
  auto* uv = Create<vertexmodifieruvfx>(70, "U");
  auto* custom = Create<vertexmodifiercustomfx>(69, "C");
  TestComponent* uv_consumer = LinkedConsumer(*uv);
  TestComponent* custom_consumer = LinkedConsumer(*custom);
  for (Cvar* edited : {&uv->shift, &uv->scale, &uv->override_mode, &uv->position})
    CvarTreeNotifyChanged(uv->GetVariablesNode(), edited);
  EXPECT_TRUE(uv_consumer->changed.empty());
  CvarTreeNotifyChanged(uv->GetVariablesNode(), &uv->stage);
  EXPECT_EQ(uv_consumer->changed, std::vector<int32_t>{uv_consumer->declared_inputs[1]->id});

  for (Cvar* edited : {&custom->param0, &custom->param2}) CvarTreeNotifyChanged(custom->GetVariablesNode(), edited);
  for (int frame = 0; frame < 60; ++frame) custom->Process(nullptr, Timestep{});
  EXPECT_TRUE(custom_consumer->changed.empty()) << "parameters need no rebuild";
  CvarTreeNotifyChanged(custom->GetVariablesNode(), &custom->program);
  for (int frame = 0; frame < 60; ++frame) custom->Process(nullptr, Timestep{});
  EXPECT_EQ(custom_consumer->changed.size(), 1u);
  EXPECT_TRUE(uv_consumer->changed.size() == 1u) << "a notice reaches only the consumers of that output";
}

// The custom member publishes "program" 50 processed frames after its last edit, once;
// until then the published text stays the previous one. ApplyVariables publishes at once.
TEST_F(VertexModifierMembers, CustomProgramPublishesFiftyFramesAfterTheLastEdit) {
  auto* custom = Create<vertexmodifiercustomfx>(69, "C");
  TestComponent* consumer = LinkedConsumer(*custom);
  custom->ApplyVariables();
  EXPECT_EQ(custom->snippet().callCode, "\n\n");
  EXPECT_EQ(custom->rebuild_countdown(), 0);

  struct Case {
    const char* what;
    std::vector<int> edit_frames;  // frames (Process calls made before) of each edit
    int published_after;           // the Process call that publishes
  };
  const Case cases[] = {
      {"one edit", {0}, 50},
      {"a second edit ten frames later", {0, 10}, 60},
      {"an edit after five frames", {5}, 55},
  };
  int text_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consumer->changed.clear();
    const std::string before = custom->snippet().callCode;
    std::string typed;
    size_t next_edit = 0;
    for (int frame = 1; frame <= 80; ++frame) {
      if (next_edit < c.edit_frames.size() && c.edit_frames[next_edit] == frame - 1) {
        typed = "\n{\n\tvtx_input.pos += {Name}_params.param0 * " + std::to_string(++text_number) + ".0;\n}\n";
        custom->program.text = typed;
        CvarTreeNotifyChanged(custom->GetVariablesNode(), &custom->program);
        ++next_edit;
      }
      custom->Process(nullptr, Timestep{});
      const bool published = frame >= c.published_after;
      ASSERT_EQ(custom->snippet().callCode, published ? typed : before) << "after Process " << frame;
      ASSERT_EQ(consumer->changed.size(), published ? 1u : 0u) << "after Process " << frame;
    }
  }
  custom->program.text = "\n\n{ /* loaded */ }\n";
  custom->ApplyVariables();
  EXPECT_EQ(custom->snippet().callCode, "\n\n{ /* loaded */ }\n") << "ApplyVariables publishes at once";
}

// The custom block: the three parameters at 0, 16 and 32, each pad word 0; the consumer
// replaces "{Name}" in the typed text like in any template.
TEST_F(VertexModifierMembers, CustomBlockAndTheTypedTextInAConsumer) {
  auto* custom = Create<vertexmodifiercustomfx>(69, "C");
  const float p0[3] = {1, 2, 3}, p1[3] = {-1, 0.5f, 0}, p2[3] = {0, 0, 9};
  std::memcpy(custom->param0.value, p0, 12);
  std::memcpy(custom->param1.value, p1, 12);
  std::memcpy(custom->param2.value, p2, 12);
  EXPECT_EQ(BlockOf(*custom),
            (Words{F(1), F(2), F(3), 0, F(-1), F(0.5f), 0, 0, 0, 0, F(9), 0}));

  custom->program.text = "\n\n{\n\tvtx_input.pos += {Name}_params.param0;\n}\n\n";
  custom->ApplyVariables();
  GpuBuffer stand_in;  // the CPU tests have no device
  stand_in.size = 48;
  custom->snippet().params_buffer = &stand_in;
  ModifierCodeBlock block;
  collect_modifier_code({ModifierLink{PinTypeVertexModifier, &custom->snippet(), "vm"}}, 3, block);
  ASSERT_FALSE(block.error) << block.error_text;
  EXPECT_EQ(block.transform,
            "// Follows: vertexmodifiercustomfx/C \n\n\n{\n\tvtx_input.pos += VM3_params.param0;\n}\n\n");
  EXPECT_EQ(block.params, "// Follows: vertexmodifiercustomfx/C \n" +
                              replace_name_placeholder(kVertexModifierCustomParams, "VM3"));
}

// Colorize: colour without its alpha, "Alpha" at 12; "Use Gradient" with an empty name,
// a missing name or a texture's name writes 0 and row -1 (the texture's warned); a found
// gradient writes its row and the checkbox.
TEST_F(VertexModifierMembers, ColorizeColourAndGradientLookup) {
  auto* colorize = Create<vertexmodifiercolorizefx>(74, "K");
  EXPECT_FALSE(colorize->color.show_alpha);
  EXPECT_EQ(BlockOf(*colorize), (Words{F(1), F(1), F(1), F(1), 0, F(1), F(1), I(-1), 0}));
  const float rgba[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  std::memcpy(colorize->color.value, rgba, 16);
  colorize->alpha.value[0] = 0.25f;
  colorize->mixing_mode.value[0] = 2.0f;
  colorize->color_blend.value[0] = 0.75f;
  EXPECT_EQ(BlockOf(*colorize), (Words{F(1), F(0.5f), 0, F(0.25f), 0, F(0.75f), F(1), I(-1), 2}));

  GradientData data;
  data.texture_row = 7;
  GradientResource gradient;
  gradient.type = PinTypeGradient;
  gradient.gradient = &data;
  TextureResource texture;
  texture.type = PinTypeTexture;
  register_resource("sky", &gradient);
  register_resource("picture", &texture);
  colorize->use_gradient.value[0] = 1.0f;
  struct Row {
    const char* name;
    uint32_t use;
    int32_t row;
  };
  for (const Row& r : {Row{"", 0, -1}, Row{"nothing", 0, -1}, Row{"picture", 0, -1}, Row{"sky", 1, 7}}) {
    colorize->gradient.text = r.name;
    const Words block = BlockOf(*colorize);
    EXPECT_EQ(block[16 / 4], r.use) << r.name;
    EXPECT_EQ(block[28 / 4], I(r.row)) << r.name;
  }
  EXPECT_TRUE(logged("Resource <picture> found but with different type")) << log_text();
  colorize->use_gradient.value[0] = 0.0f;
  EXPECT_EQ(BlockOf(*colorize)[16 / 4], 0u) << "a found gradient with the box off";
}

}  // namespace
