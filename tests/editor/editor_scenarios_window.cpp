// The editor used as a person uses it, in a real window on an X server of its own,
// driven by real X input; the project files are checked after the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "support/editor_session.h"
#include "support/golden.h"
#include "support/lit_cube_graph.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;

const fs::path kFixtures = fs::path(SOLVANE_SOURCE_DIR) / "tests/editor/fixtures";
const char* const kProjectFiles[] = {"graph.json", "resources.json", "variables.json", "sequencer.json"};

// The fixture project and its "global" folder copied into dir (the driver copies them on).
fs::path CopyFixtures(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy(kFixtures / "scenario", dir / "scenario", fs::copy_options::recursive);
  fs::copy(kFixtures / "global", dir / "global", fs::copy_options::recursive);
  return dir / "scenario";
}

// The graph loader gives a project's root group a new uuid at every load, so the saved
// root's "group_uuid" (the one at the top level, one space in) is the one number an
// unedited run changes; every other byte must stay.
std::string WithoutRootUuid(std::string text) {
  const std::string key = "\n \"group_uuid\": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const size_t end = text.find_first_not_of("0123456789", at + key.size());
  return text.replace(at + key.size(), end - (at + key.size()), "<root uuid>");
}

// The timeline settles its current frame on its clock in every editor frame, and the
// timeline file keeps where it stood at exit: the one value of sequencer.json that time
// alone changes.
std::string WithoutCurrentFrame(std::string text) {
  const std::string key = "\"frame_current\": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const size_t end = text.find_first_not_of("-0123456789", at + key.size());
  return text.replace(at + key.size(), end - (at + key.size()), "<frame>");
}

bool Near(const nlohmann::json& pair, int x, int y) {
  return pair.is_array() && std::abs(pair[0].get<float>() - static_cast<float>(x)) <= 1.0f &&
         std::abs(pair[1].get<float>() - static_cast<float>(y)) <= 1.0f;
}

bool StateIs(const nlohmann::json& probe, const char* key, const nlohmann::json& value) {
  return probe.contains("state") && probe["state"].value(key, nlohmann::json()) == value;
}

TEST(EditorScenarioWindow, PointerClicksTypingSpaceAndAnUneditedRunLeavesTheFilesAlone) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project);

  // Frames advance.
  nlohmann::json probe = editor.WaitProbe(0, 1, nullptr);
  ASSERT_TRUE(probe.is_object());
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(probe.is_object());

  // The pointer where xdotool put it; a click reaches the driver's button.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "Driver/Click", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); });
  ASSERT_TRUE(probe.is_object());
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return StateIs(p, "clicks", 1); });
  ASSERT_TRUE(probe.is_object());

  // Typed text reaches the text field; Space while typing is text, not a pause.
  ASSERT_TRUE(editor.ItemCenter(probe, "Driver/Text", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return p.value("text_input", false); });
  ASSERT_TRUE(probe.is_object());
  ASSERT_TRUE(editor.Type("hi"));
  ASSERT_TRUE(editor.Key("space"));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return StateIs(p, "text", "hi "); });
  ASSERT_TRUE(probe.is_object());
  EXPECT_FALSE(probe["state"]["paused"].get<bool>());

  // Away from the field (an empty part of the driver's window), Space pauses: the timer
  // holds its time over frames.
  ASSERT_TRUE(editor.MoveTo(200, 185));
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return !p.value("text_input", true); });
  ASSERT_TRUE(probe.is_object());
  // Held over frames: the toolkit misses a key pressed and released between two frames.
  ASSERT_TRUE(editor.KeyDown("space"));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return StateIs(p, "paused", true); });
  ASSERT_TRUE(editor.KeyUp("space"));
  ASSERT_TRUE(probe.is_object());
  const double held = probe["state"]["timer"];
  probe = editor.WaitProbe(probe["frame"], 3, nullptr);
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(probe["state"]["timer"].get<double>(), held);
  EXPECT_EQ(probe["state"]["text"], "hi ") << "the field no longer takes keys";
  ASSERT_TRUE(editor.KeyDown("space"));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return StateIs(p, "paused", false); });
  ASSERT_TRUE(editor.KeyUp("space"));
  ASSERT_TRUE(probe.is_object());

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  for (const char* file : kProjectFiles) {
    EXPECT_EQ(WithoutCurrentFrame(WithoutRootUuid(testsupport::read_file(editor.project_dir() / file))),
              WithoutCurrentFrame(WithoutRootUuid(testsupport::read_file(kFixtures / "scenario" / file))))
        << file << " changed in an unedited run";
  }
  EXPECT_EQ(testsupport::read_file(editor.scratch() / "assets/projects/global/resources.json"),
            testsupport::read_file(kFixtures / "global/resources.json"));
  testsupport::RgbaImage last;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(editor.scratch() / "last_frame.png", last, error)) << error;
  EXPECT_EQ(last.width, 1280u);
  EXPECT_EQ(last.height, 720u);
  size_t differing = 0;
  for (size_t i = 4; i < last.pixels.size(); i += 4) {
    if (std::memcmp(&last.pixels[i], &last.pixels[0], 3) != 0) ++differing;
  }
  EXPECT_GT(differing, 1000u) << "last_frame.png is blank";
}

