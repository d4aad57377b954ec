// The particle family on the CPU: how a container's links become its lifecycle texts,
// the emitters' birth budgets frame by frame, the volume and primitive matrices, the
// editor's frame items and the emitters' variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/particles/lifecycle_injection.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_emitter.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

// --- Text assembly -------------------------------------------------------------------------

struct Producers {
  // Builds the values that the two text tests link. "{Name}" in a text or key is a placeholder:
  // particle_lifecycle_injection replaces it with the link's own name, so "[call {Name}]" comes
  // out as "[call VM0]" for the first named link.
  Producers() {
    emitter = std::make_unique<ParticleModifierResource>("emitter/E");
    init_particle_modifier_resource(*emitter, "emitter/E", "[call {Name}]", "[params {Name}]", &emitter_buffer);
    emitter->birth_try_calls = 2;
    emitter->extra_buffers["{Name}_extra"] = BufferBinding::Whole(&extra_buffer);
    // This key carries the placeholder and so becomes KEY_VM0, KEY_VM1 and so on, one entry per
    // link. "SHARED" has none, so two producers that both set it meet on the same key.
    emitter->extra_blocks["KEY_{Name}"] = "[block {Name}]";
    emitter->extra_blocks["SHARED"] = "[first]";
    second = std::make_unique<ParticleModifierResource>("modifier/M");
    // This producer has call text but neither parameter text nor a buffer, which lets the tests
    // show what a link without parameters leaves in the results.
    init_particle_modifier_resource(*second, "modifier/M", "[mod {Name}]", "", nullptr);
    second->extra_blocks["SHARED"] = "[later {Name}]";
    factor = std::make_unique<ModifierSnippet>(PinTypeModifierFactor, "factor/F");
    factor->callCode = "[factor {Name}]";
    factor->paramsCode = "[fparams {Name}]";
    factor->params_buffer = &factor_buffer;
    // The value's own type is 15, whatever pin it is put on. Stranger() and Texture() hand out
    // this same object and differ in the pin type and name of the link.
    stranger = std::make_unique<Resource>(15, "texture/T");
    emitter_buffer.size = 128;
    extra_buffer.size = 32;
    factor_buffer.size = 16;
  }
  // The links hold raw pointers into this struct, so a Producers object must outlive the links and
  // the results made from them. The third member is a pin name, and it is what the refused list
  // reports.
  ModifierLink E() const { return {PinTypeParticleModifier, emitter.get(), "modifier"}; }
  ModifierLink M() const { return {PinTypeParticleModifier, second.get(), "modifier"}; }
  ModifierLink F() const { return {PinTypeModifierFactor, factor.get(), "mf"}; }
  // A value whose head says it is no particle resource, on a type-11 pin.
  ModifierLink Stranger() const { return {PinTypeParticleModifier, stranger.get(), "modifier"}; }
  ModifierLink Missing() const { return {PinTypeParticleModifier, nullptr, "modifier"}; }
  // A texture linked by a hand-edited graph.
  ModifierLink Texture() const { return {PinTypeTexture, stranger.get(), "out"}; }

  // Declared before the resources that point at them, so the buffers are destroyed after those
  // resources.
  GpuBuffer emitter_buffer, extra_buffer, factor_buffer;
  std::unique_ptr<ParticleModifierResource> emitter, second;
  std::unique_ptr<ModifierSnippet> factor;
  std::unique_ptr<Resource> stranger;
};

