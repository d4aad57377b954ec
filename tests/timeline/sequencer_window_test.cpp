// The "Sequencer" window as a person uses it, on the headless harness with the timer on
// an injected clock: the range buttons, the frame buttons and "ResetTime", the selection
// follow-up, the keyframe jump, the bracket selection, "Save" (where it writes, what it
// refuses, a failed write) and the music controls on the null device.
#include "timeline/sequencer_window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_dirs.h"
#include "support/timeline_editor_hooks.h"
#include "support/ui_harness.h"
#include "support/wav_bytes.h"
#include "system/audio.h"
#include "system/event_log.h"
#include "system/timer.h"
#include "timeline/timeline_widget.h"
#include "timeline_fixture.h"

namespace {

using testsupport::kModCtrl;
using testsupport::kModShift;

int64_t g_now = 0;  // nanoseconds
int64_t test_counter() { return g_now; }

// Wide enough for both lines of controls.
constexpr float kDisplayWidth = 4200.0f;

class SequencerWindowTest : public TimelineTest {
 protected:
  void SetUp() override {
    TimelineTest::SetUp();
    timeline_widget::reset_for_tests();
    EventLog::Clear();
    g_now = 1000000000;
    sys_set_counter_source_for_tests(test_counter);
    System::Timer::timerResetForTests();
    System::Timer::timerInit();
    ImGui::GetIO().DisplaySize = ImVec2(kDisplayWidth, 1080.0f);
    // One pixel per frame, from frame 0.
    Sequencer::GetSequence().viewZoom = 1.0f;
    harness_.SetUi([this] { Draw(); });
    harness_.Frame();  // the window exists: from now on it fills the display
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    audioShutdown();
    System::Timer::timerResetForTests();
    sys_set_counter_source_for_tests(nullptr);
    timeline_widget::reset_for_tests();
    EventLog::Clear();
    TimelineTest::TearDown();
  }