bool HasWindow(const nlohmann::json& probe, const char* name) {
  return probe.contains("windows") && probe["windows"].contains(name);
}

// The editor's own keys in the real window: Ctrl+L closes the event log, Shift+F9 saves
// the layout to the working folder, and F9 brings back a window moved by a mouse drag.
TEST(EditorScenarioWindow, WindowKeysAndLayoutPresets) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project);
  nlohmann::json probe = editor.WaitProbe(0, 3, [](const nlohmann::json& p) { return HasWindow(p, "Event log"); });
  ASSERT_TRUE(probe.is_object());
  ASSERT_TRUE(editor.MoveTo(200, 185));  // the keyboard follows the pointer into the window

  // Each key is held until the editor sees it down, and let go.
  auto press = [&](const std::string& keys) {
    probe = editor.Tap(keys, probe["frame"]);
    return probe.is_object();
  };
  ASSERT_TRUE(press("ctrl+l"));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return !HasWindow(p, "Event log"); });
  ASSERT_TRUE(probe.is_object());

  ASSERT_TRUE(press("shift+F9"));
  probe = editor.WaitProbe(probe["frame"], 3, [&](const nlohmann::json&) {
    return fs::exists(editor.scratch() / "imgui_preset_0.ini") && fs::exists(editor.scratch() / "imgui.ini");
  });
  ASSERT_TRUE(probe.is_object());
  const std::string preset = testsupport::read_file(editor.scratch() / "imgui_preset_0.ini");
  EXPECT_NE(preset.find("[Window][Renderer]\nPos="), std::string::npos) << preset;
  const nlohmann::json saved = probe["windows"]["Renderer"];

  // Drag the "Renderer" window by its title bar.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "Renderer/##window", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Press());
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.MoveTo(x + 150, y - 100));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.MoveTo(x + 300, y - 200));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Release());
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) {
    return HasWindow(p, "Renderer") && p["windows"]["Renderer"][0] != saved[0];
  });
  ASSERT_TRUE(probe.is_object());

  ASSERT_TRUE(editor.MoveTo(200, 185));
  ASSERT_TRUE(press("F9"));
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) {
    return HasWindow(p, "Renderer") && p["windows"]["Renderer"][0] == saved[0] &&
           p["windows"]["Renderer"][1] == saved[1];
  });
  ASSERT_TRUE(probe.is_object()) << "the window is back where the preset has it";
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  // The editor state file keeps the event log closed for the next session.
  const nlohmann::json state =
      nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "ui_state.json"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["windows"]["logger"], false) << state.dump(1);
}

// The node canvas in the real window: a node dragged with the pointer, the wheel
// zooming the canvas to 2, typing into a field inside a node at that zoom.
TEST(EditorScenarioWindow, NodeCanvasDragWheelZoomAndTypingInANode) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project);
  auto node_rect = [](const nlohmann::json& p, const char* id) -> nlohmann::json {
    if (!p.contains("canvas") || !p["canvas"].contains("nodes") || !p["canvas"]["nodes"].contains(id)) return {};
    return p["canvas"]["nodes"][id];
  };
  nlohmann::json probe =
      editor.WaitProbe(0, 2, [&](const nlohmann::json& p) { return node_rect(p, "1").is_array(); });
  ASSERT_TRUE(probe.is_object());
  const nlohmann::json before = node_rect(probe, "1");
  const float x0 = before[0].get<float>();
  const float y0 = before[1].get<float>();

  // Drag node 1 by its title: (60, 40) at zoom 1.
  const int grab_x = static_cast<int>(x0) + 14, grab_y = static_cast<int>(y0) + 12;
  ASSERT_TRUE(editor.MoveTo(grab_x, grab_y));
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) { return Near(p["mouse"], grab_x, grab_y); });
  ASSERT_TRUE(probe.is_object());
  ASSERT_TRUE(editor.Press());
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(editor.MoveTo(grab_x + 15 * step, grab_y + 10 * step));
    probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
      return Near(p["mouse"], grab_x + 15 * step, grab_y + 10 * step);
    });
    ASSERT_TRUE(probe.is_object());
  }
  ASSERT_TRUE(editor.Release());
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) {
    const nlohmann::json rect = node_rect(p, "1");
    return rect.is_array() && std::abs(rect[0].get<float>() - (x0 + 60)) <= 1.0f &&
           std::abs(rect[1].get<float>() - (y0 + 40)) <= 1.0f;
  });
  ASSERT_TRUE(probe.is_object()) << "node 1 follows the pointer";

  // Ten wheel notches up over the empty canvas just left of node 1 (which grows away from
  // the pointer): zoom 2.
  const nlohmann::json moved = node_rect(probe, "1");
  const int wheel_x = static_cast<int>(moved[0].get<float>()) - 20;
  const int wheel_y = static_cast<int>(moved[1].get<float>()) + 10;
  ASSERT_TRUE(editor.MoveTo(wheel_x, wheel_y));
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) { return Near(p["mouse"], wheel_x, wheel_y); });
  ASSERT_TRUE(probe.is_object());
  for (int notch = 0; notch < 10; ++notch) ASSERT_TRUE(editor.Click(4));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) {
    return p.contains("canvas") && std::abs(p["canvas"].value("zoom", 0.0f) - 2.0f) < 1e-3f;
  });
  ASSERT_TRUE(probe.is_object()) << "the wheel zooms the canvas";

  // The field inside node 1, at zoom 2, takes typed text.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "editor_canvas/Name", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return p.value("text_input", false); });
  ASSERT_TRUE(probe.is_object()) << "the canvas's field has the keyboard";
  ASSERT_TRUE(editor.Type("node"));
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return StateIs(p, "canvas_text", "node"); });
  ASSERT_TRUE(probe.is_object());
  EXPECT_FALSE(probe["state"]["paused"].get<bool>());
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
}

