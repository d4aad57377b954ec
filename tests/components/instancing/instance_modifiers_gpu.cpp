// The instance modifiers on lavapipe with validation on, through the manual generator's
// modifier pass: every member's effect on known instances against its C++ twin
// (instance_modifier_twins.h) from the bytes it uploaded; buffers named for the
// component and kept through a rename; two members of one class bound apart; the
// look-at's block written by its render item alone; gradient rows sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/modifier_snippet.h"
#include "components/instancing/instance_modifier_twins.h"
#include "components/instancing/instance_modifiers.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_manual.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/block_layout_check.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;

// A factor for the factor members: id x scale + offset, per instance.
constexpr const char* kRampInclude = R"(#include <shaders/instancing/instancing_commons.glsl>
struct TestRamp_Params { float scale; float offset; };
)";

// A component whose only output is a factor snippet, standing in front of the members that consume
// a factor. It doesn't own its buffer; the fixture's Ramp creates it and TearDown releases it.
class RampFactor : public OneOutputComponent {
 public:
  RampFactor(const std::string& name, GpuBuffer* buffer)
      : OneOutputComponent(114, name), snippet_(PinTypeModifierFactor, "ramp/" + name) {
    snippet_.paramsCode =
        "\n#include <tests/ramp_factor_inl.glsl>\nlayout (std140) uniform {Name}\n{\n\tTestRamp_Params "
        "{Name}_params;\n};\n";
    snippet_.callCode = "\n\tmodifier_factor.factor = {Name}_params.scale * float(id) + {Name}_params.offset;\n";
    // Set here at once because the tests leave the ramp out of the list they give to Frame, so
    // nothing later in a frame would hand the buffer to the snippet.
    snippet_.params_buffer = buffer;
    Publish("out", PinTypeModifierFactor, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

// Turns one instance as the generator wrote it into the twins' form. Each transform row is four
// floats, 16 bytes. Colours are widened from the stored halves, not taken from the component's
// floats, so a twin starts from the same rounded values as the shader.
twins::Instance from_written(const ManualInstance& m) {
  twins::Instance t;
  std::memcpy(t.m[0], m.transform.m0, 16);
  std::memcpy(t.m[1], m.transform.m1, 16);
  std::memcpy(t.m[2], m.transform.m2, 16);
  for (int c = 0; c < 4; ++c) t.color[c] = imgHalfToFloat(m.color[c]);
  t.hash = m.hash;
  t.card = 0;
  return t;
}

// The shared textures' rows as the CPU baked them, read as the includes read them.
float curve_texel(int32_t row, int j) {
  const GFXAPI::Image* image = curveGetImage();
  const auto* halves = reinterpret_cast<const uint16_t*>(image->pixels);
  // One half per texel here, whereas gradient_sample steps four halves per texel.
  return imgHalfToFloat(halves[row * kCurveTextureWidth + j]);
}
// A negative row means no curve and returns u unclamped. Otherwise u spans texels 0 to 127 with
// linear filtering: u = 0.5 gives x = 63.5, the mean of texels 63 and 64.
float curve_sample(int32_t row, float u) {
  if (row < 0) return u;
  const float x = std::clamp(u, 0.0f, 1.0f) * 127.0f;
  // Capping at 126 keeps j + 1 inside the row: u = 1 reads texel 126 with weight 0 and texel 127
  // with weight 1.
  const int j = std::min(static_cast<int>(std::floor(x)), 126);
  const float w = x - static_cast<float>(j);
  return curve_texel(row, j) * (1.0f - w) + curve_texel(row, j + 1) * w;
}
// Filters the baked texels instead of evaluating the gradient, so any error from baking appears on
// both sides of a comparison and cancels. Alpha, the fourth half of a texel, is skipped. The row
// must not be negative; the twins check that before they call.
void gradient_sample(int32_t row, float t, float rgb[3]) {
  const GFXAPI::Image* image = gradientGetImage();
  const auto* halves = reinterpret_cast<const uint16_t*>(image->pixels);
  const float x = std::clamp(t, 0.0f, 1.0f) * 127.0f;
  const int j = std::min(static_cast<int>(std::floor(x)), 126);
  const float w = x - static_cast<float>(j);
  for (int c = 0; c < 3; ++c) {
    const float a = imgHalfToFloat(halves[(row * kGradientTextureWidth + j) * 4 + c]);
    const float b = imgHalfToFloat(halves[(row * kGradientTextureWidth + j + 1) * 4 + c]);
    rgb[c] = a * (1.0f - w) + b * w;
  }
}

// Gives each test a device, a scratch shader directory, a fresh project and two baked gradients. A
// test builds a generator with Manual, adds members with Make, joins them with Link in the order
// they should act, and calls Frame. Read then fetches what the shader left and Expected applies
// the twins to the instances the CPU wrote; ExpectSame compares the two.
class InstanceModifiersOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    // The base runs first because the shader links and the ramp include go into its directory. The
    // include must exist before a program with a ramp is built, since the ramp's snippet includes
    // it by path.
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    testsupport::write_file(dir_ / "assets" / "tests" / "ramp_factor_inl.glsl", kRampInclude);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
    FrameItemList.clear();
    curveResetRows();
    // Two gradients, so a row other than 0 is read: black to white, then red to blue.
    first_.entries = {{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
    // The middle entry is a half-bright green, so this gradient differs from a straight blend of
    // its ends as well as from the first one's greys.
    second_.entries = {{1, 0, 0, 1, 0}, {0, 0.5f, 0, 1, 0.5f}, {0, 0, 1, 1, 1}};
    // The order here sets the rows: second_ lands in row 1, which the randomiser test checks.
    gradientBakeTexture({&first_, &second_});
    gradient_resource_.type = PinTypeGradient;
    gradient_resource_.gradient = &second_;
    // Members find the gradient by this name through their color_gradient text. A test that resets
    // the project contexts must register it again.
    register_resource("red to blue", &gradient_resource_);
  }
  void TearDown() override {
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    component_type_set_factory_for_tests(instancingmanualfx::kTypeIndex, nullptr);
    // These are the type indices of the seven modifier members that the tests create.
    for (int row = 85; row <= 91; ++row) component_type_set_factory_for_tests(row, nullptr);
    // Released after the project is reset, so the ramps that point at these buffers go first, and
    // before the base class tears down.
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  // n manual instances, spread out, turned, scaled and coloured differently.
  instancingmanualfx* Manual(int count) {
    // The count must not exceed the generator's groups, since the loop below indexes them
    // directly.
    auto* m = dynamic_cast<instancingmanualfx*>(ComponentTypeRegistry[instancingmanualfx::kTypeIndex].factory("M"));
    CurrentRoot->AddComponent(m);
    m->instances.value[0] = static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
      auto& g = m->groups[i];
      // The differing moduli keep the attributes from repeating together, while x alone tells
      // instances apart. Instance 9 sits at (0.5, 0, -1.5) with x scale 1.125. Positions, scales
      // and colours are small binary fractions, so they are held exactly, the colours even in half
      // precision.
      const float k = static_cast<float>(i);
      g.position.value[0] = 0.5f * k - 4.0f;
      g.position.value[1] = 0.25f * static_cast<float>(i % 7) - 0.5f;
      g.position.value[2] = -0.375f * static_cast<float>(i % 5);
      g.rotation.value[0] = 7.0f * static_cast<float>(i % 3);
      g.rotation.value[1] = 10.0f * static_cast<float>(i % 9);
      g.scale.value[0] = 1.0f + 0.125f * static_cast<float>(i % 4);
      g.scale.value[2] = 0.5f + 0.25f * static_cast<float>(i % 3);
      g.color.value[0] = static_cast<float>(i % 5) * 0.25f;
      g.color.value[1] = 0.5f;
      g.color.value[2] = static_cast<float>(i % 3) * 0.375f;
    }
    return m;
  }
  // Builds the component through the registry, as the program would, and adds it to the current
  // project. The result is null if the registered factory builds a class other than T.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  RampFactor* Ramp(float scale, float offset) {
    // The block has two floats, but std140 rounds a structure up to 16 bytes, so two zeros pad it.
    const float params[4] = {scale, offset, 0.0f, 0.0f};
    GpuBuffer* buffer = gpubufferCreate("TestRamp", sizeof(params));
    gpubufferUploadNow(buffer, 0, sizeof(params), params);
    // TearDown releases it, so the buffer stays valid for the whole test.
    buffers_.push_back(buffer);
    auto* ramp = new RampFactor("Ramp", buffer);
    CurrentRoot->AddComponent(ramp);
    return ramp;
  }
  // Appends the component's first output to the generator's modifier input and reports the change.
  // The order of the connections is the order in which modifiers act and in which their blocks are
  // numbered VM0, VM1 and so on.
  static void Link(instancingmanualfx* m, EngineComponent* from) {
    m->im_input()->connections.push_back(from->all_outputs[0]->id);
    m->OnInputConnected(m->im_input()->id);
  }
  // One frame as the scene driver runs it: every modifier processed, its render item
  // called in the Geometry pass, then the generator's run.
  // In one command buffer, as in a frame of the program.
  static void Frame(instancingmanualfx* m, const std::vector<EngineComponent*>& modifiers) {
    testsupport::FrameCommandBuffer frame;
    FrameRenderLists lists;
    // All members are processed before any render item is called, and the generator runs last. The
    // look-at writes its block in its item, so running the generator earlier would dispatch with
    // the previous target.
    for (EngineComponent* c : modifiers) c->Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items)
      item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
    m->Run(nullptr, matIdentity());
  }
  // The instances as the pass left them.
  static std::vector<twins::Instance> Read(instancingmanualfx* m) {
    // The count comes from the instances written, not from the buffer sizes, so spare room at the
    // end of a buffer is never read as instances.
    const size_t n = m->written.size();
    const std::vector<uint8_t> transforms = read_gpu_buffer(m->set()->transforms);
    const std::vector<uint8_t> colors = read_gpu_buffer(m->set()->colors);
    const std::vector<uint8_t> cards = read_gpu_buffer(m->set()->flipbook_card);
    const std::vector<uint8_t> hashes = read_gpu_buffer(m->set()->hash);
    std::vector<twins::Instance> out(n);
    for (size_t i = 0; i < n; ++i) {
      // Strides per instance: 48 bytes of transform (three rows of four floats), 8 of colour (four
      // halves), and 4 each for card and hash.
      std::memcpy(out[i].m, transforms.data() + i * 48, 48);
      uint16_t halves[4];
      std::memcpy(halves, colors.data() + i * 8, 8);
      for (int c = 0; c < 4; ++c) out[i].color[c] = imgHalfToFloat(halves[c]);
      std::memcpy(&out[i].card, cards.data() + i * 4, 4);
      std::memcpy(&out[i].hash, hashes.data() + i * 4, 4);
    }
    return out;
  }
  // The instances the CPU wrote, with twin applied to each (index, instance).
  static std::vector<twins::Instance> Expected(instancingmanualfx* m,
                                               const std::function<void(uint32_t, twins::Instance&)>& twin) {
    std::vector<twins::Instance> out;
    // The twin receives the same index the shader sees as id. It must apply several members in
    // link order, as each starts from what the one before left.
    for (size_t i = 0; i < m->written.size(); ++i) {
      twins::Instance t = from_written(m->written[i]);
      twin(static_cast<uint32_t>(i), t);
      out.push_back(t);
    }
    return out;
  }
  // Transform within tol x (1 + |value|), colour within half precision, card and hash
  // exact.
  static void ExpectSame(const std::vector<twins::Instance>& got, const std::vector<twins::Instance>& want,
                         float tol = 2e-5f) {
    // Stops before the loop, which would index past the end of the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "instance " << i);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(got[i].m[r][c], want[i].m[r][c], tol * (1.0f + std::fabs(want[i].m[r][c])))
              << "row " << r << " column " << c;
      // Colours pass through halves, whose step is about 0.001 just above 1, so they get a wider
      // margin: 0.004 at a value of 1, against 0.00004 for a transform element.
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[i].color[c], want[i].color[c], 2e-3f * (1.0f + std::fabs(want[i].color[c]))) << "channel " << c;
      EXPECT_EQ(got[i].card, want[i].card);
      EXPECT_EQ(got[i].hash, want[i].hash);
    }
  }
  // The CPU copy of what the member uploads. It belongs to the component and may change with the
  // next frame, so read it after the Frame being checked and before another.
  static const uint8_t* Bytes(InstanceModifierComponent* c) { return c->block(); }

  // The resource points at second_ and the registry at the resource, so all of them live in the
  // fixture and not in SetUp.
  GradientData first_, second_;
  GradientResource gradient_resource_;
  std::vector<GpuBuffer*> buffers_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

