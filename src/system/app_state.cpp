/*
 * Keeps the program's shared state in globals; callers run the exit callbacks themselves,
 * bracketing each pass with the round functions.
 */
#include "system/app_state.h"

RenderSizeInfo RenderSize;
WindowConfig RequestedWindowSize;
MouseState Mouse;

namespace {
std::vector<ExitCallback> g_exit_callbacks;
uint64_t g_exit_round = 0;
bool g_exit_round_running = false;
}  // namespace

void exit_callbacks_add(const ExitCallback& callback) { g_exit_callbacks.push_back(callback); }
// This is the live list, so adding a callback while looping over it can invalidate the iterators.
std::vector<ExitCallback>& exit_callback_list() { return g_exit_callbacks; }

void exit_callbacks_add_once(void (*callback)()) {
  for (const ExitCallback& held : g_exit_callbacks) {
    // target gives null unless the entry holds a plain function pointer, so a lambda calling the
    // same function doesn't count as a duplicate.
    if (auto* target = held.target<void (*)()>(); target && *target == callback) return;
  }
  g_exit_callbacks.push_back(callback);
}

void exit_round_begin() {
  ++g_exit_round;
  g_exit_round_running = true;
}
// The number stays: after round 3 ends, exit_round_current still answers 3.
void exit_round_end() { g_exit_round_running = false; }
uint64_t exit_round_current() { return g_exit_round; }
bool exit_round_running() { return g_exit_round_running; }

void mouse_button_callback(int button, int event, int x, int y) {
  if (event == 4) {
    Mouse.press = button == 0 ? 1 : 2;
  } else {
    Mouse.press = 0;
  }
  Mouse.x = static_cast<float>(x);
  Mouse.y = static_cast<float>(y);
}
