// The instancing family on the CPU: the frame every generator shares (sizing, the
// gathering of linked modifier code through a generator, the messages, what slot 15
// does per kind) and the manual generator (its groups, "Add" and "Remove", the records
// it writes, its frame items and its stored variables).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_generator.h"
#include "components/instancing/instancing_manual.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

// --- Sizing ----------------------------------------------------------------------------------

TEST(InstancingSetSizing, FromCapacity1100) {
  // Starting from 1100, only a count above the capacity or below a quarter of it reallocates, to
  // 1.1 times the count rounded down: 1101 gives 1211 (from 1211.1) and 274 gives 301 (from
  // 301.4). 275 is exactly a quarter and keeps the buffer.
  struct Row {
    uint32_t count;
    bool reallocate;
    uint32_t capacity;
  } rows[] = {{1100, false, 1100}, {1101, true, 1211}, {275, false, 1100}, {274, true, 301}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    const InstancingResize got = instancing_resize_rule(1100, row.count);
    EXPECT_EQ(got.reallocate, row.reallocate);
    EXPECT_EQ(got.capacity, row.capacity);
  }
}

// Negative values give 0 and fractions are dropped, so 0.9 makes nothing. The cap is 1048576. The
// 1e30 row is beyond any uint32_t, where a plain float conversion is undefined, so the limit has
// to act before the conversion.
TEST(InstancingCounts, VariableCountsAreTruncatedAndCapped) {
  struct Row {
    float value;
    uint32_t count;
  } rows[] = {{-3.0f, 0}, {0.0f, 0}, {0.9f, 0}, {12.7f, 12}, {1048576.0f, 1048576}, {2e6f, 1048576}, {1e30f, 1048576}};
  for (const Row& row : rows) EXPECT_EQ(instancing_variable_count(row.value), row.count) << row.value;
}

// --- Fixture ---------------------------------------------------------------------------------

