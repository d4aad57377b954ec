// The editor frame as a person uses it, on the headless harness: the layout presets,
// Space, the window keys and the "Windows" menu, the order and projects of the windows,
// the help text, the shader editor's write-back and the event log window, the layout
// file's saves, and where and how big the windows first appear.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/debug/event_log_window.h"
#include "editor/editor_windows.h"
#include "editor/properties/shader_editor.h"
#include "editor/managers/resource_manager.h"
#include "editor/shell/ui.h"
#include "editor/shell/ui_shell.h"
#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/window_layout.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "support/timeline_editor_hooks.h"
#include "support/ui_harness.h"
#include "support/wav_bytes.h"
#include "system/audio.h"
#include "system/event_log.h"
#include "system/timer.h"
#include "timeline/sequencer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kModAlt;
using testsupport::kModCtrl;
using testsupport::kModShift;
using testsupport::UiHarness;

int64_t g_now = 0;  // nanoseconds
int64_t test_counter() { return g_now; }

// Each window title and the project current while the frame drew it.
std::vector<std::pair<std::string, ProjectContext*>> g_drawn;
void note_window(const char* title) { g_drawn.emplace_back(title, CurrentProject); }

// A component with a text variable one branch below its own.
class ShaderTextComponent : public TestComponent {
 public:
  explicit ShaderTextComponent(const std::string& name) : TestComponent(name), shader_("shader", nullptr) {
    {
      ScopedCvarBranch branch(&shader_);
      CvarTreeRegisterText(&source, "source", "void main() {}");
    }
    source.uuid = 0x5eed;
    GetVariablesNode()->children.push_back(&shader_);
  }
  ~ShaderTextComponent() override { GetVariablesNode()->children.clear(); }
  void VariableChanged(Cvar* variable) override { changes.push_back(variable->text); }

  Cvar source;
  std::vector<std::string> changes;

 private:
  CvarTreeNode shader_;
};

class EditorShellTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    ProjectContext* project = ProjectContext::Create("p");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    uiSetup();  // no user-interface context yet: the objects, not the fonts
    ASSERT_NE(EventLogWindow, nullptr);
    ASSERT_NE(ShaderEditor, nullptr);
    EditorUiState = UiState();
    *ShaderEditor = ShaderEditorState();
    *ui_gradient_manager_state() = GradientManagerState();
    EventLogWindow->filter.Clear();
    EventLog::Clear();
    PendingLayoutPreset = nullptr;
    Sequencer::PreviewSelectedProject = false;
    g_drawn.clear();
    g_now = 1000000000;
    sys_set_counter_source_for_tests(test_counter);
    System::Timer::timerResetForTests();
    System::Timer::timerInit();
    ui_ = std::make_unique<UiHarness>();
    ui_->SetUi([this] {
      ui_draw_editor();
      if (with_field_) {
        ImGui::SetNextWindowPos(ImVec2(1500, 40), ImGuiCond_Always);
        ImGui::Begin("Field");
        UI::InputText("Name", &field_);
        ImGui::End();
      }
    });
    Frame();
  }
  void TearDown() override {
    ui_.reset();
    ui_set_window_probe_for_tests(nullptr);
    sequencer_reset_for_tests();
    audioShutdown();
    System::Timer::timerResetForTests();
    sys_set_counter_source_for_tests(nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // One editor frame as the main loop runs it: the pending preset first.
  void Frame() {
    ui_layout_load_pending();
    ui_->Frame();
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
  }
  // Keys pressed together in one frame (the modifiers held), released in the next.
  void Keys(std::initializer_list<int> keys, int mods) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = mods & kModCtrl;
    io.KeyShift = mods & kModShift;
    io.KeyAlt = mods & kModAlt;
    for (int key : keys) io.KeysDown[key] = true;
    Frame();
    for (int key : keys) io.KeysDown[key] = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
    Frame();
  }
  ImVec2 WindowPos(const char* name) { return ui_->Window(name).min; }
  // Drags the window by its title bar.
  void MoveWindow(const char* name, ImVec2 to) {
    const UiRecordedItem* bar = ui_->Item(std::string(name) + "/##window");
    ASSERT_NE(bar, nullptr) << name;
    const ImVec2 from(bar->min.x + 40, bar->Center().y);
    ui_->Drag(from, ImVec2(to.x + 40, to.y + (from.y - bar->min.y)));
    Frame();
  }
  bool Paused() const { return System::Timer::timerState().hold != 0; }
  // Chooses the item of the "Windows" menu.
  void ChooseWindow(const char* item) {
    ASSERT_TRUE(ui_->Click("Windows"));
    ASSERT_TRUE(ui_->Click(item)) << item;
    Frame();
  }

  // The timeline's editor rows as start-up fills them: the Sequencer window begins as
  // every editor window does (its first-use place, the recorder told).
  testsupport::TimelineEditorHooksScope timeline_hooks_;
  std::unique_ptr<UiHarness> ui_;
  bool with_field_ = false;
  std::string field_;
};

std::string ReadFile(const fs::path& path) { return testsupport::read_file(path); }

const EditorWindowPlace& place_in(const std::vector<EditorWindowPlace>& layout, const char* title) {
  static const EditorWindowPlace none;
  for (const EditorWindowPlace& place : layout) {
    if (std::strcmp(place.title, title) == 0) return place;
  }
  ADD_FAILURE() << "no place for " << title;
  return none;
}