// The node editor's scenario graph: the fixture's three value components spread out
// (ramp feeds jitter's exposed "Phase"), and a fourth, "jitter2", with its own exposed
// "Phase" and no link.
nlohmann::json NodeScenarioGraph(const fs::path& project) {
  nlohmann::json graph = nlohmann::json::parse(testsupport::read_file(project / "graph.json"));
  auto place = [](nlohmann::json& component, float x, float y) {
    component["visual"]["position"] = {{"x", x}, {"y", y}};
  };
  nlohmann::json& components = graph["components"];
  place(components[0], 40, 40);    // ramp
  place(components[1], 40, 260);   // swing
  place(components[2], 420, 40);   // jitter
  nlohmann::json second = components[2];
  second["name"] = "jitter2";
  second["variables"]["branch_name"] = "jitter2";
  second["uuid"] = 1005;
  second["id"] = 7;
  second["outputs"][0]["id"] = 8;
  second["inputs"] = nlohmann::json::array({{{"cvar_uuid", 7002}, {"name", "Phase"}, {"outputs", nlohmann::json::array()}}});
  for (nlohmann::json& variable : second["variables"]["variables"]) {
    if (variable["name"] == "Phase") variable["uuid"] = 7002;
  }
  place(second, 420, 300);
  components.push_back(second);
  return graph;
}

const nlohmann::json* Component(const nlohmann::json& list, const std::string& name) {
  for (const nlohmann::json& component : list) {
    if (component.value("name", "") == name) return &component;
  }
  return nullptr;
}

// The node editor driven as a person does, over the whole window (the driver's
// --front-window): a node dragged by (100, 50), a link dragged from an output pin to
// another node's input, an existing link detached with Ctrl+click; graph.json keeps
// all three after the run. Returns the probe after the edits.
const nlohmann::json* Probed(const nlohmann::json& probe, const std::string& name) {
  if (!probe.contains("node_editor") || !probe["node_editor"].contains("components")) return nullptr;
  return Component(probe["node_editor"]["components"], name);
}

// A component's node rectangle as drawn, in window coordinates; null when not drawn.
nlohmann::json NodeRect(const nlohmann::json& probe, const std::string& name) {
  const nlohmann::json* c = Probed(probe, name);
  if (!c) return {};
  const std::string id = std::to_string((*c)["node"].get<int>());
  const nlohmann::json& nodes = probe["node_editor"]["nodes"];
  return nodes.contains(id) ? nodes[id] : nlohmann::json();
}

// A pin's centre as drawn: kind "inputs" or "outputs", the pin by name (empty: the first).
nlohmann::json PinPos(const nlohmann::json& probe, const std::string& name, const char* kind, const std::string& pin) {
  const nlohmann::json* c = Probed(probe, name);
  if (!c || (*c)[kind].empty()) return {};
  const nlohmann::json& pins = (*c)[kind];
  const std::string id =
      pin.empty() ? std::to_string(pins.begin().value().get<int>()) : std::to_string(pins.value(pin, 0));
  const nlohmann::json& drawn = probe["node_editor"]["pins"];
  return drawn.contains(id) ? drawn[id] : nlohmann::json();
}

// The session's probe kept between steps.
class NodeEditorScenario {
 public:
  explicit NodeEditorScenario(EditorSession& editor) : editor_(editor) {}

  bool Wait(int frames, const std::function<bool(const nlohmann::json&)>& ready) {
    probe_ = editor_.WaitProbe(probe_.is_object() ? probe_["frame"].get<int>() : 0, frames, ready);
    return probe_.is_object();
  }
  // Press, move there in four steps (each seen by a frame), release.
  bool Drag(int x0, int y0, int x1, int y1) {
    if (!editor_.MoveTo(x0, y0) || !Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], x0, y0); }))
      return false;
    if (!editor_.Press() || !Wait(2, nullptr)) return false;
    for (int step = 1; step <= 4; ++step) {
      const int x = x0 + (x1 - x0) * step / 4, y = y0 + (y1 - y0) * step / 4;
      if (!editor_.MoveTo(x, y) || !Wait(1, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); }))
        return false;
    }
    return editor_.Release() && Wait(2, nullptr);
  }

  EditorSession& editor_;
  nlohmann::json probe_;
};

bool ComponentsShown(const nlohmann::json& p, int count) {
  return p.contains("node_editor") && p["node_editor"].contains("components") &&
         static_cast<int>(p["node_editor"]["components"].size()) == count && p["node_editor"]["nodes"].size() >= 1;
}