twins::CurveSampler curve() { return curve_sample; }
twins::GradientSampler gradient() { return gradient_sample; }

// --- Buffers and bindings -------------------------------------------------------------------

// Each member's buffer is "{component}/{class}", exactly its block's size; a rename keeps
// the snippet's and the buffer's names; two randomisers on one generator are bound as
// VM0 and VM1 to their own buffers, and the instances show both, in link order.
TEST_F(InstanceModifiersOnDevice, BuffersNamedForTheComponentAndBoundApart) {
  // The expected size is the block's exact byte count, including 20 and 24, which aren't multiples
  // of 16.
  struct Row {
    int32_t type_index;
    const char* class_name;
    uint32_t size;
  } rows[] = {{85, "instancemodifierrandomizerfx", 128},     {86, "instancemodifierrandomizer2fx", 112},
              {87, "instancemodifierfactortocolorfx", 24},   {88, "instancemodifierfactortoscalefx", 16},
              {89, "instancemodifierfactortorotationfx", 16}, {90, "instancemodifierfactortoflipbookfx", 8},
              {91, "instancemodifierlookatfx", 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.class_name);
    auto* member = dynamic_cast<InstanceModifierComponent*>(ComponentTypeRegistry[row.type_index].factory("Named"));
    CurrentRoot->AddComponent(member);
    // The buffer exists as soon as the component is made, but the snippet carries it only after
    // ApplyVariables.
    GpuBuffer* buffer = member->params_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.size);
    const GpuBufferAllocation* allocation = gpubufferGetAllocation(buffer->id);
    ASSERT_NE(allocation, nullptr);
    const std::string name = std::string("Named/") + row.class_name;
    EXPECT_EQ(allocation->name, name);
    EXPECT_EQ(member->snippet().params_buffer, nullptr);
    member->ApplyVariables();
    EXPECT_EQ(member->snippet().params_buffer, buffer);
    // Both names were formed from the name at creation. Applying the variables and processing a
    // frame after the rename must neither rebuild the buffer nor relabel it.
    member->name = "Renamed";
    member->ApplyVariables();
    FrameRenderLists lists;
    member->Process(&lists, Timestep{});
    EXPECT_EQ(member->snippet().name, name);
    EXPECT_EQ(member->params_buffer(), buffer);
    EXPECT_EQ(gpubufferGetAllocation(buffer->id)->name, name);
  }

  instancingmanualfx* m = Manual(40);
  auto* a = Make<instancemodifierrandomizerfx>("A");
  auto* b = Make<instancemodifierrandomizerfx>("B");
  // The centre's z is the middle of the instances' range, -1.5 to 0, and the radius is wide
  // against their spread in x, -4 to 15.5, so both members act on the instances with a partial
  // weight.
  const float centre[3] = {0.0f, 0.0f, -0.75f}, radius[3] = {40.0f, 8.0f, 8.0f};
  std::memcpy(a->position.value, centre, 12);
  std::memcpy(a->falloff_radius.value, radius, 12);
  a->rotation_range.value[1] = 30.0f;
  std::memcpy(b->position.value, centre, 12);
  std::memcpy(b->falloff_radius.value, radius, 12);
  // The two members differ in seed and in mode, so swapped bindings would change the instances as
  // well as the block bytes. Seeding b by the hash keeps its draws independent of where a has
  // moved an instance; its falloff still depends on that position.
  b->randomization_input.value[0] = 2.0f;
  b->replace_position.value[0] = 1.0f;
  b->position_base.value[1] = 3.0f;
  Link(m, a);
  Link(m, b);
  Frame(m, {a, b});
  ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
  // Exactly one binding per member: a shared or missing one would change the count before the
  // buffers are compared.
  ASSERT_EQ(m->code.bindings.size(), 2u);
  EXPECT_EQ(m->code.bindings.at("VM0").Buffer(), a->params_buffer());
  EXPECT_EQ(m->code.bindings.at("VM1").Buffer(), b->params_buffer());
  const auto pa = twins::read_block<twins::Randomizer>(Bytes(a));
  const auto pb = twins::read_block<twins::Randomizer>(Bytes(b));
  // Shows that the two blocks really hold different settings; with equal bytes the comparison
  // below couldn't tell one buffer from the other.
  EXPECT_EQ(pb.replace_position, 1);
  EXPECT_EQ(pa.replace_position, 0);
  ExpectSame(Read(m), Expected(m, [&](uint32_t id, twins::Instance& t) {
               twins::randomizer(pa, t, id, curve(), gradient());
               twins::randomizer(pb, t, id, curve(), gradient());
             }));
}

