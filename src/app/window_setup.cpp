#include "app/window_setup.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_loop.h"
#include "editor/canvas/node_canvas.h"
#include "editor/managers/resource_manager.h"
#include "editor/shell/ui.h"
#include "editor/shell/ui_input_queue.h"
#include "engine/api/editor_frame.h"
#include "engine/api/grd_context.h"
#include "engine/api/present_blit.h"
#include "engine/api/swapchain_image.h"
#include "system/cmdline.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/vulkan_device.h"

bool app_open_window() {
  if (!eglutCreateWindow()) return false;
  GFXAPI::InitDeviceContext();
  eglutCreateSwapchain();

  // User interface: the library's context and GLFW back end, our own Vulkan renderer.
  // The back end's input callbacks are not installed: the editor's input queue takes the
  // window's events and hands them to the library frame by frame (ui_input_queue.h). The
  // player draws no user interface frames, so nothing would ever take its queue's events:
  // it gets none.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForVulkan(EglutWindow.window, false);
  if (app_is_editor()) ui_input_install(EglutWindow.window);
  if (!editorFrameInit()) {
    std::fprintf(stderr, "[vulkan] Error: user interface renderer could not be created\n");
    std::exit(1);
  }
  uiSetup();
  editorFrameUploadFonts();
  return true;
}

void app_close_window() {
  if (vulkanState().device) vkDeviceWaitIdle(vulkanState().device->logical_device);
  if (ImGui::GetCurrentContext()) {
    // The node canvas's own contexts share this context's fonts: they go first.
    if (NodeCanvas::IsInitialized()) NodeCanvas::Shutdown();
    if (EglutWindow.window && app_is_editor()) ui_input_uninstall(EglutWindow.window);
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (vulkanState().device) {
    swapchainCopyRelease();
    editorFrameShutdown();
  }
  presentBlitReset();
  eglutDestroyWindow();
  QuitRequested = false;
  PresentCounter = 0;
}

bool app_ui_takes_mouse() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse; }

void app_file_dropped(const char* path) {
  if (DroppedFileList) DroppedFileList->emplace_back(path);
}
