// The "Sequencer" window as a person uses it in the editor's real window, on an X server
// of its own with real X input: the project's row chosen on the timeline, "Add Range",
// then "Save": the file on disk holds the new range while the editor still runs, and
// after it closed. And the window closed by its close box while the timeline plays: the
// keyframes still drive the scene, in the variables and in the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

bool HasItem(const nlohmann::json& probe, const std::string& path) {
  if (!probe.contains("items")) return false;
  for (const nlohmann::json& item : probe["items"]) {
    if (item.value("path", "") == path) return true;
  }
  return false;
}

nlohmann::json ItemRect(const nlohmann::json& probe, const std::string& path) {
  for (const nlohmann::json& item : probe["items"]) {
    if (item.value("path", "") == path) return item["rect"];
  }
  return {};
}

// The added range: after the project's one range, 0 to 300, as long as it and 100
// frames after its end.
bool HoldsAddedRange(const fs::path& file) {
  const std::string text = fs::exists(file) ? testsupport::read_file(file) : std::string();
  return text.find("\"frame_end\": 700,\n          \"frame_start\": 400") != std::string::npos;
}

TEST(SequencerWindowScenario, ChooseTheProjectRowAddARangeAndSave) {
  const fs::path dir = testsupport::fresh_dir();
  fs::create_directories(dir / "input");
  fs::copy(kFixtures / "scenario", dir / "input/scenario", fs::copy_options::recursive);
  fs::copy(kFixtures / "global", dir / "input/global", fs::copy_options::recursive);
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", dir / "input/scenario");
  const fs::path file = editor.project_dir() / "sequencer.json";

  nlohmann::json probe =
      editor.WaitProbe(0, 2, [](const nlohmann::json& p) { return HasItem(p, "Sequencer/##window"); });
  ASSERT_TRUE(probe.is_object());
  ASSERT_FALSE(HoldsAddedRange(file));

  // The window starts in the display's last cell, partly outside it: drag it by its
  // title bar to where all of it shows.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "Sequencer/##window", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Press());
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  const int to_x = 700, to_y = 150;
  ASSERT_TRUE(editor.MoveTo((x + to_x) / 2, (y + to_y) / 2));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.MoveTo(to_x, to_y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Release());
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json& p) {
    return p["windows"].contains("Sequencer") && p["windows"]["Sequencer"][1].get<float>() < 300.0f &&
           HasItem(p, "Sequencer/##timeline");
  });
  ASSERT_TRUE(probe.is_object()) << "the window moved";

  // The project's row: the first row, whose bar spans frames 0 to 300 at 0.3 pixels a
  // frame, right of the 300-pixel legend (the rows start below the 20-pixel ruler and
  // the timeline's child frame padding).
  const nlohmann::json timeline = ItemRect(probe, "Sequencer/##timeline");
  ASSERT_TRUE(timeline.is_array());
  const int bar_x = static_cast<int>(timeline[0].get<float>()) + 304 + 45;
  const int bar_y = static_cast<int>(timeline[1].get<float>()) + 27 + 10;
  ASSERT_TRUE(editor.MoveTo(bar_x, bar_y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [](const nlohmann::json& p) { return HasItem(p, "Sequencer/Add Range"); });
  ASSERT_TRUE(probe.is_object()) << "the project's row is selected";

  ASSERT_TRUE(editor.ItemCenter(probe, "Sequencer/Add Range", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(probe.is_object());
  EXPECT_FALSE(HoldsAddedRange(file)) << "nothing is written before Save";

  ASSERT_TRUE(editor.ItemCenter(probe, "Sequencer/Save", x, y));
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 2, nullptr);
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 2, [&](const nlohmann::json&) { return HoldsAddedRange(file); });
  ASSERT_TRUE(probe.is_object()) << "Save wrote the new range while the editor runs";

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  EXPECT_TRUE(HoldsAddedRange(file)) << testsupport::read_file(file);
}

// A lit cube whose lamp's intensity steps from 0 to 40 at frame 300 of a timeline that
// loops over frames 0 to 600 on the application clock, the keyframes driving the
// variables ("Export Variables" on).
std::string LampGraph() {
  return testsupport::lit_cube_graph(R"({"name": "intensity", "type": 0, "uuid": 9104, "value": {"v": 0}})");
}

constexpr const char* kLampTimeline = R"({"global": {"export_time_to_global": false, "export_variables": true,
   "frame_start": 0, "frame_end": 600, "frame_current": 0, "loop_start": 0, "loop_end": 600,
   "loop_enabled": true},
 "projects": [{"name": "lamp", "ranges": [{"frame_start": 0, "frame_end": 600}]}],
 "components": [{"uuid": 104, "cvars": [{"uuid": 9104, "active": true, "interpolated": false, "linear": false,
   "keyframes": [{"frame": 0, "v0": 0, "v1": 0, "v2": 0, "v3": 0},
                 {"frame": 300, "v0": 40, "v1": 0, "v2": 0, "v3": 0}]}]}]})";