// The seven blocks of one modifier pass, reflected: every field where the member's
// named offset puts it, and no structure larger than the buffer the member uploads.
TEST_F(InstanceModifiersOnDevice, BlocksSitWhereTheirNamedOffsetsSay) {
  using Fields = testsupport::FieldOffsets;
  namespace r = randomizer_block;
  namespace v2 = randomizer_v2_block;
  // The order of the rows matters: row i is linked as the i-th modifier and looked up as VMi. Type
  // 89 lists no fields but still takes its turn as VM4, so the flip-book and the look-at are VM5
  // and VM6.
  const struct {
    int32_t type_index;
    Fields fields;
  } rows[] = {
      {85,
       {{"position", r::kPosition}, {"curve_row", r::kCurveRow}, {"half_extents", r::kHalfExtents},
        {"inverse_falloff", r::kInverseFalloff}, {"position_base", r::kPositionBase}, {"_pad0", r::kPad0},
        {"position_range", r::kPositionRange}, {"replace_rotation_scale", r::kReplaceRotationScale},
        {"rotation_base", r::kRotationBase}, {"replace_position", r::kReplacePosition},
        {"rotation_range", r::kRotationRange}, {"randomization_input", r::kRandomizationInput},
        {"scale_base", r::kScaleBase}, {"gradient_row", r::kGradientRow}, {"scale_range", r::kScaleRange},
        {"randomness", r::kRandomness}}},
      {86,
       {{"replace_rotation_scale", v2::kReplaceRotationScale}, {"_pad0", v2::kPad0},
        {"replace_position", v2::kReplacePosition}, {"randomization_input", v2::kRandomizationInput},
        {"position_base", v2::kPositionBase}, {"position_base_factor", v2::kPositionBaseFactor},
        {"position_range", v2::kPositionRange}, {"position_range_factor", v2::kPositionRangeFactor},
        {"rotation_base", v2::kRotationBase}, {"rotation_base_factor", v2::kRotationBaseFactor},
        {"rotation_range", v2::kRotationRange}, {"rotation_range_factor", v2::kRotationRangeFactor},
        {"scale_base", v2::kScaleBase}, {"scale_base_factor", v2::kScaleBaseFactor},
        {"scale_range", v2::kScaleRange}, {"scale_range_factor", v2::kScaleRangeFactor}}},
      {87,
       {{"color", factor_to_color_block::kColor}, {"use_gradient", factor_to_color_block::kUseGradient},
        {"gradient_row", factor_to_color_block::kGradientRow}, {"mixing_mode", factor_to_color_block::kMixingMode}}},
      {88, {{"scale", factor_to_scale_block::kScale}, {"mixing_mode", factor_to_scale_block::kMixingMode}}},
      {89, {}},
      {90, {{"scale", factor_to_flipbook_block::kScale}, {"cards", factor_to_flipbook_block::kCards}}},
      {91,
       {{"position", look_at_block::kPosition}, {"look_away", look_at_block::kLookAway},
        {"axis", look_at_block::kAxis}}},
  };
  // Few instances are enough, as this test looks at the compiled program and not at the results.
  instancingmanualfx* m = Manual(4);
  std::vector<EngineComponent*> members;
  // All seven are linked to one generator, so one program holds every block and a clash of names
  // between the includes would stop it from building.
  for (const auto& row : rows) {
    EngineComponent* made = ComponentTypeRegistry[row.type_index].factory("B" + std::to_string(row.type_index));
    CurrentRoot->AddComponent(made);
    members.push_back(made);
    Link(m, made);
  }
  Frame(m, members);
  ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
  ASSERT_NE(m->program(), nullptr);
  ASSERT_NE(m->program()->compute, nullptr);
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(rows[i].type_index);
    // The layout is read from the compiled SPIR-V, not from the shader source, so it is the one
    // the device uses. The buffer size sets the limit for the structure.
    testsupport::expect_params_layout(m->program()->compute->reflection.spirv, "VM" + std::to_string(i),
                                      rows[i].fields,
                                      static_cast<InstanceModifierComponent*>(members[i])->params_buffer()->size);
  }
}

