#pragma once
// An editor run of the test driver (bin/solvane_editor_driver) on an X server of its
// own, driven by real X input, for the editor's window scenarios (and, with the driver's
// "--player", a player run for the player's).
// - PrivateXServer starts Xvfb on a free display (-displayfd), so parallel tests' windows
//   never cover this one's, with one screen of 1920x1080 or the size given; it is
//   stopped when the object goes.
// - EditorSession starts the driver there on a scratch folder and a project, finds its
//   window, reads its probe (DIR/ui_probe.json) and moves and clicks the pointer and
//   types with xdotool, which is started without a shell. The pointer is kept inside the
//   window before keys: without a window manager the keyboard focus follows it.
// - Every wait is bounded; a waiting call that runs out of time fails the test (the
//   last probe is named) and answers false or an empty probe. Synchronise on the probe
//   (frames advanced and the expected state), never on sleeps alone.
// - Or the session starts the program itself (ProgramItself) as a user starts the
//   editor: bin/solvane -ui -project <name> -assets assets/, with the tests' shader cache
//   and nothing else (no size options, no validation layer), on a scratch folder made as
//   the driver makes its own, its stdout.txt and stderr.txt there. The program writes no
//   probe: wait with WaitFor on what it writes (its log, its layout file imgui.ini).
// - With SOLVANE_EDITOR_KEEP naming a folder (scripts/editor_smoke.sh), the session's
//   scratch folder (probe, project files, last_frame.png, logs; not the assets) is
//   copied to <folder>/<test>/<scratch name> when the session ends, for a person to see.
// Test thread only.
#include <sys/types.h>

// Xlib's display record (X11/Xlib.h stays out of this header: its macros clash with gtest's).
struct _XDisplay;

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

class PrivateXServer {
 public:
  PrivateXServer(int width = 1920, int height = 1080);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  // ":N", empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ProgramItself {};

class EditorSession {
 public:
  // Starts the driver with DISPLAY = the server's on scratch (made by the driver) and
  // the project folder (its "global" folder beside it comes along), with the driver's
  // further options (editor_driver.cpp: "--front-window", TITLE).
  EditorSession(const PrivateXServer& server, const std::filesystem::path& scratch,
                const std::filesystem::path& project, const std::vector<std::string>& driver_options = {});
  // Starts the program itself on the project instead (see above).
  EditorSession(const PrivateXServer& server, const std::filesystem::path& scratch,
                const std::filesystem::path& project, ProgramItself);
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  const std::filesystem::path& scratch() const { return scratch_; }
  // The project as the run keeps it (DIR/assets/projects/<name>).
  std::filesystem::path project_dir() const;

  // The probe, waiting until its frame is at least `frames` past `after` and `ready`
  // holds; empty (and a test failure) after the limit.
  nlohmann::json WaitProbe(int after, int frames, const std::function<bool(const nlohmann::json&)>& ready,
                           std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits until `ready` holds; false (and a test failure naming `what`) after the limit
  // or once the run has ended.
  bool WaitFor(const std::string& what, const std::function<bool()>& ready,
               std::chrono::seconds limit = std::chrono::seconds(60));
  // The run's window on the screen: its top-left corner and its size.
  bool WindowRect(int& x, int& y, int& width, int& height);
  // What the screen shows, written as a PNG file.
  bool SaveScreen(const std::filesystem::path& png);
  // The probe's first item with this path, its centre in window coordinates.
  bool ItemCenter(const nlohmann::json& probe, const std::string& path, int& x, int& y) const;

  // X input through xdotool. False (and a test failure) when the tool fails.
  bool MoveTo(int x, int y);
  bool Click(int button = 1);
  // The button held down and let go (a drag: MoveTo between them, waiting on the probe).
  bool Press(int button = 1);
  bool Release(int button = 1);
  bool Key(const std::string& keys);  // xdotool key names: "space", "ctrl+l", "shift+F9"
  // The keys held down and let go: a press that must last over a frame (wait on the
  // probe between them), since the toolkit misses a key pressed and released between
  // two of its frames.
  bool KeyDown(const std::string& keys);
  bool KeyUp(const std::string& keys);
  // Keys the toolkit cannot miss however late the X server delivers them: Hold presses
  // them and waits until a probe after frame `after` shows every one of them down; Tap
  // then lets go and waits until none is. The last probe; empty (and a test failure)
  // when a wait runs out.
  nlohmann::json Hold(const std::string& keys, int after);
  nlohmann::json Tap(const std::string& keys, int after);
  bool Type(const std::string& text);
  // One xdotool run of several commands ("{window}" stands for the editor's window): the
  // X server gets them within a few milliseconds, inside one frame of a slow editor.
  bool Xdo(std::vector<std::string> args);

  // Asks the window to close as a window manager does; the driver's exit code once it
  // ends within the limit, else -1 (it is then killed).
  int Close(std::chrono::seconds limit = std::chrono::seconds(90));
  // Waits for the driver to end by itself (a player ended by its keys): its exit code
  // once it ends within the limit, else -1 (it is then killed).
  int WaitExit(std::chrono::seconds limit);

  // The run's stderr so far (for failure messages).
  std::string Errors() const;

 private:
  // DISPLAY for this test process and its own connection to the server.
  void OpenDisplay();
  bool FindWindow();
  bool Tool(std::vector<std::string> args);
  void KeepScratch(const std::filesystem::path& folder) const;

  std::string display_name_;
  _XDisplay* display_ = nullptr;  // Display
  pid_t pid_ = -1;
  unsigned long window_ = 0;  // Window
  std::filesystem::path scratch_;
  std::filesystem::path errors_;  // the run's stderr
  std::string project_name_;
  nlohmann::json last_probe_;
};

}  // namespace testsupport
