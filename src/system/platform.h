#pragma once
// The few host-system queries the program needs beyond the C++ library: which process
// owns the foreground window (background activity limiting) and a plain sleep.
// Main thread only.
#include <cstdint>

int64_t platform_current_process_id();
// The process id that owns the window with the input focus on the X display
// (_NET_ACTIVE_WINDOW and its _NET_WM_PID); -1 when there is no display, no such window
// or the window does not say.
int64_t platform_foreground_process_id();
void platform_sleep_ms(int milliseconds);
