// The test-only driver of whole-program recordings: runs the program's own start-up,
// main loop and shutdown (solvane_main) on a scratch copy of projects with "-record",
// the validation layer on, a small window and render size, and a last frame. Frames
// come out of the main loop's "-record" path as "!frames/frame%08d.png"; frame k shows
// time k/60 s. Tests run it through golden_record.h.
//
//   solvane_record_driver --scratch DIR --project FOLDER [--project FOLDER ...]
//                         --last-frame N [--size WxH] [--time-camera]
//
// - DIR is made empty and becomes the working folder: DIR/assets holds a copy of the
//   repository's assets and of every project (under projects/<folder name>; a "global"
//   folder beside the first project comes along), DIR/shader_cache the shader cache
//   (or the folder SOLVANE_TEST_SHADER_CACHE names, which the tests of a build share).
// - The window and the render size are WxH (default 160x90), below the command line's
//   1280 minimum, which stays for users; that is why they go through the start-up test
//   hooks and not the command line.
// - --time-camera registers, in the project the player shows, a camera image whose
//   upper third encodes the frame's time (red = k, green = k / 256 for time k/60 s,
//   blue = 192) over a fixed pattern: a picture before any scene component exists.
// - The run fails (exit code 2, a "record_driver: FAILED" line per reason) on any
//   validation error, when a frame did not run at time k/60, when the loop ended before
//   the last frame, and when a rendered frame was not recorded (a frame without a
//   present source would shift the numbering of every later file). Otherwise the exit
//   code is the program's (0 when the run ended after the last frame, exit callbacks
//   run). "vulkan_driver.txt" in DIR names the driver that rendered; an exit callback
//   of the driver's own, registered last, writes each project's name as the shutdown
//   runs the callbacks for it, a line each, into "exit_callbacks.txt".
// - Every message the validation layer sends (warnings too, which do not fail the run)
//   is kept in "validation_messages.txt" in DIR, one a line; the process's resident
//   memory after each frame is kept in "rss_kb.txt", "<frame> <kilobytes>" a line, so a
//   test can see that memory stays flat over a long recording.
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "app/startup_hooks.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/golden_readback.h"
#include "support/program_scratch.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/quit_signal.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;

struct DriverOptions {
  fs::path scratch;
  std::vector<fs::path> projects;
  int last_frame = -1;
  int width = 160;
  int height = 90;
  bool time_camera = false;
};

std::vector<std::string> Failures;
testsupport::ProgramValidationLog ValidationLog;
std::ofstream ValidationMessages;

// Keeps every message in "validation_messages.txt", then lets the shared logger count the
// errors (which fail the run).
VKAPI_ATTR VkBool32 VKAPI_CALL keep_validation_messages(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT types,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  ValidationMessages << (data && data->pMessage ? data->pMessage : "(no text)") << "\n" << std::flush;
  return testsupport::log_program_validation_errors(severity, types, data, user);
}

// The process's resident set in kilobytes ("VmRSS" of /proc/self/status), 0 when unread.
long resident_kilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

void fail(const std::string& reason) {
  std::fprintf(stderr, "record_driver: FAILED: %s\n", reason.c_str());
  std::fflush(stderr);
  Failures.push_back(reason);
}

bool parse_size(const std::string& text, int& width, int& height) {
  return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

bool parse_options(int argc, char** argv, DriverOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--time-camera") {
      options.time_camera = true;
    } else if (option == "--scratch" && has_value) {
      options.scratch = argv[++i];
    } else if (option == "--project" && has_value) {
      options.projects.emplace_back(argv[++i]);
    } else if (option == "--last-frame" && has_value) {
      options.last_frame = std::atoi(argv[++i]);
    } else if (option == "--size" && has_value) {
      if (!parse_size(argv[++i], options.width, options.height)) return false;
    } else {
      return false;
    }
  }
  return !options.scratch.empty() && !options.projects.empty() && options.last_frame >= 0;
}

bool prepare_scratch(const DriverOptions& options, std::vector<std::string>& names) {
  const std::string error = testsupport::prepare_program_scratch(options.scratch, options.projects, names);
  if (!error.empty()) return fail(error), false;
  return true;
}

// The camera image of --time-camera: the time band over a pattern whose halves and
// corners all differ, so a flipped, mirrored or shifted picture cannot match its golden.
class TimeCamera {
 public:
  void Register(uint32_t width, uint32_t height) {
    texture_ = txtCreate("record_driver_time_camera", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA8);
    if (!texture_) return fail("the time camera's texture could not be made");
    init_camera_resource(&resource_, "record_driver_time_camera", nullptr);
    resource_.output_image = texture_;
    if (!CurrentRegistry || !CurrentRegistry->Insert(resource_.name, &resource_))
      fail("the time camera could not be registered in the current project");
  }