TEST_F(EditorShellTest, LayoutPresetKeysSaveNowAndLoadAtTheNextFrame) {
  MoveWindow("Event log", ImVec2(700, 300));
  const ImVec2 saved = WindowPos("Event log");
  ASSERT_NEAR(saved.x, 700, 1);

  // Shift with F9 and F11: presets 0 and 2 and imgui.ini, each the serialised settings.
  Keys({GLFW_KEY_F9, GLFW_KEY_F11}, kModShift);
  EXPECT_EQ(PendingLayoutPreset, nullptr) << "Shift never loads";
  const std::string settings = ImGui::SaveIniSettingsToMemory();
  EXPECT_NE(settings.find("[Window][Event log]\nPos=700,"), std::string::npos) << settings;
  for (const char* file : {"imgui.ini", "imgui_preset_0.ini", "imgui_preset_2.ini"}) {
    EXPECT_EQ(ReadFile(file), settings) << file;
    EXPECT_TRUE(testsupport::temporaries_beside(file).empty()) << file;
  }
  EXPECT_FALSE(fs::exists("imgui_preset_1.ini"));

  // F9 and F11 in one frame: preset 2, loaded at the start of the next frame only.
  MoveWindow("Event log", ImVec2(200, 600));
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[GLFW_KEY_F9] = io.KeysDown[GLFW_KEY_F11] = true;
  ui_->Frame();
  io.KeysDown[GLFW_KEY_F9] = io.KeysDown[GLFW_KEY_F11] = false;
  EXPECT_STREQ(PendingLayoutPreset, "imgui_preset_2.ini");
  EXPECT_NEAR(WindowPos("Event log").x, 200, 1) << "not in the frame of the key";
  Frames(2);
  EXPECT_EQ(PendingLayoutPreset, nullptr);
  EXPECT_NEAR(WindowPos("Event log").x, saved.x, 1);
  EXPECT_NEAR(WindowPos("Event log").y, saved.y, 1);

  // Alt+F9 is F9.
  MoveWindow("Event log", ImVec2(200, 600));
  Keys({GLFW_KEY_F9}, kModAlt);
  Frame();
  EXPECT_NEAR(WindowPos("Event log").x, saved.x, 1);

  // A missing preset changes nothing.
  MoveWindow("Event log", ImVec2(250, 650));
  Keys({GLFW_KEY_F10}, 0);
  Frame();
  EXPECT_NEAR(WindowPos("Event log").x, 250, 1);
  EXPECT_NEAR(WindowPos("Event log").y, 650, 1);

  // A damaged preset: what the toolkit can read is loaded, the rest ignored.
  testsupport::write_file(dir_ / "imgui_preset_1.ini",
                          "garbage\x01\x02\n[Window][\n=3\n[Window][Event log]\nPos=640,480\nSize=bad\n"
                          "[Nonsense][x]\nk=v\n");
  Keys({GLFW_KEY_F10}, 0);
  Frame();
  EXPECT_NEAR(WindowPos("Event log").x, 640, 1);
  EXPECT_NEAR(WindowPos("Event log").y, 480, 1);
}

// The editor reads the layout file and saves it; the toolkit is left without its name (it
// would open the file itself, by name, to write it in place). The save the toolkit asks
// for a moment after a window moved is written whole to "imgui.ini" (a file renamed into
// place; a missing one is made) and the request cleared. A context that read no layout
// file gets no save, even after one that did.
TEST_F(EditorShellTest, TheToolkitsLayoutSavesAreWrittenByTheEditorNeverByTheToolkit) {
  struct Row {
    const char* at_start;
    bool file;       // "imgui.ini" there at start
    bool named;      // the context names a layout file, as a new toolkit context does
    bool saved;
  } rows[] = {
      {"a regular file", true, true, true},
      {"no file", false, true, true},
      {"a context without a layout file", true, false, false},
  };
  const fs::path file = dir_ / "imgui.ini";  // the working folder's
  const std::string at_start = "[Window][Event log]\nPos=640,480\nSize=300,200\n";
  ImGuiIO& io = ImGui::GetIO();
  // The timed save six frames after a change, once the one the set-up's frame asked for
  // at the toolkit's own rate (five seconds) has come.
  io.IniSavingRate = 0.1f;
  float x = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at_start);
    fs::remove(file);
    if (row.file) testsupport::write_file(file, at_start);
    struct stat start {};
    stat(file.c_str(), &start);
    io.IniFilename = row.named ? kLayoutFile : nullptr;
    ui_layout_load_file();
    EXPECT_EQ(io.IniFilename, nullptr) << "the toolkit would open the file by that name";

    x += 50;
    MoveWindow("Event log", ImVec2(x, 300));
    bool asked = false;
    for (int frame = 0; frame < 400 && !asked; ++frame) {
      Frame();
      asked = io.WantSaveIniSettings;
      ui_layout_save_when_wanted();
      EXPECT_FALSE(io.WantSaveIniSettings) << "the request stays";
    }
    EXPECT_TRUE(asked) << "the toolkit saved the layout itself";
    const std::string settings = ImGui::SaveIniSettingsToMemory();
    if (row.saved) {
      EXPECT_EQ(ReadFile(file), settings);
      struct stat saved {};
      ASSERT_EQ(stat(file.c_str(), &saved), 0);
      if (row.file) {
        EXPECT_NE(saved.st_ino, start.st_ino) << "written in place, not whole";
      }
      EXPECT_TRUE(testsupport::temporaries_beside(file).empty());
    } else {
      EXPECT_EQ(ReadFile(file), at_start);
    }
  }
}

TEST_F(EditorShellTest, PresetInAWorkingFolderThatCannotBeWrittenIsSkippedSilently) {
  const fs::path gone = dir_ / "gone";
  fs::create_directories(gone);
  const fs::path log = dir_ / "app_log.txt";
  const std::string log_before = ReadFile(log);
  {
    testsupport::ScopedCwd cwd(gone);
    fs::remove(gone);  // the working folder no longer exists: nothing can be created in it
    Keys({GLFW_KEY_F10}, kModShift);
    Frames(2);
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(ReadFile(log), log_before) << "no message";
  EXPECT_EQ(PendingLayoutPreset, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "imgui.ini"));
}