TEST(EditorScenarioWindow, NodeEditorDragLinkAndCtrlClickDetachReachGraphJson) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  const std::string text = NodeScenarioGraph(project).dump(1);
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << text;
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Simple node editor"});
  NodeEditorScenario scenario(editor);
  ASSERT_TRUE(scenario.Wait(6, [](const nlohmann::json& p) { return ComponentsShown(p, 4); }));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    return NodeRect(p, "swing").is_array() && PinPos(p, "jitter", "inputs", "Phase").is_array();
  }));
  const nlohmann::json& probe = scenario.probe_;
  const nlohmann::json* jitter = Probed(probe, "jitter");
  const nlohmann::json* ramp = Probed(probe, "ramp");
  ASSERT_TRUE(jitter && ramp);
  const int ramp_out = ramp->at("outputs").begin().value().get<int>();
  ASSERT_EQ(jitter->at("links").at("Phase"), nlohmann::json::array({ramp_out}));

  // Drag "swing" by its title, (100, 50).
  const nlohmann::json before = NodeRect(probe, "swing");
  const int grab_x = static_cast<int>(before[0].get<float>()) + 14;
  const int grab_y = static_cast<int>(before[1].get<float>()) + 8;
  ASSERT_TRUE(scenario.Drag(grab_x, grab_y, grab_x + 100, grab_y + 50));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    const nlohmann::json rect = NodeRect(p, "swing");
    return rect.is_array() && std::abs(rect[0].get<float>() - (before[0].get<float>() + 100)) <= 0.5f &&
           std::abs(rect[1].get<float>() - (before[1].get<float>() + 50)) <= 0.5f;
  })) << "the node follows the pointer";

  // A link from swing's output to jitter2's "Phase".
  const nlohmann::json from = PinPos(probe, "swing", "outputs", "");
  const nlohmann::json to = PinPos(probe, "jitter2", "inputs", "Phase");
  ASSERT_TRUE(from.is_array() && to.is_array());
  ASSERT_TRUE(scenario.Drag(static_cast<int>(from[0].get<float>()), static_cast<int>(from[1].get<float>()),
                            static_cast<int>(to[0].get<float>()), static_cast<int>(to[1].get<float>())));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    const nlohmann::json* second = Probed(p, "jitter2");
    return second && second->at("links").at("Phase").size() == 1;
  })) << "the new link";

  // Ctrl+click the middle of the ramp -> jitter link.
  const nlohmann::json a = PinPos(probe, "ramp", "outputs", "");
  const nlohmann::json b = PinPos(probe, "jitter", "inputs", "Phase");
  ASSERT_TRUE(a.is_array() && b.is_array());
  const int mid_x = static_cast<int>((a[0].get<float>() + b[0].get<float>()) / 2);
  const int mid_y = static_cast<int>((a[1].get<float>() + b[1].get<float>()) / 2);
  ASSERT_TRUE(editor.MoveTo(mid_x, mid_y));
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], mid_x, mid_y); }));
  ASSERT_TRUE(editor.Hold("ctrl", scenario.probe_["frame"]).is_object());
  ASSERT_TRUE(scenario.Wait(2, nullptr));
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(scenario.Wait(2, nullptr));
  ASSERT_TRUE(editor.KeyUp("ctrl"));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    const nlohmann::json* first = Probed(p, "jitter");
    return first && first->at("links").at("Phase").empty();
  })) << "the link is detached";

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
  const nlohmann::json* swing = Component(saved["components"], "swing");
  const nlohmann::json* saved_ramp = Component(saved["components"], "ramp");
  const nlohmann::json* saved_jitter = Component(saved["components"], "jitter");
  const nlohmann::json* saved_jitter2 = Component(saved["components"], "jitter2");
  ASSERT_TRUE(swing && saved_ramp && saved_jitter && saved_jitter2) << saved.dump(1);
  EXPECT_EQ((*swing)["visual"]["position"]["x"].get<float>(), 140.0f);
  EXPECT_EQ((*swing)["visual"]["position"]["y"].get<float>(), 310.0f);
  EXPECT_EQ((*saved_ramp)["visual"]["position"]["x"].get<float>(), 40.0f) << "untouched nodes stay";
  const nlohmann::json swing_out = (*swing)["outputs"][0]["id"];
  const nlohmann::json ramp_saved_out = (*saved_ramp)["outputs"][0]["id"];
  auto linked = [](const nlohmann::json& component, const nlohmann::json& output) {
    for (const nlohmann::json& input : component.value("inputs", nlohmann::json::array())) {
      for (const nlohmann::json& id : input.value("outputs", nlohmann::json::array())) {
        if (id == output) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(linked(*saved_jitter2, swing_out)) << saved_jitter2->dump(1);
  EXPECT_FALSE(linked(*saved_jitter, ramp_saved_out)) << saved_jitter->dump(1);
}

// A graph.json with a component of an unknown type does not load whole: edits in the
// node editor never write over it at exit.
TEST(EditorScenarioWindow, GraphWithAnUnknownTypeIsLeftAsItWasAfterNodeEdits) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  nlohmann::json graph = NodeScenarioGraph(project);
  graph["components"].push_back({{"id", 21},
                                 {"name", "mystery"},
                                 {"type", "NoSuchComponentType"},
                                 {"uuid", 1009},
                                 {"visual", {{"position", {{"x", 700.0}, {"y", 40.0}}}}}});
  const std::string text = graph.dump(1);
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << text;
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Simple node editor"});
  NodeEditorScenario scenario(editor);
  ASSERT_TRUE(scenario.Wait(6, [&](const nlohmann::json& p) {
    return ComponentsShown(p, 4) && NodeRect(p, "swing").is_array();
  }));
  const nlohmann::json before = NodeRect(scenario.probe_, "swing");
  ASSERT_TRUE(before.is_array());
  const int x = static_cast<int>(before[0].get<float>()) + 14, y = static_cast<int>(before[1].get<float>()) + 8;
  ASSERT_TRUE(scenario.Drag(x, y, x + 100, y + 50));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    const nlohmann::json rect = NodeRect(p, "swing");
    return rect.is_array() && rect[0].get<float>() > before[0].get<float>() + 50;
  }));
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "graph.json"), text);
  // The move is not lost: the edited graph lies beside the file.
  const nlohmann::json edited =
      nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.edited.json"), nullptr, false);
  ASSERT_TRUE(edited.is_object());
  bool moved = false;
  for (const nlohmann::json& component : edited["components"]) {
    if (component["name"] == "swing") {
      moved = component["visual"]["position"]["x"].get<double>() >
              graph["components"][1]["visual"]["position"]["x"].get<double>();
    }
  }
  EXPECT_TRUE(moved) << edited.dump(1);
}

