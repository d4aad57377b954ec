// The "Sequencer" window as a person uses it in the editor's real window, on an X server
// of its own with real X input: the project's row chosen on the timeline, "Add Range",
// then "Save": the file on disk holds the new range while the editor still runs, and
// after it closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/editor_session.h"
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

}  // namespace