TEST_F(EditorShellTest, WindowKeysAndMenuItemsToggleTheirFlagsButNotWhileTyping) {
  struct Row {
    int key;
    bool UiState::*flag;
    const char* menu_item;
  };
  const Row rows[] = {
      {GLFW_KEY_L, &UiState::show_logger, "Logger"},
      {GLFW_KEY_G, &UiState::show_gpu_queries, "GPU Queries"},
      {GLFW_KEY_H, &UiState::show_help, "Help Window"},
      {0, &UiState::show_graph_processing, "Graph Processing Debug"},
      // Their close buttons hide them; the menu brings them back.
      {0, &UiState::show_deferred, "Deferred"},
      {0, &UiState::show_texture_debug, "Texture Debug"},
      {0, &UiState::show_resource_manager, "Resource Manager"},
      {0, &UiState::show_snippet_manager, "Snippet Manager"},
      {0, &UiState::show_graph_tree_manager, "Graph Tree Manager"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.menu_item);
    bool& flag = EditorUiState.*row.flag;
    const bool initial = flag;
    if (row.key) {
      ui_->Key(row.key, kModCtrl);
      EXPECT_NE(flag, initial);
      ui_->Key(row.key, kModCtrl);
      EXPECT_EQ(flag, initial);
      ui_->Key(row.key, kModCtrl | kModShift);
      EXPECT_EQ(flag, initial) << "Ctrl alone";
    }
    ASSERT_TRUE(ui_->Click("Windows"));
    ASSERT_TRUE(ui_->Click(row.menu_item));
    EXPECT_NE(flag, initial);
    Frame();  // the menu closes
    ASSERT_TRUE(ui_->Click("Windows"));
    ASSERT_TRUE(ui_->Click(row.menu_item));
    EXPECT_EQ(flag, initial);
    Frame();
  }

  // Typing into a field: Ctrl+L is the field's.
  with_field_ = true;
  Frame();
  ASSERT_TRUE(ui_->Click("Field/Name"));
  ASSERT_TRUE(ui_->WantsTextInput());
  ui_->Key(GLFW_KEY_L, kModCtrl);
  EXPECT_TRUE(EditorUiState.show_logger);
  with_field_ = false;

  // Whatever window has the focus.
  ASSERT_TRUE(ui_->Click("Simple node editor/##window"));
  ui_->Key(GLFW_KEY_L, kModCtrl);
  EXPECT_FALSE(EditorUiState.show_logger);
  EXPECT_EQ(ui_->Item("Event log/##window"), nullptr) << "the window is gone";
  ui_->Key(GLFW_KEY_L, kModCtrl);
  ASSERT_NE(ui_->Item("Event log/##window"), nullptr);

  // A window's close button clears its flag.
  const UiRecordedItem* bar = ui_->Item("Event log/##window");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  ui_->Click(ImVec2(bar->max.x - style.FramePadding.x - font * 0.5f, bar->min.y + style.FramePadding.y + font * 0.5f));
  EXPECT_FALSE(EditorUiState.show_logger);
}

