#include "system/platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Xlib's default for a broken connection exits the process; returning instead leaves the
// dead connection alone (the window layer notices the lost display and ends the loop).
void keep_running_on_io_error(Display*, void*) {}

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display) XSetIOErrorExitHandler(display, keep_running_on_io_error, nullptr);
  return display;
}

Display* x_display() {
  // One connection of our own, opened on first use and kept for the run.
  static Display* display = open_display();
  return display;
}

// Reads one 32-bit-format property item (a window or a cardinal); 0 when absent.
unsigned long read_property(Display* display, Window window, const char* name, Atom type) {
  Atom property = XInternAtom(display, name, True);
  if (property == None) return 0;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) == Success &&
      data && count == 1 && actual_format == 32) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return value;
}

}  // namespace

int64_t platform_current_process_id() { return static_cast<int64_t>(getpid()); }

int64_t platform_foreground_process_id() {
  Display* display = x_display();
  if (!display) return -1;
  Window active = read_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active) return -1;
  unsigned long pid = read_property(display, active, "_NET_WM_PID", XA_CARDINAL);
  return pid ? static_cast<int64_t>(pid) : -1;
}

void platform_sleep_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
