#pragma once
// What a test-only driver program may change about a run that the command line does not
// offer users. Every field is empty in the program itself, which then runs exactly as
// its command line says.
// - window_*: the window size, below the command line's 1280 minimum (0: as the command
//   line says). render_*: the internal render size (0: 1920 by 1080).
// - before_main_loop: called once when start-up is done, just before the main loop (the
//   current project is the one the player shows).
// - frame_rendered: called after every frame the main loop's frame callback rendered,
//   with that frame's time (not for a frame past the end of the production).
// - editor_frame: called in every editor frame after the editor's windows, while the
//   user interface's frame is still open (a driver may record items, draw a window of
//   its own and read the program's state).
// - frame_ready: called for every frame the main loop drew, just before it is presented
//   (its swapchain image may still be copied back; QuitRequested tells the last one).
// - end_as_gpu_busy: the program ends as when a quit signal found the GPU still busy,
//   after the exit saves and without tearing anything down (std::_Exit), however the
//   main loop ended.
// Set before solvane_main; read on the main thread only.
#include <functional>

struct StartupTestHooks {
  int window_width = 0;
  int window_height = 0;
  int render_width = 0;
  int render_height = 0;
  std::function<void()> before_main_loop;
  std::function<void(float time)> frame_rendered;
  std::function<void()> editor_frame;
  std::function<void()> frame_ready;
  bool end_as_gpu_busy = false;
};
extern StartupTestHooks StartupHooks;
