#pragma once
// Process-wide state that start-up owns and the rest of the program reads:
// the exit callbacks, the internal render size, the requested window size and the
// editor's mouse state (the mode is cmdline.h's app_is_editor). Main thread only.
#include <cstdint>
#include <functional>
#include <vector>

using ExitCallback = std::function<void()>;

// Appends a copy of the callable; entries are never removed.
void exit_callbacks_add(const ExitCallback& callback);
// Appends the function unless the list already holds it (set-ups that may run twice).
void exit_callbacks_add_once(void (*callback)());
std::vector<ExitCallback>& exit_callback_list();

// A round is one pass of the exit callbacks over every project: the shutdown's, and
// each backup's. Whoever runs a round begins it first and ends it after the last
// project (ScopedExitRound does both), so that a callback writing a file all projects
// share (the global gradients) writes it once per round, not once per project, and what
// every project's file holds alike (the timeline's project ranges) is built once per
// round: the callbacks only save, so nothing changes while a round runs. Rounds count
// from 1; 0 means no round has begun (a callback run by hand).
void exit_round_begin();
void exit_round_end();
uint64_t exit_round_current();
// Whether a round has begun and not ended yet.
bool exit_round_running();

struct ScopedExitRound {
  ScopedExitRound() { exit_round_begin(); }
  ~ScopedExitRound() { exit_round_end(); }
  ScopedExitRound(const ScopedExitRound&) = delete;
  ScopedExitRound& operator=(const ScopedExitRound&) = delete;
};

struct RenderSizeInfo {
  int width = 1920;
  int height = 1080;
};
// The internal render size: 1920 by 1080 whatever the window size.
extern RenderSizeInfo RenderSize;

// The window size start-up hands to the window layer.
struct WindowConfig {
  int width = 1920;
  int height = 1080;
};
extern WindowConfig RequestedWindowSize;

// Written by mouse_button_callback (editor mode), read by the editor.
// press is the camera drag mode: a press of button 0 gives 1, of any other button 2;
// any other event ends the drag (0). The position becomes the last mouse position.
struct MouseState {
  int press = 0;  // 0 none, 1 left pressed (turn), 2 right pressed (roll and lift)
  float x = 0.0f;
  float y = 0.0f;
};
extern MouseState Mouse;

// button 0 left, 2 right; event 4 press, 3 release; position in whole pixels.
void mouse_button_callback(int button, int event, int x, int y);