// A node selected with the pointer, "Delete", then "SaveGraphLayout": graph.json on disk
// loses the component and its consumer's link at once, and keeps them lost after the run.
// The fixture's sequencer.json, made not to load whole, is left byte for byte by the save
// (its edits go beside it) while graph.json is written.
TEST(EditorScenarioWindow, DeleteThenSaveGraphLayoutWritesTheGraphAndSparesABrokenTimelineFile) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  const std::string graph_text = NodeScenarioGraph(project).dump(1);
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << graph_text;
  nlohmann::json timeline = nlohmann::json::parse(testsupport::read_file(project / "sequencer.json"));
  timeline["global"].erase("frame_end");
  const std::string broken = timeline.dump(2);
  std::ofstream(project / "sequencer.json", std::ios::binary | std::ios::trunc) << broken;

  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Simple node editor"});
  NodeEditorScenario scenario(editor);
  ASSERT_TRUE(scenario.Wait(6, [](const nlohmann::json& p) { return ComponentsShown(p, 4) && NodeRect(p, "ramp").is_array(); }));
  const int ramp_out = Probed(scenario.probe_, "ramp")->at("outputs").begin().value().get<int>();
  ASSERT_EQ(Probed(scenario.probe_, "jitter")->at("links").at("Phase"), nlohmann::json::array({ramp_out}));

  // Select "ramp" by its title; the selection's buttons appear.
  const nlohmann::json rect = NodeRect(scenario.probe_, "ramp");
  const int x = static_cast<int>(rect[0].get<float>()) + 14, y = static_cast<int>(rect[1].get<float>()) + 8;
  ASSERT_TRUE(editor.MoveTo(x, y));
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); }));
  ASSERT_TRUE(editor.Click());
  auto has_item = [](const nlohmann::json& p, const std::string& path) {
    for (const nlohmann::json& item : p["items"]) {
      if (item.value("path", "") == path) return true;
    }
    return false;
  };
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json& p) { return has_item(p, "Simple node editor/Delete"); }));

  auto press = [&](const char* path) {
    int bx = 0, by = 0;
    if (!editor.ItemCenter(scenario.probe_, path, bx, by) || !editor.MoveTo(bx, by)) return false;
    if (!scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], bx, by); })) return false;
    return editor.Click();
  };
  ASSERT_TRUE(press("Simple node editor/Delete"));
  ASSERT_TRUE(scenario.Wait(2, [](const nlohmann::json& p) { return ComponentsShown(p, 3); }));
  ASSERT_EQ(Probed(scenario.probe_, "ramp"), nullptr);

  auto graph_without_ramp = [&](const nlohmann::json& graph) {
    if (!graph.is_object() || !graph.contains("components") || Component(graph["components"], "ramp")) return false;
    const nlohmann::json* jitter = Component(graph["components"], "jitter");
    if (!jitter) return false;
    for (const nlohmann::json& input : jitter->value("inputs", nlohmann::json::array())) {
      if (!input.value("outputs", nlohmann::json::array()).empty()) return false;
    }
    return true;
  };
  const fs::path saved_graph = editor.project_dir() / "graph.json";
  ASSERT_TRUE(press("Simple node editor/SaveGraphLayout"));
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json&) {
    return graph_without_ramp(nlohmann::json::parse(testsupport::read_file(saved_graph), nullptr, false));
  })) << "written while the window is open:\n" << testsupport::read_file(saved_graph);
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "sequencer.json"), broken);
  EXPECT_TRUE(fs::exists(editor.project_dir() / "sequencer.edited.json"));

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  EXPECT_TRUE(graph_without_ramp(nlohmann::json::parse(testsupport::read_file(saved_graph), nullptr, false)))
      << testsupport::read_file(saved_graph);
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "sequencer.json"), broken) << "and after the run";
}