// Keys that toggle or save act once per press: held for a second of frames, past the
// toolkit's key repeat (after 0.275 s), as over two frames of a slow editor.
TEST_F(EditorShellTest, ToggleAndSaveKeysHeldPastTheKeyRepeatActOnce) {
  struct Row {
    const char* what;
    int key;
    int mods;
    std::function<bool()> acted;  // read after each frame; true when the key acted in it
  };
  bool last = false;
  auto flips = [&last](std::function<bool()> state) {
    return [&last, state] {
      const bool now = state();
      const bool flipped = now != last;
      last = now;
      return flipped;
    };
  };
  const Row rows[] = {
      {"Ctrl+L", GLFW_KEY_L, kModCtrl, flips([] { return EditorUiState.show_logger; })},
      {"Ctrl+G", GLFW_KEY_G, kModCtrl, flips([] { return EditorUiState.show_gpu_queries; })},
      {"Ctrl+H", GLFW_KEY_H, kModCtrl, flips([] { return EditorUiState.show_help; })},
      {"Space", GLFW_KEY_SPACE, 0, flips([this] { return Paused(); })},
      {"F10", GLFW_KEY_F10, 0, [] { return PendingLayoutPreset != nullptr; }},
      {"Shift+F11", GLFW_KEY_F11, kModShift, [] {
         const bool written = fs::exists("imgui_preset_2.ini");
         fs::remove("imgui_preset_2.ini");
         return written;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImGuiIO& io = ImGui::GetIO();
    row.acted();  // the state before
    int acts = 0;
    for (int frame = 0; frame < 60; ++frame) {
      io.KeyCtrl = row.mods & kModCtrl;
      io.KeyShift = row.mods & kModShift;
      io.KeysDown[GLFW_KEY_LEFT_CONTROL] = io.KeyCtrl;
      io.KeysDown[GLFW_KEY_LEFT_SHIFT] = io.KeyShift;
      io.KeysDown[row.key] = true;
      Frame();
      if (row.acted()) ++acts;
    }
    Keys({}, 0);
    EXPECT_EQ(acts, 1);
  }
}

TEST_F(EditorShellTest, SpacePausesAndResumesWithThePausedTimeRemoved) {
  for (bool music : {false, true}) {
    SCOPED_TRACE(music ? "null-device music" : "timer alone");
    if (music) {
      ASSERT_EQ(audioInit(AudioOutput::Clock), AudioOutput::Clock);
      testsupport::write_file(dir_ / "assets/music/two.wav", audiotest::s16_mono_wav(22050, 44100));
      Sequencer::AudioTrackName = "music/two.wav";
      InitAudioTrack();
      ASSERT_TRUE(Sequencer::AudioLoaded);
    }
    g_now += 500000000;
    const double before = music ? MusicPositionSeconds() : System::Timer::timerGetElapsed(1.0f);
    ui_->Key(GLFW_KEY_SPACE);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(Sequencer::AudioPaused, music);
    const float held = System::Timer::timerGetElapsed(1.0f);
    g_now += 3000000000;  // three seconds held
    Frames(3);
    EXPECT_EQ(System::Timer::timerGetElapsed(1.0f), held);
    ui_->Key(GLFW_KEY_SPACE);
    EXPECT_FALSE(Paused());
    EXPECT_FALSE(Sequencer::AudioPaused);
    const double after = music ? MusicPositionSeconds() : System::Timer::timerGetElapsed(1.0f);
    EXPECT_NEAR(after, before, 2e-3) << "the paused time is not on the timeline";
  }

  // A field with the keyboard: Space is text.
  with_field_ = true;
  Frame();
  ASSERT_TRUE(ui_->Click("Field/Name"));
  ui_->Key(GLFW_KEY_SPACE);
  EXPECT_FALSE(Paused());
  with_field_ = false;
  Frame();

  // The shader editor had the keyboard in the last frame (focused, not typing): the
  // toolkit is said to want the keyboard and Space does nothing.
  ASSERT_TRUE(ui_->Click("##source"));
  ui_->Key(GLFW_KEY_ESCAPE);
  Frame();
  ASSERT_FALSE(ui_->WantsTextInput());
  ASSERT_TRUE(ShaderEditor->active);
  EXPECT_TRUE(ui_->WantsKeyboard());
  ui_->Key(GLFW_KEY_SPACE);
  EXPECT_FALSE(Paused());
  ui_->Click(ImVec2(5, 1075));
  EXPECT_FALSE(ShaderEditor->active);
  ui_->Key(GLFW_KEY_SPACE);
  EXPECT_TRUE(Paused());
}

// The first layout at display sizes from the smallest the program takes to the largest,
// and lopsided ones: every window within the display below the menu bar, no two of the
// windows open at start overlapping, the working windows where a person looks for them.
TEST_F(EditorShellTest, FirstLayoutTilesTheWindowsWithinTheDisplayAtEverySize) {
  const ImVec2 sizes[] = {{1280, 720},  {1366, 768},  {1600, 900}, {1920, 1080},
                          {2560, 1440}, {3840, 2160}, {1280, 2160}, {3840, 720}};
  // The right column is as wide as the toolbox's longest button at the least: here the
  // longest name of the registry, given a factory for the test.
  int longest = 0;
  for (int row = 0; row < kComponentTypeCount; ++row) {
    if (ComponentTypeRegistry[row].display_name.size() > ComponentTypeRegistry[longest].display_name.size())
      longest = row;
  }
  const ComponentFactory kept = ComponentTypeRegistry[longest].factory;
  component_type_set_factory_for_tests(longest, [](const std::string&) -> EngineComponent* { return nullptr; });
  EditorLayoutInputs in = editor_layout_inputs();
  component_type_set_factory_for_tests(longest, kept);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_GE(in.side_column_width, ImGui::CalcTextSize(ComponentTypeRegistry[longest].display_name.c_str()).x +
                                      2.0f * (style.FramePadding.x + style.WindowPadding.x) + style.ScrollbarSize);
  for (const ImVec2 size : sizes) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    in.display = size;
    const std::vector<EditorWindowPlace> layout = editor_first_layout(in);
    ASSERT_EQ(layout.size(), static_cast<size_t>(kEditorWindowCount));
    std::map<std::string, ImRect> shown;
    std::map<std::string, ImRect> on_request;
    for (int i = 0; i < kEditorWindowCount; ++i) {
      const EditorWindowPlace& place = layout[i];
      SCOPED_TRACE(place.title);
      EXPECT_STREQ(place.title, kEditorWindowTitles[i]) << "in the frame's order";
      // Every window, opened, lies within the display below the menu bar.
      const ImRect rect(place.pos, ImVec2(place.pos.x + place.size.x, place.pos.y + place.size.y));
      EXPECT_GE(rect.Min.x, 0.0f);
      EXPECT_GE(rect.Min.y, in.menu_bar_height);
      EXPECT_LE(rect.Max.x, size.x);
      EXPECT_LE(rect.Max.y, size.y);
      (place.on_request ? on_request : shown)[place.title] = rect;
    }
    for (auto a = shown.begin(); a != shown.end(); ++a) {
      for (auto b = std::next(a); b != shown.end(); ++b) {
        ImRect overlap = a->second;
        overlap.ClipWithFull(b->second);
        EXPECT_TRUE(overlap.GetWidth() <= 0.0f || overlap.GetHeight() <= 0.0f) << a->first << " and " << b->first;
      }
    }
    // Closed at start, opened on request: the render debug windows, the managers, "Help".
    std::set<std::string> closed;
    for (const auto& [title, rect] : on_request) closed.insert(title);
    EXPECT_EQ(closed, (std::set<std::string>{"Deferred", "Texture Debug", "Gradient Manager", "Resource Manager",
                                             "Snippet Manager", "Graph Tree Manager", "Graph Render Passes", "Help"}));
    // Those opened together each show their title bar: no two at one place.
    for (auto a = on_request.begin(); a != on_request.end(); ++a) {
      for (auto b = std::next(a); b != on_request.end(); ++b)
        EXPECT_FALSE(a->second.Min.x == b->second.Min.x && a->second.Min.y == b->second.Min.y) << a->first << " and " << b->first;
    }
    // The gradient manager, which no click brings to the front, takes the event log's
    // place whole; the shader editor, the same, has its own under the node editor.
    const ImRect gradients = on_request["Gradient Manager"], event_log = shown["Event log"];
    EXPECT_EQ(gradients.Min.x, event_log.Min.x);
    EXPECT_EQ(gradients.Min.y, event_log.Min.y);
    EXPECT_EQ(gradients.Max.x, event_log.Max.x);
    EXPECT_EQ(gradients.Max.y, event_log.Max.y);

    // The timeline along the bottom across the width; the inspector over the toolbox at
    // the right edge, wide enough for the toolbox's buttons; the viewport beside the node
    // editor, showing its 16:9 image whole, over the event log and the GPU timings; the
    // viewport and the node editor larger than the windows around them.
    const ImRect sequencer = shown["Sequencer"];
    EXPECT_EQ(sequencer.Min.x, 0.0f);
    EXPECT_EQ(sequencer.Max.x, size.x);
    EXPECT_EQ(sequencer.Max.y, size.y);
    const ImRect inspector = shown["Node Configuration Editor"], toolbox = shown["Graph Node Toolbox"];
    EXPECT_EQ(inspector.Max.x, size.x);
    EXPECT_EQ(toolbox.Min.x, inspector.Min.x);
    EXPECT_EQ(toolbox.Min.y, inspector.Max.y);
    EXPECT_GE(toolbox.GetWidth(), in.side_column_width);
    const ImRect renderer = shown["Renderer"], node_editor = shown["Simple node editor"];
    EXPECT_EQ(node_editor.Max.x, renderer.Min.x);
    EXPECT_EQ(shown["Shader Editor"].Min.y, node_editor.Max.y);
    EXPECT_EQ(event_log.Min.y, renderer.Max.y);
    EXPECT_EQ(event_log.Max.x, shown["GPUQueries"].Min.x);
    EXPECT_EQ(shown["GPUQueries"].Max.x, renderer.Max.x);
    const float image_height = renderer.GetHeight() - in.window_padding.y;
    EXPECT_GE(renderer.GetWidth() - 2.0f * in.window_padding.x, std::floor(image_height * 16.0f / 9.0f));
    // On a display of the usual shape (on a lopsided one the viewport's shape, not its
    // share, decides its size).
    for (const char* other : {"Node Configuration Editor", "Graph Node Toolbox", "Event log", "Shader Editor", "GPUQueries"}) {
      if (std::abs(size.x / size.y - 16.0f / 9.0f) > 0.1f) break;
      EXPECT_GT(renderer.GetArea(), shown[other].GetArea()) << other;
      EXPECT_GT(node_editor.GetArea(), shown[other].GetArea()) << other;
    }
  }
}

// The windows appear where the first layout puts them and follow the display when it
// changes size, except those the user moved or resized.
// A preset keeps the places it was saved with for the windows the user placed; the
// windows still tiled when it was saved are tiled for the display it is loaded at.
TEST_F(EditorShellTest, WindowsTakeTheirLayoutPlacesAndFollowTheDisplayUntilMoved) {
  auto expect_tiled = [&](const std::set<std::string>& placed_by_user) {
    EditorLayoutInputs in = editor_layout_inputs();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (const EditorWindowPlace& place : editor_first_layout(in)) {
      if (place.on_request || placed_by_user.count(place.title)) continue;
      SCOPED_TRACE(place.title);
      const testsupport::UiWindowRect window = ui_->Window(place.title);
      ASSERT_TRUE(window.found);
      EXPECT_EQ(window.min.x, place.pos.x);
      EXPECT_EQ(window.min.y, place.pos.y);
      EXPECT_EQ(window.max.x, place.pos.x + place.size.x);
      EXPECT_EQ(window.max.y, place.pos.y + place.size.y);
      EXPECT_FALSE(ImGui::FindWindowByName(place.title)->Collapsed);
      EXPECT_LE(window.max.x, display.x);
      EXPECT_LE(window.max.y, display.y);
    }
  };
  Frame();
  expect_tiled({});
  for (const char* closed : {"Deferred", "Texture Debug", "Gradient Manager", "Resource Manager", "Snippet Manager",
                             "Graph Tree Manager", "Graph Render Passes", "Help"}) {
    EXPECT_EQ(ui_->Item(std::string(closed) + "/##window"), nullptr) << closed << " starts closed";
  }

  // The user resizes the node editor by its corner and moves the viewport.
  const testsupport::UiWindowRect editor = ui_->Window("Simple node editor");
  ui_->Drag(ImVec2(editor.max.x - 8, editor.max.y - 8), ImVec2(editor.max.x - 68, editor.max.y - 48));
  Frame();
  const testsupport::UiWindowRect resized = ui_->Window("Simple node editor");
  ASSERT_NEAR(resized.max.x, editor.max.x - 60, 1);
  MoveWindow("Renderer", ImVec2(300, 200));
  const testsupport::UiWindowRect moved = ui_->Window("Renderer");

  // The display shrinks: the other windows are tiled again for it.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  Frame();
  expect_tiled({"Renderer", "Simple node editor"});
  EXPECT_EQ(ui_->Window("Renderer").min.x, moved.min.x);
  EXPECT_EQ(ui_->Window("Renderer").min.y, moved.min.y);
  EXPECT_EQ(ui_->Window("Simple node editor").max.x, resized.max.x);
  EXPECT_FALSE(ui_layout_is_tiled("Renderer"));
  EXPECT_TRUE(ui_layout_is_tiled("Sequencer"));

  // A preset saved here holds the tiled windows for this display; the viewport moved
  // afterwards comes back to the preset's place when it is loaded on a larger display,
  // while the tiled windows take that display's layout.
  Keys({GLFW_KEY_F9}, kModShift);
  const std::string preset = ReadFile("imgui_preset_0.ini");
  EXPECT_NE(preset.find("[EditorLayout][Tiled]\n"), std::string::npos) << preset;
  EXPECT_NE(preset.find("Window=1280,720,Sequencer\n"), std::string::npos) << preset;
  EXPECT_EQ(preset.find(",Renderer\n"), std::string::npos) << preset;
  MoveWindow("Renderer", ImVec2(500, 400));
  ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
  Frame();
  expect_tiled({"Renderer", "Simple node editor"});
  Keys({GLFW_KEY_F9}, 0);
  Frame();
  expect_tiled({"Renderer", "Simple node editor"});
  EXPECT_EQ(ui_->Window("Renderer").min.x, moved.min.x);
  EXPECT_EQ(ui_->Window("Renderer").min.y, moved.min.y);

  // A layout file read at the start of a session at another display size: the same.
  const std::string saved = ImGui::SaveIniSettingsToMemory();
  ui_.reset();
  ui_ = std::make_unique<UiHarness>();
  ui_->SetUi([] { ui_draw_editor(); });
  ImGui::GetIO().DisplaySize = ImVec2(2560, 1440);
  ui_layout_install();  // as the editor's set-up does, before the file is read
  ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
  Frame();
  expect_tiled({"Renderer", "Simple node editor"});
  EXPECT_EQ(ui_->Window("Renderer").min.x, moved.min.x);
  EXPECT_EQ(ui_->Window("Simple node editor").max.x, resized.max.x);

  // A window closed at start opens from the menu at its place for this display, in
  // front of the windows below it.
  ChooseWindow("Graph Tree Manager");
  const testsupport::UiWindowRect opened = ui_->Window("Graph Tree Manager");
  const std::vector<EditorWindowPlace> layout = editor_first_layout(editor_layout_inputs());
  const EditorWindowPlace& place = place_in(layout, "Graph Tree Manager");
  EXPECT_EQ(opened.min.x, place.pos.x);
  EXPECT_EQ(opened.min.y, place.pos.y);
  EXPECT_EQ(opened.max.y, place.pos.y + place.size.y);
  EXPECT_LE(opened.max.y, 1440.0f);
  ui_->MoveTo(ImVec2(opened.min.x + 20, opened.max.y - 20));
  ASSERT_NE(GImGui->HoveredWindow, nullptr);
  EXPECT_STREQ(GImGui->HoveredWindow->RootWindow->Name, "Graph Tree Manager");
}

// The "Windows" menu: the four items of old first with their shortcut texts, then one item
// for every other window with a close button. Each window closed by its close button
// comes back, where it was, from its item.
TEST_F(EditorShellTest, WindowsMenuReopensEveryWindowClosedByItsCloseButton) {
  ASSERT_TRUE(ui_->Click("Windows"));
  std::vector<std::string> items;
  for (const UiRecordedItem& item : ui_->Items().Items()) {
    if (item.path.starts_with("##Menu_00/") && item.path != "##Menu_00/Windows") items.push_back(item.path.substr(10));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Logger", "GPU Queries", "Graph Processing Debug", "Help Window",
                                             "Deferred", "Texture Debug", "Gradient Manager", "Resource Manager",
                                             "Snippet Manager", "Graph Tree Manager", "Sequencer"}));
  // The menu's text as the toolkit draws it: each shortcut beside its item.
  ui_->SetUi([] {
    ImGui::LogToClipboard();
    ui_draw_editor();
    ImGui::LogFinish();
  });
  Frame();
  const std::string text = ui_->Clipboard();
  EXPECT_LT(text.find("Logger"), text.find("CTRL+L")) << text;
  EXPECT_LT(text.find("CTRL+L"), text.find("GPU Queries")) << text;
  EXPECT_LT(text.find("GPU Queries"), text.find("CTRL+G")) << text;
  EXPECT_LT(text.find("CTRL+G"), text.find("Graph Processing Debug")) << text;
  ui_->SetUi([] { ui_draw_editor(); });
  ui_->Click(ImVec2(5, 1075));  // elsewhere: the menu closes

  const struct {
    const char* window;
    const char* item;
  } rows[] = {{"Event log", "Logger"},         {"GPUQueries", "GPU Queries"},
              {"Graph Render Passes", "Graph Processing Debug"}, {"Help", "Help Window"},
              {"Deferred", "Deferred"},        {"Texture Debug", "Texture Debug"},
              {"Gradient Manager", "Gradient Manager"},          {"Resource Manager", "Resource Manager"},
              {"Snippet Manager", "Snippet Manager"},            {"Graph Tree Manager", "Graph Tree Manager"},
              {"Sequencer", "Sequencer"}};
  auto shown = [&](const char* window) { return ui_->Item(std::string(window) + "/##window") != nullptr; };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window);
    if (!shown(row.window)) ChooseWindow(row.item);  // closed at start: opened from the menu first
    ASSERT_TRUE(shown(row.window));
    const testsupport::UiWindowRect before = ui_->Window(row.window);
    const UiRecordedItem* bar = ui_->Item(std::string(row.window) + "/##window");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    ui_->Click(ImVec2(bar->max.x - style.FramePadding.x - font * 0.5f, bar->min.y + style.FramePadding.y + font * 0.5f));
    Frame();
    EXPECT_FALSE(shown(row.window)) << "closed by its close button";
    ChooseWindow(row.item);
    EXPECT_TRUE(shown(row.window)) << "reopened from the menu";
    EXPECT_EQ(ui_->Window(row.window).min.x, before.min.x);
    EXPECT_EQ(ui_->Window(row.window).min.y, before.min.y);
  }

  // A file dropped on the editor while the resource manager is closed: it opens and
  // takes the file (here it refuses it, from outside the asset folder).
  EditorUiState.show_resource_manager = false;
  Frame();
  ASSERT_FALSE(shown("Resource Manager"));
  DroppedFileList->push_back((dir_ / "dropped.png").string());
  Frames(2);
  EXPECT_TRUE(shown("Resource Manager"));
  EXPECT_TRUE(DroppedFileList->empty());
  EXPECT_NE(EventLog::Text().find("is outside the asset folder"), std::string::npos) << EventLog::Text();
}