  void Show(int frame) {
    if (!texture_) return;
    GFXAPI::ImagePtr image = imgCreate(texture_->width, texture_->height, GFXAPI::IMG_RGBA8);
    const uint32_t band = texture_->height / 3;
    for (uint32_t y = 0; y < texture_->height; ++y) {
      for (uint32_t x = 0; x < texture_->width; ++x) {
        uint8_t* p = image->pixels + (size_t{y} * texture_->width + x) * 4;
        if (y < band) {
          p[0] = static_cast<uint8_t>(frame & 0xFF);
          p[1] = static_cast<uint8_t>((frame >> 8) & 0xFF);
          p[2] = 192;
        } else if (((x / 8) + (y / 8)) % 2 == 0) {
          p[0] = static_cast<uint8_t>(x * 255 / (texture_->width - 1));
          p[1] = 64;
          p[2] = static_cast<uint8_t>(y * 255 / (texture_->height - 1));
        } else {
          p[0] = 32;
          p[1] = static_cast<uint8_t>(y * 255 / (texture_->height - 1));
          p[2] = 224;
        }
        p[3] = 255;
      }
    }
    txtUpload(texture_, image.get(), 0);
  }

 private:
  GFXAPI::Texture* texture_ = nullptr;
  CameraImageResource resource_;
};

// Every rendered frame has its file, and no more files exist.
void check_recorded(int rendered) {
  for (int frame = 0; frame < rendered; ++frame) {
    char name[64];
    std::snprintf(name, sizeof(name), "!frames/frame%08d.png", frame);
    if (!fs::exists(name)) {
      int files = 0;
      std::error_code ec;
      for (fs::directory_iterator it("!frames", ec), end; !ec && it != end; it.increment(ec)) ++files;
      return fail("frame " + std::to_string(frame) + " was rendered but not recorded (" + name + " is missing; " +
                  std::to_string(files) + " files for " + std::to_string(rendered) +
                  " rendered frames): a frame without a present source shifts the numbering of every later file");
    }
  }
  char extra[64];
  std::snprintf(extra, sizeof(extra), "!frames/frame%08d.png", rendered);
  if (fs::exists(extra)) fail(std::string(extra) + " exists, but only " + std::to_string(rendered) + " frames ran");
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: solvane_record_driver --scratch DIR --project FOLDER [--project FOLDER ...] "
                 "--last-frame N [--size WxH] [--time-camera]\n");
    return 2;
  }
  std::vector<std::string> names;
  if (!prepare_scratch(options, names)) return 2;
  if (chdir(options.scratch.c_str()) != 0) {
    fail("cannot enter " + options.scratch.string());
    return 2;
  }

  const char* layer = testsupport::validation_layer();
  if (!layer) {
    fail("the Khronos validation layer is not installed");
    return 2;
  }
  EglutDeviceOptions.layers = {layer};
  ValidationLog.echo_prefix = "record_driver";
  ValidationMessages.open(options.scratch / "validation_messages.txt");
  std::ofstream resident(options.scratch / "rss_kb.txt");
  EglutDeviceOptions.debug_callback = keep_validation_messages;
  EglutDeviceOptions.debug_user_data = &ValidationLog;
  EglutDeviceOptions.synchronization_validation = true;

  TimeCamera camera;
  int rendered = 0;
  StartupHooks.window_width = StartupHooks.render_width = options.width;
  StartupHooks.window_height = StartupHooks.render_height = options.height;
  StartupHooks.before_main_loop = [&] {
    // The window path made the device: the layer's messenger shows the layer is on.
    if (!vulkanState().messenger) fail("the validation layer is not active on the program's device");
    std::ofstream(options.scratch / "vulkan_driver.txt") << testsupport::running_vulkan_driver() << "\n";
    if (options.time_camera) camera.Register(options.width, options.height);
    exit_callbacks_add([scratch = options.scratch] {
      std::ofstream(scratch / "exit_callbacks.txt", std::ios::app) << (CurrentProject ? CurrentProject->name : "") << "\n";
    });
  };
  StartupHooks.frame_rendered = [&](float time) {
    const int frame = rendered++;
    if (std::fabs(time * 60.0 - frame) > 1e-3)
      fail("frame " + std::to_string(frame) + " ran at time " + std::to_string(time) + " s, not at " +
           std::to_string(frame) + "/60 s");
    // The picture carries the time the frame driver rendered, not this count.
    camera.Show(static_cast<int>(std::lround(time * 60.0)));
    resident << frame << " " << resident_kilobytes() << "\n" << std::flush;
    // The loop finishes this iteration (present, recording) and then ends.
    if (frame >= options.last_frame) QuitRequested = true;
  };

  std::vector<std::string> arguments{"solvane"};
  for (const std::string& name : names) arguments.insert(arguments.end(), {"-project", name});
  // The shader cache the tests share when they are given one (tests/support/shader_scratch.h).
  const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  const std::string cache = shared_cache ? shared_cache : "shader_cache";
  arguments.insert(arguments.end(), {"-assets", "assets/", "-shader_tmp", cache, "-record", "-win"});
  std::vector<char*> program_argv;
  for (std::string& argument : arguments) program_argv.push_back(argument.data());
  program_argv.push_back(nullptr);

  const int code = solvane_main(static_cast<int>(arguments.size()), program_argv.data());

  if (const std::string errors = ValidationLog.Summary(); !errors.empty()) fail(errors);
  // Why an early end came is said with it: a signal from outside, or else a close of the
  // window (ESC and the production's end print their own lines).
  if (rendered <= options.last_frame)
    fail("the main loop ended after " + std::to_string(rendered) + " frames, before frame " +
         std::to_string(options.last_frame) +
         (quit_signal_received() ? " (a SIGINT or SIGTERM reached it)" : " (no signal reached it)"));
  check_recorded(rendered);
  std::fflush(stdout);
  if (!Failures.empty()) return 2;
  return code;
}
