#pragma once
// Where "-left" puts a window, decided from the desktop's monitors alone (no window
// library here: the window layer gathers the monitors and moves the window).
// - The window's top-left corner goes where it was asked, held inside the area of the
//   monitor that point lies on: that monitor's work area (its screen less the panels a
//   desktop keeps), or its whole screen when it reports none. So "-left 1920" beside a
//   1920-wide primary monitor lands on the second one, the player's window on a
//   projector beside the editor's screen.
// - A point on no monitor is held within the monitor nearest to it: a window is never
//   placed off every screen. A window wider or taller than that area starts at its edge.
// - Without any monitor of known size the window goes where it was asked.
// Pure functions; any thread.
#include <vector>

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;   // 0: not known
  int height = 0;  // 0: not known
};

struct MonitorArea {
  ScreenRect screen;  // the monitor's place on the desktop and its current size
  ScreenRect work;    // its work area; width or height 0 when it reports none
};

struct WindowPlacement {
  int x = 0;
  int y = 0;
  bool moved = false;  // not where it was asked
  ScreenRect area;     // what it was held within (all 0 when nothing held it)
};

WindowPlacement place_window_on_monitors(int asked_x, int asked_y, int width, int height,
                                         const std::vector<MonitorArea>& monitors);
