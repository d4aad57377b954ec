#pragma once
// Finding and closing the built program's window on the tests' X display (Xvfb).
// The X server is shared with windows of other tests that come and go at any moment,
// so the connection ignores X errors (a window that vanished mid-query answers
// "not found") instead of ending the test program.
#include <X11/Xlib.h>
#include <sys/types.h>

namespace testsupport {

// Opens the display named by DISPLAY, retrying briefly; null when there is none.
Display* open_display();
// The top-level window whose _NET_WM_PID is pid, or 0.
Window find_window_of(Display* display, pid_t pid);
// Asks the window to close, as a window manager's close button does.
void send_close(Display* display, Window window);

}  // namespace testsupport
