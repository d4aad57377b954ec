// The editor's first screen as a new user sees it, in a real window filling an X server
// of that size: the sample production and the empty project at 1280x720, 1920x1080 and
// 3840x2160 (the program's full render size), and the sample at 1366x768, every window
// wholly within the screen and none over another, read from the editor's probe; each
// first screen is captured as first_screen.png in the run's folder
// (scripts/editor_smoke.sh keeps them). On the screens smaller than the window the
// program asks for, the program itself runs beside the driver, started as a user starts
// it, and must show the same first screen. Then, by real X input: a window closed by its
// close button and reopened from the "Windows" menu, and the main window resized, the
// windows left where the layout put them following it and a moved one staying where the
// user put it. A window moved just before the editor ends is where the layout file
// keeps it, whichever way the editor ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/editor_session.h"
#include "support/golden.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;
using testsupport::ProgramItself;

const fs::path kProjects = fs::path(SOLVANE_SOURCE_DIR) / "projects";
// The sixteen editor windows.
const char* const kEditorWindowTitles[] = {
    "Deferred",           "Texture Debug",      "Gradient Manager",    "Resource Manager",
    "Event log",          "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox",
    "Snippet Manager",    "Graph Tree Manager", "Graph Render Passes", "Help",
    "GPUQueries",         "Renderer",           "Shader Editor",       "Sequencer"};

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Overlaps(const Rect& o) const { return std::min(x1, o.x1) > std::max(x0, o.x0) && std::min(y1, o.y1) > std::max(y0, o.y0); }
};

Rect WindowRect(const nlohmann::json& probe, const std::string& name) {
  const nlohmann::json& r = probe["windows"][name];
  const float x = r[0], y = r[1], w = r[2], h = r[3];
  return {x, y, x + w, y + h};
}

// The editor's windows the probe shows, by name.
std::map<std::string, Rect> EditorWindows(const nlohmann::json& probe) {
  std::map<std::string, Rect> shown;
  for (const char* title : kEditorWindowTitles) {
    if (probe["windows"].contains(title)) shown[title] = WindowRect(probe, title);
  }
  return shown;
}

bool DisplayIs(const nlohmann::json& probe, int width, int height) {
  return probe.contains("display") && probe["display"][0] == width && probe["display"][1] == height;
}

// Every editor window within the display below the menu bar, and no two overlapping
// (leaving out the named ones); failures name the windows.
void ExpectTiled(const nlohmann::json& probe, int width, int height, const std::set<std::string>& left_out = {}) {
  ASSERT_TRUE(probe["windows"].contains("##MainMenuBar"));
  const Rect menu = WindowRect(probe, "##MainMenuBar");
  std::map<std::string, Rect> shown = EditorWindows(probe);
  for (const std::string& name : left_out) shown.erase(name);
  for (const auto& [name, r] : shown) {
    EXPECT_GE(r.x0, 0.0f) << name;
    EXPECT_GE(r.y0, menu.y1) << name << " under the menu bar";
    EXPECT_LE(r.x1, static_cast<float>(width)) << name;
    EXPECT_LE(r.y1, static_cast<float>(height)) << name;
  }
  for (auto a = shown.begin(); a != shown.end(); ++a) {
    for (auto b = std::next(a); b != shown.end(); ++b) EXPECT_FALSE(a->second.Overlaps(b->second)) << a->first << " and " << b->first;
  }
}

bool HasItem(const nlohmann::json& probe, const std::string& path) {
  for (const nlohmann::json& item : probe["items"]) {
    if (item.value("path", "") == path) return true;
  }
  return false;
}

// The controls of the toolbar rows above each window's content, by window: the ones
// always there, and the ones shown only in some states (a selection, a clipboard,
// music loaded or not).
struct Toolbar {
  const char* window;
  std::vector<std::string> always;
  std::vector<std::string> sometimes;
};