// The lamp's intensity in the probe (its keyframed value this frame); NaN when absent.
float LampIntensity(const nlohmann::json& probe) {
  if (!probe.contains("node_editor") || !probe["node_editor"].contains("components")) return NAN;
  for (const nlohmann::json& component : probe["node_editor"]["components"]) {
    if (component.value("name", "") != "lamp") continue;
    const nlohmann::json& values = component["values"];
    if (values.contains("intensity")) return values["intensity"][0].get<float>();
  }
  return NAN;
}

TEST(SequencerWindowScenario, ClosedByItsCloseBoxTheTimelineStillAnimatesTheScene) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = dir / "input/lamp";
  testsupport::write_file(project / "graph.json", LampGraph());
  testsupport::write_file(project / "sequencer.json", kLampTimeline);
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", project, {"--window-size", "1920x1080", "--editor-only"});
  nlohmann::json probe = editor.WaitProbe(0, 2, [](const nlohmann::json& p) {
    return p["windows"].contains("Sequencer") && p["renderer_viewport"][2].get<float>() > 0.0f &&
           !std::isnan(LampIntensity(p));
  });
  ASSERT_TRUE(probe.is_object());
  ASSERT_EQ(probe["state"]["export_variables"], true);

  // The close box at the right end of the title bar (the editor's font and style), the
  // pointer's move and the button's press and release each seen by the editor.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(probe, "Sequencer/##window", x, y));
  constexpr float kFontSize = 13.0f, kFramePadding = 4.0f;
  const nlohmann::json& sequencer = probe["windows"]["Sequencer"];
  x = static_cast<int>(sequencer[0].get<float>() + sequencer[2].get<float>() - kFramePadding - kFontSize / 2);
  ASSERT_TRUE(editor.MoveTo(x, y));
  probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
    return std::abs(p["mouse"][0].get<float>() - x) <= 1 && std::abs(p["mouse"][1].get<float>() - y) <= 1;
  });
  ASSERT_TRUE(probe.is_object());
  const int presses = probe["input"]["button_presses"];
  ASSERT_TRUE(editor.Click());
  probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
    return p["input"]["button_releases"].get<int>() > presses && !p["windows"].contains("Sequencer");
  });
  ASSERT_TRUE(probe.is_object()) << "closed by its close box";

  // The picture in each half of the loop, taken while the lamp's value lies early in that
  // half (a frame or two may pass before the capture): the mean brightness of the
  // Renderer window's image.
  auto brightness = [&](float intensity, int first_frame, const std::string& name) {
    probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json& p) {
      const int frame = p["state"]["timeline_frame"];
      return LampIntensity(p) == intensity && frame >= first_frame && frame < first_frame + 150;
    }, std::chrono::seconds(30));
    if (!probe.is_object()) return -1.0;
    EXPECT_FALSE(probe["windows"].contains("Sequencer")) << "still closed";
    const nlohmann::json viewport = probe["renderer_viewport"];
    std::ofstream(editor.scratch() / "frame_request.txt") << name << "\n";
    const fs::path capture = editor.scratch() / name;
    probe = editor.WaitProbe(probe["frame"], 1, [&](const nlohmann::json&) {
      return fs::exists(capture) && !fs::exists(editor.scratch() / "frame_request.txt");
    });
    testsupport::RgbaImage image;
    std::string error;
    if (!probe.is_object() || !testsupport::read_png_rgba(capture, image, error)) {
      ADD_FAILURE() << name << ": " << error;
      return -1.0;
    }
    const int x0 = static_cast<int>(viewport[0].get<float>()), y0 = static_cast<int>(viewport[1].get<float>());
    const int w = static_cast<int>(viewport[2].get<float>()), h = static_cast<int>(viewport[3].get<float>());
    if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > static_cast<int>(image.width) ||
        y0 + h > static_cast<int>(image.height)) {
      ADD_FAILURE() << "the Renderer window's image is not wholly on the screen: " << viewport.dump();
      return -1.0;
    }
    double sum = 0.0;
    for (int py = y0; py < y0 + h; ++py) {
      for (int px = x0; px < x0 + w; ++px) {
        const uint8_t* pixel = image.at(static_cast<uint32_t>(px), static_cast<uint32_t>(py));
        sum += (pixel[0] + pixel[1] + pixel[2]) / 3.0;
      }
    }
    return sum / (static_cast<double>(w) * h);
  };
  const double dark = brightness(0.0f, 0, "dark.png");
  const double lit = brightness(40.0f, 300, "lit.png");
  ASSERT_GE(dark, 0.0) << "the lamp never went dark with the window closed";
  ASSERT_GE(lit, 0.0) << "the lamp never lit with the window closed";
  // About 7 and 30 on the pinned driver: the cube goes from grey to white.
  EXPECT_GT(lit, dark + 10.0) << "the picture follows the lamp";
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
}

}  // namespace