TEST_F(EditorShellTest, WindowsInOrderAndTheRendererSeesTheFramesProject) {
  ProjectContext* frame_project = CurrentProject;
  ProjectContext* later = ProjectContext::Create("later");
  ProjectList.push_back(later);  // both active at frame 0: the timeline's current is the last
  ChooseWindow("Gradient Manager");  // closed at start, as are the others opened here
  for (bool UiState::*flag : {&UiState::show_deferred, &UiState::show_texture_debug, &UiState::show_resource_manager,
                              &UiState::show_snippet_manager, &UiState::show_graph_tree_manager,
                              &UiState::show_graph_processing, &UiState::show_help})
    EditorUiState.*flag = true;
  ui_set_window_probe_for_tests(note_window);
  g_drawn.clear();
  Frame();
  std::vector<std::string> expected_begun;
  ASSERT_EQ(g_drawn.size(), static_cast<size_t>(kEditorWindowCount));
  for (int i = 0; i < kEditorWindowCount; ++i) {
    EXPECT_EQ(g_drawn[i].first, kEditorWindowTitles[i]);
    EXPECT_EQ(g_drawn[i].second, g_drawn[i].first == "Renderer" ? frame_project : later) << g_drawn[i].first;
    expected_begun.push_back(g_drawn[i].first + "/##window");
  }
  std::vector<std::string> begun;
  for (const UiRecordedItem& item : ui_->Items().Items()) {
    if (item.path.size() > 9 && item.path.ends_with("/##window")) begun.push_back(item.path);
  }
  EXPECT_EQ(begun, expected_begun);
  EXPECT_EQ(CurrentProject, frame_project) << "the frame's project is current again";

  Sequencer::PreviewSelectedProject = true;
  g_drawn.clear();
  Frame();
  for (const auto& [title, project] : g_drawn) EXPECT_EQ(project, later) << title;

  // Closed windows are not drawn: as at start (the gradient manager left open), then
  // the timeline closed too, which still settles its frame on its clock.
  EditorUiState = UiState();
  g_drawn.clear();
  Frame();
  std::vector<std::string> titles;
  for (const auto& drawn : g_drawn) titles.push_back(drawn.first);
  EXPECT_EQ(titles, (std::vector<std::string>{"Gradient Manager", "Event log", "Simple node editor",
                                              "Node Configuration Editor", "Graph Node Toolbox", "GPUQueries",
                                              "Renderer", "Shader Editor", "Sequencer"}));
  EditorUiState.show_sequencer = false;
  g_drawn.clear();
  Frame();
  titles.clear();
  for (const auto& drawn : g_drawn) titles.push_back(drawn.first);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Sequencer"), 0);
  EXPECT_EQ(titles.size(), 8u);
  const int settled = Sequencer::DisplayFrame;
  g_now += 500000000;  // half a second: 50 frames of the timeline
  Frame();
  EXPECT_EQ(Sequencer::DisplayFrame, settled + 50);
}