const Toolbar kToolbars[] = {
    {"Sequencer",
     {"Save", "Frame Count", "Export Time To Global", "Export Variables", "Print Debug Variables", "Auto Keyframes",
      "ResetTime", "Global Time", "Preview Selected Project", "Current Frame", "<", ">", "Set Range Start",
      "Set Range End", "Set##LoopStart", "Loop Start", "Set##LoopEnd", "Loop End", "Loop", "Audio Track"},
     {"Selected Project", "Add Range", "Delete Range", "SnapToSeleced", "Start", "Pause/Resume", "Sync To Audio",
      "Audio Position"}},
    {"Renderer",
     {"BBox", "Main", "Transform World Space", "Grid", "Gizmos", "Zoom 2x", "Zoom Native", "Image Buffer:"},
     {}},
    {"Simple node editor",
     {"SaveGraphLayout", "Add Inputs To Selection"},
     {"Organize Child", "Clone", "Copy", "Save As Snippet", "Paste", "Delete", "Delete With Inputs"}},
    {"Event log", {"Clear", "Copy", "Filter"}, {}},
    {"GPUQueries", {"Buffers", ">0.1ms Filter", ">0.5ms Filter"}, {}},
};

// Every control of the windows' toolbars that the probe shows lies wholly inside its
// window, where it can be reached (a row too long for its window continues on the next
// line); those always there are shown. The named windows are left out (one shows no
// toolbar without an image source).
void ExpectToolbarsReachable(const nlohmann::json& probe, const std::set<std::string>& left_out = {}) {
  for (const Toolbar& toolbar : kToolbars) {
    if (left_out.count(toolbar.window)) continue;
    ASSERT_TRUE(probe["windows"].contains(toolbar.window)) << toolbar.window;
    const Rect window = WindowRect(probe, toolbar.window);
    const std::string prefix = std::string(toolbar.window) + "/";
    std::set<std::string> shown;
    for (const nlohmann::json& item : probe["items"]) {
      const std::string path = item.value("path", "");
      if (!path.starts_with(prefix)) continue;
      const std::string label = path.substr(prefix.size());
      auto listed = [&label](const std::vector<std::string>& labels) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
      };
      if (!listed(toolbar.always) && !listed(toolbar.sometimes)) continue;
      shown.insert(label);
      const nlohmann::json& r = item["rect"];
      const Rect rect{r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
      EXPECT_TRUE(rect.x0 >= window.x0 && rect.x1 <= window.x1 && rect.y0 >= window.y0 && rect.y1 <= window.y1)
          << path << " at [" << rect.x0 << ", " << rect.y0 << ", " << rect.x1 << ", " << rect.y1
          << "] is not wholly inside its window [" << window.x0 << ", " << window.y0 << ", " << window.x1 << ", "
          << window.y1 << "]";
    }
    for (const std::string& label : toolbar.always) EXPECT_TRUE(shown.count(label)) << prefix << label;
  }
}

// Real X input, each step waited for until the editor has seen it, however slow its
// frames: the pointer where it was moved, the button's press or release counted.
// `probe` is kept the last probe seen.
class Pointer {
 public:
  Pointer(EditorSession& editor, nlohmann::json& probe) : editor_(editor), probe_(probe) {}
  bool MoveTo(int x, int y) {
    if (!editor_.MoveTo(x, y)) return false;
    probe_ = editor_.WaitProbe(probe_["frame"], 1, [&](const nlohmann::json& p) {
      return std::abs(p["mouse"][0].get<float>() - x) <= 1 && std::abs(p["mouse"][1].get<float>() - y) <= 1;
    });
    return probe_.is_object();
  }
  bool Button(bool press) {
    const char* counter = press ? "button_presses" : "button_releases";
    const int before = probe_["input"][counter];
    if (!(press ? editor_.Press() : editor_.Release())) return false;
    probe_ = editor_.WaitProbe(probe_["frame"], 1, [&](const nlohmann::json& p) { return p["input"][counter] > before; });
    return probe_.is_object();
  }
  bool ClickAt(int x, int y) { return MoveTo(x, y) && Button(true) && Button(false); }
  bool ClickItem(const std::string& path) {
    int x = 0, y = 0;
    return editor_.ItemCenter(probe_, path, x, y) && ClickAt(x, y);
  }

 private:
  EditorSession& editor_;
  nlohmann::json& probe_;
};

// What a layout file (imgui.ini or a preset) keeps: each window's place and size
// ("[Window][<title>]", "Pos=x,y", "Size=w,h"), and the display each window the layout
// tiled was tiled for ("[EditorLayout][Tiled]", "Window=<width>,<height>,<title>").
struct LayoutFile {
  std::map<std::string, Rect> windows;
  std::map<std::string, std::pair<int, int>> tiled_for;
};

