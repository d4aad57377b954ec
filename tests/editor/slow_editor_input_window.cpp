// The editor held to about a frame a second (the driver's --frame-time), as a heavy scene
// holds it on a slow machine, driven by real X input quicker than its frames: nothing
// typed, clicked or dragged between two frames is lost or acted on twice.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/editor_session.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EditorSession;
using testsupport::PrivateXServer;

const fs::path kFixtures = fs::path(SOLVANE_SOURCE_DIR) / "tests/editor/fixtures";

// GLFW's key codes, as the probe lists them.
constexpr const char* kKeyA = "65";
constexpr const char* kKeyH = "72";

int Count(const nlohmann::json& probe, const char* group, const char* key) {
  const nlohmann::json& input = probe["input"][group];
  return input.contains(key) ? input[key].get<int>() : 0;
}

bool Near(const nlohmann::json& pair, int x, int y) {
  return pair.is_array() && std::abs(pair[0].get<float>() - static_cast<float>(x)) <= 1.0f &&
         std::abs(pair[1].get<float>() - static_cast<float>(y)) <= 1.0f;
}

bool HasWindow(const nlohmann::json& probe, const char* name) { return probe["windows"].contains(name); }

bool Held(const nlohmann::json& probe, int key) {
  for (const nlohmann::json& down : probe["keys_down"]) {
    if (down == key) return true;
  }
  return false;
}

class SlowEditor {
 public:
  explicit SlowEditor(EditorSession& editor) : editor_(editor) {}
  // The probe at least `frames` frames on from the last one and satisfying `ready`.
  bool Wait(int frames, const std::function<bool(const nlohmann::json&)>& ready) {
    probe_ = editor_.WaitProbe(probe_.is_object() ? probe_["frame"].get<int>() : 0, frames, ready,
                               std::chrono::seconds(90));
    return probe_.is_object();
  }
  bool MoveTo(int x, int y) {
    return editor_.MoveTo(x, y) && Wait(0, [&](const nlohmann::json& p) { return Near(p["mouse"], x, y); });
  }
  EditorSession& editor_;
  nlohmann::json probe_;
};