  // One editor frame's call as the shell makes it: the timeline's current project made
  // current around the call. The window fills the display without padding or spacing, so
  // the widget's rows start 20 pixels below its top; the window's text is kept.
  void Draw() {
    ImGui::SetWindowPos("Sequencer", ImVec2(0, 0));
    ImGui::SetWindowSize("Sequencer", ImVec2(window_width_, 1080.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, tight_ ? ImVec2(0, 0) : ImGui::GetStyle().WindowPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, tight_ ? ImVec2(0, 0) : ImGui::GetStyle().FramePadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, tight_ ? ImVec2(0, 0) : ImGui::GetStyle().ItemSpacing);
    // The toolkit's text capture ends with the window and hands its text to the clipboard.
    harness_.SetClipboard("");
    ImGui::LogToClipboard();
    ProjectContext* own = CurrentProject;
    if (ProjectContext* timeline_project = Sequencer::GetCurrentProject()) ProjectContext::MakeCurrent(timeline_project);
    SequencerWindow(&Sequencer::GetSequence(), "Sequencer", &open_);
    current_after_ = CurrentProject;
    ProjectContext::MakeCurrent(own);
    text_ = harness_.Clipboard();
    ImGui::PopStyleVar(3);
  }

  bool Shows(const std::string& text) const { return text_.find(text) != std::string::npos; }
  bool Offered(const char* label) const { return harness_.Item(label) != nullptr; }
  void Click(const char* label) {
    ASSERT_NE(harness_.Item(label), nullptr) << label << " is not offered";
    harness_.Click(label);
  }
  // The centre of a row's bar over frames first..last (one pixel per frame from frame 0;
  // `above` is the pixels of the rows above it).
  ImVec2 BarCentre(float above, int first, int last) const {
    const UiRecordedItem* timeline = harness_.Item("##timeline");
    EXPECT_NE(timeline, nullptr);
    if (!timeline) return ImVec2(-1, -1);
    return ImVec2(timeline->min.x + 300.0f + 0.5f * static_cast<float>(first + last + 1),
                  timeline->min.y + 20.0f + above + 10.0f);
  }
  static void Advance(double seconds) { g_now += static_cast<int64_t>(seconds * 1e9); }
  static float TimerSeconds() { return System::Timer::timerGetElapsed(1.0f); }
  Sequence& S() { return Sequencer::GetSequence(); }

  // Every selected keyframe as "component.variable@frame", sorted.
  std::set<std::string> Selected() {
    std::set<std::string> out;
    for (const auto& [variable, id] : S().selectedKeyframes) {
      std::string owner = "?";
      for (AnimatedComponent* c : components_) {
        if (variable == &c->level || variable == &c->position || variable == &c->rotation || variable == &c->tint)
          owner = c->name;
      }
      out.insert(owner + "." + variable->name + "@" + std::to_string(Sequencer::FindKeyframeById(variable, id).frame));
    }
    return out;
  }
  AnimatedComponent* Keyed(ProjectContext* project, const std::string& name) {
    AnimatedComponent* c = AddComponent(project, name);
    components_.push_back(c);
    return c;
  }

  testsupport::TimelineEditorHooksScope editor_hooks_;
  testsupport::UiHarness harness_;
  float window_width_ = kDisplayWidth;
  bool tight_ = true;  // no padding or spacing; clear: the toolkit's own style
  bool open_ = true;
  std::string text_;
  ProjectContext* current_after_ = nullptr;
  std::vector<AnimatedComponent*> components_;
};

TEST_F(SequencerWindowTest, AddRangeFollowsTheSelectedRangeAndDeleteRangeNeedsTwo) {
  struct Case {
    const char* label;
    std::vector<FrameRange> ranges;
    bool component_row;  // the project's keyframed component's row is selected
    int selected_range;
    FrameRange added;
  };
  const Case cases[] = {
      {"1000..1500 selected", {{0, 300}, {1000, 1500}}, false, 1, {1600, 2100}},
      {"no range selected", {{0, 300}}, false, -1, {0, 3000}},
      {"an index kept from another row", {{0, 300}}, false, 4, {0, 3000}},
      {"from a component row", {{100, 200}}, true, 0, {300, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext* p = AddProject("p");
    AnimatedComponent* keyed = AddComponent(p, "c");
    SetKey(keyed, &keyed->level, 10, 1);
    Sequencer::GetProjectRow(p)->ranges = c.ranges;
    S().selectedRow = c.component_row ? 1 : 0;
    S().selectedRange = c.selected_range;
    harness_.Frame();
    EXPECT_TRUE(Shows("[p]")) << text_;
    Click("Add Range");
    std::vector<FrameRange> expected = c.ranges;
    expected.push_back(c.added);
    EXPECT_EQ(Sequencer::GetProjectRow(p)->ranges, expected);
  }

  // "Delete Range": not with one range; with three, the selected one goes and range 0 is
  // selected.
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  ProjectContext* p = AddProject("p");
  Sequencer::GetProjectRow(p)->ranges = {{0, 300}};
  S().selectedRow = 0;
  S().selectedRange = 0;
  harness_.Frame();
  EXPECT_FALSE(Offered("Delete Range"));
  Sequencer::GetProjectRow(p)->ranges = {{0, 300}, {400, 500}, {600, 700}};
  S().selectedRange = 1;
  harness_.Frame();
  Click("Delete Range");
  EXPECT_EQ(Sequencer::GetProjectRow(p)->ranges, (std::vector<FrameRange>{{0, 300}, {600, 700}}));
  EXPECT_EQ(S().selectedRange, 0);

  // Without a selected row neither the project nor its buttons show.
  S().selectedRow = -1;
  harness_.Frame();
  EXPECT_FALSE(Offered("Add Range"));
  EXPECT_FALSE(Shows("[p]"));
}

TEST_F(SequencerWindowTest, FrameButtonsRangeEndsLoopAndResetTime) {
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  Sequencer::GetProjectRow(a)->ranges = {{0, 100}};
  Sequencer::GetProjectRow(b)->ranges = {{0, 50}, {200, 900}};
  S().frameCount = 10;
  harness_.Frame();
  EXPECT_EQ(S().currentFrame, 0);

  Click("<");
  EXPECT_EQ(S().currentFrame, 0) << "not below 0";
  S().SetFrame(10);
  harness_.Frame();
  Click(">");
  EXPECT_EQ(S().currentFrame, 11) << "past the frame count";
  EXPECT_FLOAT_EQ(TimerSeconds(), 0.115f) << "moved through SetFrame";
  harness_.Frame();
  EXPECT_EQ(S().currentFrame, 11) << "the settle keeps it";
  Click("<");
  EXPECT_EQ(S().currentFrame, 10);

  S().SetFrame(12345);
  harness_.Frame();
  EXPECT_TRUE(Shows("Current Frame:12345 [2:03]")) << text_;

  // At 500 only b has a range: the range buttons edit b's row.
  S().SetFrame(500);
  S().selectedRange = 1;
  harness_.Frame();
  EXPECT_EQ(current_after_, b);
  Click("Set Range Start");
  S().SetFrame(700);
  harness_.Frame();
  Click("Set Range End");
  EXPECT_EQ(Sequencer::GetProjectRow(b)->ranges, (std::vector<FrameRange>{{0, 50}, {500, 700}}));
  EXPECT_EQ(Sequencer::GetProjectRow(a)->ranges, (std::vector<FrameRange>{{0, 100}}));
  S().selectedRange = 2;  // names no range of b's row
  harness_.Frame();
  Click("Set Range Start");
  Click("Set Range End");
  EXPECT_EQ(Sequencer::GetProjectRow(b)->ranges, (std::vector<FrameRange>{{0, 50}, {500, 700}}));

  // Where both hold the frame, the first in list order becomes current for the rest of
  // the call (the shell had made the last one current).
  S().SetFrame(30);
  harness_.Frame();
  EXPECT_EQ(Sequencer::GetCurrentProject(), b);
  EXPECT_EQ(current_after_, a);

  // The loop's "Set" buttons take the current frame.
  S().SetFrame(120);
  harness_.Frame();
  Click("Set##LoopStart");
  S().SetFrame(340);
  harness_.Frame();
  Click("Set##LoopEnd");
  EXPECT_EQ(S().loopStart, 120);
  EXPECT_EQ(S().loopEnd, 340);

  // "ResetTime" while the timeline follows the timer: frame 0 in the same frame.
  Advance(1.0);
  harness_.Frame();
  EXPECT_EQ(S().currentFrame, 440);
  Click("ResetTime");
  EXPECT_EQ(S().currentFrame, 0);
  EXPECT_EQ(Sequencer::DisplayFrame, 0);
  EXPECT_TRUE(Shows("Global Time:0.000"));
}

TEST_F(SequencerWindowTest, ChoosingAnotherProjectsRowListsItsComponentsAndSelectsItsRow) {
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  ProjectContext::MakeCurrent(a);
  AnimatedComponent* in_a = Keyed(a, "in_a");
  SetKey(in_a, &in_a->level, 10, 1);
  ProjectContext::MakeCurrent(b);
  AnimatedComponent* in_b = Keyed(b, "in_b");
  SetKey(in_b, &in_b->level, 10, 1);
  Sequencer::GetProjectRow(a)->ranges = {{0, 50}};
  Sequencer::GetProjectRow(b)->ranges = {{100, 200}};

  // Frame 0: a is current; its component row is selected.
  S().selectedRow = 1;
  S().selectedRange = 0;
  harness_.Frame();
  ASSERT_EQ(S().rows.size(), 3u);
  ASSERT_EQ(S().rows[1]->component, in_a);
  ASSERT_EQ(S().rows[2]->project, b);

  // b's bar: below a's row and a's component row (20 pixels and one keyframe line).
  harness_.Click(BarCentre(20.0f + 20.0f + 15.0f, 100, 200));
  ASSERT_EQ(S().rows.size(), 3u);
  EXPECT_EQ(S().rows[0]->project, a);
  EXPECT_EQ(S().rows[1]->project, b);
  EXPECT_EQ(S().rows[1]->component, nullptr);
  EXPECT_EQ(S().rows[2]->component, in_b);
  EXPECT_EQ(S().selectedRow, 1) << "b's own row";
}

TEST_F(SequencerWindowTest, CtrlArrowsJumpBetweenKeyframesOnlyOverTheTimelineWithARange) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* c = Keyed(p, "c");
  AnimatedComponent* off = Keyed(p, "off");  // its only track is inactive: not searched
  SetKey(c, &c->level, 50, 1);
  SetKey(c, &c->level, 300, 2);
  SetKey(c, &c->position, 120, 3);
  SetKey(off, &off->level, 200, 1);
  Sequencer::FindTrack(&off->level)->active = false;
  Sequencer::GetProjectRow(p)->ranges = {{0, 1000}};
  harness_.Frame();
  const UiRecordedItem* timeline = harness_.Item("##timeline");
  ASSERT_NE(timeline, nullptr);
  const ImVec2 over_timeline(timeline->min.x + 600.0f, timeline->max.y - 40.0f);
  const ImVec2 elsewhere = harness_.Item("Save")->Center();

  struct Case {
    const char* label;
    int selected_range;
    int mods;
    bool over;
    int key;
    int expected;
  };
  const Case cases[] = {
      {"Ctrl+Right", 0, kModCtrl, true, GLFW_KEY_RIGHT, 300},
      {"Ctrl+Left", 0, kModCtrl, true, GLFW_KEY_LEFT, 50},
      {"no range selected", -1, kModCtrl, true, GLFW_KEY_RIGHT, 120},
      {"without Ctrl", 0, 0, true, GLFW_KEY_RIGHT, 120},
      {"the mouse elsewhere", 0, kModCtrl, false, GLFW_KEY_RIGHT, 120},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    S().selectedRow = 0;
    S().selectedRange = k.selected_range;
    S().SetFrame(120);
    harness_.MoveTo(k.over ? over_timeline : elsewhere);
    harness_.Key(k.key, k.mods);
    EXPECT_EQ(S().currentFrame, k.expected);
    EXPECT_FLOAT_EQ(TimerSeconds(), (static_cast<float>(k.expected) + 0.5f) / 100.0f) << "moved through SetFrame";
  }

  // The window claims the keyboard while Ctrl is held over the timeline with a range.
  S().selectedRange = 0;
  harness_.MoveTo(over_timeline);
  harness_.KeyDown(GLFW_KEY_LEFT_CONTROL, kModCtrl);
  harness_.Frame();
  EXPECT_TRUE(harness_.WantsKeyboard());
  harness_.KeyUp(GLFW_KEY_LEFT_CONTROL);
  harness_.Frame();
  EXPECT_FALSE(harness_.WantsKeyboard());

  // With a component row selected only its keyframes count, an inactive track's too.
  S().selectedRow = 2;  // rows: p, c, off
  ASSERT_EQ(S().rows[2]->component, off);
  S().SetFrame(120);
  harness_.Key(GLFW_KEY_RIGHT, kModCtrl);
  EXPECT_EQ(S().currentFrame, 200);
}

TEST_F(SequencerWindowTest, BracketKeysSelectAtThenAfterOrBeforeTheDisplayedFrame) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* c = Keyed(p, "c");
  AnimatedComponent* other = Keyed(p, "other");
  SetKey(c, &c->level, 50, 1);
  SetKey(c, &c->level, 100, 2);
  SetKey(c, &c->level, 200, 3);
  SetKey(c, &c->position, 100, 4);
  SetKey(other, &other->level, 100, 5);
  SetKey(other, &other->level, 250, 6);
  Sequencer::GetProjectRow(p)->ranges = {{0, 1000}};
  struct Press {
    int key;
    int mods;
  };
  struct Case {
    const char* label;
    int display_frame;
    int selected_row;  // 1: c's row, 0: the project's row
    std::vector<Press> presses;
    std::set<std::string> expected;
  };
  const int R = GLFW_KEY_RIGHT_BRACKET, L = GLFW_KEY_LEFT_BRACKET;
  const Case cases[] = {
      {"] at 100", 100, 1, {{R, 0}}, {"c.level@100", "c.position@100"}},
      {"] twice", 100, 1, {{R, 0}, {R, 0}}, {"c.level@100", "c.level@200", "c.position@100"}},
      {"] then [", 100, 1, {{R, 0}, {L, 0}}, {"c.level@50", "c.level@100", "c.position@100"}},
      {"] with no key at 150: the span at once", 150, 1, {{R, 0}}, {"c.level@200"}},
      {"[ with no key at 150", 150, 1, {{L, 0}}, {"c.level@50", "c.level@100", "c.position@100"}},
      {"Shift: every component", 100, 1, {{R, kModShift}}, {"c.level@100", "c.position@100", "other.level@100"}},
      {"the project's row: every component", 100, 0, {{R, 0}, {R, 0}},
       {"c.level@100", "c.level@200", "c.position@100", "other.level@100", "other.level@250"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    S().selectedKeyframes.clear();
    S().SetFrame(k.display_frame);
    S().selectedRow = k.selected_row;
    S().selectedRange = 0;
    harness_.MoveTo(ImVec2(-100, -100));
    harness_.Frame();
    ASSERT_EQ(Sequencer::DisplayFrame, k.display_frame);
    for (const Press& press : k.presses) harness_.Key(press.key, press.mods);
    EXPECT_EQ(Selected(), k.expected);
    EXPECT_FALSE(S().clickClearsSelection);
  }
}

// Saves
class SequencerWindowSaveTest : public SequencerWindowTest {
 protected:
  std::filesystem::path FileOf(const ProjectContext* project) const { return dir_ / "data" / project->SequencerPath(); }
};

TEST_F(SequencerWindowSaveTest, SaveWritesEveryProjectWhereTheExitSaveDoes) {
  dataSetBasePath("data/");
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  AnimatedComponent* in_b = Keyed(b, "in_b");
  SetKey(in_b, &in_b->level, 40, 2);
  for (ProjectContext* p : {a, b}) std::filesystem::create_directories(FileOf(p).parent_path());
  S().selectedRow = 0;
  S().selectedRange = 0;
  harness_.Frame();
  Click("Add Range");
  Click("Save");
  std::vector<std::string> written;
  for (ProjectContext* p : {a, b}) {
    ASSERT_TRUE(std::filesystem::exists(FileOf(p))) << p->name;
    written.push_back(testsupport::read_file(FileOf(p)));
    EXPECT_NE(written.back().find("\"frame_start\": 400"), std::string::npos) << "the added range";
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "assets/projects")) << "nothing under the fixed assets/";
  // What the exit save writes, project by project with each current.
  for (size_t i = 0; i < 2; ++i) {
    ProjectContext* p = i == 0 ? a : b;
    ProjectContext::MakeCurrent(p);
    ASSERT_TRUE(SequencerManager::Save(SequencerManager::SavePath(p)));
    EXPECT_EQ(testsupport::read_file(FileOf(p)), written[i]) << p->name;
  }
  EXPECT_NE(written[1].find("\"v0\": 2.0"), std::string::npos) << "b's own keyframes";
  EXPECT_TRUE(EventLog::Text().empty()) << EventLog::Text();
}

TEST_F(SequencerWindowSaveTest, AFileThatDidNotLoadWholeIsRefusedAndAFailedWriteIsShown) {
  dataSetBasePath("data/");
  ProjectContext* a = AddProject("a");
  ProjectContext* b = AddProject("b");
  ProjectContext* c = AddProject("c");  // its folder is missing: the write fails
  for (ProjectContext* p : {a, b}) std::filesystem::create_directories(FileOf(p).parent_path());
  const std::string damaged = "{ \"global\": ";
  testsupport::write_file(FileOf(b), damaged);
  ProjectContext::MakeCurrent(b);
  ASSERT_FALSE(SequencerManager::Load(b->SequencerPath()));
  ProjectContext::MakeCurrent(a);
  S().selectedRow = 0;
  S().selectedRange = 0;
  harness_.Frame();
  Click("Add Range");
  Click("Save");

  EXPECT_EQ(testsupport::read_file(FileOf(b)), damaged) << "left byte for byte";
  const std::filesystem::path beside = FileOf(b).parent_path() / "sequencer.edited.json";
  ASSERT_TRUE(std::filesystem::exists(beside)) << "the edits are kept beside it";
  EXPECT_NE(testsupport::read_file(beside).find("\"frame_start\": 400"), std::string::npos);
  EXPECT_NE(testsupport::read_file(FileOf(a)).find("\"frame_start\": 400"), std::string::npos) << "a is written";
  const std::string events = EventLog::Text();
  EXPECT_NE(events.find("Not saving projects/b/sequencer.json: it did not load whole in this run"), std::string::npos)
      << events;
  EXPECT_NE(events.find("Failed to save sequencer file <data/projects/c/sequencer.json>"), std::string::npos)
      << events;
  EXPECT_TRUE(logged("Failed to save <")) << log_text();
  EXPECT_FALSE(std::filesystem::exists(FileOf(c)));
}

TEST_F(SequencerWindowTest, MusicControlsPauseTheStreamAloneAndShowItsPosition) {
  ASSERT_EQ(audioInit(AudioOutput::NullDevice), AudioOutput::NullDevice);
  testsupport::write_file(dir_ / "assets/music/two.wav", audiotest::s16_mono_wav(22050, 44100));
  ProjectContext* p = AddProject("p");
  (void)p;
  harness_.Frame();
  EXPECT_TRUE(Offered("Start"));
  EXPECT_FALSE(Offered("Pause/Resume"));
  Click("Start");
  EXPECT_FALSE(Sequencer::AudioLoaded) << "no track named: the button stays";
  harness_.Frame();
  EXPECT_TRUE(Offered("Start"));

  Sequencer::AudioTrackName = "music/two.wav";
  Click("Start");
  ASSERT_TRUE(Sequencer::AudioLoaded);
  EXPECT_TRUE(audioIsPlaying(Sequencer::AudioStream));
  harness_.Frame();
  EXPECT_FALSE(Offered("Start"));
  EXPECT_TRUE(Offered("Pause/Resume"));
  EXPECT_TRUE(Offered("Sync To Audio"));

  Click("Pause/Resume");
  EXPECT_TRUE(Sequencer::AudioPaused);
  EXPECT_FALSE(audioIsPlaying(Sequencer::AudioStream));
  EXPECT_EQ(System::Timer::timerState().hold, 0) << "the timer runs on";
  S().SetFrame(150);  // the paused music is sought to 1.5 s
  harness_.Frame();
  EXPECT_TRUE(Shows("Audio Position: 0 : 1.505")) << text_;
  Click("Pause/Resume");
  EXPECT_FALSE(Sequencer::AudioPaused);
  EXPECT_TRUE(audioIsPlaying(Sequencer::AudioStream));

  // The Space key's pause holds the timer too.
  Sequencer::TogglePause();
  EXPECT_NE(System::Timer::timerState().hold, 0);
  Sequencer::TogglePause();
}

// The window's controls stay where they are while the timeline plays, at widths where
// the lines wrap (the toolkit's own style and the editor's fonts): the current frame
// gains digits (9, 10, 99999), the global time gains "[Paused]", the music's position
// its minutes; none of that moves a control or the timeline below them.
TEST_F(SequencerWindowTest, PlayingMovesNoControl) {
  ASSERT_EQ(audioInit(AudioOutput::NullDevice), AudioOutput::NullDevice);
  testsupport::write_file(dir_ / "assets/music/two.wav", audiotest::s16_mono_wav(22050, 44100));
  AddProject("p");
  tight_ = false;
  const char* const kControls[] = {
      "Save", "Frame Count", "Export Time To Global", "Export Variables", "Print Debug Variables",
      "Auto Keyframes", "ResetTime", "Global Time", "Preview Selected Project", "Current Frame", "<", ">",
      "Set Range Start", "Set Range End", "Set##LoopStart", "Loop Start", "Set##LoopEnd", "Loop End", "Loop",
      "Start", "Audio Track", "Pause/Resume", "Sync To Audio", "Audio Position", "##timeline"};
  // Where every control shown starts.
  using Places = std::map<std::string, std::pair<float, float>>;
  const auto places = [&] {
    Places out;
    for (const char* label : kControls) {
      if (const UiRecordedItem* item = harness_.Item(label)) out[label] = {item->min.x, item->min.y};
    }
    return out;
  };
  struct State {
    const char* what;
    int frame;
    bool paused;
  };
  const State states[] = {{"frame 9", 9, false},      {"frame 10", 10, false}, {"frame 99999", 99999, false},
                          {"paused", 99999, true},    {"resumed at 9", 9, false}};
  for (bool music : {false, true}) {
    if (music) {
      // Held by "Pause/Resume" and followed by the timeline, the music shows the frames
      // sought; the timer's pause mark was tried without it.
      Sequencer::AudioTrackName = "music/two.wav";
      InitAudioTrack();
      ASSERT_TRUE(Sequencer::AudioLoaded);
      Sequencer::SyncToAudio = true;
      harness_.Frame();
      Click("Pause/Resume");
      ASSERT_TRUE(Sequencer::AudioPaused);
    }
    for (float width : {1024.0f, 1280.0f, 1366.0f, 1600.0f, 1920.0f}) {
      SCOPED_TRACE(std::string(music ? "with music, " : "") + std::to_string(static_cast<int>(width)) + " wide");
      window_width_ = width;
      Places first;
      for (const State& state : states) {
        SCOPED_TRACE(state.what);
        if (music && state.paused) continue;
        if (state.paused != (System::Timer::timerState().hold != 0)) Sequencer::TogglePause();
        S().SetFrame(state.frame);
        harness_.Frames(2);
        ASSERT_TRUE(Shows("Current Frame:" + std::to_string(state.frame) + " ")) << text_;
        if (music) {
          ASSERT_TRUE(Shows("Audio Position: " + std::to_string(state.frame / 6000) + " : ")) << text_;
        }
        ASSERT_EQ(Shows("[Paused]"), state.paused) << text_;
        if (first.empty()) {
          first = places();
          ASSERT_GT(first.size(), 20u);
        }
        const Places now = places();
        ASSERT_EQ(now.size(), first.size());
        for (const auto& [label, place] : first) EXPECT_EQ(now.at(label), place) << label;
      }
    }
  }
}

// Closed by its close box, and collapsed by the arrow at the title bar's left end, the
// window is not drawn, but the timeline plays on: it settles on the timer, the keyframes
// follow the frame ("Export Variables" ticked; no frame driver runs here, so only the
// window applies them) and so does the current project.
TEST_F(SequencerWindowTest, ClosedOrCollapsedTheWindowIsNotDrawnAndTheTimelinePlaysOn) {
  ProjectContext* first = AddProject("first");
  AnimatedComponent* lamp = Keyed(first, "lamp");
  SetKey(lamp, &lamp->level, 0, 0.0f);
  SetKey(lamp, &lamp->level, 200, 10.0f);  // linear between the two: frame / 20
  ProjectContext* second = AddProject("second");
  // From frame 100 both play: the shell makes the later one current, the window the first.
  Sequencer::GetProjectRow(first)->ranges = {{0, 300}};
  Sequencer::GetProjectRow(second)->ranges = {{100, 300}};
  Sequencer::ExportVariables = true;
  harness_.Frame();
  const testsupport::UiWindowRect window = harness_.Window("Sequencer");
  ASSERT_TRUE(window.found);
  // The close box sits at the title bar's right end, the collapse arrow at its left end.
  const float title = GImGui->FontSize;  // the title bar's height without frame padding
  harness_.Click(ImVec2(window.max.x - title * 0.5f, window.min.y + title * 0.5f));
  EXPECT_FALSE(open_);
  Advance(0.25);
  harness_.Frame();
  EXPECT_FALSE(Offered("Sequencer/##window")) << "no longer drawn";
  EXPECT_EQ(S().currentFrame, 25) << "settled on the timer";
  EXPECT_EQ(Sequencer::DisplayFrame, 25);
  // Each call applies the frame the previous one settled on.
  harness_.Frame();
  EXPECT_FLOAT_EQ(lamp->level.value[0], 25.5f / 20.0f) << "the keyframes follow the frame while closed";
  Advance(1.0);
  harness_.Frames(2);
  EXPECT_EQ(S().currentFrame, 125);
  EXPECT_FLOAT_EQ(lamp->level.value[0], 125.5f / 20.0f);
  EXPECT_EQ(current_after_, first) << "the first project whose range holds the frame";

  // Opened again (the editor's "Windows" menu): drawn where it was.
  open_ = true;
  harness_.Frame();
  EXPECT_TRUE(Offered("Sequencer/##window"));
  EXPECT_EQ(harness_.Window("Sequencer").min.x, window.min.x);

  harness_.Click(ImVec2(window.min.x + title * 0.5f, window.min.y + title * 0.5f));
  Advance(0.5);
  harness_.Frames(2);
  EXPECT_TRUE(open_);
  EXPECT_FALSE(Offered("Save")) << "collapsed: no controls";
  EXPECT_EQ(S().currentFrame, 175);
  EXPECT_FLOAT_EQ(lamp->level.value[0], 175.5f / 20.0f) << "the keyframes follow the frame while collapsed";
}

}  // namespace