TEST(ParticleLifecycleText, LinksBecomeBlocksNamesAndBindings) {
  const Producers p;
  // The line that the injection puts between a producer's call and the first factor after it. It
  // is taken from the constant, so the cases check where it stands and how often, not its wording.
  const std::string line = ParticleFactorPositionLine;
  struct Case {
    const char* what;
    std::vector<ModifierLink> links;
    std::string params, transform;
    std::vector<std::string> bindings;  // names, sorted
    uint32_t try_calls;  // the producers' claims whose try can fail (E makes two)
  };
  // Names count the links that are accepted, not their places in the list: in {Missing, Stranger,
  // E} the third link is still VM0. Try calls add up per link, so E linked twice gives 2 + 2 = 4.
  // For {E, F, F} the position line stands before VM1 and is not repeated before VM2.
  const std::vector<Case> cases = {
      {"no producer", {}, "", "", {}, 0},
      {"one producer twice", {p.E(), p.E()}, "[params VM0][params VM1]", "[call VM0][call VM1]",
       {"VM0", "VM0_extra", "VM1", "VM1_extra"}, 4},
      {"a non-resource value and a missing one take no name", {p.Missing(), p.Stranger(), p.E()}, "[params VM0]",
       "[call VM0]", {"VM0", "VM0_extra"}, 2},
      {"a link of another kind takes no name", {p.Texture(), p.F()}, "[fparams VM0]", "[factor VM0]", {"VM0"}, 0},
      {"factor first: no position line", {p.F(), p.E()}, "[fparams VM0][params VM1]", "[factor VM0][call VM1]",
       {"VM0", "VM1", "VM1_extra"}, 2},
      {"factor after a producer: the line", {p.E(), p.F()}, "[params VM0][fparams VM1]",
       "[call VM0]" + line + "[factor VM1]", {"VM0", "VM0_extra", "VM1"}, 2},
      {"two factors after a producer: the line once", {p.E(), p.F(), p.F()},
       "[params VM0][fparams VM1][fparams VM2]", "[call VM0]" + line + "[factor VM1][factor VM2]",
       {"VM0", "VM0_extra", "VM1", "VM2"}, 2},
      {"a producer without buffer still takes a name", {p.M(), p.F()}, "[fparams VM1]",
       "[mod VM0]" + line + "[factor VM1]", {"VM1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParticleLifecycleInjection out = particle_lifecycle_injection(c.links);
    EXPECT_EQ(out.params, c.params);
    EXPECT_EQ(out.transform, c.transform);
    std::vector<std::string> names;
    // Sorted before comparing, so the check does not depend on the order in which the bindings are
    // stored.
    for (const auto& [name, binding] : out.bindings) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.bindings);
    EXPECT_EQ(out.birth_try_calls, c.try_calls);
  }
  // Only the link of another pin type is refused; the others are legitimately silent.
  EXPECT_EQ(particle_lifecycle_injection({p.Missing(), p.Stranger(), p.Texture(), p.E()}).refused,
            std::vector<std::string>{"out"});
}

TEST(ParticleLifecycleText, ExtraBlocksAreNamedAndALaterEqualKeyWins) {
  const Producers p;
  // The three links become VM0, VM1 and VM2 in this order. Both E and M write "SHARED"; M comes
  // later, so its text replaces "[first]" and carries M's name, VM2.
  const ParticleLifecycleInjection out = particle_lifecycle_injection({p.E(), p.F(), p.M()});
  ASSERT_EQ(out.params_buffers.size(), 3u);
  EXPECT_EQ(out.params_buffers[0], &p.emitter_buffer);
  EXPECT_EQ(out.params_buffers[1], &p.factor_buffer);
  // M has no buffer but keeps a null entry, so entry i of params_buffers belongs to the link named
  // VMi. Dropping nulls would shift the entries of any links after it.
  EXPECT_EQ(out.params_buffers[2], nullptr);
  const std::map<std::string, std::string> expected = {{"KEY_VM0", "[block VM0]"}, {"SHARED", "[later VM2]"}};
  EXPECT_EQ(out.extra_blocks, expected);
  EXPECT_EQ(out.bindings.at("VM0_extra").source, &p.extra_buffer);
  EXPECT_EQ(out.bindings.at("VM1").source, &p.factor_buffer);
}

// --- Birth budgets ---------------------------------------------------------------------------

struct BudgetRun {
  int32_t total = 0;
  std::vector<int32_t> per_frame;
};
// Runs one fresh budget for the given number of frames and checks the rules that hold after each
// advance whatever the rule or sign: emission_count is the plain product delta * rate, without the
// carry and possibly negative, while the carry stays in [0, 1).
BudgetRun run_budget(float delta, float rate, PendingRule rule, int frames) {
  EmissionBudget budget;
  BudgetRun run;
  for (int f = 0; f < frames; ++f) {
    const int32_t pending = emission_budget_advance(budget, delta, rate, rule);
    EXPECT_EQ(budget.emission_count, delta * rate);
    EXPECT_GE(budget.carry, 0.0);
    EXPECT_LT(budget.carry, 1.0);
    run.total += pending;
    run.per_frame.push_back(pending);
  }
  return run;
}

// At 50 per second a frame adds about 0.833: the first frame yields 0 and carries 0.833, the
// second reaches 1.667, yields 1 and carries 0.667, and 60 frames give 50. At 500 per second a
// frame adds about 8.333, giving 8, 8, 9 in turn.
TEST(EmissionBudget, SixtyFramesOfOneSixtiethCarryTheFraction) {
  constexpr float kDelta = 1.0f / 60.0f;
  struct Case {
    const char* what;
    float delta, rate;
    PendingRule rule;
    int32_t total;
    int32_t low, high;  // every frame's pending lies in [low, high]
  };
  // AtLeastOne raises a frame's pending to 1 when the total is below that, so a rate or delta of
  // zero, or a negative rate, still gives 60 over 60 frames. Truncated gives 0 in the same cases.
  // At 500 per second the minimum plays no part, as a frame never has fewer than 8.
  const Case cases[] = {
      {"screen at 50/s", kDelta, 50.0f, PendingRule::Truncated, 50, 0, 1},
      {"primitive at 500/s", kDelta, 500.0f, PendingRule::AtLeastOne, 500, 8, 9},
      {"primitive at rate 0: one a frame", kDelta, 0.0f, PendingRule::AtLeastOne, 60, 1, 1},
      {"screen at rate 0", kDelta, 0.0f, PendingRule::Truncated, 0, 0, 0},
      {"screen at delta 0", 0.0f, 500.0f, PendingRule::Truncated, 0, 0, 0},
      {"primitive at delta 0", 0.0f, 500.0f, PendingRule::AtLeastOne, 60, 1, 1},
      {"screen at a negative rate", kDelta, -300.0f, PendingRule::Truncated, 0, 0, 0},
      {"primitive at a negative rate", kDelta, -300.0f, PendingRule::AtLeastOne, 60, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BudgetRun run = run_budget(c.delta, c.rate, c.rule, 60);
    EXPECT_EQ(run.total, c.total);
    for (int32_t pending : run.per_frame) {
      EXPECT_GE(pending, c.low);
      EXPECT_LE(pending, c.high);
    }
  }
}

// Both ways of losing the carry are tried with a carry of 0.75 already stored, since a fresh
// budget starts without one and would prove nothing.
TEST(EmissionBudget, ANonPositiveTotalOrAMissingInputDropsTheCarry) {
  EmissionBudget budget;
  emission_budget_advance(budget, 0.5f, 1.5f, PendingRule::Truncated);  // 0.75
  EXPECT_EQ(budget.pending, 0);
  EXPECT_DOUBLE_EQ(budget.carry, 0.75);
  // The total is -1.25. The carry goes to zero instead of holding the debt, so later frames do not
  // have to make up for a negative one.
  emission_budget_advance(budget, 0.5f, -4.0f, PendingRule::Truncated);  // -2 + 0.75
  EXPECT_EQ(budget.pending, 0);
  EXPECT_EQ(budget.carry, 0.0);
  emission_budget_advance(budget, 0.5f, 1.5f, PendingRule::Truncated);
  // The last argument reports the missing input. Without it the total would be 0.75 + 0.75 = 1.5,
  // that is one birth and a carry of 0.5; with it both are zero.
  emission_budget_advance(budget, 0.5f, 1.5f, PendingRule::Truncated, true);
  EXPECT_EQ(budget.pending, 0);
  EXPECT_EQ(budget.carry, 0.0);
}

// --- Components ------------------------------------------------------------------------------

class ParticleEmittersOnCpu : public CoreTest {
 protected:
  // The new project context has to be current before a test adds components to CurrentRoot, and
  // the init call must run before Make or a test reads a factory from the registry. FrameItemList
  // is shared by the whole process, so it is emptied on both sides of a test.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    // These are the three rows whose factories the tests here use. The registry outlives the
    // fixture, so they are set back to null for whatever test runs next.
    for (int row : {12, 14, 17}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    // The row is picked by T::kTypeIndex and the factory returns the base type. The cast gives
    // null if that row builds some other class, and the callers use the result without checking
    // it.
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
};

// Walks the registry rows, then looks at the emitters' defaults and the texts they publish. The
// labels are compared as ordered lists, so moving a variable within its component fails the test
// just as renaming it does.
TEST_F(ParticleEmittersOnCpu, RowsAndVariablesAreAsTheirTablesSay) {
  // Rows 11 and 23 have no factory even after particle_components_init, so code that creates
  // components by row has to check for null.
  EXPECT_EQ(ComponentTypeRegistry[11].factory, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[23].factory, nullptr);
  struct Row {
    int32_t index;
    const char* type_name;
    const char* display;
    std::vector<std::string> labels;
  };
  const Row rows[] = {
      {14, "ParticleEmitterPrimitive", "Particle Emitter: Primitive",
       {"radius", "rotation", "position", "emission rate", "size", "primitive", "lifetime", "lifetime randomness",
        "color", "seed", "perimeter only"}},
      {17, "ParticleEmitterScreen", "Particle Emitter: Screen",
       {"emission rate", "size", "lifetime", "lifetime randomness", "color", "seed"}},
      {12, "ParticleContainer", "Particle Container",
       {"max particles", "max lifetime", "animation speed", "Position History", "External Update",
        "Reset On Rewind"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[r.index];
    EXPECT_EQ(info.type_name, r.type_name);
    EXPECT_EQ(info.display_name, r.display);
    EXPECT_EQ(info.category, 2);
    ASSERT_NE(info.factory, nullptr);
    EngineComponent* made = info.factory("N");
    CurrentRoot->AddComponent(made);
    std::vector<std::string> labels;
    for (Cvar* v : made->GetVariablesNode()->variables) labels.push_back(v->name);
    EXPECT_EQ(labels, r.labels);
  }
  auto* primitive = Make<particleemitterprimitivefx>("P");
  EXPECT_TRUE(primitive->emission_rate.keyframeable);
  EXPECT_FALSE(primitive->color.show_alpha);
  EXPECT_FLOAT_EQ(primitive->lifetime_randomness.value[0], 0.2f);
  EXPECT_EQ(primitive->resource().name, "particleemitterprimitivefx/P");
  // The call text is empty after construction and appears with ApplyVariables. It still holds
  // "{Name}", because the name is known only once a container links the emitter.
  EXPECT_TRUE(primitive->resource().callCode.empty());
  primitive->ApplyVariables();
  EXPECT_NE(primitive->resource().callCode.find("particle_emitter_primitive_emit({Name}_params, lifecycle_params, p, id)"),
            std::string::npos);
  EXPECT_NE(primitive->resource().paramsCode.find("#include <shaders/emitters/primitive_emitter_inl.comp>"),
            std::string::npos);
  auto* screen = Make<particleemitterscreenfx>("S");
  screen->ApplyVariables();
  EXPECT_NE(screen->resource().callCode.find("particle_emitter_screen_emit("), std::string::npos);
  // The counts are unsigned, so a sum of zero means that both are zero: neither emitter declares a
  // birth claim that can fail.
  EXPECT_EQ(primitive->resource().birth_try_calls + screen->resource().birth_try_calls, 0u);
  EXPECT_EQ(screen->resource().paramsCode, primitive->resource().paramsCode);
  // The screen emitter has no transform to offer and answers false, unlike the primitive emitter,
  // which hands out three variables in the matrix test below.
  EXPECT_FALSE(screen->GetTransformVariables(nullptr, nullptr, nullptr));
}

// The matrices are stored row by row with the translation in the last column, at indices 3, 7 and
// 11. The radii differ per axis, so a swapped axis shows up in the numbers.
TEST_F(ParticleEmittersOnCpu, VolumeAndPrimitiveMatrices) {
  const float position[3] = {1.0f, -2.0f, 3.0f};
  const float radius[3] = {2.0f, 3.0f, 4.0f};
  const Matrix v = particle_volume_matrix(position, radius);
  const float expected[16] = {2, 0, 0, 1, 0, 3, 0, -2, 0, 0, 4, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v[i], expected[i]) << i;

  auto* primitive = Make<particleemitterprimitivefx>("P");
  const float r[3] = {2.0f, 3.0f, 4.0f}, rot[3] = {0.0f, 90.0f, 0.0f}, pos[3] = {5.0f, 6.0f, 7.0f};
  for (int a = 0; a < 3; ++a) {
    primitive->radius.value[a] = r[a];
    primitive->rotation.value[a] = rot[a];
    primitive->position.value[a] = pos[a];
  }
  // T x R x S: a point (1, 0, 0) is scaled to (2, 0, 0), turned about y, then moved.
  Matrix rotation;
  matFromEulerDegrees(rotation, 0.0f, 90.0f, 0.0f);
  const Matrix m = primitive->PrimitiveMatrix();
  for (int row = 0; row < 3; ++row) {
    // Scaling first means that each column of the rotation is multiplied by the radius of that
    // axis. Scaling after the turn would multiply the rows instead, and with radii 2, 3, 4 and a
    // quarter turn about y the two results differ.
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(m.at(row, col), rotation.at(row, col) * r[col], 1e-6f);
    EXPECT_EQ(m.at(row, 3), pos[row]);
  }
  Cvar *p = nullptr, *q = nullptr, *s = nullptr;
  // The three pointers come out in the order position, rotation, scale, with the radius serving as
  // the scale. They point at the emitter's own variables, so a write through them changes the
  // emitter.
  EXPECT_TRUE(primitive->GetTransformVariables(&p, &q, &s));
  EXPECT_EQ(p, &primitive->position);
  EXPECT_EQ(q, &primitive->rotation);
  EXPECT_EQ(s, &primitive->radius);
}

// Cube: unit box, value 0; sphere: zero box, value 1; only in the Geometry pass. The
// item's world matrix is the emitter's own; the second is the (parented) matrix handed.
TEST_F(ParticleEmittersOnCpu, FrameItemsOfThePrimitiveEmitter) {
  auto* primitive = Make<particleemitterprimitivefx>("P");
  primitive->position.value[0] = 2.0f;
  // The parent moves by 10 in y, so the matrix handed to the callback differs from the emitter's
  // own at index 7, and the checks at the end can tell the two apart.
  Matrix parent = matIdentity();
  parent.at(1, 3) = 10.0f;
  Matrix handed;
  // The result goes into the middle argument: handed is parent times own.
  matMul4x4(parent, handed, primitive->PrimitiveMatrix());
  const Timestep step{1.0f, 1.0f / 60.0f, false};
  // Run before the Geometry calls, so the list being empty here shows that the shadow pass adds
  // nothing, and the two items counted later come from the loop.
  primitive->RenderCallback(nullptr, handed, Renderer::Shadowmap, step);
  EXPECT_TRUE(FrameItemList.empty());
  // The variable and the item's value run opposite ways: choice 1 is the cube and gives value 0,
  // choice 0 is the sphere and gives value 1.
  for (float choice : {1.0f, 0.0f}) {
    primitive->primitive.value[0] = choice;
    primitive->RenderCallback(nullptr, handed, Renderer::Geometry, step);
  }
  ASSERT_EQ(FrameItemList.size(), 2u);
  const FrameItem& cube = FrameItemList[0];
  const FrameItem& sphere = FrameItemList[1];
  EXPECT_EQ(cube.value, 0);
  EXPECT_EQ(sphere.value, 1);
  const float unit[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  float cube_bounds[6], sphere_bounds[6];
  // 24 bytes are the six floats of the box, the minimum corner followed by the maximum.
  std::memcpy(cube_bounds, cube.bounds, 24);
  std::memcpy(sphere_bounds, sphere.bounds, 24);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cube_bounds[i], unit[i]);
    EXPECT_EQ(sphere_bounds[i], 0.0f);
  }
  EXPECT_EQ(cube.component, primitive->instance_id);
  EXPECT_EQ(cube.index, -1);
  const Matrix own = primitive->PrimitiveMatrix();
  for (int i = 0; i < 16; ++i) {
    // local holds the emitter's own matrix, and world holds the one handed to the callback, with
    // the parent's 10 in y included.
    EXPECT_EQ(cube.local[i], own[i]) << i;
    EXPECT_EQ(cube.world[i], handed[i]) << i;
  }
}

// However many passes call the item in a frame, the budget advances once: at the first
// call after Process.
TEST_F(ParticleEmittersOnCpu, OneBudgetPerFrameWhateverThePasses) {
  // Both emitters keep their default rate, and 60 frames of 1/60 second must give 500 births from
  // each. The step is the same object in all frames, so its time never changes: it is the call to
  // Process, not a new time, that lets the budget advance again.
  auto* primitive = Make<particleemitterprimitivefx>("P");
  auto* screen = Make<particleemitterscreenfx>("S");
  const Timestep step{1.0f, 1.0f / 60.0f, false};
  int32_t primitive_total = 0, screen_total = 0;
  for (int frame = 0; frame < 60; ++frame) {
    FrameRenderLists lists;
    // Process has to come first: it puts one item per emitter on the list, and the callbacks of
    // those items are what advance the budgets.
    primitive->Process(&lists, step);
    screen->Process(&lists, step);
    ASSERT_EQ(lists.items.size(), 2u);
    // Passes go 1, 2, 3 and repeat. If each pass advanced the budget, three frames would end on
    // advances 1, 3 and 6 of the 8, 8, 9 cycle and read 8 + 9 + 9 = 26, which makes 520 over the
    // run instead of 500.
    const int passes = 1 + frame % 3;
    for (int pass = 0; pass < passes; ++pass)
      for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Shadowmap, step);
    primitive_total += primitive->budget().pending;
    screen_total += screen->budget().pending;
  }
  EXPECT_EQ(primitive_total, 500);
  EXPECT_EQ(screen_total, 500);
}

// Publishes a value of its own, as the linked source of an emitter's "mf".
class Publisher : public OneOutputComponent {
 public:
  // The pin type is given apart from the value, so the same class can publish a factor or a
  // texture under the pin name "mf".
  Publisher(const std::string& name, int32_t pin_type, Resource* value) : OneOutputComponent(114, name) {
    Publish("mf", pin_type, value);
  }
};

// Every link of "mf" uses up its index, skipped or not; qualifying factors are named
// "{Name}_i" in both blocks and in their buffer's binding, and the container turns that
// into the emitter's instance name.
TEST_F(ParticleEmittersOnCpu, FactorsOnAnEmittersMfInput) {
  GpuBuffer emitter_params, factor_params;
  emitter_params.size = 100;
  factor_params.size = 16;
  // Has call text but no parameter text and no buffer. The injection passes over it, which makes
  // it the link that uses up index 0 without leaving any text.
  ModifierSnippet bare(PinTypeModifierFactor, "bare");
  bare.callCode = "[bare {Name}]";
  ModifierSnippet factor(PinTypeModifierFactor, "factor");
  factor.callCode = "[call {Name}]";
  factor.paramsCode = "[params {Name}]";
  factor.params_buffer = &factor_params;
  Resource texture(PinTypeTexture, "texture");
  auto* bare_out = new Publisher("bare", PinTypeModifierFactor, &bare);
  auto* factor_out = new Publisher("factor", PinTypeModifierFactor, &factor);
  auto* texture_out = new Publisher("texture", PinTypeTexture, &texture);
  for (EngineComponent* c : std::initializer_list<EngineComponent*>{bare_out, factor_out, texture_out})
    CurrentRoot->AddComponent(c);
  InputPin mf("mf", {PinTypeModifierFactor}, true);
  // The connections are written directly, so the pin can hold links that do not fit it. By index:
  // 0 the bare factor, 1 the full one, 2 an id that none of these publishers was given, 3 a
  // texture, 4 the full factor again. Indices 1 and 4 qualify, hence the names {Name}_1 and
  // {Name}_4.
  mf.connections = {bare_out->out->id, factor_out->out->id, 987654, texture_out->out->id, factor_out->out->id};

  ParticleModifierResource resource("particleemittergeometryfx/G");
  // An entry from an earlier run. It is absent from the expected map, so the injection must
  // rebuild the blocks and not add to them.
  resource.extra_blocks["left over"] = "x";
  particle_emitter_inject_factors(resource, &emitter_params, CurrentRoot, mf, "P_{Name}", "T_{Name}");
  const std::map<std::string, std::string> blocks = {{"P_{Name}", "[params {Name}_1][params {Name}_4]"},
                                                      {"T_{Name}", "[call {Name}_1][call {Name}_4]"}};
  EXPECT_EQ(resource.extra_blocks, blocks);
  std::vector<std::string> names;
  for (const auto& [name, binding] : resource.extra_buffers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // The emitter's own parameters are bound under the plain "{Name}" and the factors under the
  // numbered names, so the two kinds cannot collide.
  EXPECT_EQ(names, (std::vector<std::string>{"{Name}", "{Name}_1", "{Name}_4"}));
  EXPECT_EQ(resource.extra_buffers.at("{Name}").source, &emitter_params);
  EXPECT_EQ(resource.extra_buffers.at("{Name}_4").source, &factor_params);

  // In a container, as its second producer.
  const ParticleLifecycleInjection out =
      particle_lifecycle_injection({{PinTypeModifierFactor, &factor, "mf"}, {PinTypeParticleModifier, &resource, "modifier"}});
  // The emitter's resource is the second link and becomes VM1. Replacing "{Name}" in keys, texts
  // and binding names alike turns {Name}_4 into VM1_4, so the text and its buffer still agree.
  EXPECT_EQ(out.extra_blocks.at("P_VM1"), "[params VM1_1][params VM1_4]");
  EXPECT_EQ(out.bindings.at("VM1_4").source, &factor_params);
  // This resource was never given a parameter buffer of its own through
  // init_particle_modifier_resource; the binding VM1 comes from the "{Name}" entry that the factor
  // injection added.
  EXPECT_EQ(out.bindings.at("VM1").source, &emitter_params);

  // No factor: both keys exist, empty, so the emitter's guards hold.
  InputPin empty("mf", {PinTypeModifierFactor}, true);
  // Runs on the resource that was filled above, so it also shows that the factor texts and the
  // {Name}_1 and {Name}_4 buffers of the earlier links are gone. The one buffer left is the
  // emitter's own.
  particle_emitter_inject_factors(resource, &emitter_params, CurrentRoot, empty, "P_{Name}", "T_{Name}");
  EXPECT_EQ(resource.extra_blocks, (std::map<std::string, std::string>{{"P_{Name}", ""}, {"T_{Name}", ""}}));
  EXPECT_EQ(resource.extra_buffers.size(), 1u);
}

}  // namespace