LayoutFile ReadLayoutFile(const fs::path& path) {
  LayoutFile file;
  std::map<std::string, std::array<float, 4>> places;  // x, y, width, height
  std::ifstream in(path);
  std::string section, window;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) {
      section = line;
      window = line.starts_with("[Window][") ? line.substr(9, line.size() - 10) : "";
      continue;
    }
    float a = 0, b = 0;
    int width = 0, height = 0, consumed = 0;
    if (!window.empty() && std::sscanf(line.c_str(), "Pos=%f,%f", &a, &b) == 2) {
      places[window][0] = a;
      places[window][1] = b;
    } else if (!window.empty() && std::sscanf(line.c_str(), "Size=%f,%f", &a, &b) == 2) {
      places[window][2] = a;
      places[window][3] = b;
    } else if (section == "[EditorLayout][Tiled]" &&
               std::sscanf(line.c_str(), "Window=%d,%d,%n", &width, &height, &consumed) == 2 && consumed > 0) {
      file.tiled_for[line.substr(static_cast<size_t>(consumed))] = {width, height};
    }
  }
  for (const auto& [title, r] : places) file.windows[title] = {r[0], r[1], r[0] + r[2], r[1] + r[3]};
  return file;
}

std::string Text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The position graph.json keeps for the node of the component with this name (its
// "visual" "position"), searched through every group; false unless exactly one has
// that name.
bool SavedNodePosition(const fs::path& graph, const std::string& name, float& x, float& y) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(Text(graph));
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  int found = 0;
  std::vector<const nlohmann::json*> groups{&root};
  while (!groups.empty()) {
    const nlohmann::json& group = *groups.back();
    groups.pop_back();
    for (const nlohmann::json& component : group.value("components", nlohmann::json::array())) {
      if (component.value("name", "") != name) continue;
      x = component["visual"]["position"]["x"];
      y = component["visual"]["position"]["y"];
      ++found;
    }
    if (group.contains("groups")) {
      for (const nlohmann::json& child : group["groups"]) groups.push_back(&child);
    }
  }
  return found == 1;
}