// --- Each member against its twin -----------------------------------------------------------

// Randomisers: each input, falloff inside and outside the box (also inverted), adding
// and replacing, a gradient's colours by the random value.
TEST_F(InstanceModifiersOnDevice, RandomizerAgainstItsTwin) {
  // Each row changes a freshly made randomiser; whatever it leaves alone keeps the component's
  // default, and the twin sees those defaults through the block.
  struct Row {
    const char* what;
    std::function<void(instancemodifierrandomizerfx&)> set;
  };
  const Row rows[] = {
      {"defaults in a box over half the instances",
       [](instancemodifierrandomizerfx& r) {
         // Moving the centre towards the start of the row of instances leaves the far end outside
         // the box, so both the changed and the spared case appear.
         r.position.value[0] = -2.0f;
         r.falloff_radius.value[0] = 8.0f;
         r.falloff_radius.value[1] = 4.0f;
         r.falloff_radius.value[2] = 4.0f;
       }},
      {"position input, inverted, replacing both, half randomness",
       [](instancemodifierrandomizerfx& r) {
         r.falloff_radius.value[0] = 12.0f;
         r.falloff_radius.value[1] = 6.0f;
         r.falloff_radius.value[2] = 6.0f;
         // Seeding by position hashes the raw bits, so the smallest difference in a coordinate
         // would give unrelated draws. It holds here because the randomiser comes first and sees
         // the positions exactly as written.
         r.randomization_input.value[0] = 1.0f;
         // Outside the box the weight is 0 and inverting makes it 1, so those instances take the
         // drawn transform in full.
         r.inverse_falloff.value[0] = 1.0f;
         r.replace_position.value[0] = 1.0f;
         r.replace_rotation_scale.value[0] = 1.0f;
         // Halves the spread but not the bases: the rotation range of 90 acts as 45 to either
         // side, while the base of 45 stays.
         r.randomness.value[0] = 0.5f;
         r.position_base.value[2] = 2.0f;
         r.rotation_base.value[0] = 45.0f;
         r.rotation_range.value[2] = 90.0f;
         r.scale_base.value[1] = 2.0f;
         r.scale_range.value[0] = 0.5f;
       }},
      {"hash input with gradient colours, a curve",
       [](instancemodifierrandomizerfx& r) {
         r.position.value[1] = 0.5f;
         r.falloff_radius.value[0] = 50.0f;
         r.falloff_radius.value[1] = 10.0f;
         r.falloff_radius.value[2] = 10.0f;
         r.randomization_input.value[0] = 2.0f;
         r.color_gradient.text = "red to blue";
         // The curve passes through 0.9 halfway instead of 0.5, so weights taken straight from the
         // distance would miss the twin's.
         r.falloff_curve_value.points = {{0.0f, 0.0f}, {0.5f, 0.9f}, {1.0f, 1.0f}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new project for each row, so no generator or member of an earlier row remains; the
    // gradient is registered again because the reset came after SetUp registered it.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    register_resource("red to blue", &gradient_resource_);
    instancingmanualfx* m = Manual(64);
    auto* r = Make<instancemodifierrandomizerfx>("R");
    row.set(*r);
    Link(m, r);
    Frame(m, {r});
    ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
    const auto p = twins::read_block<twins::Randomizer>(Bytes(r));
    // Row 1 is second_. Row 0 would paint greys, and a negative row would skip the colours on both
    // sides and let the comparison pass without testing them.
    if (!r->color_gradient.text.empty()) {
      EXPECT_EQ(p.gradient_row, 1);
    }
    const std::vector<twins::Instance> got = Read(m);
    ExpectSame(got, Expected(m, [&](uint32_t id, twins::Instance& t) {
                 twins::randomizer(p, t, id, curve(), gradient());
               }));
    // The box reaches some instances and spares others.
    int moved = 0;
    // Compares x exactly, which works because a weight of 0 leaves the instance untouched, down to
    // the bits. This guards against a box that misses everything, where shader and twin would
    // agree trivially.
    for (size_t i = 0; i < got.size(); ++i) moved += got[i].m[0][3] != m->written[i].transform.m0[3] ? 1 : 0;
    EXPECT_GT(moved, 0);
    // Inverted, the instances outside the box are the ones that move most, so no instance need be
    // spared.
    if (!r->inverse_falloff.IsOn()) {
      EXPECT_LT(moved, static_cast<int>(got.size()));
    }
  }
}

// V2: random offsets by each input; "None" gives base x factor exactly, set or added.
TEST_F(InstanceModifiersOnDevice, RandomizerV2AgainstItsTwin) {
  // The same scheme as the first randomiser's rows, without a falloff: this member acts on each
  // instance in full.
  struct Row {
    const char* what;
    std::function<void(instancemodifierrandomizer2fx&)> set;
  };
  const Row rows[] = {
      {"instance id, adding, turned",
       [](instancemodifierrandomizer2fx& r) {
         r.rotation_range.value[1] = 40.0f;
         r.rotation_base.value[2] = 15.0f;
         r.scale_range.value[0] = 0.25f;
         // The factor multiplies the range, so the random offset reaches twice as far; the base
         // has a factor of its own.
         r.position_range_factor.value[0] = 2.0f;
       }},
      {"position input, replacing the position",
       [](instancemodifierrandomizer2fx& r) {
         r.randomization_input.value[0] = 1.0f;
         // Replacing discards the written position after it has served as the seed, so instances
         // still differ although they share the base: x is 1 * 3 plus the random part.
         r.replace_position.value[0] = 1.0f;
         r.position_base.value[0] = 1.0f;
         r.position_base_factor.value[0] = 3.0f;
       }},
      {"hash input, replacing rotation and scale",
       [](instancemodifierrandomizer2fx& r) {
         r.randomization_input.value[0] = 2.0f;
         r.replace_rotation_scale.value[0] = 1.0f;
         r.rotation_range.value[0] = 20.0f;
         // When rotation and scale are replaced, the drawn scale is the final size and not a
         // multiplier, so this factor halves the base size itself.
         r.scale_base_factor.value[0] = 0.5f;
         r.scale_range.value[2] = 1.0f;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // No gradient is registered again here, as this member has no colours.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancingmanualfx* m = Manual(50);
    auto* r = Make<instancemodifierrandomizer2fx>("V");
    row.set(*r);
    Link(m, r);
    Frame(m, {r});
    ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
    const auto p = twins::read_block<twins::RandomizerV2>(Bytes(r));
    ExpectSame(Read(m), Expected(m, [&](uint32_t id, twins::Instance& t) { twins::randomizer_v2(p, t, id); }));
  }

  // "None": every instance set to base x factor, exactly; the edit reaches the next frame.
  instancingmanualfx* m = Manual(20);
  auto* r = Make<instancemodifierrandomizer2fx>("N");
  // With input 3 the draws are zero, so whatever the ranges hold adds nothing and exact comparison
  // is possible.
  r->randomization_input.value[0] = 3.0f;
  r->replace_position.value[0] = 1.0f;
  r->replace_rotation_scale.value[0] = 1.0f;
  // The bases and factors are binary fractions, so the products are exact: 1.5 * 2 = 3, -2 * 2 =
  // -4 and 0.25 * 2 = 0.5.
  const float base[3] = {1.5f, -2.0f, 0.25f};
  std::memcpy(r->position_base.value, base, 12);
  r->position_base_factor.value[0] = 2.0f;
  r->scale_base.value[1] = 3.0f;
  Link(m, r);
  Frame(m, {r});
  for (const twins::Instance& t : Read(m)) {
    EXPECT_EQ(t.m[0][3], 3.0f);
    EXPECT_EQ(t.m[1][3], -4.0f);
    EXPECT_EQ(t.m[2][3], 0.5f);
    // With no rotation the matrix is the scale alone, diag(1, 3, 1); the zero off the diagonal
    // shows that the written turn was replaced and not multiplied in.
    EXPECT_EQ(t.m[0][0], 1.0f);
    EXPECT_EQ(t.m[1][1], 3.0f);
    EXPECT_EQ(t.m[2][2], 1.0f);
    EXPECT_EQ(t.m[0][1], 0.0f);
  }
  // Only the value changes; there is no new link and no new component. 1.5 * 4 = 6 shows that the
  // next frame uploads the edited block.
  r->position_base_factor.value[0] = 4.0f;
  Frame(m, {r});
  for (const twins::Instance& t : Read(m)) EXPECT_EQ(t.m[0][3], 6.0f);
}

// The factor members behind a ramp factor (id / 16 - 0.5), every mixing mode, against
// their twins.
TEST_F(InstanceModifiersOnDevice, FactorMembersAgainstTheirTwins) {
  // Over 40 instances the factor runs from -0.5 to 1.9375, so mixing beyond both ends and clamped
  // gradient lookups are covered. Multiples of 1/16 are exact in binary, so shader and twin start
  // from the same factor whether or not the multiply-add is fused.
  const float kScale = 1.0f / 16.0f, kOffset = -0.5f;
  struct Row {
    const char* what;
    int32_t type_index;
    std::function<void(InstanceModifierComponent&)> set;
  };
  // The three builders return setters that capture their arguments by value, as the setters run
  // only after the builder has returned.
  auto color = [](float mode, bool use_gradient) {
    return [mode, use_gradient](InstanceModifierComponent& c) {
      auto& m = dynamic_cast<instancemodifierfactortocolorfx&>(c);
      // Blue is above 1, so a clamp on one side only would show.
      const float rgb[4] = {0.25f, 0.75f, 2.0f, 1.0f};
      std::memcpy(m.color.value, rgb, 16);
      m.mixing_mode.value[0] = mode;
      m.use_gradient.value[0] = use_gradient ? 1.0f : 0.0f;
      // The gradient is named even where use_gradient is off, which checks that the switch and not
      // the mere presence of a gradient decides.
      m.color_gradient.text = "red to blue";
    };
  };
  auto scale = [](float mode) {
    return [mode](InstanceModifierComponent& c) {
      auto& m = dynamic_cast<instancemodifierfactortoscalefx&>(c);
      // A different scale on each axis, one of them below 1, so that mixed-up axes or a shared
      // length would show.
      const float s[3] = {2.0f, 0.5f, 3.0f};
      std::memcpy(m.scale.value, s, 12);
      m.mixing_mode.value[0] = mode;
    };
  };
  // With 3 cards and scale 2.5 the first factor, -0.5, gives floor(-3.75) = -4, which wraps to
  // card 2. This tests negative wrapping with a count that isn't a power of two.
  auto flipbook = [](float s, float cards) {
    return [s, cards](InstanceModifierComponent& c) {
      auto& m = dynamic_cast<instancemodifierfactortoflipbookfx&>(c);
      m.scale.value[0] = s;
      m.flipbook_cards.value[0] = cards;
    };
  };
  const Row rows[] = {
      {"colour, override", 87, color(0.0f, false)},
      {"colour, modulate", 87, color(1.0f, false)},
      {"colour, add", 87, color(2.0f, false)},
      {"colour, gradient", 87, color(0.0f, true)},
      {"scale, override", 88, scale(0.0f)},
      {"scale, modulate", 88, scale(1.0f)},
      {"scale, add", 88, scale(2.0f)},
      {"rotation", 89, [](InstanceModifierComponent&) {}},
      {"flip-book, 8 cards", 90, flipbook(1.0f, 8.0f)},
      {"flip-book, 3 cards, scale 2.5", 90, flipbook(2.5f, 3.0f)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    register_resource("red to blue", &gradient_resource_);
    instancingmanualfx* m = Manual(40);
    RampFactor* ramp = Ramp(kScale, kOffset);
    auto* member = dynamic_cast<InstanceModifierComponent*>(ComponentTypeRegistry[row.type_index].factory("F"));
    CurrentRoot->AddComponent(member);
    row.set(*member);
    // The ramp goes in ahead of the member, since the factor has to be set before the member's
    // call reads it. Its connection is added by hand; the Link that follows reports the change
    // with both in place.
    m->im_input()->connections.push_back(ramp->out->id);
    Link(m, member);
    Frame(m, {member});
    ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
    const uint8_t* bytes = Bytes(member);
    ExpectSame(Read(m), Expected(m, [&](uint32_t id, twins::Instance& t) {
                 // The same formula as the ramp's call code, with the same two constants.
                 const float f = kScale * static_cast<float>(id) + kOffset;
                 switch (row.type_index) {
                   case 87:
                     twins::factor_to_color(twins::read_block<twins::FactorToColor>(bytes), f, t, gradient());
                     break;
                   case 88:
                     twins::factor_to_scale(twins::read_block<twins::FactorToScale>(bytes), f, t);
                     break;
                   // The rotation member's effect depends on the factor alone, so no block is
                   // read.
                   case 89:
                     twins::factor_to_rotation(f, t);
                     break;
                   default:
                     twins::factor_to_flipbook(twins::read_block<twins::FactorToFlipbook>(bytes), f, t);
                 }
               }));
  }
}

// --- Look-at ---------------------------------------------------------------------------------

// Instances at (+-1, 0, 0) turn their X axes towards a target at the origin, keeping
// their scale; every axis choice and "Look Away" against the twin.
TEST_F(InstanceModifiersOnDevice, LookAtTurnsTheChosenAxisTowardsTheTarget) {
  // Instances 0 and 1 are plain, 2 and 3 are turned, stretched to 2 along X and squeezed to 0.5
  // along Z. Instance 0 has its X axis pointing straight away from the target, the half-turn case;
  // instance 1 already faces it and must stay as it is.
  instancingmanualfx* m = Manual(4);
  const float places[4][3] = {{1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(m->groups[i].position.value, places[i], 12);
    const float rotation[3] = {0.0f, i < 2 ? 0.0f : 30.0f, i < 2 ? 0.0f : 20.0f};
    std::memcpy(m->groups[i].rotation.value, rotation, 12);
    const float scale[3] = {i < 2 ? 1.0f : 2.0f, 1.0f, 0.5f};
    std::memcpy(m->groups[i].scale.value, scale, 12);
  }
  auto* look = Make<instancemodifierlookatfx>("L");
  Link(m, look);
  Frame(m, {look});
  ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
  const std::vector<twins::Instance> got = Read(m);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The turned axis must keep its own length: 1 for the plain instances, 2 for the stretched
    // ones.
    const float length = i < 2 ? 1.0f : 2.0f;
    // At x = 1 the direction to the origin is -X, at x = -1 it is +X.
    const float towards = -places[i][0];  // the target is at the origin
    EXPECT_NEAR(got[i].m[0][0], towards * length, 1e-5f);
    EXPECT_NEAR(got[i].m[1][0], 0.0f, 1e-5f);
    EXPECT_NEAR(got[i].m[2][0], 0.0f, 1e-5f);
    // Length of an instance axis. The other two axes may point anywhere across X, so only their
    // lengths are checked.
    auto col = [&](int c) { return std::sqrt(got[i].m[0][c] * got[i].m[0][c] + got[i].m[1][c] * got[i].m[1][c] +
                                             got[i].m[2][c] * got[i].m[2][c]); };
    EXPECT_NEAR(col(1), 1.0f, 1e-5f);
    EXPECT_NEAR(col(2), 0.5f, 1e-5f);
    // Exact, because only the 3x3 part is rewritten.
    EXPECT_EQ(got[i].m[0][3], places[i][0]) << "the translation stays";
  }

  // The axis 2.7 lies between two choices. The expected result takes the whole-numbered axis from
  // the member's own block, so this row doesn't itself state how the value is rounded.
  struct Row {
    float axis;
    bool away;
    float target[3];
  } rows[] = {{0, false, {0, 0, 0}}, {1, false, {2, 3, -1}}, {2.7f, false, {-3, 1, 2}}, {0, true, {0.5f, 0.5f, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "axis " << row.axis << " away " << row.away);
    look->axis.value[0] = row.axis;
    look->look_away.value[0] = row.away ? 1.0f : 0.0f;
    std::memcpy(look->position.value, row.target, 12);
    // The same generator runs again for each row. Expected applies the twin once to the written
    // instances, so a frame that went on from the previous result would fail here.
    Frame(m, {look});
    const auto p = twins::read_block<twins::LookAt>(Bytes(look));
    ExpectSame(Read(m), Expected(m, [&](uint32_t, twins::Instance& t) { twins::look_at(p, t); }));
  }
}

// The look-at's block is written by its render item alone, in whatever pass calls it: a
// frame whose item no pass calls leaves the block, on the CPU and on the device, as the
// last call wrote it.
TEST_F(InstanceModifiersOnDevice, LookAtBlockChangesOnlyWhenItsItemIsCalled) {
  // There is no generator in this test: the item is called by hand, so the moment of the write is
  // known exactly.
  auto* look = Make<instancemodifierlookatfx>("L");
  const float first[3] = {1.0f, 2.0f, 3.0f};
  std::memcpy(look->position.value, first, 12);
  FrameRenderLists lists;
  look->Process(&lists, Timestep{});
  // The 20 bytes are the whole look-at block, still zero although a position has been set on the
  // component.
  EXPECT_EQ(std::vector<uint8_t>(look->block(), look->block() + 20), std::vector<uint8_t>(20, 0))
      << "Process writes nothing";
  ASSERT_EQ(lists.items.size(), 1u);
  // The first call comes in pass 0 and the later one in pass 12, so the write can't depend on the
  // Geometry pass.
  lists.items[0].callback(nullptr, lists.items[0].transform, 0, Timestep{});
  const std::vector<uint8_t> called = read_gpu_buffer(look->params_buffer());
  float got[3];
  std::memcpy(got, called.data(), 12);
  EXPECT_EQ(std::vector<float>(got, got + 3), std::vector<float>(first, first + 3));
  EXPECT_TRUE(FrameItemList.empty()) << "no editor item outside the Geometry pass";

  // Both edits are processed but their item isn't called yet, so the device buffer and the CPU
  // copy must still hold the first position and no look-away.
  look->position.value[0] = 9.0f;
  look->look_away.value[0] = 1.0f;
  FrameRenderLists next;
  look->Process(&next, Timestep{});
  EXPECT_EQ(read_gpu_buffer(look->params_buffer()), called);
  EXPECT_EQ(std::memcmp(look->block(), called.data(), 20), 0);
  // Calling the item now brings both edits through at once: x from byte 0 and the look-away flag
  // from byte 12, straight after the three position floats.
  next.items[0].callback(nullptr, next.items[0].transform, 12, Timestep{});
  const std::vector<uint8_t> after = read_gpu_buffer(look->params_buffer());
  std::memcpy(got, after.data(), 12);
  EXPECT_EQ(got[0], 9.0f);
  int32_t away = 0;
  std::memcpy(&away, after.data() + 12, 4);
  EXPECT_EQ(away, 1);
}

// The colour member reads its gradient's own row: instances painted by the factor
// carry the gradient's colours at their factors (the second gradient's, red to blue,
// not the first's greys).
TEST_F(InstanceModifiersOnDevice, ColorMemberSamplesItsGradientRow) {
  // Seventeen instances with a slope of 1/16 give factors from exactly 0 to exactly 1, so both
  // ends of the gradient are hit.
  instancingmanualfx* m = Manual(17);
  RampFactor* ramp = Ramp(1.0f / 16.0f, 0.0f);
  auto* color = Make<instancemodifierfactortocolorfx>("C");
  color->use_gradient.value[0] = 1.0f;
  color->color_gradient.text = "red to blue";
  // The factor must precede the colour member in the input, as in the test of all factor members.
  m->im_input()->connections.push_back(ramp->out->id);
  Link(m, color);
  Frame(m, {color});
  ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
  const std::vector<twins::Instance> got = Read(m);
  // Evaluates the gradient directly instead of reading the baked rows. The twins read those rows,
  // so on their own they would agree with the shader even if a wrong gradient had been baked. The
  // margin of 0.01 leaves room for baking, filtering and half precision.
  GradientCieLABCurveEvaluator evaluator;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    float want[4];
    evaluator.Evaluate(want, static_cast<float>(i) / 16.0f, second_);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[i].color[c], want[c], 1e-2f) << "channel " << c;
    // The gradient supplies only red, green and blue; alpha stays as the generator wrote it.
    EXPECT_NEAR(got[i].color[3], 1.0f, 1e-3f) << "alpha kept";
  }
  // Fixed colours at the two ends, so the check doesn't rest on the evaluator alone; the first
  // gradient would give black and white here.
  EXPECT_NEAR(got[0].color[0], 1.0f, 1e-2f) << "red at 0";
  EXPECT_NEAR(got[16].color[2], 1.0f, 1e-2f) << "blue at 1";
}

}  // namespace