TEST_F(EditorShellTest, HelpTextIsShownByteForByte) {
  const std::string expected =
      "\n\n\tGeneral UI:\n\n\tUI Presets: Alt-F9 and Alt-F10 toggle between presets.\n"
      "\tMain window will not move, only additional windows will change visibility/position.\n\n"
      "\tIn the scene preview, arrows allow for camera movement. Moving camera detaches it from the component.\n"
      "\tHolding Ctrl and clicking on the object should select it in the node graph (only the rendered object).\n\n"
      "\tSaving UI Setup: Shift-F9 and Shift-F10 respectively.\n\n\tSequencer:\n\n"
      "\tCtrl-Left and Ctrl-Right move between keyframes.\n"
      "\tProject has to be active for this to work and mouse has to be over sequencer.\n"
      "\tWhen project is selected (no component) then all keyframes for active componentsd (with white rect "
      "toggled) are iterated.\n"
      "\tWhen component is selected only keyframes for this component are used.\n\n"
      "\tMultiple keyframes can be (de)selected with Ctrl being pressed.\n"
      "\tMultiple keyframes can be moved using Shift key.\n\n"
      "\tSelecting project on the timeline and dragging it will not touch the keyframes.\n"
      "\tDragging with Shift pressed will also move the keyframes associated with the project.\n\n"
      "\t\t\t\t\t\t\n\t\t\t\t\t\t\n\t\t\t\t\n";
  EXPECT_EQ(std::string(kHelpText), expected);
  // The window shows it as one unwrapped block: its content is exactly the text's size.
  EditorUiState.show_help = true;
  Frames(2);
  ImGuiWindow* help = ImGui::FindWindowByName("Help");
  ASSERT_NE(help, nullptr);
  const ImVec2 size = ImGui::CalcTextSize(kHelpText);
  EXPECT_FLOAT_EQ(help->ContentSize.x, size.x);
  EXPECT_FLOAT_EQ(help->ContentSize.y, size.y);
}