// A snippet published on one output, as an instance modifier or a modifier factor does.
class InstanceSnippetOutput : public OneOutputComponent {
 public:
  // A null buffer is allowed and marks a snippet that gets no name of its own when gathered.
  InstanceSnippetOutput(const std::string& name, int32_t pin_type, GpuBuffer* buffer)
      : OneOutputComponent(114, name), snippet_(pin_type, "pub/" + name) {
    // The bracketed text is not real shader code. It lets a test read from the defines which
    // snippet was placed where, and whether "{Name}" was replaced.
    snippet_.callCode = "[call " + name + " {Name}]";
    snippet_.paramsCode = "[params " + name + " {Name}]";
    snippet_.params_buffer = buffer;
    // Publishing waits for the constructor body because it hands out the address of snippet_,
    // which is constructed only after the base class.
    Publish("out", pin_type, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

// A generator built on the frame alone, wired as the kind under test; its template does
// not exist, so its program exists and has failed.
class FrameGenerator : public InstancingGenerator {
 public:
  FrameGenerator(const std::string& name, InputVariant variant, bool spawn, bool source)
      : InstancingGenerator(42, name,
                            Shape{"tests/no_such_template.comp", variant, spawn, true, source ? "source" : nullptr,
                                  {PinTypeEffectEntity}}) {
    // The program and the first scheduled rebuild must exist once the constructor returns, since
    // tests read program() and rebuild_countdown before any run.
    CreateFrame(32);
  }
  // One frame's work in the order it depends on: a due rebuild gathers code before the program
  // runs, and messages go last, so an error found by this run's rebuild is reported in the same
  // run.
  void Run() {
    UploadCount(8, 0);
    RebuildIfDue();
    RunProgram(8, {}, {});
    ReportRunMessages();
  }
};

// Keeps each status message in arrival order, so tests can count how often a text was sent.
struct StatusMessages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override { got.emplace_back(severity, text); }
  std::vector<std::pair<int, std::string>> got;
  // Counts only entries of severity 2 whose whole text matches; the same text at another severity
  // adds nothing.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& [severity, t] : got) n += (severity == 2 && t == text) ? 1 : 0;
    return n;
  }
};

class InstancingFrameTest : public CoreTest {
 protected:
  // The project context is made current and the instancing types are registered before a test
  // creates components; Manual() needs the registered factory.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    // The frame item list is global, so items left by an earlier test would upset the counts here.
    FrameItemList.clear();
    ComponentStatusListeners.push_back(&messages_);
    buffer_.size = 16;
  }
  // Undoes what SetUp put into global state. The listener is a member of the fixture, so its
  // pointer must leave the global list before the fixture is destroyed. The base teardown comes
  // last.
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    FrameItemList.clear();
    component_type_set_factory_for_tests(instancingmanualfx::kTypeIndex, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Builds a component and adds it to the current root group; the tests keep the raw pointer only
  // for access and never delete it.
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    CurrentRoot->AddComponent(made);
    return made;
  }
  // Goes through the registry's factory instead of calling new, so each test of the manual
  // generator also exercises its registration. The cast gives null if the factory makes another
  // type.
  instancingmanualfx* Manual(const std::string& name = "M") {
    auto* made = dynamic_cast<instancingmanualfx*>(ComponentTypeRegistry[instancingmanualfx::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
  // Stores the connection before notifying, so the handler already sees it. Repeated calls append,
  // and the gathered code follows that link order.
  static void Link(EngineComponent* to, InputPin* pin, OneOutputComponent* from) {
    pin->connections.push_back(from->out->id);
    to->OnInputConnected(pin->id);
  }
  // Drops all links of the pin at once and sends a single notification, however many there were.
  static void Unlink(EngineComponent* to, InputPin* pin) {
    pin->connections.clear();
    to->OnInputDisconnected(pin->id);
  }
  // All snippets with a buffer share buffer_, so distinct names such as VM0 and VM1 come from
  // counting modifiers, not from telling buffers apart.
  InstanceSnippetOutput* Factor(const std::string& name, bool buffer = true) {
    return Add<InstanceSnippetOutput>(name, PinTypeModifierFactor, buffer ? &buffer_ : nullptr);
  }
  InstanceSnippetOutput* Modifier(const std::string& name) {
    return Add<InstanceSnippetOutput>(name, PinTypeInstanceModifier, &buffer_);
  }

  // Snippets hold its address. It outlives TearDown because fixture members are destroyed after
  // that.
  GpuBuffer buffer_;
  StatusMessages messages_;
};

// --- The frame -------------------------------------------------------------------------------

// Without links the first run reloads once with empty blocks; later runs do not.
TEST_F(InstancingFrameTest, FirstRunReloadsOnceWithEmptyBlocks) {
  auto* g = Add<FrameGenerator>("G", InstancingGenerator::InputVariant::SourceAndModifiers, true, true);
  // The defines live on the program object, so they can be checked on the CPU even though nothing
  // compiles.
  ASSERT_NE(g->program(), nullptr) << "the program exists although its template is missing";
  EXPECT_TRUE(g->program()->defines.empty());
  // A countdown of 1 means a rebuild is due at the next run, which takes it to 0; at 0 runs leave
  // the program alone.
  EXPECT_EQ(g->rebuild_countdown, 1);
  g->Run();
  EXPECT_EQ(g->program_reloads, 1);
  EXPECT_EQ(g->rebuild_countdown, 0);
  for (const char* define : {kInlineModifiersParamsBlock, kInlineModifiersPreSpawnBlock, kInlineModifiersPostSpawnBlock}) {
    // Presence is checked apart from the value: an empty block must still be defined, and at()
    // would throw on a missing one.
    ASSERT_EQ(g->program()->defines.count(define), 1u) << define;
    EXPECT_EQ(g->program()->defines.at(define), "") << define;
  }
  g->Run();
  g->Run();
  EXPECT_EQ(g->program_reloads, 1);
  // Applying variables makes the rebuild due again, though no link has changed.
  g->ApplyVariables();
  g->Run();
  EXPECT_EQ(g->program_reloads, 2) << "an applied variable rebuilds";
}

// Names count only modifiers with a buffer, running on from spawn into "im"; a factor
// without a buffer keeps "{Name}".
TEST_F(InstancingFrameTest, GatheringNamesAndBindsThroughTheGenerator) {
  // A takes VM0, B has no buffer and uses up no number, so C is VM1 and not VM2. Calls are split
  // by input into the two spawn blocks, while the parameter block joins both, spawn first.
  auto* g = Add<FrameGenerator>("G", InstancingGenerator::InputVariant::SourceAndModifiers, true, true);
  Link(g, g->spawn_input(), Factor("A"));
  Link(g, g->spawn_input(), Factor("B", false));
  Link(g, g->im_input(), Modifier("C"));
  g->Run();
  EXPECT_FALSE(g->code.error);
  EXPECT_EQ(g->program()->defines.at(kInlineModifiersPreSpawnBlock), "[call A VM0][call B {Name}]");
  EXPECT_EQ(g->program()->defines.at(kInlineModifiersPostSpawnBlock), "[call C VM1]");
  EXPECT_EQ(g->program()->defines.at(kInlineModifiersParamsBlock), "[params A VM0][params B {Name}][params C VM1]");
  // Three snippets are linked but only the two with a buffer are bound.
  ASSERT_EQ(g->code.bindings.size(), 2u);
  EXPECT_EQ(g->code.bindings.count("VM0"), 1u);
  EXPECT_EQ(g->code.bindings.count("VM1"), 1u);
}

// The position line goes once before the first factor that follows instance modifiers.
TEST_F(InstancingFrameTest, PositionLineBeforeTheFirstFactorAfterModifiers) {
  const std::string line = InstanceFactorPositionLine;
  // In "MFF" the line precedes F and is not repeated for G. In "FMF" the first factor has no
  // modifier before it, so the line waits for G.
  struct Case {
    const char* order;
    std::string post_spawn;
  } cases[] = {
      {"MFF", "[call M VM0]" + line + "[call F VM1][call G VM2]"},
      {"FMF", "[call F VM0][call M VM1]" + line + "[call G VM2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    // Each case gets its own generator, so links and numbering start afresh at VM0.
    auto* g = Add<FrameGenerator>(std::string("G") + c.order, InstancingGenerator::InputVariant::SourceAndModifiers,
                                  true, true);
    // The first factor is named F and a later one G, which keeps the two apart in the expected
    // text.
    char factor = 'F';
    for (const char* k = c.order; *k; ++k) {
      if (*k == 'M') {
        Link(g, g->im_input(), Modifier("M"));
      } else {
        Link(g, g->im_input(), Factor(std::string(1, factor)));
        factor = 'G';
      }
    }
    g->Run();
    EXPECT_EQ(g->program()->defines.at(kInlineModifiersPostSpawnBlock), c.post_spawn);
  }
}

// A wrong kind on either input is reported with severity 2 on every run until a change
// rebuilds; the spawn error leaves no code, the "im" error keeps what came before.
TEST_F(InstancingFrameTest, GatheringErrorsAreReportedEveryRunUntilTheNextRebuild) {
  auto* g = Add<FrameGenerator>("G", InstancingGenerator::InputVariant::SourceAndModifiers, true, true);
  auto* texture = Add<TexturePublisher>("T", nullptr);
  const std::string im_text = "Resource <out> in not an InstanceModifier or ModifierFactor resource";
  const std::string spawn_text = "Resource <pub/W> in not a ModifierFactor resource";

  Link(g, g->im_input(), Modifier("M"));
  Link(g, g->im_input(), texture);
  // Only the first of the three runs rebuilds. The other two repeat the error stored by the
  // gathering, hence a count of 3.
  g->Run();
  g->Run();
  g->Run();
  EXPECT_EQ(messages_.Count(im_text), 3);
  EXPECT_EQ(g->code.post_spawn, "[call M VM0]") << "kept up to the wrong entry";

  // Disconnecting schedules a rebuild, and the next run gathers without error before it reports,
  // so the count stays at 3.
  Unlink(g, g->im_input());
  g->Run();
  EXPECT_EQ(messages_.Count(im_text), 3) << "the rebuild cleared it";
  EXPECT_FALSE(g->code.error);

  // F is valid and linked first, yet nothing of it may survive: on this input one wrong entry
  // discards the code, the parameters and the bindings together.
  Link(g, g->spawn_input(), Factor("F"));
  Link(g, g->spawn_input(), Modifier("W"));
  g->Run();
  g->Run();
  EXPECT_EQ(messages_.Count(spawn_text), 2);
  EXPECT_EQ(g->code.pre_spawn, "");
  EXPECT_EQ(g->code.params, "");
  EXPECT_TRUE(g->code.bindings.empty());
  Unlink(g, g->spawn_input());
  g->Run();
  EXPECT_EQ(messages_.Count(spawn_text), 2);
}

// Slot 15 by kind: which pins notify the consumers of "inst" and which rebuild.
TEST_F(InstancingFrameTest, InputChangedVariants) {
  using V = InstancingGenerator::InputVariant;
  // Each row pairs a variant with the expected effect per pin, in the same order as the pins array
  // below.
  struct Row {
    const char* what;
    V variant;
    bool spawn;
    // per pin (spawn, im, source): notified, rebuilt
    bool notified[3];
    bool rebuilt[3];
  } rows[] = {
      {"geometry, particles, ribbon", V::SourceAndModifiers, true, {true, true, true}, {true, true, false}},
      {"voxelizer, image, volume", V::ModifiersOnly, true, {true, true, false}, {true, true, false}},
      {"manual, replicator, path", V::FirstInputOnly, false, {false, true, false}, {false, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* g = Add<FrameGenerator>(std::string("G") + row.what, row.variant, row.spawn, true);
    auto* consumer = Add<TestComponent>(std::string("C") + row.what);
    // The consumer only needs a pin whose connection holds the generator's output id, as that is
    // how its notification reaches it. It records what it is told in changed.
    consumer->declared_inputs.push_back(new InputPin("inst", {PinTypeInstances}, false));
    consumer->RebuildPinLists();
    consumer->declared_inputs.back()->connections.push_back(g->output()->id);
    InputPin* pins[3] = {g->spawn_input(), g->im_input(), g->source_input()};
    for (int k = 0; k < 3; ++k) {
      // The last row has no spawn pin, so its entry is null and its expectations are not used.
      if (!pins[k]) continue;
      SCOPED_TRACE(pins[k]->name);
      // Both records are cleared for each pin, otherwise an effect of the previous pin would count
      // for this one.
      g->rebuild_countdown = 0;
      consumer->changed.clear();
      g->InputChanged(pins[k]->id);
      EXPECT_EQ(!consumer->changed.empty(), row.notified[k]);
      // For example, the source pin in the first row notifies without asking for a rebuild and
      // still ends at 1, while in the second row it does neither and stays at 0.
      const int expected = row.rebuilt[k] ? 1 : (row.notified[k] ? 1 : 0);  // slot 8 sets 1 from 0 as well
      EXPECT_EQ(g->rebuild_countdown, expected);
    }
  }
}

// Counts from unbounded variables are kept to what one storage binding of transforms
// holds, with one warning naming the component until a count fits again.
TEST_F(InstancingFrameTest, UnboundedCountsAreClampedToOneStorageBinding) {
  auto* g = Add<FrameGenerator>("Voxels", InstancingGenerator::InputVariant::ModifiersOnly, true, false);
  const uint32_t limit = instancing_max_storage_count();
  // 48 bytes is one transform of three rows of four floats, so the limit works out at 89478485.
  EXPECT_EQ(limit, 0xffffffffu / 48) << "without a device: the largest buffer size";
  struct Row {
    // 64 bits wide because the count asked for can exceed 32 bits, as in the row with 2^40; cut to
    // 32 bits that would read as 0 and pass as fitting.
    uint64_t count;
    uint32_t kept;
    // The number is cumulative. The first excess warns, 2^40 directly after it stays silent, the
    // row that equals the limit fits and re-arms the warning, and the last row therefore brings
    // the total to 2.
    int warnings;  // in the log so far
  } rows[] = {{1000, 1000, 0}, {uint64_t{limit} + 1, limit, 1}, {uint64_t{1} << 40, limit, 1}, {limit, limit, 1},
              {uint64_t{limit} * 2, limit, 2}};
  // Counts how often the component's name with a colon occurs in the whole log, which also proves
  // that the warning names it.
  auto warnings = [this] {
    const std::string text = log_text();
    int n = 0;
    const std::string what = "Voxels: ";
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    const std::string asked = "\"Max Instances\" " + std::to_string(row.count);
    // count_warned stays with the generator between calls and carries the state of having warned
    // from row to row, so the order of the rows matters.
    EXPECT_EQ(instancing_clamp_storage_count(*g, row.count, asked, g->count_warned), row.kept);
    EXPECT_EQ(warnings(), row.warnings);
  }
}

// --- The manual generator ---------------------------------------------------------------------

TEST_F(InstancingFrameTest, ManualIsBuiltAsItsRowSays) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[instancingmanualfx::kTypeIndex];
  EXPECT_EQ(info.type_name, std::string("InstancingManual"));
  EXPECT_EQ(info.category, 5);
  ASSERT_NE(info.factory, nullptr);
  instancingmanualfx* m = Manual();
  CvarTreeNode* node = m->GetVariablesNode();
  EXPECT_EQ(node->owner, m);
  ASSERT_EQ(node->variables.size(), 2u);
  EXPECT_EQ(node->variables[0]->name, "Instances");
  EXPECT_EQ(node->variables[1]->name, "Add");
  ASSERT_EQ(node->children.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    CvarTreeNode* group = node->children[i];
    EXPECT_EQ(group->name, "Instance " + std::to_string(i));
    std::vector<std::string> names;
    for (Cvar* v : group->variables) names.push_back(v->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Position", "Rotation", "Scale", "Color", "Remove"}));
    // Only the first group shows, in line with the default count of 1.
    EXPECT_EQ(group->visible, i == 0);
  }
  EXPECT_FLOAT_EQ(m->instances.value[0], 1.0f);
  ASSERT_EQ(m->declared_inputs.size(), 1u);
  EXPECT_EQ(m->declared_inputs[0]->name, "im");
  EXPECT_EQ(m->im_input()->accepted_types, (std::vector<int32_t>{PinTypeInstanceModifier, PinTypeModifierFactor}));
  EXPECT_EQ(m->spawn_input(), nullptr);
  EXPECT_EQ(m->output()->name, "inst");
  EXPECT_EQ(m->output()->type, PinTypeInstances);
  // The output stores an untyped pointer, so the resource is first converted to its Resource base.
  // The address of a base part can differ from that of the whole object, and a reader casts back
  // to the base.
  EXPECT_EQ(m->output()->value, static_cast<const void*>(static_cast<const Resource*>(&m->resource())));
  EXPECT_EQ(m->resource().name, "M/internal");
  EXPECT_EQ(m->resource().type, 12);
  EXPECT_EQ(m->resource().buffers, m->set());
  ASSERT_NE(m->set(), nullptr);
  EXPECT_EQ(m->set()->count, 64u);
  EXPECT_EQ(m->rebuild_countdown, 1);
  m->name = "Renamed";
  EXPECT_EQ(m->resource().name, "M/internal") << "keeps its name at creation";

  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  // The component itself has no transform variables: the call answers true but yields none.
  // Transforms belong to the items, whose valid indices are 0 to 127.
  EXPECT_TRUE(m->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(m->GetItemTransformVariables(5, &p, &r, &s));
  EXPECT_EQ(p, &m->groups[5].position);
  EXPECT_EQ(r, &m->groups[5].rotation);
  EXPECT_EQ(s, &m->groups[5].scale);
  EXPECT_FALSE(m->GetItemTransformVariables(128, &p, &r, &s));
}

// "Add" and "Remove" from a few starting points.
TEST_F(InstancingFrameTest, AddAndRemove) {
  instancingmanualfx* m = Manual();
  // Sets the count, then marks all 128 groups, hidden ones too, with position i + 1 and a green of
  // 0.5. After a shift, the position tells which group a value came from.
  auto place = [m](int count) {
    m->instances.value[0] = static_cast<float>(count);
    m->ApplyVariables();
    for (int i = 0; i < 128; ++i) {
      m->groups[i].position.value[0] = static_cast<float>(i + 1);
      m->groups[i].color.value[1] = 0.5f;
    }
  };
  auto visible = [m] {
    int n = 0;
    for (const auto& g : m->groups) n += g.node->visible ? 1 : 0;
    return n;
  };

  // Removing group 0 of three leaves the former 1 and 2, and group 2 hidden.
  place(3);
  // Positions start as 1, 2, 3 up to 128. Removing group 0 moves every later group down by one, so
  // group 0 holds 2 and group 126 holds 128, and the count drops from 3 to 2.
  m->VariableChanged(&m->groups[0].remove);
  EXPECT_FLOAT_EQ(m->instances.value[0], 2.0f);
  EXPECT_FLOAT_EQ(m->groups[0].position.value[0], 2.0f);
  EXPECT_FLOAT_EQ(m->groups[1].position.value[0], 3.0f);
  EXPECT_FLOAT_EQ(m->groups[126].position.value[0], 128.0f);
  EXPECT_FLOAT_EQ(m->groups[127].position.value[0], 0.0f) << "group 127 takes its defaults";
  EXPECT_FLOAT_EQ(m->groups[127].color.value[1], 1.0f);
  EXPECT_FLOAT_EQ(m->groups[127].scale.value[0], 1.0f);
  EXPECT_FALSE(m->groups[2].node->visible);
  EXPECT_EQ(visible(), 2);
  EXPECT_EQ(m->groups[0].node->name, "Instance 0") << "names stay in place";

  // Removing the middle one of three shifts only the later ones.
  place(3);
  m->VariableChanged(&m->groups[1].remove);
  EXPECT_FLOAT_EQ(m->groups[0].position.value[0], 1.0f);
  EXPECT_FLOAT_EQ(m->groups[1].position.value[0], 3.0f);

  // "Add" shows one more group and resets its transform, not its colour.
  place(2);
  // Group 2 held position 3 and is reset to 0 as it appears; group 3 stays hidden and keeps its 4.
  m->VariableChanged(&m->add);
  EXPECT_FLOAT_EQ(m->instances.value[0], 3.0f);
  EXPECT_EQ(visible(), 3);
  EXPECT_FLOAT_EQ(m->groups[2].position.value[0], 0.0f);
  EXPECT_FLOAT_EQ(m->groups[2].color.value[1], 0.5f);
  EXPECT_FLOAT_EQ(m->groups[3].position.value[0], 4.0f);

  // "Add" at 127 changes nothing.
  place(127);
  // The count stops at 127 although there are 128 groups, the same maximum that a run produces.
  m->VariableChanged(&m->add);
  EXPECT_FLOAT_EQ(m->instances.value[0], 127.0f);
  EXPECT_FLOAT_EQ(m->groups[126].position.value[0], 127.0f);
  EXPECT_EQ(visible(), 127);

  // Any other variable: nothing.
  place(3);
  // A changed variable acts only if it is "Add" or one of the "Remove" entries; a position edit
  // must not alter the count or move groups.
  m->VariableChanged(&m->groups[0].position);
  EXPECT_FLOAT_EQ(m->instances.value[0], 3.0f);
  EXPECT_FLOAT_EQ(m->groups[0].position.value[0], 1.0f);
}

// Counts outside 0 .. 127 are used clamped and kept as typed; 0 makes nothing.
TEST_F(InstancingFrameTest, ManualCountsAndBlock) {
  instancingmanualfx* m = Manual();
  const Matrix world = matIdentity();
  // The count is truncated as well as clamped: 200 produces 127, -4 produces 0 and 2.9 produces 2.
  struct Row {
    float instances;
    size_t produced;
  } rows[] = {{200.0f, 127}, {3.0f, 3}, {0.0f, 0}, {-4.0f, 0}, {2.9f, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instances);
    // A run appends one frame item per instance, so the list must be emptied for its size to match
    // this row alone.
    FrameItemList.clear();
    m->instances.value[0] = row.instances;
    m->ApplyVariables();
    m->Run(nullptr, world);
    EXPECT_EQ(m->written.size(), row.produced);
    EXPECT_FLOAT_EQ(m->instances.value[0], row.instances) << "the variable keeps what was typed";
    EXPECT_EQ(FrameItemList.size(), row.produced);
    const int32_t n = static_cast<int32_t>(row.produced);
    const InstanceParams& block = m->set()->params;
    EXPECT_EQ(block.buffer_capacity, n);
    EXPECT_EQ(block.stride, 3);
    EXPECT_EQ(block.indices_per_instance, 0);
    EXPECT_EQ(block.instance_count, n);
    EXPECT_EQ(m->set()->count, row.produced);
    // The hash of an instance is its index, so it stays the same from run to run for a given slot.
    for (size_t i = 0; i < m->written.size(); ++i) EXPECT_EQ(m->written[i].hash, i);
  }
}

// Rows of T x R x S and the colour as halves, against values worked out by hand.
TEST_F(InstancingFrameTest, ManualRecords) {
  // Rotation is in degrees, and the fourth column of the rows holds the position. In the third row
  // scale acts before rotation: x scaled by 2 turns into +y and y scaled by 3 into -x, giving -3
  // and 2. The other order would give -2 and 3.
  struct Row {
    const char* what;
    float position[3], rotation[3], scale[3], color[4];
    float rows[3][4];
    // Colours are half floats and are not limited to 0 .. 1: 2.0 is 0x4000 and -1 is 0xBC00. 65504
    // is the largest finite half, 0x7BFF, and 1e-8 is too small for a half and becomes 0.
    uint16_t halves[4];
  } rows[] = {
      {"identity, white", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1, 1},
       {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {0x3C00, 0x3C00, 0x3C00, 0x3C00}},
      {"moved and scaled", {1, 2, 3}, {0, 0, 0}, {2, 3, 4}, {0.5f, 0.25f, 2.0f, 0.0f},
       {{2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 4, 3}}, {0x3800, 0x3400, 0x4000, 0x0000}},
      {"a quarter turn about z, scaled", {0, 0, 0}, {0, 0, 90}, {2, 3, 1}, {-1, 65504, 1e-8f, 1},
       {{0, -3, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}}, {0xBC00, 0x7BFF, 0x0000, 0x3C00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ManualInstance m = manual_instance(row.position, row.rotation, row.scale, row.color, 7);
    const float* got[3] = {m.transform.m0, m.transform.m1, m.transform.m2};
    // The matrix is compared with a tolerance because the cosine of 90 degrees is not exactly 0 in
    // floats; the halves must match bit for bit.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[r][c], row.rows[r][c], 1e-6f) << "row " << r << " column " << c;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.color[c], row.halves[c]) << "channel " << c;
    EXPECT_EQ(m.hash, 7u);
  }

  // The component writes group i as instance i.
  instancingmanualfx* g = Manual();
  // ApplyVariables is not called here: a run reads the current values of the variables itself.
  g->instances.value[0] = 2;
  g->groups[1].position.value[2] = 9.0f;
  g->groups[1].color.value[0] = 0.5f;
  g->Run(nullptr, matIdentity());
  ASSERT_EQ(g->written.size(), 2u);
  EXPECT_FLOAT_EQ(g->written[1].transform.m2[3], 9.0f);
  EXPECT_EQ(g->written[1].color[0], 0x3800);
  EXPECT_EQ(g->written[1].hash, 1u);
}

// One frame item per instance, named after the component and the index, with the
// callback's camera; the Geometry pass alone runs the generator. The item's local matrix
// is the identity and its world the callback's matrix: the gizmo edits an instance's
// variables in world x inverse(local), which must be the component's frame under a
// parent, not the identity.
TEST_F(InstancingFrameTest, ManualFrameItems) {
  instancingmanualfx* m = Manual("Crowd");
  m->instances.value[0] = 3;
  FrameRenderLists lists;
  // Process only queues one render item; the instances and their frame items are made later, when
  // its callback runs.
  m->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem& item = lists.items[0];
  EXPECT_EQ(item.owner, m);
  EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
  EXPECT_TRUE(item.dependencies.empty());
  for (int k = 0; k < 16; ++k) EXPECT_EQ(item.transform.m[k], matIdentity().m[k]);

  Matrix world = matIdentity();
  // Gives the matrix a translation, so that passing on the callback's matrix can be told from
  // using the identity.
  world.at(0, 3) = 5.0f;
  world.at(1, 3) = -2.0f;
  int camera_stand_in = 0;
  // Only the address matters here: the callback has to hand the camera on as the owner without
  // reading through it.
  auto* camera = reinterpret_cast<Camera*>(&camera_stand_in);
  // Pass 3 is the Geometry pass, so these are its neighbours and must leave the list empty.
  for (int32_t pass : {0, 1, 2, 4}) item.callback(camera, world, pass, Timestep{});
  EXPECT_TRUE(FrameItemList.empty()) << "only the Geometry pass runs it";
  item.callback(camera, world, 3, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const FrameItem& f = FrameItemList[i];
    EXPECT_EQ(f.name, "Crowd : " + std::to_string(i));
    EXPECT_EQ(f.index, i);
    EXPECT_EQ(f.component, m->instance_id);
    EXPECT_EQ(f.owner, static_cast<void*>(camera));
    EXPECT_EQ(f.value, 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(f.local.m[k], matIdentity().m[k]) << k;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(f.world.m[k], world.m[k]) << k;
    float bounds[6];
    std::memcpy(bounds, f.bounds, sizeof(bounds));
    // Each item gets the same unit cube around the origin as its bounds.
    EXPECT_EQ(std::vector<float>(bounds, bounds + 6), (std::vector<float>{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}));
  }
}

// variables.json keeps the count and every group's values; loading shows the stored
// number of groups and schedules a rebuild.
TEST_F(InstancingFrameTest, ManualVariablesRoundTrip) {
  instancingmanualfx* m = Manual("Saved");
  m->instances.value[0] = 3;
  m->groups[2].position.value[1] = 4.5f;
  m->groups[2].rotation.value[2] = 30.0f;
  m->groups[1].scale.value[0] = 0.25f;
  m->groups[0].color.value[3] = 0.5f;
  // Group 100 is hidden at a count of 3, so this checks that values of hidden groups are stored
  // too.
  m->groups[100].position.value[0] = -1.0f;
  const std::string path = (dir_ / "variables.json").string();
  ASSERT_TRUE(CvarTreeSave(m->GetVariablesNode(), path));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();

  instancingmanualfx* q = Manual("Saved");
  // Creation leaves the countdown at 1, so it is cleared here to show that ApplyVariables is what
  // sets it again.
  q->rebuild_countdown = 0;
  // Loads into the tree the component already has, so the values land in its own variables.
  ASSERT_NE(CvarTreeLoadFromString(text.str(), CvarTreeTargetNode, q->GetVariablesNode(), "variables.json"), nullptr);
  q->ApplyVariables();
  EXPECT_EQ(q->rebuild_countdown, 1);
  EXPECT_FLOAT_EQ(q->instances.value[0], 3.0f);
  EXPECT_FLOAT_EQ(q->groups[2].position.value[1], 4.5f);
  EXPECT_FLOAT_EQ(q->groups[2].rotation.value[2], 30.0f);
  EXPECT_FLOAT_EQ(q->groups[1].scale.value[0], 0.25f);
  EXPECT_FLOAT_EQ(q->groups[0].color.value[3], 0.5f);
  EXPECT_FLOAT_EQ(q->groups[100].position.value[0], -1.0f);
  EXPECT_EQ(q->GetVariablesNode()->children.size(), 128u) << "the stored groups are found, not added again";
  for (int i = 0; i < 128; ++i) EXPECT_EQ(q->groups[i].node->visible, i < 3) << i;
}

}  // namespace
