#pragma once
// Finding, measuring and closing the built program's window on the tests' X display
// (Xvfb), and reading what the screen shows.
// The X server is shared with windows of other tests that come and go at any moment,
// so the connection ignores X errors (a window that vanished mid-query answers
// "not found") instead of ending the test program.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// Opens the display named by DISPLAY, retrying briefly; null when there is none.
Display* open_display();
// The top-level window whose _NET_WM_PID is pid, or 0.
Window find_window_of(Display* display, pid_t pid);
// Asks the window to close, as a window manager's close button does.
void send_close(Display* display, Window window);
// The window's place on the screen (its top-left corner in root coordinates) and size;
// false when the window is gone.
bool window_rect_on_screen(Display* display, Window window, int& x, int& y, int& width, int& height);
// The whole screen as 8-bit RGBA rows, top row first, opaque; false when it cannot be
// read.
bool capture_screen(Display* display, int& width, int& height, std::vector<uint8_t>& rgba);

}  // namespace testsupport