TEST_F(EditorShellTest, ShaderEditorWritesAnEditOnceFiftyFramesLater) {
  auto* component = new ShaderTextComponent("Shader");
  CurrentRoot->AddComponent(component);
  // The inspector's "-> Editor" button.
  ShaderEditor->component_id = component->instance_id;
  ShaderEditor->variable_uuid = component->source.uuid;
  ShaderEditor->text = component->source.text;
  ShaderEditor->countdown = kShaderEditorCountdown;
  Frames(60);
  EXPECT_TRUE(component->changes.empty()) << "an unchanged text is not written";

  ASSERT_TRUE(ui_->Click("##source"));
  ui_->Type("x");
  const std::string edited = ShaderEditor->text;
  ASSERT_NE(edited, "void main() {}");
  Frames(49);
  EXPECT_TRUE(component->changes.empty()) << "49 frames after the edit";
  Frame();
  ASSERT_EQ(component->changes, std::vector<std::string>{edited}) << "50 frames after the edit";
  EXPECT_EQ(component->source.text, edited);
  Frames(120);
  EXPECT_EQ(component->changes.size(), 1u) << "written exactly once";

  // Edited back before the countdown ends: nothing to write.
  ui_->Type("y");
  ui_->Key(GLFW_KEY_BACKSPACE);
  EXPECT_EQ(ShaderEditor->text, edited);
  Frames(120);
  EXPECT_EQ(component->changes.size(), 1u);

  // An unchanged target is compared every 51 frames: a text changed behind the editor's
  // back is written over at the next comparison.
  ui_->Click(ImVec2(5, 1075));
  int until_compare = 0;
  component->source.text = "changed elsewhere";
  while (component->changes.size() == 1u && until_compare < 60) {
    Frame();
    ++until_compare;
  }
  ASSERT_EQ(component->changes.size(), 2u);
  component->source.text = "changed elsewhere";
  int period = 0;
  while (component->changes.size() == 2u && period < 60) {
    Frame();
    ++period;
  }
  EXPECT_EQ(period, 51);

  // The component deleted: the target is dropped and the placeholder shown.
  CurrentRoot->components.clear();
  Frames(52);
  EXPECT_EQ(ShaderEditor->text, kShaderEditorPlaceholder);
  EXPECT_EQ(ShaderEditor->component_id, 0);
  EXPECT_EQ(ShaderEditor->variable_uuid, 0u);
  EXPECT_EQ(component->changes.size(), 3u);
  delete component;
}