// The program itself, started as a user starts the editor, on a screen of the driver's
// size: it asks for its default window of 1920x1080, which must be cut to the screen
// (the log names both sizes) and laid out for the size it got, with the windows where
// the driver, given a window of the screen's size, put them; so the driver's checks of
// the windows and of every toolbar control hold for the program too. A node the driver
// drew whole (`node`, its component `node_name`) is dragged by its title in the
// program's window by real X input; the graph the program saves at exit has it moved.
// The program writes no probe: its layout is read from the presets Shift+F9 and
// Shift+F10 save, which the editor does only once the input before them has been taken.
// The screen is captured as first_screen.png in the program's folder.
void ExpectProgramItselfAsTheDriver(EditorSession& program, int width, int height, const nlohmann::json& driver,
                                    const std::string& node_name, const Rect& node) {
  const fs::path log = program.scratch() / "app_log.txt";
  auto logged = [&log](const std::string& text) { return Text(log).find(text) != std::string::npos; };
  ASSERT_TRUE(program.WaitFor("the first frame", [&] { return logged("First frame presented"); },
                              std::chrono::seconds(180)));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(program.WindowRect(x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, width, height})) << "the window on the screen";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  EXPECT_TRUE(logged("Window 1920x1080 is larger than the screen's work area " + size + ": the editor's window is " +
                     size));

  // The pointer in the window (the keyboard follows it), where it hovers nothing: the
  // menu bar's empty end.
  ASSERT_TRUE(program.MoveTo(width - 10, 5));
  ASSERT_TRUE(program.Key("shift+F9"));
  const fs::path first_preset = program.scratch() / "imgui_preset_0.ini";
  ASSERT_TRUE(program.WaitFor("the preset saved by Shift+F9", [&] { return fs::exists(first_preset); }));
  ASSERT_TRUE(program.SaveScreen(program.scratch() / "first_screen.png"));
  const LayoutFile layout = ReadLayoutFile(first_preset);
  for (const auto& [title, expected] : EditorWindows(driver)) {
    ASSERT_TRUE(layout.windows.count(title)) << title;
    const Rect& r = layout.windows.at(title);
    EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= width && r.y1 <= height) << title << " wholly on the screen";
    EXPECT_TRUE(r.x0 == expected.x0 && r.y0 == expected.y0 && r.x1 == expected.x1 && r.y1 == expected.y1)
        << title << " at [" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << "], the driver's at ["
        << expected.x0 << ", " << expected.y0 << ", " << expected.x1 << ", " << expected.y1 << "]";
    ASSERT_TRUE(layout.tiled_for.count(title)) << title << " tiled";
    EXPECT_EQ(layout.tiled_for.at(title), std::make_pair(width, height)) << title << " tiled for the window it got";
  }

  // The node dragged by its title.
  float saved_x = 0, saved_y = 0;
  const fs::path graph = program.project_dir() / "graph.json";
  ASSERT_TRUE(SavedNodePosition(graph, node_name, saved_x, saved_y)) << node_name;
  const int grab_x = static_cast<int>(node.x0 + 10), grab_y = static_cast<int>(node.y0 + 8);
  constexpr int kDragX = 40, kDragY = 30;
  ASSERT_TRUE(program.MoveTo(grab_x, grab_y));
  ASSERT_TRUE(program.Press());
  ASSERT_TRUE(program.MoveTo(grab_x + kDragX / 2, grab_y + kDragY / 2));
  ASSERT_TRUE(program.MoveTo(grab_x + kDragX, grab_y + kDragY));
  ASSERT_TRUE(program.Release());
  ASSERT_TRUE(program.Key("shift+F10"));
  const fs::path second_preset = program.scratch() / "imgui_preset_1.ini";
  ASSERT_TRUE(program.WaitFor("the preset saved by Shift+F10", [&] { return fs::exists(second_preset); }));
  ASSERT_EQ(program.Close(), 0) << program.Errors();
  float moved_x = 0, moved_y = 0;
  ASSERT_TRUE(SavedNodePosition(graph, node_name, moved_x, moved_y)) << node_name;
  const float zoom = driver["node_editor"]["zoom"];
  EXPECT_FLOAT_EQ(moved_x - saved_x, kDragX / zoom) << node_name << " dragged";
  EXPECT_FLOAT_EQ(moved_y - saved_y, kDragY / zoom) << node_name << " dragged";
}

struct FirstScreen {
  const char* project;
  int width, height;
  // The program itself runs beside the driver (a screen smaller than its window).
  bool program_itself = false;
};

class FirstScreenWindow : public testing::TestWithParam<FirstScreen> {};

