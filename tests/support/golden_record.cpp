/*
 * Runs the recording program as a child process and gives access to the frames it leaves behind.
 * record_frames builds the command line, waits with a time limit and collects the exit code, the
 * output and the driver's name. RecordedRun::frame later loads single PNGs and labels them with
 * that driver, while write_single_project makes a project folder to record from.
 */
#include "support/golden_record.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>

#include "support/child_wait.h"
#include "support/test_dirs.h"

namespace testsupport {

std::filesystem::path RecordedRun::frame_path(int frame) const {
  char name[32];
  // Padded to eight digits: frame 7 is frame00000007.png.
  std::snprintf(name, sizeof(name), "frame%08d.png", frame);
  return dir / "!frames" / name;
}

bool RecordedRun::frame(int frame, RgbaImage& image, std::string& error) const {
  const std::filesystem::path path = frame_path(frame);
  if (!read_png_rgba(path, image, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  // Set after the read, which replaces the whole image and would clear it.
  image.driver = driver;
  return true;
}

RecordedRun record_frames(const RecordRequest& request) {
  RecordedRun run;
  const std::filesystem::path base = fresh_dir("record");
  run.dir = base / "run";
  const std::filesystem::path output = base / "output.txt";

  std::vector<std::string> arguments{SOLVANE_BINARY_DIR "/bin/solvane_record_driver", "--scratch", run.dir.string(),
                                     "--last-frame", std::to_string(request.last_frame), "--size",
                                     std::to_string(request.width) + "x" + std::to_string(request.height)};
  for (const auto& project : request.projects) arguments.insert(arguments.end(), {"--project", project.string()});
  arguments.insert(arguments.end(), request.driver_options.begin(), request.driver_options.end());
  // The pointers lead into the strings of arguments, so that vector must not change from here
  // until execv.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent. 126 means the output
    // could not be redirected, 127 that the program could not be started.
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    // An ignored signal stays ignored across execv, so the default is restored for the new
    // program.
    signal(SIGINT, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  const bool exited = wait_child_or_kill(pid, std::chrono::seconds(request.timeout_seconds), status);
  // -1 covers both a timeout and a child ended by a signal.
  run.exit_code = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = read_file(output);
  if (!exited) run.output += "\n(killed after " + std::to_string(request.timeout_seconds) + " s)";
  // Line ends are trimmed, so a file holding just a newline also counts as empty below.
  std::string driver = read_file(run.dir / "vulkan_driver.txt");
  while (!driver.empty() && (driver.back() == '\n' || driver.back() == '\r')) driver.pop_back();
  // Frames of an unknown driver must not pass for pictures made on the CPU.
  run.driver = driver.empty() ? "(unknown: the driver program wrote no vulkan_driver.txt)" : driver;
  return run;
}

// The name serves as the folder and, unescaped, as a JSON string in sequencer.json, so it must
// hold no quotes or backslashes.
std::filesystem::path write_single_project(const std::filesystem::path& base, const std::string& name,
                                           const std::string& graph_json) {
  const std::filesystem::path project = base / name;
  write_file(project / "graph.json", graph_json);
  write_file(project / "resources.json", "{}");
  write_file(project / "variables.json", R"({"branch_name": "root", "children": [], "variables": []})");
  write_file(project / "sequencer.json",
             R"({"global": {"audio_track_name": "", "export_time_to_global": true, "export_variables": true, )"
             R"("frame_current": 0, "frame_end": 1000, "frame_start": 0, "loop_enabled": false, "loop_end": 1000, )"
             R"("loop_start": 0}, "projects": [{"name": ")" +
                 name + R"(", "ranges": [{"frame_end": 1000, "frame_start": 0}]}]})");
  return project;
}

}  // namespace testsupport
