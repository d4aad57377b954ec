#include "app/main_loop.h"

#include <fmt/format.h>
#include <imgui.h>
#include <tbb/task_arena.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/player_keys.h"
#include "app/recorded_frame_queue.h"
#include "app/recording_folder.h"
#include "app/startup_hooks.h"
#include "components/scene/viewport_input.h"
#include "editor/shell/ui.h"
#include "editor/shell/ui_input_queue.h"
#include "engine/api/command_context.h"
#include "engine/api/editor_frame.h"
#include "engine/api/grd_context.h"
#include "engine/api/present_blit.h"
#include "engine/api/swapchain_image.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "system/cmdline.h"
#include "system/file_watch.h"
#include "system/log.h"
#include "system/platform.h"
#include "system/quit_signal.h"
#include "system/task_threads.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/vulkan_device.h"

std::function<void()> DisplayCallback;
bool QuitRequested = false;
bool MainLoopLeftGpuBusy = false;
bool MainLoopRested = false;
uint64_t RecordedFramesSubmitted = 0;
uint64_t RecordedFramesFailed = 0;
int32_t PresentCounter = 0;
GFXAPI::Texture* PresentSourceOverride = nullptr;

namespace {

// Taken while the program's statics are made, before main: the start the first frame's
// log line counts from.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// A watched file seen changed waits a few more checks before it is reloaded: the editor
// keeps checking at its full rate until then.
bool watched_file_changing() {
  const std::vector<ResourceWatchEntry*>& entries = resWatchList();
  return std::any_of(entries.begin(), entries.end(),
                     [](const ResourceWatchEntry* entry) { return entry && entry->countdown > 0; });
}

// Player mode's output: the colour image of the current project's finished camera image.
GFXAPI::Texture* eglutFindPresentSource() {
  const CameraImageResource* source = camera_image_source(CurrentRegistry);
  return source ? source->output_image : nullptr;
}

}  // namespace

void eglutPostRedisplay() {
  if (!PresentSourceOverride) {
    LOG_WARNING("No present source override present. PostRedisplay() is a no-op in this case");
    return;
  }
  if (SwapchainRebuildPending) eglutRebuildSwapchainIfSized();
  FlushCurrentContext();
  eglutBlitPresentSource(PresentSourceOverride);
  ++PresentCounter;
  eglutPresentFrame();
  GFXAPI::GetDeviceContext()->BeginFrame();
  PresentSourceOverride = nullptr;
}

