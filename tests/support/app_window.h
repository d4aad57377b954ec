#pragma once
// The program's window opened for a test as start-up opens it (app_open_window), at a
// given size, with the validation layer on (its synchronization checks too) and its
// errors collected; closed again with
// every setting put back and each collected error reported as a test failure.
// The test program links solvane_app and solvane_vulkan_test_support; main thread only,
// one window at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/window_setup.h"
#include "engine/api/grd_context.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/hooks.h"

namespace testsupport {

class AppWindow {
 public:
  // False when the window did not open (a test failure too when the layer is missing).
  bool Open(int width, int height) {
    RequestedWindowSize.width = width;
    RequestedWindowSize.height = height;
    const char* layer = validation_layer();
    if (!layer) {
      ADD_FAILURE() << "the Khronos validation layer is not installed";
      return false;
    }
    // As start-up does: the graphics layer's objects go before the device.
    VulkanHooks().device_shutdown = GFXAPI::ResetDeviceContext;
    EglutDeviceOptions = VulkanSetupOptions{};
    EglutDeviceOptions.layers = {layer};
    EglutDeviceOptions.debug_callback = collect_validation_errors;
    EglutDeviceOptions.debug_user_data = &validation_errors;
    EglutDeviceOptions.synchronization_validation = true;
    return app_open_window();
  }
  // Drops the frame callback, closes the window and puts the settings back.
  void Close() {
    DisplayCallback = nullptr;
    app_close_window();
    EglutDeviceOptions = VulkanSetupOptions{};
    RequestedWindowSize = WindowConfig{};
  }
  // Runs the main loop until the frame callback has run max_frames times or `until`
  // (given the count so far) says so; answers the count.
  int RunLoop(int max_frames, const std::function<bool(int)>& until = nullptr) {
    int frames = 0;
    DisplayCallback = [&] {
      ++frames;
      if (frames >= max_frames || (until && until(frames))) QuitRequested = true;
    };
    eglutMainLoop();
    return frames;
  }
  void ReportValidationErrors() const {
    for (const auto& message : validation_errors) ADD_FAILURE() << "validation error: " << message;
  }

  std::vector<std::string> validation_errors;
};

}  // namespace testsupport