TEST_P(FirstScreenWindow, EveryWindowWhollyOnTheScreenAndNoneOverAnother) {
  const FirstScreen& screen = GetParam();
  const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
  const fs::path dir = testsupport::fresh_dir();
  PrivateXServer server(screen.width, screen.height);
  ASSERT_FALSE(server.display().empty());
  // The driver at the program's full render size, except beside the program itself,
  // which shows that size: there the driver finds where things are, and renders small.
  const char* render_size = screen.program_itself ? "320x180" : "1920x1080";
  EditorSession editor(server, dir / "run", kProjects / screen.project,
                       {"--window-size", size, "--render-size", render_size, "--editor-only"});
  std::optional<PrivateXServer> program_server;
  std::optional<EditorSession> program;
  if (screen.program_itself) {
    program_server.emplace(screen.width, screen.height);
    program.emplace(*program_server, dir / "program", kProjects / screen.project, ProgramItself{});
  }
  // A few frames in: the windows have taken their places and drawn their contents.
  const nlohmann::json probe = editor.WaitProbe(0, 4, [&](const nlohmann::json& p) {
    return DisplayIs(p, screen.width, screen.height) && p["windows"].contains("Sequencer");
  }, std::chrono::seconds(180));
  ASSERT_TRUE(probe.is_object());

  // Open: the windows a person works in; the render debug windows, the managers and the
  // help are closed until asked for. None is collapsed to its title bar.
  std::set<std::string> shown;
  for (const auto& [name, rect] : EditorWindows(probe)) shown.insert(name);
  EXPECT_EQ(shown, (std::set<std::string>{"Event log", "Simple node editor", "Node Configuration Editor",
                                          "Graph Node Toolbox", "GPUQueries", "Renderer", "Shader Editor",
                                          "Sequencer"}));
  for (const nlohmann::json& name : probe["collapsed"]) EXPECT_FALSE(shown.count(name.get<std::string>())) << name;
  ExpectTiled(probe, screen.width, screen.height);
  // The working windows: the viewport and the node editor the largest above the timeline,
  // the timeline across the whole width at the bottom.
  const std::map<std::string, Rect> windows = EditorWindows(probe);
  const Rect sequencer = windows.at("Sequencer");
  EXPECT_EQ(sequencer.x0, 0.0f);
  EXPECT_EQ(sequencer.x1, static_cast<float>(screen.width));
  EXPECT_EQ(sequencer.y1, static_cast<float>(screen.height));
  auto area = [](const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); };
  for (const char* other : {"Node Configuration Editor", "Graph Node Toolbox", "Event log", "Shader Editor"}) {
    EXPECT_GT(area(windows.at("Renderer")), area(windows.at(other))) << other;
    EXPECT_GT(area(windows.at("Simple node editor")), area(windows.at(other))) << other;
  }

  // Every control of the toolbars within its window at this size: the Renderer's once its
  // image source is there (the sample production has one, the empty project none).
  const bool sample = std::string(screen.project) == "demo";
  ExpectToolbarsReachable(probe, sample ? std::set<std::string>{} : std::set<std::string>{"Renderer"});

  // The first screen as the window shows it.
  std::ofstream(editor.scratch() / "frame_request.txt") << "first_screen.png\n";
  const fs::path capture = editor.scratch() / "first_screen.png";
  ASSERT_TRUE(editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json&) {
    return fs::exists(capture) && !fs::exists(editor.scratch() / "frame_request.txt");
  }).is_object());
  testsupport::RgbaImage image;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(capture, image, error)) << error;
  EXPECT_EQ(image.width, static_cast<uint32_t>(screen.width));
  EXPECT_EQ(image.height, static_cast<uint32_t>(screen.height));

  if (sample) {
    // The sample's canvas opens on its graph: a node of its left column is drawn whole in
    // the node editor. Clicked by its title, it is selected; "Copy" then fills the
    // clipboard, and the node editor shows its whole toolbar, every button within the
    // window, the canvas below where it was.
    nlohmann::json current = editor.WaitProbe(probe["frame"], 1, [](const nlohmann::json&) { return true; });
    ASSERT_TRUE(current.is_object());
    const Rect node_editor = WindowRect(current, "Simple node editor");
    std::string first;
    Rect first_rect;
    for (const auto& [id, r] : current["node_editor"]["nodes"].items()) {
      const Rect rect{r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
      const bool whole = rect.x0 >= node_editor.x0 && rect.x1 <= node_editor.x1 && rect.y0 >= node_editor.y0 &&
                         rect.y1 <= node_editor.y1;
      const bool lefter = rect.x0 < first_rect.x0 || (rect.x0 == first_rect.x0 && rect.y0 < first_rect.y0);
      if (whole && (first.empty() || lefter)) {
        first = id;
        first_rect = rect;
      }
    }
    ASSERT_FALSE(first.empty()) << "no node drawn whole in the node editor's first view";
    if (program) {
      std::string name;
      for (const nlohmann::json& component : current["node_editor"]["components"]) {
        if (std::to_string(component["node"].get<int>()) == first) name = component["name"];
      }
      ExpectProgramItselfAsTheDriver(*program, screen.width, screen.height, probe, name, first_rect);
    }
    Pointer pointer(editor, current);
    ASSERT_TRUE(pointer.ClickAt(static_cast<int>(first_rect.x0 + 10), static_cast<int>(first_rect.y0 + 8)));
    current = editor.WaitProbe(current["frame"], 1, [&](const nlohmann::json& p) {
      return p["node_editor"]["selected"] == nlohmann::json::array({std::stoi(first)});
    });
    ASSERT_TRUE(current.is_object()) << "node " << first << " selected by its click";
    ASSERT_TRUE(pointer.ClickItem("Simple node editor/Copy"));
    current = editor.WaitProbe(current["frame"], 1, [](const nlohmann::json& p) {
      return HasItem(p, "Simple node editor/Paste") && HasItem(p, "Simple node editor/Delete With Inputs");
    });
    ASSERT_TRUE(current.is_object()) << "the selection's buttons and \"Paste\" shown";
    ExpectToolbarsReachable(current);
    // The toolbar kept its height as its buttons came: the canvas, and the node clicked,
    // did not move.
    const nlohmann::json& after = current["node_editor"]["nodes"][first];
    EXPECT_EQ(after, nlohmann::json::array({first_rect.x0, first_rect.y0, first_rect.x1, first_rect.y1}));
  }
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
}