// A variables.json that does not load (a trailing comma) and a ui_state.json with a
// value of the wrong type are left on disk as they were: the exit saves skip them.
TEST(EditorScenarioWindow, FileThatDidNotLoadIsLeftAsItWas) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  std::string variables = testsupport::read_file(project / "variables.json");
  const size_t last_brace = variables.rfind('}');
  ASSERT_NE(last_brace, std::string::npos);
  variables.insert(last_brace, ",");
  std::ofstream(project / "variables.json", std::ios::binary | std::ios::trunc) << variables;
  const std::string ui_state = R"({"windows": {"logger": "no"}})";
  std::ofstream(project / "ui_state.json", std::ios::binary | std::ios::trunc) << ui_state;

  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project);
  nlohmann::json probe = editor.WaitProbe(0, 3, nullptr);
  ASSERT_TRUE(probe.is_object());
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "variables.json"), variables);
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "ui_state.json"), ui_state);
}

// Whether the probe shows the Renderer window's image laid out.
bool ViewportShown(const nlohmann::json& p) {
  return p.contains("renderer_viewport") && p["renderer_viewport"][2].get<float>() > 0.0f;
}

// The Renderer window over the whole display: Ctrl+click on the cube selects its node;
// Up held for ten frames flies the camera forward, and graph.json keeps the flown pose
// with the controller detached.
TEST(EditorScenarioWindow, ViewportPicksTheCubeAndTheArrowKeysFlyTheCamera) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << testsupport::lit_cube_graph();
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Renderer"});
  NodeEditorScenario scenario(editor);
  ASSERT_TRUE(scenario.Wait(6, [&](const nlohmann::json& p) { return ViewportShown(p) && ComponentsShown(p, 5); }));
  const nlohmann::json rect = scenario.probe_["renderer_viewport"];
  EXPECT_EQ(rect[2].get<float>(), 320.0f) << "the 320 x 180 image at its native size";
  EXPECT_EQ(rect[3].get<float>(), 180.0f);
  const nlohmann::json* box = Probed(scenario.probe_, "box");
  ASSERT_NE(box, nullptr);
  const int box_id = (*box)["node"].get<int>();

  // Ctrl+click on the middle of the image, where the cube is.
  const int x = static_cast<int>(rect[0].get<float>() + rect[2].get<float>() / 2);
  const int y = static_cast<int>(rect[1].get<float>() + rect[3].get<float>() / 2);
  ASSERT_TRUE(editor.MoveTo(x, y));
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); }));
  ASSERT_TRUE(editor.Hold("ctrl", scenario.probe_["frame"]).is_object());
  ASSERT_TRUE(scenario.Wait(6, nullptr));  // the picking reads back a few frames late
  // Ctrl is let go at once after the click: the editor sees the release with Ctrl down
  // however its frames fall.
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(editor.KeyUp("ctrl"));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    return p["node_editor"].value("selected", nlohmann::json()) == nlohmann::json::array({box_id});
  })) << "the cube's node is selected";

  // Up held for ten frames.
  ASSERT_TRUE(editor.KeyDown("Up"));
  ASSERT_TRUE(scenario.Wait(10, nullptr));
  ASSERT_TRUE(editor.KeyUp("Up"));
  ASSERT_TRUE(scenario.Wait(2, nullptr));
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();

  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
  const nlohmann::json* player = Component(saved["components"], "sp");
  ASSERT_NE(player, nullptr) << saved.dump(1);
  const nlohmann::json* controller = nullptr;
  const nlohmann::json& variables = (*player)["variables"];
  if (variables.contains("children")) {
    for (const nlohmann::json& branch : variables["children"]) {
      if (branch.value("branch_name", "") == "controller") controller = &branch;
    }
  }
  ASSERT_NE(controller, nullptr) << player->dump(1);
  const nlohmann::json* position = Component((*controller)["variables"], "position");
  const nlohmann::json* detached = Component((*controller)["variables"], "detached");
  ASSERT_TRUE(position && detached) << controller->dump(1);
  EXPECT_EQ((*detached)["value"]["v"].get<float>(), 1.0f);
  // Forward from z = -12 by one unit a frame while the key was down (about ten frames; the
  // first and last may fall between the toolkit's frames).
  EXPECT_GT((*position)["value"]["z"].get<float>(), -12.0f + 6.0f) << position->dump();
  EXPECT_LT((*position)["value"]["z"].get<float>(), -12.0f + 16.0f) << position->dump();
  EXPECT_NEAR((*position)["value"]["x"].get<float>(), 0.0f, 1e-3f);
}

// The value of a float variable of a component of a saved graph; NaN when absent.
float SavedFloat(const nlohmann::json& graph, const std::string& component, const std::string& variable) {
  if (!graph.is_object() || !graph.contains("components")) return NAN;
  const nlohmann::json* found = Component(graph["components"], component);
  if (!found) return NAN;
  const nlohmann::json* v = Component((*found)["variables"]["variables"], variable);
  return v ? (*v)["value"]["v"].get<float>() : NAN;
}

