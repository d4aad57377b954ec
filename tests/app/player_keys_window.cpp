// The player held to about a frame a second (the test driver's --player with
// --frame-time), as a heavy production holds it on a slow device, on an X server of its
// own: ESC tapped once by real X input for a few milliseconds, between two frames, ends
// it at its next frame with exit code 0, long before the production's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/editor_session.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;

// A scene player rendering a lit cube through its camera into an output buffer: a
// picture for the player to present.
constexpr const char* kSceneGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1,
 "groups": [], "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 41]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [{"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": -12}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -2, "y": 8, "z": -4}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 12}}, {"name": "range", "type": 0, "value": {"v": 60}}]}},
  {"type": "Primitive", "name": "box", "id": 5, "uuid": 105, "outputs": [{"id": 40}, {"id": 41}],
   "variables": {"branch_name": "box", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 2.5}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";

TEST(PlayerKeysWindow, OneEscapeTapBetweenSlowFramesEndsThePlayer) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = dir / "input/scene";
  testsupport::write_file(project / "graph.json", kSceneGraph);
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession player(server, dir / "run", project, {"--player", "--frame-time", "1000"});
  // Two frames presented: the loop runs and looks at the keys after every picture.
  nlohmann::json probe = player.WaitProbe(0, 2, nullptr, std::chrono::seconds(120));
  ASSERT_TRUE(probe.is_object());
  // Without a window manager the keyboard follows the pointer.
  ASSERT_TRUE(player.MoveTo(100, 100));
  probe = player.WaitProbe(probe["frame"], 1, nullptr);
  ASSERT_TRUE(probe.is_object());
  const int frame_tapped = probe["frame"];
  // Down and up within a few milliseconds of a one-second frame: both reach the window
  // in the same poll, the key's state reads "up" when the frame looks.
  ASSERT_TRUE(player.Xdo({"key", "--delay", "5", "Escape"}));
  EXPECT_EQ(player.WaitExit(std::chrono::seconds(30)), 0) << player.Errors();

  const std::string out = testsupport::read_file(dir / "run_stdout.txt");
  EXPECT_NE(out.find("ESC\n"), std::string::npos) << out;
  const nlohmann::json last = nlohmann::json::parse(testsupport::read_file(dir / "run/ui_probe.json"));
  EXPECT_LE(last["frame"].get<int>(), frame_tapped + 2) << "ended at the frame after the tap";
  EXPECT_LT(last["time"].get<float>(), 300.0f);
}

}  // namespace
