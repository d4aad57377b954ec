/*
 * Checks the six value components, registry rows 35 to 40, against tables of expected results. One
 * table lists what each type registers, and the tests walk it to create every type through its
 * factory. The formula test then sets variables directly and calls Process at a chosen time, while
 * the later tests cover the output mask, the delivery of values over graph links and the change
 * notices sent along those links. All tests build in the current root of the project that the
 * fixture's SetUp makes, so a component must be added to CurrentRoot before it is processed or
 * linked.
 */
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/graph/graph_process.h"
#include "engine/renderer/render_lists.h"
#include "support/variable_table.h"
#include "value_fixture.h"

namespace {

struct TypeRow {
  // Position in ComponentTypeRegistry, used directly as a subscript;
  // component_type_find(type_name) must give the same number.
  int index;
  const char* type_name;
  const char* display_name;
  std::vector<VariableRow> variables;  // in registration order; only "Values" is not saved
};

// The three switches start at 1, so a component whose switches nobody touched publishes mask 7 (1
// + 2 + 4).
const VariableRow kOutputX{"OutputX", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false};
const VariableRow kOutputY{"OutputY", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false};
const VariableRow kOutputZ{"OutputZ", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false};
// Registered last wherever it appears. ValueManual is the only type below without it, and its row
// in the formula test leaves the text unchecked.
const VariableRow kValues{"Values", CvarTypeText, {0, 0, 0, 0}, 0, 0, false};

// Built on the first call, which comes from a running test, so the namespace-level rows it copies
// are already constructed. The order inside each variable list matters, because the components are
// compared with it in registration order.
const std::vector<TypeRow>& type_table() {
  static const std::vector<TypeRow> rows = {
      {35, "ValueWave", "Value: Wave",
       {{"frequency", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
        {"scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
        {"base", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
        {"type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        kOutputX, kOutputY, kOutputZ, kValues}},
      {36, "ValueLinear", "Value: Linear",
       {{"base", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        {"frequency", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
        {"scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
        {"wrap ar", CvarTypeFloat, {0, 0, 0, 0}, 0, 100, false},
        kOutputX, kOutputY, kOutputZ, kValues}},
      {37, "ValueManual", "Value: Manual",
       {{"value 1", CvarTypeFloat, {0, 0, 0, 0}, 0, 1000, true},
        {"value 3", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        kOutputX, kOutputY, kOutputZ}},
      {38, "ValueNoise", "Value: Noise",
       {{"Frequency", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
        {"Scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
        {"Phase", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
        {"Base", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, false},
        {"Absolute Value", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        kOutputX, kOutputY, kOutputZ, kValues}},
      {39, "ValueMultiplyAdd", "Value: MultiplyAdd",
       {{"Multiply A", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        {"Multiply B", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        {"Add", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        kOutputX, kOutputY, kOutputZ, kValues}},
      {40, "ValueQuantize", "Value: Quantize",
       {{"Input", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
        {"Step", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
        {"Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
        kOutputX, kOutputY, kOutputZ, kValues}},
  };
  return rows;
}

using ValueComponentTest = ValueTest;

// Every row of the family against one table: the type table's row, what the factory
// makes, and the variables it registers, in order.
TEST_F(ValueComponentTest, TypesVariablesAndPinsFollowTheTable) {
  for (const TypeRow& row : type_table()) {
    SCOPED_TRACE(row.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.index];
    EXPECT_EQ(component_type_find(row.type_name), row.index);
    EXPECT_EQ(info.category, ComponentCategoryValues);
    EXPECT_EQ(info.display_name, row.display_name);
    ASSERT_NE(info.factory, nullptr);

    // Taken before the factory runs, because registering variables could move this global; the
    // check after creation needs the earlier value.
    CvarTreeNode* cursor = CvarTreeCurrentBranch;
    EngineComponent* made = info.factory("v1");
    CurrentRoot->AddComponent(made);
    EXPECT_EQ(CvarTreeCurrentBranch, cursor) << "creation leaves the current branch as it was";
    EXPECT_EQ(made->type_index, row.index);
    EXPECT_EQ(made->GetTypeName(), row.type_name);
    EXPECT_TRUE(made->IsOnDemand());

    CvarTreeNode* node = made->GetVariablesNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "v1");
    // The component's branch stands on its own: it has no parent and is reached through
    // GetVariablesNode, not through the current branch.
    EXPECT_EQ(node->parent, nullptr);
    EXPECT_EQ(node->owner, made);
    EXPECT_TRUE(node->children.empty());
    expect_variable_table(*node, row.variables);
    // A fatal assertion inside a helper leaves only that helper, so the test has to stop itself
    // here before it walks the variables.
    if (HasFatalFailure()) return;
    for (const Cvar* v : node->variables) {
      SCOPED_TRACE(v->name);
      EXPECT_EQ(v->unsaved, v->name == kValues.name);
      EXPECT_FALSE(v->graph_exposed);
      EXPECT_EQ(v->text, "");
      if (v->type == CvarTypeChoice) {
        ASSERT_NE(v->options, nullptr);
        std::vector<std::string> options;
        // The option list ends with a null pointer. Its order gives the stored numbers their
        // meaning: 0 is Sine, 1 Triangle and 2 Sawtooth, which the wave rows of the formula test
        // rely on.
        for (const char* const* o = v->options; *o; ++o) options.push_back(*o);
        EXPECT_EQ(options, (std::vector<std::string>{"Sine", "Triangle", "Sawtooth"}));
      }
    }

    // One output "value" of pin type 8, no inputs, no scene-hierarchy pins.
    EXPECT_TRUE(made->all_inputs.empty());
    EXPECT_EQ(made->AddChildPin(), nullptr);
    EXPECT_EQ(made->AddEntityPin(), nullptr);
    ASSERT_EQ(made->all_outputs.size(), 1u);
    OutputPin* pin = made->all_outputs[0];
    EXPECT_EQ(pin->name, "value");
    EXPECT_EQ(pin->type, PinTypeValue);
    // What a consumer reads before the first Process.
    Resource* published = graph_output_resource(CurrentRoot, pin->id, PinTypeValue);
    // The lookup goes by pin id, so it does not matter that every component made in this loop is
    // called "v1".
    ASSERT_NE(published, nullptr);
    const auto* value = static_cast<const ValueOutput*>(published);
    EXPECT_EQ(value->type, PinTypeValue);
    EXPECT_EQ(value->name, "v1/internal/output");
    EXPECT_EQ(value->values, (std::vector<float>{0, 0, 0}));
    // Bit 1 stands for x, 2 for y and 4 for z. A consumer that reads before the first Process
    // therefore gets zeros on all three axes.
    EXPECT_EQ(value->mask, 7);
  }
}

TEST_F(ValueComponentTest, InitInstallsTheSixFactoriesOnly) {
  // SetUp has already called this once, so this second call shows that repeating it adds or moves
  // nothing.
  value_components_init();  // again: still the same six rows
  for (int i = 0; i < kComponentTypeCount; ++i) {
    const bool value_row = i >= 35 && i <= 40;
    const bool consumer_row = i == component_type_find("Null");  // the fixture's own
    if (!consumer_row) {
      EXPECT_EQ(ComponentTypeRegistry[i].factory != nullptr, value_row) << i;
    }
  }
}

struct FormulaRow {
  const char* what;
  int type_index;
  // Runs after the component has joined the root and before its single Process call.
  std::function<void(ValueComponent*)> set;
  float time;
  std::array<float, 3> expected;
  const char* text;  // "Values" after Process; null: not checked
};

// Turns a setter for one concrete class into the common signature that FormulaRow stores. T is
// written out at the call because it cannot be deduced from a lambda. It must be the class that
// the row's type_index creates, since the cast gives null for any other.
template <typename T>
std::function<void(ValueComponent*)> with(std::function<void(T&)> set) {
  return [set](ValueComponent* c) { set(*dynamic_cast<T*>(c)); };
}

// Writes the numbers as given, with no clamping to the variable's range, which lets the tests
// store a choice of 7 or a NaN. Omitted y and z become 0, so a vector needs all three: put(step,
// 0.5f) would mean (0.5, 0, 0). Switches and choices are also held as floats in value[0].
void put(Cvar& v, float x, float y = 0, float z = 0) {
  v.value[0] = x;
  v.value[1] = y;
  v.value[2] = z;
}

// One row per computation; each is made fresh, set, processed once at the row's time.
TEST_F(ValueComponentTest, FormulasPublishTheirValueAndText) {
  const float sin1 = std::sin(1.0f);
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  auto none = [](ValueComponent*) {};
  // Sets only the choice, so frequency stays 1 and s equals the row's time. The triangle repeats
  // every 2: s 0.5 gives 0.5, and s 1.5 gives 2 - 1.5 = 0.5. The remainder keeps the sign of s, so
  // s -1.5 stays -1.5 and is not folded back into the rising or falling half.
  auto wave = [](float type) { return with<valuewavefx>([type](valuewavefx& c) { put(c.type, type); }); };
  // Where a text is given it must match exactly: each number is right-aligned in seven characters
  // after its colon, and -0.32932 is shown as -0.329.
  const std::vector<FormulaRow> rows = {
      // Linear.
      {"linear defaults: (t, t, t)", 36, none, 1.5f, {1.5f, 1.5f, 1.5f}, "X:    1.5 Y:    1.5 Z:    1.5"},
      {"linear at 0", 36, none, 0.0f, {0, 0, 0}, "X:      0 Y:      0 Z:      0"},
      {"linear wrap 2 at 5.5", 36, with<valuelinearfx>([](valuelinearfx& c) { put(c.wrap, 2); }), 5.5f,
       {1.5f, 1.5f, 1.5f}, nullptr},
      {"linear wrap 0 does not wrap", 36, none, 5.5f, {5.5f, 5.5f, 5.5f}, nullptr},
      {"linear frequency, scale and base", 36,
       with<valuelinearfx>([](valuelinearfx& c) {
         // 3 × 2 × 0.5 = 3, then the base adds 1, 2 and 3 to give (4, 5, 6).
         put(c.frequency, 2);
         put(c.scale, 0.5f);
         put(c.base, 1, 2, 3);
       }),
       3.0f, {4, 5, 6}, "X:      4 Y:      5 Z:      6"},
      // Wave: the phase s is frequency × t.
      {"sine by default", 35, none, 1.0f, {sin1, sin1, sin1}, "X:  0.841 Y:  0.841 Z:  0.841"},
      {"sine with scale and base", 35,
       with<valuewavefx>([](valuewavefx& c) {
         put(c.scale, 2);
         put(c.base, 1, 2, 3);
       }),
       1.0f, {1 + 2 * sin1, 2 + 2 * sin1, 3 + 2 * sin1}, nullptr},
      {"triangle rising, s 0.5", 35, wave(1), 0.5f, {0.5f, 0.5f, 0.5f}, nullptr},
      {"triangle falling, s 1.5", 35, wave(1), 1.5f, {0.5f, 0.5f, 0.5f}, nullptr},
      {"triangle at its period, s 2", 35, wave(1), 2.0f, {0, 0, 0}, nullptr},
      {"triangle, s 1.5 from frequency 2", 35,
       with<valuewavefx>([](valuewavefx& c) {
         // 2 × 0.75 = 1.5, the same phase as the falling row above, so the result must again be
         // 0.5.
         put(c.type, 1);
         put(c.frequency, 2);
       }),
       0.75f, {0.5f, 0.5f, 0.5f}, nullptr},
      {"triangle below 0 follows the remainder, s -0.5", 35, wave(1), -0.5f, {-0.5f, -0.5f, -0.5f}, nullptr},
      {"triangle below 0, s -1.5", 35, wave(1), -1.5f, {-1.5f, -1.5f, -1.5f}, nullptr},
      {"sawtooth, s 2.25", 35, wave(2), 2.25f, {0.25f, 0.25f, 0.25f}, "X:   0.25 Y:   0.25 Z:   0.25"},
      {"sawtooth below 0, s -0.25", 35, wave(2), -0.25f, {-0.25f, -0.25f, -0.25f}, nullptr},
      {"choice 1.9 truncates to triangle", 35, wave(1.9f), 1.5f, {0.5f, 0.5f, 0.5f}, nullptr},
      // Manual.
      {"manual adds value 1 to every axis", 37,
       with<valuemanualfx>([](valuemanualfx& c) {
         // 2 + 1 = 3, 2 - 2 = 0 and 2 + 3.5 = 5.5; the time of 7 plays no part.
         put(c.value1, 2);
         put(c.value3, 1, -2, 3.5f);
       }),
       7.0f, {3, 0, 5.5f}, nullptr},
      // Noise: sampled at Frequency × Phase.
      {"noise defaults: 0", 38, none, 3.0f, {0, 0, 0},
       "[V = (Noise() + Base) * Scale] X:      0 Y:      0 Z:      0"},
      {"noise at a cell centre", 38, with<valuenoisefx>([](valuenoisefx& c) { put(c.phase, 0.5f, 0.5f, 0.5f); }), 0,
       {-0.32932f, -0.32932f, -0.32932f}, "[V = (Noise() + Base) * Scale] X: -0.329 Y: -0.329 Z: -0.329"},
      {"noise phase scaled by frequency", 38,
       with<valuenoisefx>([](valuenoisefx& c) {
         // The sample point is 0.5 × (2.5, 5, 7.5) = (1.25, 2.5, 3.75). One noise number is shared
         // by all three axes.
         put(c.frequency, 0.5f);
         put(c.phase, 2.5f, 5, 7.5f);
       }),
       0, {0.10568f, 0.10568f, 0.10568f}, nullptr},
      {"noise with Base and Scale", 38,
       with<valuenoisefx>([](valuenoisefx& c) {
         // (-0.32932 + 0.1) × 2 = -0.45864: Base is added before Scale multiplies.
         put(c.phase, 0.5f, 0.5f, 0.5f);
         put(c.base, 0.1f);
         put(c.scale, 2);
       }),
       0, {-0.45864f, -0.45864f, -0.45864f}, nullptr},
      {"noise Absolute Value", 38,
       with<valuenoisefx>([](valuenoisefx& c) {
         put(c.phase, 0.5f, 0.5f, 0.5f);
         put(c.base, 0.1f);
         put(c.scale, 2);
         // The sign is dropped after Base is added. Taking it from the bare noise would give
         // (0.32932 + 0.1) × 2 = 0.85864 instead.
         put(c.absolute, 1);
       }),
       0, {0.45864f, 0.45864f, 0.45864f}, nullptr},
      {"noise on a lattice point: Base × Scale", 38,
       with<valuenoisefx>([](valuenoisefx& c) {
         // 2 × (1.5, -2, 3) = (3, -4, 6), all whole numbers, where the noise is 0. That leaves (0
         // + 0.75) × 2 = 1.5.
         put(c.frequency, 2);
         put(c.phase, 1.5f, -2, 3);
         put(c.base, 0.75f);
         put(c.scale, 2);
       }),
       0, {1.5f, 1.5f, 1.5f}, nullptr},
      // Multiply-add.
      {"multiply-add", 39,
       with<valuemultiplyaddfx>([](valuemultiplyaddfx& c) {
         // 1 × 4 + 0.5 = 4.5, 2 × 5 - 1 = 9 and 3 × -6 + 2 = -16.
         put(c.multiply_a, 1, 2, 3);
         put(c.multiply_b, 4, 5, -6);
         put(c.add, 0.5f, -1, 2);
       }),
       0, {4.5f, 9, -16}, "X:    4.5 Y:      9 Z:    -16"},
      // Quantize.
      {"quantize step (1, 1, 1) floors", 40,
       with<valuequantizefx>([](valuequantizefx& c) { put(c.input, 0.3f, -1.7f, 2.2f); }), 0, {0, -2, 2}, nullptr},
      {"quantize step (0, 0, 0) passes through", 40,
       with<valuequantizefx>([](valuequantizefx& c) {
         put(c.input, 0.3f, -1.7f, 2.2f);
         put(c.step, 0, 0, 0);
       }),
       0, {0.3f, -1.7f, 2.2f}, "X:    0.3 Y:   -1.7 Z:    2.2"},
      {"quantize step 0.5, offset 0.25", 40,
       with<valuequantizefx>([](valuequantizefx& c) {
         // The offset shifts the grid to ..., -0.25, 0.25, 0.75, ...; the highest point not above
         // 0.3 is 0.25.
         put(c.input, 0.3f, 0.3f, 0.3f);
         put(c.step, 0.5f, 0.5f, 0.5f);
         put(c.offset, 0.25f, 0.25f, 0.25f);
       }),
       0, {0.25f, 0.25f, 0.25f}, nullptr},
      {"quantize a zero step component passes that axis through", 40,
       with<valuequantizefx>([](valuequantizefx& c) {
         put(c.input, 0.3f, 1.7f, 0.7f);
         put(c.step, 0, 1, 0.5f);
       }),
       0, {0.3f, 1, 0.5f}, nullptr},
      {"quantize two zero step components, with an offset", 40,
       with<valuequantizefx>([](valuequantizefx& c) {
         // The zero-step axes keep their input and ignore the offset as well. On z, step 2 with
         // offset 1 puts the grid on the odd numbers, and the highest one not above 0.7 is -1.
         put(c.input, -2.5f, 1.7f, 0.7f);
         put(c.step, 0, 0, 2);
         put(c.offset, 1, 1, 1);
       }),
       0, {-2.5f, 1.7f, -1}, nullptr},
      {"quantize a NaN step passes through", 40,
       with<valuequantizefx>([](valuequantizefx& c) {
         // Unlike a zero, a NaN in one component lets the whole vector through: y stays 1.7
         // although its own step of 1 would floor it to 1.
         put(c.input, 0.3f, 1.7f, 0.7f);
         put(c.step, nan, 1, 1);
       }),
       0, {0.3f, 1.7f, 0.7f}, nullptr},
  };
  for (const FormulaRow& row : rows) {
    SCOPED_TRACE(row.what);
    auto* c = dynamic_cast<ValueComponent*>(ComponentTypeRegistry[row.type_index].factory("v"));
    CurrentRoot->AddComponent(c);
    row.set(c);
    c->Process(nullptr, Timestep{row.time, 0.0f, false});
    const std::vector<float>& out = c->output().values;
    // Must be fatal, because the loop below indexes three elements.
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], row.expected[i], 1e-5f) << "axis " << i;
    EXPECT_EQ(c->output().mask, 7);
    if (row.text) {
      EXPECT_EQ(c->values.text, row.text);
    }
  }
}

// A "type" that is none of the three choices gives the sine, frame after frame: the
// value never builds on the previous one.
TEST_F(ValueComponentTest, WaveTypeOutsideTheChoicesIsASine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Covers whole numbers past both ends, a negative fraction, and values no int can hold. C++
  // leaves converting those last ones to int undefined, so the choice has to be ranged before it
  // is truncated.
  for (float type : {3.0f, 7.0f, -1.0f, -5.5f, 1e30f, -1e30f, nan, inf}) {
    SCOPED_TRACE(type);
    auto* wave = Make<valuewavefx>("w");
    put(wave->type, type);
    put(wave->base, 1, 2, 3);
    // The time is the same in each frame, so a result that added to the previous one would show up
    // as growth in the second.
    for (int frame = 0; frame < 3; ++frame) {
      wave->Process(nullptr, Timestep{0.5f, 0.0f, false});
      const float s = std::sin(0.5f);
      EXPECT_EQ(wave->output().values, (std::vector<float>{1 + s, 2 + s, 3 + s})) << "frame " << frame;
    }
  }
}

// The mask follows the three switches (on above 0.5), set on every Process; the value
// is computed and shown whatever the mask.
TEST_F(ValueComponentTest, OutputSwitchesMakeTheMask) {
  struct Row {
    float x, y, z;
    // Sum of the bits of the switches that are on, so x and z give 1 + 4 = 5. Exactly 0.5 counts
    // as off, 0.51 as on.
    int32_t mask;
  } rows[] = {{1, 1, 1, 7}, {0, 0, 0, 0}, {1, 0, 1, 5}, {0, 1, 0, 2}, {0.5f, 0.51f, 0.5f, 2}, {0.49f, 0.5f, 1, 4}, {0, 0, 2, 4}};
  for (const TypeRow& type : type_table()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(type.type_name) + " mask " + std::to_string(row.mask));
      auto* c = dynamic_cast<ValueComponent*>(ComponentTypeRegistry[type.index].factory("m"));
      CurrentRoot->AddComponent(c);
      put(c->output_x, row.x);
      put(c->output_y, row.y);
      put(c->output_z, row.z);
      c->Process(nullptr, Timestep{2.0f, 0.0f, false});
      EXPECT_EQ(c->output().mask, row.mask);
      // An untouched linear component gives the time itself, so 2 is expected on each axis even in
      // the row whose mask is 0.
      if (type.index == valuelinearfx::kTypeIndex) {
        EXPECT_EQ(c->output().values, (std::vector<float>{2, 2, 2}));
        EXPECT_EQ(c->values.text, "X:      2 Y:      2 Z:      2");
      }
    }
  }
}

// Through the graph: a consumer's linked variable takes the axes the mask lets
// through; with every switch off it stays as it was.
TEST_F(ValueComponentTest, LinkedVariablesTakeOnlyTheMaskedAxes) {
  struct Row {
    const char* what;
    float x, y, z;
    std::vector<float> after;
  } rows[] = {
      {"all on", 1, 1, 1, {1, 2, 3}},
      {"all off", 0, 0, 0, {9, 9, 9}},
      {"x and z", 1, 0, 1, {1, 9, 3}},
      {"y only", 0, 1, 0, {9, 2, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new project for each row keeps the components of earlier rows out of this row's frame. It
    // has to be current before Make, which adds to CurrentRoot.
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    auto* manual = Make<valuemanualfx>("manual");
    put(manual->value3, 1, 2, 3);
    put(manual->output_x, row.x);
    put(manual->output_y, row.y);
    put(manual->output_z, row.z);
    ConsumerComponent* consumer = MakeConsumer("consumer");
    Link(consumer, consumer->position, manual);
    // 9 appears nowhere in the source's (1, 2, 3), so an axis that was not written is easy to tell
    // apart.
    put(consumer->position, 9, 9, 9);
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{1.0f, 0.0f, false});
    // The consumer notes "position" inside its own Process, so the linked value must have arrived
    // before that call, and the call must happen once per frame.
    ASSERT_EQ(consumer->seen.size(), 1u);
    EXPECT_EQ(consumer->seen[0], row.after);
    EXPECT_EQ(manual->output().values, (std::vector<float>{1, 2, 3}));
  }
}

// A link made on a value component's first input (the pin of its first exposed
// variable) tells the components linked to its output; links on later inputs, and
// removed links, do not.
TEST_F(ValueComponentTest, ConnectingTheFirstInputNotifiesTheConsumers) {
  auto* source = Make<valuemanualfx>("source");
  auto* linear = Make<valuelinearfx>("linear");
  ConsumerComponent* consumer = MakeConsumer("consumer");
  ConsumerComponent* other = MakeConsumer("other");
  // Linked before scale so that its pin comes first in all_inputs; the assertion below guards
  // that, as the rest of the test depends on it.
  InputPin* base = Link(linear, linear->base, source);
  InputPin* scale = Link(linear, linear->scale, source);
  ASSERT_EQ(linear->all_inputs.front(), base);
  InputPin* position = Link(consumer, consumer->position, linear);
  InputPin* amount = Link(consumer, consumer->amount, linear);
  InputPin* unrelated = Link(other, other->position, source);

  // Link only records the connection on the pin, so the test delivers the connect and disconnect
  // notices itself.
  linear->OnInputConnected(scale->id);
  linear->OnInputDisconnected(base->id);
  EXPECT_TRUE(consumer->changed.empty());

  linear->OnInputConnected(base->id);
  // One notice for each linked pin, not one for each consumer, in the order the pins were linked.
  EXPECT_EQ(consumer->changed, (std::vector<int32_t>{position->id, amount->id}));
  EXPECT_TRUE(other->changed.empty()) << unrelated->id << " is linked to another output";

  // Linked in a ring (each drives the other's first input), the news goes round once.
  auto* a = Make<valuemanualfx>("a");
  auto* b = Make<valuemanualfx>("b");
  InputPin* a_first = Link(a, a->value1, b);
  Link(b, b->value1, a);
  ConsumerComponent* watcher = MakeConsumer("watcher");
  InputPin* watched = Link(watcher, watcher->position, a);
  // The news can travel from a to b and back to a, where it has to stop. A second round would
  // leave another entry in the watcher's list.
  a->OnInputConnected(a_first->id);
  EXPECT_EQ(watcher->changed, (std::vector<int32_t>{watched->id}));
}

}  // namespace