// The node editor and the "Node Configuration Editor" side by side: a node clicked, a
// value typed into its "Base" slider (Ctrl+click makes it a text field), Enter, the
// editor closed: graph.json holds the value and the other node of that type keeps its
// own. Then, in a second run, both nodes selected (Shift+click) and the same field
// edited with Shift held: the value (pasted with Shift+Insert, since Shift would change
// typed digits) reaches both.
TEST(EditorScenarioWindow, InspectorEditReachesGraphJsonAndShiftEditsEverySelectedNodeOfTheType) {
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "Shift over two nodes" : "one node");
    const fs::path dir = testsupport::fresh_dir(shift ? "shift" : "one");
    const fs::path project = CopyFixtures(dir / "input");
    const std::string graph_text = NodeScenarioGraph(project).dump(1);
    std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << graph_text;
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty());
    EditorSession editor(server, dir / "run", project,
                         {"--place-window", "Simple node editor@0,20,640,700", "--place-window",
                          "Node Configuration Editor@640,20,640,700"});
    NodeEditorScenario scenario(editor);
    ASSERT_TRUE(scenario.Wait(6, [](const nlohmann::json& p) {
      return ComponentsShown(p, 4) && NodeRect(p, "jitter").is_array() && NodeRect(p, "jitter2").is_array();
    }));
    const std::string base = "Node Configuration Editor/NodeConfigurationEditor/##Base";
    auto has_item = [](const nlohmann::json& p, const std::string& path) {
      for (const nlohmann::json& item : p["items"]) {
        if (item.value("path", "") == path) return true;
      }
      return false;
    };
    auto move = [&](int x, int y) {
      return editor.MoveTo(x, y) && scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); });
    };
    // Keys held until the editor sees them: the toolkit misses a key pressed and released
    // between two of its frames.
    auto hold = [&](const std::string& keys, const std::function<bool()>& during) {
      if (!scenario.Wait(0, nullptr) || !editor.Hold(keys, scenario.probe_["frame"]).is_object()) return false;
      const bool done = during();
      return editor.KeyUp(keys) && scenario.Wait(2, nullptr) && done;
    };
    auto tap = [&](const std::string& keys) { return hold(keys, [] { return true; }); };
    auto click_title = [&](const std::string& name) {
      const nlohmann::json rect = NodeRect(scenario.probe_, name);
      if (!rect.is_array()) return false;
      return move(static_cast<int>(rect[0].get<float>()) + 14, static_cast<int>(rect[1].get<float>()) + 8) &&
             editor.Click() && scenario.Wait(2, nullptr);
    };

    ASSERT_TRUE(click_title("jitter"));
    if (shift) {
      ASSERT_TRUE(hold("shift", [&] { return click_title("jitter2"); }));
      ASSERT_TRUE(scenario.Wait(1, [](const nlohmann::json& p) { return p["node_editor"]["selected"].size() == 2; }));
    }
    ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) { return has_item(p, base); })) << "jitter is listed";
    // Ctrl+click on the first listed component's "Base": its text field takes the keys.
    int x = 0, y = 0;
    ASSERT_TRUE(editor.ItemCenter(scenario.probe_, base, x, y));
    ASSERT_TRUE(move(x, y));
    ASSERT_TRUE(hold("ctrl", [&] { return editor.Click() && scenario.Wait(2, nullptr); }));
    ASSERT_TRUE(scenario.Wait(1, [](const nlohmann::json& p) { return p.value("text_input", false); }));
    const float typed = shift ? 6.5f : 4.25f;
    ASSERT_TRUE(editor.Type(shift ? "6.5" : "4.25"));
    ASSERT_TRUE(scenario.Wait(2, nullptr));
    if (shift) {
      // Copied, replaced by "0", then pasted back over it with Shift held.
      ASSERT_TRUE(tap("ctrl+a"));
      ASSERT_TRUE(tap("ctrl+c"));
      ASSERT_TRUE(editor.Type("0"));
      ASSERT_TRUE(scenario.Wait(2, nullptr));
      ASSERT_TRUE(tap("ctrl+a"));
      ASSERT_TRUE(hold("shift", [&] { return tap("Insert"); }));
    }
    ASSERT_TRUE(tap("Return"));
    ASSERT_TRUE(scenario.Wait(1, [](const nlohmann::json& p) { return !p.value("text_input", true); }));

    ASSERT_EQ(editor.Close(), 0) << editor.Errors();
    const nlohmann::json graph = nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
    EXPECT_EQ(SavedFloat(graph, "jitter", "Base"), typed) << graph.dump(1);
    EXPECT_EQ(SavedFloat(graph, "jitter2", "Base"), shift ? typed : 0.0f) << graph.dump(1);
    EXPECT_EQ(SavedFloat(graph, "ramp", "scale"), 1.0f) << "other components keep theirs";
  }
}

