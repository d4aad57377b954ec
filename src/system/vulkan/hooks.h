#pragma once
// What the window and device layer asks of the layers above it. src/app/startup.cpp
// fills every row once, before the window opens; a row left null does nothing (tests
// without the application fill the rows they need through tests/support).
// - Rows are called on the main thread, from the window library's event handlers or
//   from vulkanShutdownDevice. The table lives for the process.
struct VulkanHookTable {
  // A mouse button (editor mode): button 0 left, 2 right; event 4 press, 3 release;
  // position in whole pixels. Not called while mouse_captured says the user interface
  // takes the mouse.
  void (*mouse_button)(int button, int event, int x, int y) = nullptr;
  // Whether the user interface takes the mouse this moment.
  bool (*mouse_captured)() = nullptr;
  // One path dropped on the window, in drop order.
  void (*file_dropped)(const char* path) = nullptr;
  // Releases the graphics layer's objects while the device and its allocator still
  // exist; vulkanShutdownDevice calls it first.
  void (*device_shutdown)() = nullptr;
};

VulkanHookTable& VulkanHooks();
