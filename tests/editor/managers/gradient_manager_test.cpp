// The gradient widget's two evaluators against the formulas and the baking code, and the
// "Gradient Manager" used with the mouse in the headless harness over two projects that
// share one gradient set: adding, marks added, dragged, dragged off and stopped at the
// side, cloning, renaming (and a refused rename), deleting, and the edits reaching the
// other project's registry.
#include "editor/managers/gradient_manager.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "editor/properties/gradient_widget.h"
#include "engine/api/image/image.h"
#include "engine/core/color_space.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "support/scratch_test.h"
#include "support/ui_harness.h"

namespace {

using testsupport::kModCtrl;
using testsupport::UiHarness;

// Checks the three colour channels within 1e-5 and leaves w alone, since w carries a meaning of
// its own that the tests compare exactly.
void gradient_expect_colour(const ImVec4& got, float r, float g, float b, const std::string& what) {
  EXPECT_NEAR(got.x, r, 1e-5f) << what;
  EXPECT_NEAR(got.y, g, 1e-5f) << what;
  EXPECT_NEAR(got.z, b, 1e-5f) << what;
}

TEST(GradientWidgetEvaluators, OneMarkGivesItsColourEverywhere) {
  ImGradient gradient;
  // The arguments are red, green, blue and then the position, so this mark sits at 0.3.
  gradient.AddMark(0.2f, 0.4f, 0.6f, 0.3f);
  gradient.RebuildCache();
  const ImGradient::ImGradientEvaluator* evaluators[2] = {&ui_gradient_default_evaluator(),
                                                          &ui_gradient_lab_evaluator()};
  for (int e = 0; e < 2; ++e) {
    // The positions lie before the range, before the mark, on it, after it and past the end, so
    // both sides of a lone mark and out-of-range input are covered.
    for (float t : {-0.5f, 0.0f, 0.3f, 0.71f, 1.0f, 2.0f}) {
      const ImVec4 colour = evaluators[e]->ColourAt(t, gradient);
      gradient_expect_colour(colour, 0.2f, 0.4f, 0.6f, "evaluator " + std::to_string(e) + " at " + std::to_string(t));
      // With at least one mark w is 0; the empty gradient below gives 1 instead, which is how the
      // two results can be told apart.
      EXPECT_EQ(colour.w, 0.0f);
    }
  }
  ImGradient empty;
  const ImVec4 none = ui_gradient_lab_evaluator().ColourAt(0.5f, empty);
  EXPECT_EQ(none.w, 1.0f);
  EXPECT_EQ(ui_gradient_default_evaluator().ColourAt(0.5f, empty).w, 1.0f);
}

TEST(GradientWidgetEvaluators, DefaultIsLinearBetweenTheNeighbouringMarks) {
  ImGradient gradient;
  gradient.AddMark(1.0f, 0.0f, 0.0f, 0.8f);
  // Blue is added last although it lies first, so the expectations below hold only if the marks
  // get sorted.
  gradient.AddMark(0.0f, 0.0f, 1.0f, 0.2f);
  gradient.RebuildCache();
  EXPECT_EQ(gradient.Marks().front()->position, 0.2f) << "the cache rebuild sorts the marks";
  // The neighbours are blue at 0.2 and red at 0.8, so 0.35 is (0.35 - 0.2) / 0.6 = 0.25 of the
  // way: a quarter red and three quarters blue.
  gradient_expect_colour(ui_gradient_default_evaluator().ColourAt(0.35f, gradient), 0.25f, 0.0f, 0.75f, "a quarter in");
  gradient_expect_colour(ui_gradient_default_evaluator().ColourAt(0.1f, gradient), 0.0f, 0.0f, 1.0f, "before the first");
  // Cache entry 255 stands for position 1, past the last mark, so it holds that mark's red; entry
  // 0 lies before the first mark and holds its blue.
  EXPECT_NEAR(gradient.CacheColour(255)[0], 1.0f, 1e-6f);
  EXPECT_NEAR(gradient.CacheColour(0)[2], 1.0f, 1e-6f);
}

// The curve through marks at 0 and 1, evaluated at 0.5 from the formula with the
// virtual outer marks at -0.1 and 1.1, in double precision.
TEST(GradientWidgetEvaluators, LabCurveAtTheMiddleUsesTheVirtualOuterMarks) {
  const ColorRgb a{0.9, 0.3, 0.1}, b{0.1, 0.5, 0.8};
  ImGradient gradient;
  gradient.AddMark(static_cast<float>(a.r), static_cast<float>(a.g), static_cast<float>(a.b), 0.0f);
  gradient.AddMark(static_cast<float>(b.r), static_cast<float>(b.g), static_cast<float>(b.b), 1.0f);
  gradient.RebuildCache();

  const ColorLab la = colorRgbToLab(a), lb = colorRgbToLab(b);
  const double pos[4] = {-0.1, 0.0, 1.0, 1.1};
  // The knots are spaced by the square root of the distance between marks: the gaps are about
  // 0.316, 1 and 0.316, which puts t1 at 0.316, t2 at 1.316 and t3 at 1.632.
  const double t0 = 0.0, t1 = t0 + std::sqrt(pos[1] - pos[0]), t2 = t1 + std::sqrt(pos[2] - pos[1]),
               t3 = t2 + std::sqrt(pos[3] - pos[2]);
  // The curve parameter is the fraction of the way between the two inner marks; they lie at 0 and
  // 1, so it equals the position asked for.
  const double s = 0.5;
  double lab[3];
  const double va[3] = {la.l, la.a, la.b}, vb[3] = {lb.l, lb.a, lb.b};
  for (int c = 0; c < 3; ++c) {
    // A virtual outer mark repeats the colour of the end mark next to it, so v1 - v0 and v3 - v2
    // are 0 and add nothing to the tangents.
    const double v0 = va[c], v1 = va[c], v2 = vb[c], v3 = vb[c];
    // The tangents are multiplied by t2 - t1 because the cubic below runs over 0..1 and not over
    // the knots. Here m1 is (v2 - v1) * (1 - 1 / 1.316), about 0.24 of the difference between the
    // two colours.
    const double m1 = ((v1 - v0) / (t1 - t0) - (v2 - v0) / (t2 - t0) + (v2 - v1) / (t2 - t1)) * (t2 - t1);
    const double m2 = ((v2 - v1) / (t2 - t1) - (v3 - v1) / (t3 - t1) + (v3 - v2) / (t3 - t2)) * (t2 - t1);
    // A cubic in Hermite form: it gives v1 at s = 0 and v2 at s = 1, with m1 and m2 as its slopes
    // there.
    lab[c] = (2 * v1 - 2 * v2 + m1 + m2) * s * s * s + (-3 * v1 + 3 * v2 - 2 * m1 - m2) * s * s + m1 * s + v1;
  }
  const ColorRgb want = colorLabToRgb({lab[0], lab[1], lab[2]});
  const ImVec4 got = ui_gradient_lab_evaluator().ColourAt(0.5f, gradient);
  // The wanted colour is worked out in double and the evaluator answers in float, so the
  // comparison is looser than in the tests on plain RGB.
  EXPECT_NEAR(got.x, want.r, 1e-4);
  EXPECT_NEAR(got.y, want.g, 1e-4);
  EXPECT_NEAR(got.z, want.b, 1e-4);
  EXPECT_EQ(got.w, 0.0f);
}

TEST(GradientWidgetEvaluators, TheWidgetsLabCurveIsTheBakedOne) {
  // Widgets are kept by the address of their payload, so any left by an earlier test go before a
  // local variable may take the same address.
  ui_gradient_widgets_reset_for_tests();
  GradientData data;
  // The value 1 selects the Lab curve; the evaluator check below depends on it.
  data.interpolation = 1;
  // Each entry is red, green, blue, alpha and position, the position last.
  data.entries = {{0.0f, 0.1f, 0.2f, 1.0f, 0.0f},
                  {0.9f, 0.2f, 0.1f, 1.0f, 0.3f},
                  {0.3f, 0.8f, 0.4f, 1.0f, 0.65f},
                  {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
  bool created = false;
  ImGradient& widget = ui_gradient_widget_for(&data, &created);
  EXPECT_TRUE(created);
  ASSERT_EQ(widget.Marks().size(), 4u) << "a widget is filled from the entries wherever it is made";
  EXPECT_EQ(widget.Evaluator(), &ui_gradient_lab_evaluator());
  // The baking evaluator reads the entries themselves, while the widget's one reads the marks made
  // from them, so agreement also shows that the entries were turned into marks correctly.
  const GradientCieLABCurveEvaluator baking;
  // Steps of 1/40 reach both ends and also the inner marks, 0.3 at k = 12 and 0.65 at k = 26,
  // where the curve passes from one segment to the next.
  for (int k = 0; k <= 40; ++k) {
    const float t = static_cast<float>(k) / 40.0f;
    float baked[4];
    baking.Evaluate(baked, t, data);
    const ImVec4 shown = ui_gradient_lab_evaluator().ColourAt(t, widget);
    EXPECT_FLOAT_EQ(shown.x, baked[0]) << "t " << t;
    EXPECT_FLOAT_EQ(shown.y, baked[1]) << "t " << t;
    EXPECT_FLOAT_EQ(shown.z, baked[2]) << "t " << t;
  }
  // The test has not rebuilt the cache, so this entry shows that making the widget also filled it.
  EXPECT_FLOAT_EQ(widget.CacheColour(255)[0], 1.0f);
  // The flag is still true from the first call; a widget that is found again has to write false
  // into it.
  ui_gradient_widget_for(&data, &created);
  EXPECT_FALSE(created);
  // The payload is a local variable, so its widget is dropped before the address goes out of use.
  ui_gradient_widgets_reset_for_tests();
}

// A payload freed and another made at the same address: once the widget of the first
// is forgotten, the second gets a widget of its own stops.
TEST(GradientWidgetMap, AForgottenPayloadsAddressGetsAFreshWidget) {
  ui_gradient_widgets_reset_for_tests();
  // One variable plays both payloads, which makes the shared address certain; two heap allocations
  // would only sometimes land on the same place.
  GradientData storage;
  storage.entries = {{1, 0, 0, 1, 0.0f}, {0, 1, 0, 1, 0.5f}, {0, 0, 1, 1, 1.0f}};
  ImGradient& old_widget = ui_gradient_widget_for(&storage);
  old_widget.RebuildCache();
  ui_gradient_widget_for(&storage);  // found again, not refilled
  // Three marks and not six: a second lookup must not append the entries again.
  EXPECT_EQ(old_widget.Marks().size(), 3u);

  // The widget has to be forgotten before the storage gets its new content, because a lookup goes
  // by address and would otherwise return the three old marks. The reference old_widget is not
  // used from here on.
  ui_gradient_widget_forget(&storage);
  storage.entries = {{1, 1, 1, 1, 0.0f}};
  bool created = false;
  ImGradient& fresh = ui_gradient_widget_for(&storage, &created);
  EXPECT_TRUE(created);
  ASSERT_EQ(fresh.Marks().size(), 1u);
  // Entry 200 is white although the test never rebuilds this cache, so it was filled from the
  // single new stop.
  EXPECT_EQ(fresh.CacheColour(200)[0], 1.0f);
  ui_gradient_widgets_reset_for_tests();
}

// Three marks at 0.5 make gaps of width zero. The curve formula divides by differences of knots,
// so without special care such a gap would give 0 / 0 and put a NaN into the cache.
TEST(GradientWidgetEvaluators, MarksAtOnePositionGiveAFiniteColour) {
  ImGradient gradient;
  gradient.AddMark(1.0f, 0.0f, 0.0f, 0.0f);
  gradient.AddMark(0.0f, 1.0f, 0.0f, 0.5f);
  gradient.AddMark(0.0f, 0.0f, 1.0f, 0.5f);
  gradient.AddMark(0.0f, 0.0f, 1.0f, 0.5f);
  gradient.AddMark(1.0f, 1.0f, 1.0f, 1.0f);
  // The evaluator is set before the rebuild so that the 256 cache entries come from the Lab curve.
  gradient.SetEvaluator(&ui_gradient_lab_evaluator());
  gradient.RebuildCache();
  for (int i = 0; i < 256; ++i) {
    // ASSERT ends the test at the first bad entry, where EXPECT could repeat the failure for up to
    // 768 values.
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(gradient.CacheColour(i)[c])) << "entry " << i;
  }
  // At the shared position the colour is one of the marks there.
  const ImVec4 at = ui_gradient_lab_evaluator().ColourAt(0.5f, gradient);
  // Which of the marks at 0.5 is met first depends on how the sort places equal positions, so
  // green and blue both pass, but a mixture of them does not.
  const bool green = std::fabs(at.y - 1.0f) < 1e-5f && std::fabs(at.z) < 1e-5f;
  const bool blue = std::fabs(at.z - 1.0f) < 1e-5f && std::fabs(at.y) < 1e-5f;
  EXPECT_TRUE(green || blue) << at.x << " " << at.y << " " << at.z;
}

// Two projects holding copies of the same gradient set, the first one current; the
// manager drawn in a 700 x 1000 window.
class GradientManagerHarness : public testsupport::ScratchTest {
 protected:
  // Stale widgets go first, then the projects are made and listed, and the harness comes last
  // because its frames draw the manager from these projects and from state_.
  void SetUp() override {
    ScratchTest::SetUp();
    ui_gradient_widgets_reset_for_tests();
    project_a_ = ProjectContext::Create("a");
    project_b_ = ProjectContext::Create("b");
    ProjectList = {project_a_, project_b_};
    ProjectContext::MakeCurrent(project_a_);
    harness_ = std::make_unique<UiHarness>();
    // The function runs in each frame, while state_ lives in the fixture, so the edited gradient
    // is remembered from one frame to the next.
    harness_->SetUi([this] {
      ImGui::SetNextWindowSize(ImVec2(700, 1000));
      ui_draw_gradient_manager(&state_);
    });
  }
  // The harness goes first because its draw function uses state_ and the projects, then the
  // widgets that are keyed by payload. The payloads and resources follow, and the contexts that
  // own the registries come last.
  void TearDown() override {
    harness_.reset();
    ui_gradient_widgets_reset_for_tests();
    for (ProjectContext* project : {project_a_, project_b_}) {
      for (auto& [name, resource] : project->registry->resources) {
        // The payload is deleted through its resource while the type can still be read; other
        // types, such as the texture one test adds, have their resource deleted and nothing else.
        if (resource && resource->type == resource_type::kGradient) {
          delete static_cast<GradientResource*>(resource)->gradient;
        }
        delete resource;
      }
      // The map now holds dangling pointers, so it is emptied before the contexts are taken down.
      project->registry->resources.clear();
    }
    project_contexts_reset_for_tests();
    ScratchTest::TearDown();
  }

  // The gradient under name in both projects, each its own copy.
  void AddEverywhere(const std::string& name, std::vector<GradientEntry> entries, int interpolation = 0) {
    for (ProjectContext* project : {project_a_, project_b_}) {
      // add_gradient_resource takes no project and works on the current one, so the scope switches
      // to each project in turn and restores the first afterwards.
      ScopedCurrentProject scope(project);
      // Each project gets its own allocation, so an edit seen in the other project was carried
      // there and did not arrive through shared memory.
      auto* gradient = new GradientData();
      gradient->entries = entries;
      gradient->interpolation = interpolation;
      add_gradient_resource(name, gradient);
    }
  }
  // Returns null for an unknown name. The cast does not check the type, so the name must belong to
  // a gradient.
  static GradientData* Gradient(ProjectContext* project, const std::string& name) {
    auto found = project->registry->resources.find(name);
    if (found == project->registry->resources.end()) return nullptr;
    return static_cast<GradientResource*>(found->second)->gradient;
  }
  // Names come in the registry's iteration order, and the tests compare them as lists sorted by
  // name.
  std::vector<std::string> Names(ProjectContext* project) const {
    std::vector<std::string> names;
    for (const auto& [name, resource] : project->registry->resources) names.push_back(name);
    return names;
  }
  // The n-th recorded item (0 first) whose label is the text.
  const UiRecordedItem* Nth(const std::string& label, int n) const {
    for (const UiRecordedItem& item : harness_->Items().Items()) {
      const std::string& path = item.path;
      // The label must be the whole last part of the path, hence the test for a slash before it.
      // The n-- stands last in the chain so that it runs for real matches alone: with n = 1 the
      // first match is skipped and the second returned.
      if (path.size() > label.size() && path.compare(path.size() - label.size(), label.size(), label) == 0 &&
          path[path.size() - label.size() - 1] == '/' && n-- == 0) {
        return &item;
      }
    }
    return nullptr;
  }
  // A failed ASSERT in a helper leaves the helper and not the calling test, which then goes on to
  // its own checks.
  void ClickNth(const std::string& label, int n) {
    const UiRecordedItem* item = Nth(label, n);
    ASSERT_NE(item, nullptr) << label << " #" << n;
    harness_->Click(item->Center());
    Settle();
  }
  // A gradient that became the edited one grows its region in the next frame, and the
  // scroll bars follow a frame later: the layout is still again after three.
  void Settle() { harness_->Frames(3); }
  // The editor's bar: where position 0 lies and how wide 0..1 is.
  struct Bar {
    // The vertical middle is top + 20, half of the 40 px height, so At(0.5) is a point in the
    // centre line halfway along the range.
    float left = 0, top = 0, width = 0, height = 40;
    ImVec2 At(float t) const { return ImVec2(left + t * width, top + 20); }
  };
  // Position 0 lies 10 px inside the recorded item, and 0..1 spans the item's full width from
  // there. When the item was not drawn the width stays 0, which a caller has to rule out before
  // dividing by it.
  Bar EditorBar() const {
    const UiRecordedItem* item = harness_->Item("gradient_editor_bar");
    Bar bar;
    if (!item) return bar;
    bar.left = item->min.x + 10.0f;
    bar.top = item->min.y;
    bar.width = item->max.x - item->min.x;
    return bar;
  }
  // Values are compared exactly because entries are copied between projects and not computed
  // again. The size check comes first and returns, so the loop cannot index past the shorter list.
  static void ExpectSameEntries(const GradientData& a, const GradientData& b, const std::string& what) {
    ASSERT_EQ(a.entries.size(), b.entries.size()) << what;
    for (size_t i = 0; i < a.entries.size(); ++i) {
      EXPECT_EQ(a.entries[i].red, b.entries[i].red) << what << " entry " << i;
      EXPECT_EQ(a.entries[i].blue, b.entries[i].blue) << what << " entry " << i;
      EXPECT_EQ(a.entries[i].position, b.entries[i].position) << what << " entry " << i;
    }
    EXPECT_EQ(a.interpolation, b.interpolation) << what;
  }

  // The fixture does not delete the projects; the reset of the project contexts in TearDown does
  // away with them.
  ProjectContext* project_a_ = nullptr;
  ProjectContext* project_b_ = nullptr;
  GradientManagerState state_;
  std::unique_ptr<UiHarness> harness_;
};

TEST_F(GradientManagerHarness, AddTwiceNamesOneAndTwoWithOneWhiteMarkBakedAtOnce) {
  Settle();
  ASSERT_TRUE(harness_->Click("Add"));
  ASSERT_TRUE(harness_->Click("Add"));
  for (ProjectContext* project : {project_a_, project_b_}) {
    EXPECT_EQ(Names(project), (std::vector<std::string>{"Unnamed Gradient 1", "Unnamed Gradient 2"}))
        << project->name;
    for (const char* name : {"Unnamed Gradient 1", "Unnamed Gradient 2"}) {
      GradientData* gradient = Gradient(project, name);
      ASSERT_NE(gradient, nullptr);
      ASSERT_EQ(gradient->entries.size(), 1u);
      const GradientEntry& white = gradient->entries[0];
      // Four channels of 1 add up to exactly 4, so one comparison covers the whole colour.
      EXPECT_EQ(white.red + white.green + white.blue + white.alpha, 4.0f);
      EXPECT_EQ(white.position, 0.0f);
      // A row of 0 or more means that the gradient has a place in the shared texture.
      EXPECT_GE(gradient->texture_row, 0) << "baked in the frame it was added";
    }
  }
  GradientData* first = Gradient(project_a_, "Unnamed Gradient 1");
  ImGradient& widget = ui_gradient_widget_for(first);
  ASSERT_EQ(widget.Marks().size(), 1u);
  EXPECT_EQ(widget.CacheColour(128)[1], 1.0f) << "the bar is white";
  // The image holds 128 texels of four 16-bit halves in a row, so row r starts at half r * 512;
  // row 2, for example, starts at 1024.
  const auto* row = reinterpret_cast<const uint16_t*>(gradientGetImage()->pixels) + first->texture_row * 128 * 4;
  // Texel 64 is the middle of the row and its red channel is half 256 from the row's start.
  EXPECT_EQ(imgHalfToFloat(row[64 * 4 + 0]), 1.0f) << "the texture row is white";
  // The second name is looked up before a gradient has it, and the miss is logged; the message is
  // expected here and is no sign of failure.
  EXPECT_TRUE(logged("Resource <Unnamed Gradient 2> not found"));
}

TEST_F(GradientManagerHarness, NewNamesAreFreeInEveryProject) {
  {
    // The scope closes before the first frame, so the manager is drawn with the first project
    // current and the taken name sits in the other one.
    ScopedCurrentProject scope(project_b_);
    add_gradient_resource("Unnamed Gradient 1", new GradientData());
  }
  Settle();
  ASSERT_TRUE(harness_->Click("Add"));
  EXPECT_NE(Gradient(project_a_, "Unnamed Gradient 2"), nullptr);
  EXPECT_NE(Gradient(project_b_, "Unnamed Gradient 2"), nullptr);
  // The first project had "Unnamed Gradient 1" free, yet it was skipped because the second holds
  // it; otherwise one name would stand for different gradients.
  EXPECT_EQ(Gradient(project_a_, "Unnamed Gradient 1"), nullptr);
}

TEST_F(GradientManagerHarness, AClickOnTheBarAddsTheColourThereAndEntriesChangeOnlyWhenItMoves) {
  AddEverywhere("ramp", {{0, 0, 0, 1, 0.0f}, {1, 1, 1, 1, 1.0f}});
  Settle();
  ClickNth("##Edit", 0);
  GradientData* ramp = Gradient(project_a_, "ramp");
  // The edited gradient is the payload of the current project, which is project a here.
  ASSERT_EQ(state_.edited, ramp);
  const Bar bar = EditorBar();
  // The width is used as a divisor further down, so a bar that was not drawn must end the test
  // here.
  ASSERT_GT(bar.width, 100.0f);

  ImGradient& widget = ui_gradient_widget_for(ramp);
  const float t = 0.5f;
  const float* there = widget.CacheColour(static_cast<int>(t * 255.0f));
  // The values are copied because adding the mark may refill the cache that the pointer looks
  // into.
  const float expected[3] = {there[0], there[1], there[2]};
  harness_->Click(bar.At(t));
  ASSERT_EQ(widget.Marks().size(), 3u);
  const ImGradientMark* added = ui_gradient_selected_mark();
  ASSERT_NE(added, nullptr);
  // A click lands on whole pixels, so the position may be off by one pixel's share of the bar.
  EXPECT_NEAR(added->position, t, 1.0f / bar.width);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(added->colour[c], expected[c]) << "channel " << c;
  // Marks carry 0 in their fourth channel, yet the entry written from this mark later has alpha 1.
  EXPECT_EQ(added->colour[3], 0.0f);
  EXPECT_EQ(ramp->entries.size(), 2u) << "adding a mark is not yet an edit";

  // Its mark (the middle one once sorted) moved right: now the entries follow, here
  // and in the other project.
  const float before = added->position;
  const UiRecordedItem* mark = Nth("mark", 1);
  ASSERT_NE(mark, nullptr);
  harness_->Drag(mark->Center(), ImVec2(mark->Center().x + 40, mark->Center().y));
  ASSERT_EQ(ramp->entries.size(), 3u);
  // The mouse moves 40 px and more than 20 are asked for, so the check does not depend on pixels
  // used up in starting the drag.
  EXPECT_GT(ramp->entries[1].position, before + 20.0f / bar.width);
  EXPECT_EQ(ramp->entries[1].alpha, 1.0f);
  ExpectSameEntries(*ramp, *Gradient(project_b_, "ramp"), "project b");
}

TEST_F(GradientManagerHarness, AMarkDragged70PixelsBelowIsRemovedAndTheFirstSelected) {
  AddEverywhere("rgb", {{1, 0, 0, 1, 0.0f}, {0, 1, 0, 1, 0.5f}, {0, 0, 1, 1, 1.0f}});
  Settle();
  ClickNth("##Edit", 0);
  const UiRecordedItem* green = Nth("mark", 1);
  ASSERT_NE(green, nullptr);
  // The mark is pulled straight down, so its removal comes from the vertical distance and not from
  // a change of position.
  harness_->Drag(green->Center(), ImVec2(green->Center().x, green->Center().y + 70));
  Settle();
  GradientData* rgb = Gradient(project_a_, "rgb");
  ASSERT_EQ(rgb->entries.size(), 2u);
  // Red and blue remain in order, which shows that the green mark in the middle was the one
  // removed.
  EXPECT_EQ(rgb->entries[0].red, 1.0f);
  EXPECT_EQ(rgb->entries[1].blue, 1.0f);
  ImGradient& widget = ui_gradient_widget_for(rgb);
  ASSERT_EQ(widget.Marks().size(), 2u);
  // The removed mark was the selected one, so the selection must pass to a living mark, and the
  // dragged pointer must be null.
  EXPECT_EQ(ui_gradient_selected_mark(), widget.Marks().front());
  EXPECT_EQ(ui_gradient_dragged_mark(), nullptr);
  ExpectSameEntries(*rgb, *Gradient(project_b_, "rgb"), "project b");
}

TEST_F(GradientManagerHarness, AMarkDraggedBeyond40PixelsSidewaysStops) {
  // The second mark starts at 0.9 to leave room for a small move right before the end of the bar.
  AddEverywhere("edge", {{0, 0, 0, 1, 0.0f}, {1, 1, 1, 1, 0.9f}});
  Settle();
  ClickNth("##Edit", 0);
  const Bar bar = EditorBar();
  const UiRecordedItem* mark = Nth("mark", 1);
  ASSERT_NE(mark, nullptr);
  const ImVec2 start = mark->Center();
  harness_->MoveTo(start);
  // Press and moves are issued one by one because the position is checked while the button is
  // still down.
  harness_->Press();
  harness_->MoveTo(ImVec2(start.x + 10, start.y));
  GradientData* edge = Gradient(project_a_, "edge");
  const float inside = edge->entries[1].position;
  EXPECT_NEAR(inside, 0.9f + 10.0f / bar.width, 1e-4f);
  // Far to the right, then back a little, both beyond the 40 px margin: no move.
  harness_->MoveTo(ImVec2(bar.left + bar.width + 100, start.y));
  harness_->MoveTo(ImVec2(bar.left + bar.width + 60, start.y));
  EXPECT_EQ(edge->entries[1].position, inside);
  // Back within the margin the drag goes on.
  harness_->MoveTo(ImVec2(bar.left + bar.width + 30, start.y));
  // The drag adds the mouse's movement and does not jump to the pointer: from 60 to 30 px past the
  // end is 30 px to the left. On a bar 600 px wide the mark would go from 0.917 to 0.867, although
  // the pointer is still right of the bar.
  EXPECT_NEAR(edge->entries[1].position, inside - 30.0f / bar.width, 1e-4f);
  harness_->Release();
}

TEST_F(GradientManagerHarness, CloneRenameAndInterpolationApplyToEveryProject) {
  AddEverywhere("ramp", {{0, 0, 0, 1, 0.0f}, {1, 0.5f, 0, 1, 1.0f}}, 1);
  Settle();
  // "ramp" sorts before its clones, so index 0 is the original in both clicks, and the second
  // clone takes number 2 because number 1 exists by then.
  ClickNth("##Clone", 0);
  ClickNth("##Clone", 0);
  for (ProjectContext* project : {project_a_, project_b_}) {
    EXPECT_EQ(Names(project), (std::vector<std::string>{"ramp", "ramp Clone #1", "ramp Clone #2"})) << project->name;
    ExpectSameEntries(*Gradient(project, "ramp"), *Gradient(project, "ramp Clone #1"), "clone");
    // Equal entries at different addresses: a clone that shared its payload would change along
    // with the original.
    EXPECT_NE(Gradient(project, "ramp"), Gradient(project, "ramp Clone #1"));
  }

  // Rename "ramp Clone #2" (third in name order) to "sunset".
  const UiRecordedItem* field = Nth("##Name", 2);
  ASSERT_NE(field, nullptr);
  harness_->Click(field->Center());
  // Ctrl+A selects the old name so that the typed text replaces it instead of being added to it.
  harness_->Key(GLFW_KEY_A, kModCtrl);
  harness_->Type("sunset");
  harness_->Key(GLFW_KEY_ENTER);
  Settle();
  for (ProjectContext* project : {project_a_, project_b_}) {
    EXPECT_EQ(Names(project), (std::vector<std::string>{"ramp", "ramp Clone #1", "sunset"})) << project->name;
    // The name is stored twice, as the registry's key and inside the resource, and a rename has to
    // change both.
    EXPECT_EQ(project->registry->resources.at("sunset")->name, "sunset");
  }
}

TEST_F(GradientManagerHarness, ARenameOntoANameAnyProjectHoldsIsRefused) {
  AddEverywhere("ramp", {{0, 0, 0, 1, 0.0f}});
  // The name is held by a texture, and in the project that is not current, so a check of gradients
  // or of the current project alone would let the rename through.
  add_texture_resource(project_b_->registry.get(), "taken", nullptr);
  Settle();
  const UiRecordedItem* field = Nth("##Name", 0);
  ASSERT_NE(field, nullptr);
  harness_->Click(field->Center());
  harness_->Key(GLFW_KEY_A, kModCtrl);
  harness_->Type("taken");
  harness_->Key(GLFW_KEY_ENTER);
  Settle();
  EXPECT_TRUE(logged("Gradient <ramp> not renamed: the name <taken> is empty or taken"));
  EXPECT_NE(Gradient(project_a_, "ramp"), nullptr);
  EXPECT_NE(Gradient(project_b_, "ramp"), nullptr);
  EXPECT_EQ(project_b_->registry->resources.at("taken")->type, resource_type::kTexture);
  // The name was free in project a; its absence there shows that the refusal came before any
  // project was changed.
  EXPECT_EQ(project_a_->registry->resources.count("taken"), 0u);
}

TEST_F(GradientManagerHarness, DeleteThenAddShowsNoStaleMarks) {
  AddEverywhere("old", {{1, 0, 0, 1, 0.0f}, {0, 1, 0, 1, 0.4f}, {0, 0, 1, 1, 1.0f}});
  Settle();
  ClickNth("##Edit", 0);
  ASSERT_NE(ui_gradient_selected_mark(), nullptr);
  ClickNth("##Del", 0);
  EXPECT_TRUE(project_a_->registry->resources.empty());
  EXPECT_TRUE(project_b_->registry->resources.empty());
  // The edited gradient and the selected mark pointed into what was just deleted, so both have to
  // be cleared.
  EXPECT_EQ(state_.edited, nullptr);
  EXPECT_EQ(ui_gradient_selected_mark(), nullptr);

  ASSERT_TRUE(harness_->Click("Add"));
  GradientData* added = Gradient(project_a_, "Unnamed Gradient 1");
  ASSERT_NE(added, nullptr);
  ClickNth("##Edit", 0);
  ImGradient& widget = ui_gradient_widget_for(added);
  // The allocator may hand the new payload the address of the deleted one, and a widget left
  // behind there would show three marks.
  ASSERT_EQ(widget.Marks().size(), 1u) << "whatever address the new gradient got";
  EXPECT_EQ(widget.Marks()[0]->colour[0], 1.0f);
  EXPECT_EQ(widget.Marks()[0]->colour[1], 1.0f);
  // Choosing a gradient for editing selects its first mark.
  EXPECT_EQ(ui_gradient_selected_mark(), widget.Marks()[0]);
}

TEST_F(GradientManagerHarness, ChangingTheEditedGradientMovesThePickerToItsMarks) {
  AddEverywhere("first", {{1, 0, 0, 1, 0.0f}, {0, 1, 0, 1, 1.0f}});
  AddEverywhere("second", {{0, 0, 1, 1, 0.0f}, {1, 1, 1, 1, 1.0f}});
  Settle();
  ClickNth("##Edit", 0);
  // The second mark is picked on purpose, so a selection that merely kept its index would differ
  // from the first mark expected at the end.
  ClickNth("mark", 1);
  ImGradient& first = ui_gradient_widget_for(Gradient(project_a_, "first"));
  ASSERT_EQ(ui_gradient_selected_mark(), first.Marks()[1]);
  // The second gradient's bar: a click makes it the edited one.
  const UiRecordedItem* bar = harness_->Item("gradient_bar");
  ASSERT_NE(bar, nullptr);
  harness_->Click(bar->Center());
  Settle();
  ImGradient& second = ui_gradient_widget_for(Gradient(project_a_, "second"));
  ASSERT_EQ(state_.edited, Gradient(project_a_, "second"));
  EXPECT_EQ(ui_gradient_selected_mark(), second.Marks()[0]) << "the picker edits a mark of the edited gradient";
}

TEST_F(GradientManagerHarness, InterpolationChoiceReachesEveryProjectAndTheEvaluator) {
  AddEverywhere("ramp", {{1, 0, 0, 1, 0.0f}, {0, 0, 1, 1, 1.0f}});
  Settle();
  GradientData* a = Gradient(project_a_, "ramp");
  // The reference is kept over the change of interpolation: the existing widget must switch its
  // evaluator.
  ImGradient& widget = ui_gradient_widget_for(a);
  EXPECT_EQ(widget.Evaluator(), &ui_gradient_default_evaluator());
  // The combo's left end: the row is wider than the gradient's region.
  const UiRecordedItem* combo = Nth("Interpolation", 0);
  ASSERT_NE(combo, nullptr);
  harness_->Click(ImVec2(combo->min.x + 20, (combo->min.y + combo->max.y) * 0.5f));
  Settle();
  // The popup lists "Linear" then "LABSpline", one line each (13 px and 4 px apart)
  // below its 8 px padding.
  const testsupport::UiWindowRect popup = harness_->Window("##Combo_00");
  ASSERT_TRUE(popup.found);
  // 8 px of padding, 17 px for the "Linear" line and 6 px more make 31 px, which is inside the
  // second line, "LABSpline".
  harness_->Click(ImVec2(popup.min.x + 20, popup.min.y + 8 + 17 + 6));
  Settle();
  EXPECT_EQ(a->interpolation, 1);
  EXPECT_EQ(Gradient(project_b_, "ramp")->interpolation, 1);
  EXPECT_EQ(widget.Evaluator(), &ui_gradient_lab_evaluator());
}

}  // namespace