// The viewport's gizmo: the cube selected with Ctrl+click shows its gizmo (world axes,
// nothing keyed), its x arrow dragged 40 pixels right: graph.json keeps the cube's
// "position" moved along x only.
TEST(EditorScenarioWindow, ViewportGizmoDragMovesTheCubeAlongX) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << testsupport::lit_cube_graph();
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Renderer"});
  NodeEditorScenario scenario(editor);
  ASSERT_TRUE(scenario.Wait(6, [&](const nlohmann::json& p) { return ViewportShown(p) && ComponentsShown(p, 5); }));
  const nlohmann::json rect = scenario.probe_["renderer_viewport"];
  const nlohmann::json* box = Probed(scenario.probe_, "box");
  ASSERT_NE(box, nullptr);
  const int box_id = (*box)["node"].get<int>();

  const int x = static_cast<int>(rect[0].get<float>() + rect[2].get<float>() / 2);
  const int y = static_cast<int>(rect[1].get<float>() + rect[3].get<float>() / 2);
  ASSERT_TRUE(editor.MoveTo(x, y));
  ASSERT_TRUE(scenario.Wait(2, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); }));
  ASSERT_TRUE(editor.Hold("ctrl", scenario.probe_["frame"]).is_object());
  ASSERT_TRUE(scenario.Wait(6, nullptr));  // the picking reads back a few frames late
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(scenario.Wait(2, nullptr));
  ASSERT_TRUE(editor.KeyUp("ctrl"));
  const std::string arrow = "Renderer/gizmo " + std::to_string(box_id) + "/-1/12345678/translate x";
  auto shown = [&](const nlohmann::json& p) {
    for (const nlohmann::json& item : p["items"]) {
      if (item.value("path", "") == arrow) return true;
    }
    return false;
  };
  ASSERT_TRUE(scenario.Wait(1, shown)) << "the selected cube's gizmo";
  int ax = 0, ay = 0;
  ASSERT_TRUE(editor.ItemCenter(scenario.probe_, arrow, ax, ay));
  ASSERT_TRUE(scenario.Drag(ax, ay, ax + 40, ay));
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();

  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
  const nlohmann::json* cube = Component(saved["components"], "box");
  ASSERT_NE(cube, nullptr) << saved.dump(1);
  const nlohmann::json* position = Component((*cube)["variables"]["variables"], "position");
  ASSERT_NE(position, nullptr) << cube->dump(1);
  // About 13 pixels a unit at the cube's depth: some three units to the right.
  EXPECT_GT((*position)["value"]["x"].get<float>(), 1.0f) << position->dump();
  EXPECT_LT((*position)["value"]["x"].get<float>(), 10.0f) << position->dump();
  EXPECT_NEAR((*position)["value"]["y"].get<float>(), 0.0f, 1e-4f) << position->dump();
  EXPECT_NEAR((*position)["value"]["z"].get<float>(), 0.0f, 1e-4f) << position->dump();
}

// The graph tree: the "ramp" row dragged onto an empty group's row; graph.json keeps the
// component in that group after the run.
TEST(EditorScenarioWindow, GraphTreeDragMovesAComponentIntoAnotherGroup) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  nlohmann::json graph = nlohmann::json::parse(testsupport::read_file(project / "graph.json"));
  graph["groups"] = nlohmann::json::array({{{"components", nlohmann::json::array()},
                                            {"group_is_enabled", true},
                                            {"group_is_gizmo_enabled", true},
                                            {"group_is_open", true},
                                            {"group_name", "Target"},
                                            {"group_uuid", 4242}}});
  std::ofstream(project / "graph.json", std::ios::binary | std::ios::trunc) << graph.dump(1);
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--front-window", "Graph Tree Manager"});
  NodeEditorScenario scenario(editor);
  // The first item whose path begins with the text; its centre's y and a point near its
  // left end (clear of the buttons drawn over a group's row).
  auto find = [](const nlohmann::json& p, const std::string& start, int& x, int& y) {
    for (const nlohmann::json& item : p["items"]) {
      if (item.value("path", "").rfind(start, 0) != 0) continue;
      const nlohmann::json& rect = item["rect"];
      x = static_cast<int>(rect[0].get<float>()) + 30;
      y = static_cast<int>((rect[1].get<float>() + rect[3].get<float>()) / 2.0f);
      return true;
    }
    return false;
  };
  const std::string row = "Graph Tree Manager/Graph Tree/- ramp [";
  const std::string target = "Graph Tree Manager/Graph Tree/Target [";
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_TRUE(scenario.Wait(6, [&](const nlohmann::json& p) { return find(p, row, x0, y0) && find(p, target, x1, y1); }))
      << "the tree shows the row and the group";
  ASSERT_TRUE(scenario.Drag(x0, y0, x1, y1));
  ASSERT_TRUE(scenario.Wait(1, [&](const nlohmann::json& p) {
    int x = 0, y = 0;
    return find(p, "Graph Tree Manager/Graph Tree/Target [C:1 ", x, y);
  })) << "the group lists the component";

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(editor.project_dir() / "graph.json"));
  ASSERT_EQ(saved["groups"].size(), 1u) << saved.dump(1);
  const nlohmann::json& group = saved["groups"][0];
  EXPECT_EQ(group["group_name"], "Target");
  ASSERT_EQ(group["components"].size(), 1u) << saved.dump(1);
  EXPECT_EQ(group["components"][0]["name"], "ramp");
  EXPECT_EQ(Component(saved["components"], "ramp"), nullptr) << "no longer in the root";
  EXPECT_NE(Component(saved["components"], "swing"), nullptr);
}

}  // namespace
