// The player held to about a frame a second (the test driver's --player with
// --frame-time), as a heavy production holds it on a slow device, on an X server of its
// own: ESC tapped once by real X input for a few milliseconds, between two frames, ends
// it at its next frame with exit code 0, long before the production's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/editor_session.h"
#include "support/lit_cube_graph.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;

TEST(PlayerKeysWindow, OneEscapeTapBetweenSlowFramesEndsThePlayer) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = dir / "input/scene";
  // The lit cube: a picture for the player to present.
  testsupport::write_file(project / "graph.json", testsupport::lit_cube_graph());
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
