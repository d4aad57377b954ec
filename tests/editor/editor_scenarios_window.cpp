// The editor used as a person uses it, in a real window on an X server of its own,
// driven by real X input; the project files are checked after the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

#include "support/editor_session.h"
#include "support/golden.h"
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

  // Each key is held over a few frames and let go.
  auto press = [&](const std::string& keys) {
    if (!editor.KeyDown(keys)) return false;
    probe = editor.WaitProbe(probe["frame"], 2, nullptr);
    return editor.KeyUp(keys) && probe.is_object();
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

// A variables.json that does not load (a trailing comma) is left on disk as it was:
// the exit save skips it.
TEST(EditorScenarioWindow, FileThatDidNotLoadIsLeftAsItWas) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = CopyFixtures(dir / "input");
  std::string variables = testsupport::read_file(project / "variables.json");
  const size_t last_brace = variables.rfind('}');
  ASSERT_NE(last_brace, std::string::npos);
  variables.insert(last_brace, ",");
  std::ofstream(project / "variables.json", std::ios::binary | std::ios::trunc) << variables;

  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project);
  nlohmann::json probe = editor.WaitProbe(0, 3, nullptr);
  ASSERT_TRUE(probe.is_object());
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  EXPECT_EQ(testsupport::read_file(editor.project_dir() / "variables.json"), variables);
}

}  // namespace