TEST(SlowEditorInputWindow, TapsHeldKeysDoubleClicksAndAPinDragBetweenSlowFrames) {
  const fs::path dir = testsupport::fresh_dir();
  fs::create_directories(dir / "input");
  fs::copy(kFixtures / "scenario", dir / "input/scenario", fs::copy_options::recursive);
  fs::copy(kFixtures / "global", dir / "input/global", fs::copy_options::recursive);
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  EditorSession editor(server, dir / "run", dir / "input/scenario", {"--frame-time", "1000"});
  SlowEditor slow(editor);
  ASSERT_TRUE(slow.Wait(2, nullptr));
  // An empty part of the driver's window: the keyboard follows the pointer there.
  ASSERT_TRUE(slow.MoveTo(200, 185));

  // A key tapped for a few milliseconds: pressed in one frame, released in a later one.
  ASSERT_TRUE(editor.Xdo({"key", "--delay", "5", "a"}));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return Count(p, "key_releases", kKeyA) == 1; }))
      << "the tap reached the editor";
  EXPECT_EQ(Count(slow.probe_, "key_presses", kKeyA), 1);
  EXPECT_GT(Count(slow.probe_, "last_release_frame", kKeyA), Count(slow.probe_, "last_press_frame", kKeyA));

  // Typing into a field and a quick Return: the text is kept and the field let go.
  int x = 0, y = 0;
  ASSERT_TRUE(editor.ItemCenter(slow.probe_, "Driver/Text", x, y));
  ASSERT_TRUE(slow.MoveTo(x, y));
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return p.value("text_input", false); }));
  ASSERT_TRUE(editor.Xdo({"type", "--delay", "5", "ok"}));
  ASSERT_TRUE(editor.Xdo({"key", "--delay", "5", "Return"}));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return !p.value("text_input", true); }));
  EXPECT_EQ(slow.probe_["state"]["text"], "ok");

  // A click on the menu bar, then Ctrl+H tapped: the help window opens.
  ASSERT_TRUE(slow.MoveTo(600, 8));
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(editor.Xdo({"key", "--delay", "5", "ctrl+h"}));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return HasWindow(p, "Help"); })) << "Ctrl+H after a click";
  ASSERT_TRUE(slow.MoveTo(200, 185));
  // Ctrl+H held over several frames: toggled once, so the window closes and stays closed.
  ASSERT_TRUE(editor.KeyDown("ctrl+h"));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return !HasWindow(p, "Help"); }));
  ASSERT_TRUE(slow.Wait(2, nullptr));
  EXPECT_TRUE(Held(slow.probe_, GLFW_KEY_H)) << "still held";
  EXPECT_FALSE(HasWindow(slow.probe_, "Help")) << "held over two frames, toggled back";
  ASSERT_TRUE(editor.KeyUp("ctrl+h"));
  ASSERT_TRUE(slow.Wait(2, [](const nlohmann::json& p) { return Count(p, "key_releases", kKeyH) == 2; }));
  EXPECT_FALSE(HasWindow(slow.probe_, "Help"));

  // Shift+F9 held: the layout is saved once; a preset file removed while the keys are
  // still down is not written again.
  const fs::path preset = editor.scratch() / "imgui_preset_0.ini";
  ASSERT_TRUE(editor.KeyDown("shift+F9"));
  ASSERT_TRUE(slow.Wait(1, [&](const nlohmann::json&) { return fs::exists(preset); }));
  fs::remove(preset);
  ASSERT_TRUE(slow.Wait(2, nullptr));
  ASSERT_TRUE(editor.KeyUp("shift+F9"));
  ASSERT_TRUE(slow.Wait(2, nullptr));
  EXPECT_FALSE(fs::exists(preset)) << "saved again while held";
  EXPECT_TRUE(fs::exists(editor.scratch() / "imgui.ini"));

  // A double-click within the toolkit's 0.3 s counts, in whatever frames its clicks land;
  // two clicks 0.6 s apart do not, even when one frame takes both.
  const int presses = slow.probe_["input"]["button_presses"].get<int>();
  ASSERT_TRUE(editor.Xdo({"click", "--repeat", "2", "--delay", "100", "1"}));
  ASSERT_TRUE(slow.Wait(1, [&](const nlohmann::json& p) {
    return p["input"]["button_presses"].get<int>() == presses + 2 && p["input"]["button_releases"] == presses + 2;
  }));
  EXPECT_EQ(slow.probe_["input"]["double_clicks"], 1);
  ASSERT_TRUE(editor.Click());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(editor.Click());
  ASSERT_TRUE(slow.Wait(1, [&](const nlohmann::json& p) { return p["input"]["button_releases"] == presses + 4; }));
  EXPECT_EQ(slow.probe_["input"]["double_clicks"], 1);

  // A link dragged from pin 11 of the driver's canvas to the free pin 30: the pointer
  // reaches the pin, presses and moves on within one frame.
  const nlohmann::json& pins = slow.probe_["canvas"]["pins"];
  ASSERT_TRUE(pins.contains("11") && pins.contains("30")) << slow.probe_["canvas"].dump();
  const int x0 = static_cast<int>(pins["11"][0].get<float>()), y0 = static_cast<int>(pins["11"][1].get<float>());
  const int x1 = static_cast<int>(pins["30"][0].get<float>()), y1 = static_cast<int>(pins["30"][1].get<float>());
  ASSERT_TRUE(slow.MoveTo(x0 + 60, y0 + 60));  // empty canvas
  ASSERT_TRUE(editor.Xdo({"mousemove", "--window", "{window}", std::to_string(x0), std::to_string(y0), "mousedown",
                          "1", "mousemove", "--window", "{window}", std::to_string((x0 + x1) / 2),
                          std::to_string((y0 + y1) / 2)}));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return p["canvas"]["links_started"].value("11", 0) == 1; }))
      << "the press on the pin starts a link";
  ASSERT_TRUE(editor.Xdo({"mousemove", "--window", "{window}", std::to_string(x1), std::to_string(y1), "mouseup",
                          "1"}));
  ASSERT_TRUE(slow.Wait(1, [](const nlohmann::json& p) { return !p["canvas"]["links_created"].empty(); }));
  EXPECT_EQ(slow.probe_["canvas"]["links_created"], nlohmann::json::parse("[[11, 30]]"));
  EXPECT_EQ(slow.probe_["input"]["double_clicks"], 1);

  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
}

}  // namespace