void eglutMainLoop() {
  // Recorded frames are encoded by these workers while the next frames render. The
  // request is lowered to what the scheduler allows (beyond that it would be ignored,
  // with a warning on stderr): on one CPU that is the main thread alone, which then
  // writes the frames itself.
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = task_threads_allowed(hardware - 1 + 16);
  tbb::task_arena scheduler(threads);
  // Up to two frames per CPU the process may run on wait or encode at once: enough that
  // a frame's encoding overlaps the next frames' rendering, few enough that memory stays
  // flat and that the end of the loop has few left to write.
  RecordedFrameQueue recorded_frames_queue(scheduler, 2 * std::min(hardware, threads));
  int32_t recorded_frames = 0;
  bool first_frame_logged = false;

  const bool editor = app_is_editor();
  const bool record = cmdline_has_option("-record");
  const bool limit_high = cmdline_has_option("-limit_bg_activity_high");
  const bool limit_low = cmdline_has_option("-limit_bg_activity_low");

  // A player iteration that presents nothing (no project shows a picture) is paced by
  // no present: the next one waits for its frame time, one refresh after this one
  // began, or for an event, whichever comes first. Recording steps its clock by
  // iterations, so it never waits.
  using Clock = std::chrono::steady_clock;
  const Clock::duration refresh = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(eglutRefreshInterval()));
  Clock::time_point frame_began = Clock::now();
  bool rest = false;
  // The editor's quiet iterations so far, and what the last one saw of the window.
  int editor_quiet = 0;
  uint64_t editor_events = ui_input_events_received();
  ImVec2 editor_display{};
  // The player's keys come from the window's key events, which no frame rate can miss.
  if (!editor) player_keys_install(EglutWindow.window);

  while (!QuitRequested) {
    bool minimized = false;
    bool drawn = false;
    const Clock::duration until_due = rest ? frame_began + refresh - Clock::now() : Clock::duration::zero();
    double wait_seconds = std::chrono::duration<double>(until_due).count();
    if (editor && editor_quiet >= kEditorSettleIterations) wait_seconds = kEditorRestSeconds;
    MainLoopRested = wait_seconds > 0.0;
    const bool close_asked = MainLoopRested ? eglutWaitEvents(wait_seconds) : eglutPollEvents();
    frame_began = Clock::now();
    if (close_asked) QuitRequested = true;
    // A quit signal (SIGINT, SIGTERM, SIGHUP) ends the loop as closing the window does,
    // but without another frame: a frame may take long, and the signal asks for the end
    // now.
    if (quit_signal_received()) {
      QuitRequested = true;
      break;
    }
    // A lost display ends the loop at once: nothing may touch the window any more.
    if (eglutDisplayLost()) break;
    if (SwapchainRebuildPending) eglutRebuildSwapchainIfSized();

    if (DisplayCallback) DisplayCallback();
    FlushCurrentContext();
    // A signal that came during the frame: what it recorded is submitted; nothing is
    // drawn, presented or recorded from it.
    if (quit_signal_received()) {
      QuitRequested = true;
      break;
    }

    if (editor) {
      // What the viewport asked of the scene reaches it before the next frame renders.
      viewport_input_apply(ui_draw_frame());
      // The window's sizes read while the display went away are not to be drawn with.
      if (eglutDisplayLost()) break;
      if (StartupHooks.editor_frame) StartupHooks.editor_frame();
      FlushCurrentContext();
      // The images the editor's windows show this frame become readable by the user
      // interface's fragment shader before its draw data is rendered.
      editorFrameMakeUiTexturesReadable();
      ImGui::Render();
      ImDrawData* draw_data = ImGui::GetDrawData();
      minimized = draw_data->DisplaySize.x <= 0.0f || draw_data->DisplaySize.y <= 0.0f;
      SwapchainWindow.clear_value.color = {{0.45f, 0.55f, 0.6f, 1.0f}};
      if (!minimized) {
        eglutRenderEditorFrame(draw_data);
        drawn = true;
      }
    } else if (GFXAPI::Texture* source = eglutFindPresentSource()) {
      eglutBlitPresentSource(source);
      drawn = true;
      if (player_escape_pressed()) {
        std::printf("ESC\n");
        QuitRequested = true;
      }
      // Only an image this iteration acquired and drew is copied back (an out-of-date
      // swapchain skips the frame).
      if (record && eglutImageReadyForPresent()) {
        RecordedFrameTask task;
        task.width = SwapchainWindow.width;
        task.height = SwapchainWindow.height;
        // None only when a quit signal came while every slot was busy: no file then.
        task.pixels = recorded_frames_queue.Acquire(static_cast<size_t>(task.width) * task.height * 4);
        if (task.pixels) {
          if (recorded_frames == 0) {
            std::error_code ignored;
            std::filesystem::create_directories(kRecordingFolder, ignored);
          }
          task.path = fmt::format("{0}/frame{1:08}.png", kRecordingFolder, recorded_frames++);
          // Not copied only when the copy's wait gave up on a quit signal: no file then.
          if (eglutCopySwapchainImage(task.pixels.get())) recorded_frames_queue.Submit(std::move(task));
        }
      }
    }

    const bool image_drawn = eglutImageReadyForPresent();
    ++PresentCounter;
    if (drawn && StartupHooks.frame_ready && eglutImageReadyForPresent()) StartupHooks.frame_ready();
    if (drawn) eglutPresentFrame();
    // How long start-up took, up to the first frame of the production (or the editor).
    if (drawn && !first_frame_logged) {
      first_frame_logged = true;
      const std::chrono::duration<double> since_start = std::chrono::steady_clock::now() - kProcessStart;
      LOG_INFO("First frame presented %.3f s after start", since_start.count());
    }
    if (eglutDisplayLost()) break;

    // A frame that drew nothing waited on no fence: what it submitted may still run when
    // BeginFrame reuses the slot's command buffers three frames on, so it finishes here.
    if (!image_drawn) {
      const VkResult idle =
          vulkanQueueIdleOrQuit(vulkanState().device->logical_device, vulkanState().graphics_queue, UINT64_MAX);
      if (idle != VK_TIMEOUT) vulkanCheckResult(idle);
    }

    if (limit_high && !isProcessForeground()) platform_sleep_ms(99);
    if (limit_low && !isProcessForeground()) platform_sleep_ms(66);

    // A signal during the draw or the present: no next slot (its start reads the GPU's
    // timings, which waits for the queue on a CPU device).
    if (quit_signal_received()) {
      QuitRequested = true;
      break;
    }
    GFXAPI::GetDeviceContext()->EndFrame();
    // False only when a quit signal cut its wait short: the loop ends at its top.
    GFXAPI::GetDeviceContext()->BeginFrame();
    rest = !editor && !record && !drawn;
    if (editor) {
      const uint64_t events = ui_input_events_received();
      const ImVec2 display = ImGui::GetIO().DisplaySize;
      const bool changed = events != editor_events || display.x != editor_display.x ||
                           display.y != editor_display.y || SwapchainRebuildPending || ui_needs_frames() ||
                           watched_file_changing();
      editor_events = events;
      editor_display = display;
      editor_quiet = changed ? 0 : editor_quiet + 1;
    }
  }

  MainLoopRested = false;
  if (!editor) player_keys_uninstall(EglutWindow.window);
  recorded_frames_queue.WaitAll();
  RecordedFramesSubmitted = recorded_frames_queue.Submitted();
  RecordedFramesFailed = recorded_frames_queue.Failed();
  VulkanDevice* device = vulkanState().device;
  // Asked to end from outside (before or during this wait): the GPU gets what is left of
  // its patience to finish what the frames submitted, and is left to it after that. The
  // exit saves need only the CPU. Found idle, what earlier waits gave up on (an upload's
  // own buffer, a read-back's image, fences) is released here, before anything could
  // take the device down.
  const VkResult queue_idle =
      vulkanQueueIdleOrQuit(device->logical_device, vulkanState().graphics_queue, UINT64_MAX);
  MainLoopLeftGpuBusy = queue_idle == VK_TIMEOUT;
  if (MainLoopLeftGpuBusy) return;
  const VkResult idle = vkDeviceWaitIdle(device->logical_device);
  // A device lost with the display ends the program through its exit saves all the same.
  if (!(idle == VK_ERROR_DEVICE_LOST && eglutDisplayLost())) vulkanCheckResult(idle);
}