INSTANTIATE_TEST_SUITE_P(SampleAndEmpty, FirstScreenWindow,
                         testing::Values(FirstScreen{"demo", 1280, 720, true}, FirstScreen{"demo", 1366, 768, true},
                                         FirstScreen{"demo", 1920, 1080}, FirstScreen{"demo", 3840, 2160},
                                         FirstScreen{"empty", 1280, 720}, FirstScreen{"empty", 1920, 1080},
                                         FirstScreen{"empty", 3840, 2160}),
                         [](const testing::TestParamInfo<FirstScreen>& info) {
                           return std::string(info.param.project) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// The "Sequencer" closed with its close button and reopened from the "Windows" menu,
// where it was; the menu lists the four items of old first, then every other window with
// a close button. Then the viewport dragged away and the main window made smaller: the
// windows the user left in place are tiled for the new size, the viewport stays put.
TEST(FirstLayoutWindow, CloseButtonAndWindowsMenuThenTheMainWindowResized) {
  const fs::path dir = testsupport::fresh_dir();
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", kProjects / "empty", {"--window-size", "1920x1080", "--editor-only"});
  nlohmann::json probe = editor.WaitProbe(0, 3, [](const nlohmann::json& p) { return p["windows"].contains("Sequencer"); });
  ASSERT_TRUE(probe.is_object());
  Pointer pointer(editor, probe);
  auto move_to = [&](int x, int y) { return pointer.MoveTo(x, y); };
  auto button = [&](bool press) { return pointer.Button(press); };
  auto click_at = [&](int x, int y) { return pointer.ClickAt(x, y); };
  auto click_item = [&](const std::string& path) { return pointer.ClickItem(path); };

  // The close button at the right end of the title bar.
  const Rect before = WindowRect(probe, "Sequencer");
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "Sequencer/##window", x, y));
  constexpr float kFontSize = 13.0f, kFramePadding = 4.0f;  // the editor's font and style
  ASSERT_TRUE(click_at(static_cast<int>(before.x1 - kFramePadding - kFontSize / 2), y));
  probe = editor.WaitProbe(probe["frame"], 1, [](const nlohmann::json& p) { return !p["windows"].contains("Sequencer"); });
  ASSERT_TRUE(probe.is_object()) << "closed by its close button";

  ASSERT_TRUE(click_item("##MainMenuBar/Windows"));
  probe = editor.WaitProbe(probe["frame"], 1, [](const nlohmann::json& p) { return HasItem(p, "##Menu_00/Sequencer"); });
  ASSERT_TRUE(probe.is_object()) << "the menu opened";
  std::vector<std::string> items;
  for (const nlohmann::json& item : probe["items"]) {
    const std::string path = item.value("path", "");
    if (path.starts_with("##Menu_00/") && path != "##Menu_00/Windows") items.push_back(path.substr(10));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Logger", "GPU Queries", "Graph Processing Debug", "Help Window",
                                             "Deferred", "Texture Debug", "Gradient Manager", "Resource Manager",
                                             "Snippet Manager", "Graph Tree Manager", "Sequencer"}));
  ASSERT_TRUE(click_item("##Menu_00/Sequencer"));
  probe = editor.WaitProbe(probe["frame"], 1, [](const nlohmann::json& p) { return p["windows"].contains("Sequencer"); });
  ASSERT_TRUE(probe.is_object()) << "reopened from the menu";
  const Rect after = WindowRect(probe, "Sequencer");
  EXPECT_EQ(after.x0, before.x0);
  EXPECT_EQ(after.y0, before.y0);
  EXPECT_EQ(after.x1, before.x1);
  EXPECT_EQ(after.y1, before.y1);

  // The viewport dragged by its title bar.
  ASSERT_TRUE(editor.ItemCenter(probe, "Renderer/##window", x, y));
  const Rect placed = WindowRect(probe, "Renderer");
  ASSERT_TRUE(move_to(x, y));
  ASSERT_TRUE(button(true));
  ASSERT_TRUE(move_to(x - 100, y + 60));
  ASSERT_TRUE(move_to(x - 200, y + 120));
  ASSERT_TRUE(button(false));
  probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
    return WindowRect(p, "Renderer").x0 == placed.x0 - 200;
  });
  ASSERT_TRUE(probe.is_object());
  const Rect moved = WindowRect(probe, "Renderer");

  // The main window made smaller, as a window manager does.
  ASSERT_TRUE(editor.Xdo({"windowsize", "{window}", "1280", "720"}));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return DisplayIs(p, 1280, 720); });
  ASSERT_TRUE(probe.is_object());
  ExpectTiled(probe, 1280, 720, {"Renderer"});
  const Rect sequencer = WindowRect(probe, "Sequencer");
  EXPECT_EQ(sequencer.x1, 1280.0f) << "across the new width";
  EXPECT_EQ(sequencer.y1, 720.0f) << "at the new bottom";
  EXPECT_EQ(WindowRect(probe, "Renderer").x0, moved.x0) << "where the user put it";
  EXPECT_EQ(WindowRect(probe, "Renderer").y0, moved.y0);
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
}