// The event log's lines as the window walks them.
TEST(EventLogTest, LinesSplitAtNewlinesWithTheLastOpenLineIncluded) {
  struct Step {
    bool line;
    const char* text;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two appends make one line", {{false, "a"}, {false, "b\n"}}, "ab\n", {"ab"}},
      {"no newline at all is one line", {{false, "abc"}}, "abc", {"abc"}},
      {"AddLine ends the text", {{true, "x"}, {true, "y\n"}}, "x\ny\n", {"x", "y"}},
      {"an empty AddLine finishes an open line", {{false, "a"}, {true, ""}}, "a\n", {"a"}},
      {"an empty AddLine after a line adds nothing", {{true, "a"}, {true, ""}}, "a\n", {"a"}},
      {"an empty AddLine on an empty log adds nothing", {{true, ""}}, "", {}},
      {"empty lines count", {{false, "\n\na"}}, "\n\na", {"", "", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EventLog::Clear();
    for (const Step& step : c.steps) {
      if (step.line) {
        EventLog::AddLine("%s", step.text);
      } else {
        EventLog::AddLog("%s", step.text);
      }
    }
    EXPECT_EQ(EventLog::Text(), c.text);
    std::vector<std::string> lines;
    for (size_t i = 0; i < EventLog::LineCount(); ++i) lines.emplace_back(EventLog::Line(i));
    EXPECT_EQ(lines, c.lines);
  }
  // Clear starts again at the beginning; nothing is cut however long a text is.
  EventLog::Clear();
  EventLog::AddLog("%s", std::string(100000, 'q').c_str());
  EventLog::AddLog("\n%s\n", "tail");
  ASSERT_EQ(EventLog::LineCount(), 2u);
  EXPECT_EQ(EventLog::Line(0).size(), 100000u);
  EXPECT_EQ(EventLog::Line(1), "tail");
  EventLog::Clear();
}

// The non-empty lines of the clipboard.
std::vector<std::string> ClipboardLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(EditorShellTest, EventLogFilterAndCopyShowTheLinesThatPass) {
  const char* log_lines[] = {"Rebuild program initiated", "SHADER error: x", "compile shader 2",
                             "abc",                       "cab",             "xc",
                             "xyz",                       "AB plain",        "rate 100% done"};
  for (const char* line : log_lines) EventLog::AddLine("%s", line);
  struct Case {
    const char* filter;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"", {"Rebuild program initiated", "SHADER error: x", "compile shader 2", "abc", "cab", "xc", "xyz",
            "AB plain", "rate 100% done"}},
      {"-shader", {"Rebuild program initiated", "abc", "cab", "xc", "xyz", "AB plain", "rate 100% done"}},
      {"ab,-c", {"abc", "cab", "AB plain"}},
      {" 100% ", {"rate 100% done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ASSERT_TRUE(ui_->Click("Event log/Filter"));
    ui_->Key(GLFW_KEY_A, kModCtrl);
    ui_->Key(GLFW_KEY_DELETE);
    if (*c.filter) ui_->Type(c.filter);
    ui_->Click(ImVec2(5, 1075));
    EXPECT_EQ(EventLogWindow->filter.IsActive(), *c.filter != 0);
    ui_->SetClipboard("");
    ASSERT_TRUE(ui_->Click("Event log/Copy"));
    EXPECT_EQ(ClipboardLines(ui_->Clipboard()), c.shown) << ui_->Clipboard();
  }
  // A last line without its newline is tested as it grows (here under " 100% ").
  auto copied = [&] {
    ui_->SetClipboard("");
    EXPECT_TRUE(ui_->Click("Event log/Copy"));
    return ClipboardLines(ui_->Clipboard());
  };
  EventLog::AddLog("%s", "got 10");
  Frame();
  EXPECT_EQ(copied(), std::vector<std::string>{"rate 100% done"});
  EventLog::AddLog("%s", "0% of it\n");
  Frame();
  EXPECT_EQ(copied(), (std::vector<std::string>{"rate 100% done", "got 100% of it"}));

  // "Clear" empties the log; copying an empty log copies nothing.
  ASSERT_TRUE(ui_->Click("Event log/Filter"));
  ui_->Key(GLFW_KEY_A, kModCtrl);
  ui_->Key(GLFW_KEY_DELETE);
  ASSERT_TRUE(ui_->Click("Event log/Clear"));
  EXPECT_EQ(EventLog::Text(), "");
  ui_->SetClipboard("");
  ASSERT_TRUE(ui_->Click("Event log/Copy"));
  EXPECT_TRUE(ClipboardLines(ui_->Clipboard()).empty());
}

ImGuiWindow* EventLogScrolling() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).starts_with("Event log/scrolling")) return window;
  }
  return nullptr;
}

TEST_F(EditorShellTest, EventLogScrollsToTheEndOncePerAppend) {
  for (int i = 0; i < 200; ++i) EventLog::AddLine("line %d", i);
  Frames(2);
  ImGuiWindow* scrolling = EventLogScrolling();
  ASSERT_NE(scrolling, nullptr);
  ASSERT_GT(scrolling->ScrollMax.y, 0.0f);
  EXPECT_FLOAT_EQ(scrolling->Scroll.y, scrolling->ScrollMax.y);
  // The user scrolls up: the view stays there while nothing is appended.
  ImGui::SetScrollY(scrolling, 0.0f);
  Frames(3);
  EXPECT_FLOAT_EQ(scrolling->Scroll.y, 0.0f);
  EventLog::AddLog("one more\n");
  Frames(2);
  EXPECT_FLOAT_EQ(scrolling->Scroll.y, scrolling->ScrollMax.y);
}

}  // namespace
