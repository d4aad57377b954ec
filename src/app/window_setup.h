#pragma once
// Opening the program's window with everything drawn through it, in start-up order:
// - the window and its Vulkan device (window layer; the GPU list is printed here);
// - the graphics layer's device context (rings, query pools, entry points), before
//   anything reads it;
// - the surface and swapchain ("backbuffer:0x%p" per image on stdout);
// - the user interface: the library's context and window back end, the graphics layer's
//   UI renderer for the swapchain's format (exit code 1 when it cannot be made), the
//   editor's set-up, then the font atlas upload.
// The window layer reaches the user interface through two hooks start-up fills with the
// functions below (mouse capture, dropped files); both hold while no window is open.
// False when there is no window or no Vulkan.
// Main thread only, once per window.
bool app_open_window();
// Tears down what app_open_window made, latest first (tests only; the program keeps its
// window until it exits). The main loop's state is reset too.
void app_close_window();

// Whether the user interface takes the mouse this moment (false without its context).
bool app_ui_takes_mouse();
// Adds a dropped path to the editor's list; dropped while it has none, it is ignored.
void app_file_dropped(const char* path);