// A window moved just before the editor ends is where the layout file keeps it, however
// the editor ends: its window closed, or a quit that finds the GPU still busy, after
// which the program ends at once without the user-interface library's shutdown. The
// library's own timed save is off, so the exit saves alone write "imgui.ini": whole (no
// temporary file left beside it), with the moved window no longer tiled.
TEST(FirstLayoutWindow, AWindowMovedJustBeforeTheEndIsInTheLayoutFile) {
  struct Row {
    const char* ending;
    std::vector<std::string> options;
  } rows[] = {
      {"closed", {"--editor-only", "--no-timed-layout-saves"}},
      {"busy", {"--editor-only", "--no-timed-layout-saves", "--end-as-gpu-busy"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ending);
    const bool busy = std::string(row.ending) == "busy";
    const fs::path dir = testsupport::fresh_dir(row.ending);
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty());
    EditorSession editor(server, dir / "run", kProjects / "empty", row.options);
    nlohmann::json probe =
        editor.WaitProbe(0, 3, [](const nlohmann::json& p) { return p["windows"].contains("Renderer"); });
    ASSERT_TRUE(probe.is_object());
    Pointer pointer(editor, probe);

    // The viewport dragged by its title bar.
    int x = 0, y = 0;
    ASSERT_TRUE(editor.ItemCenter(probe, "Renderer/##window", x, y));
    const Rect placed = WindowRect(probe, "Renderer");
    ASSERT_TRUE(pointer.MoveTo(x, y));
    ASSERT_TRUE(pointer.Button(true));
    ASSERT_TRUE(pointer.MoveTo(x - 100, y + 60));
    ASSERT_TRUE(pointer.MoveTo(x - 200, y + 120));
    ASSERT_TRUE(pointer.Button(false));
    probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
      return WindowRect(p, "Renderer").x0 == placed.x0 - 200;
    });
    ASSERT_TRUE(probe.is_object());
    const Rect moved = WindowRect(probe, "Renderer");

    ASSERT_EQ(editor.Close(), 0) << editor.Errors();
    const std::string log = Text(editor.scratch() / "app_log.txt");
    EXPECT_EQ(log.find("The GPU was still busy") != std::string::npos, busy) << "the ending taken";
    const LayoutFile layout = ReadLayoutFile(editor.scratch() / "imgui.ini");
    ASSERT_TRUE(layout.windows.count("Renderer")) << Text(editor.scratch() / "imgui.ini");
    EXPECT_EQ(layout.windows.at("Renderer").x0, moved.x0);
    EXPECT_EQ(layout.windows.at("Renderer").y0, moved.y0);
    EXPECT_FALSE(layout.tiled_for.count("Renderer")) << "moved by the user: no longer tiled";
    EXPECT_TRUE(layout.tiled_for.count("Sequencer")) << "left where the layout put it";
    for (const auto& entry : fs::directory_iterator(editor.scratch()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("imgui.ini.")) << entry.path();
    EXPECT_EQ(editor.Errors().find("validation error"), std::string::npos) << editor.Errors();
  }
}

}  // namespace
