// The built program on projects whose frames are expensive, on the X display the tests
// run under (without the validation layer, whose own cost would hide the program's, but
// for the quit during an upload):
// - four ribbon chains (emitter, container, ribbon renderer, accelerator, extrusion, mesh
//   renderer) whose file holds extreme counts, widths and steps record frames that cost a
//   few times the same chains at sane values, and the log names every replaced value;
// - a quit signal ends the editor within seconds while its frames take minutes, after
//   its exit saves;
// - a quit signal ends the player and the editor within seconds while a large upload
//   waits for a frame of minutes, after the exit saves, without a validation message.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_wait.h"
#include "support/program_run.h"
#include "support/project_scratch.h"
#include "support/test_dirs.h"
#include "support/timing_bound.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the file sets in each chain (texts as a person writes them into graph.json).
struct ChainValues {
  const char* segments;
  const char* subdivisions;  // the renderer's, both passes
  const char* tube_steps;    // the extrusion's "Segment Subdivisions"
  const char* tube_ring;     // the extrusion's "Crossection Subdivisions"
  const char* sampling_time;
  const char* time_step;
  const char* steps;
  const char* diameter;
  const char* particles;
};

constexpr ChainValues kSane = {"16", "1", "4", "6", "0.033333335", "0.1", "1", "0.1", "30000"};
constexpr ChainValues kHostile = {"2147483647", "2147483647", "2147483647", "2147483647", "0",
                                  "1e30",       "1",          "1e30",       "30000"};

// A scene player, camera, light and output buffer, and `chains` ribbon chains side by
// side: a primitive emitter and a velocity modifier feed a container; a ribbon renderer
// keeps its history, which an accelerator fills every frame and an extrusion sweeps into
// tubes that a mesh renderer draws.
std::string chains_graph(const ChainValues& v, int chains) {
  std::string components = R"(
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [CHILDREN]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [{"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 1, "z": -5}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 4, "z": -3}},
     {"name": "rotation", "type": 5, "value": {"x": 60, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}}, {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}})";
  std::string children = "14, 15";
  for (int c = 0; c < chains; ++c) {
    const int b = 1000 * (c + 1);
    components += fmt::format(R"json(,
  {{"type": "ParticleEmitterPrimitive", "name": "emit{c}", "id": {e}, "uuid": {e},
   "outputs": [{{"id": {eo}}}, {{"id": {eo2}}}],
   "variables": {{"branch_name": "emit{c}", "variables": [
     {{"name": "radius", "type": 5, "value": {{"x": 1.5, "y": 0.1, "z": 0.3}}}},
     {{"name": "position", "type": 5, "value": {{"x": {x}, "y": 0, "z": 0}}}},
     {{"name": "emission rate", "type": 0, "value": {{"v": 600}}}},
     {{"name": "lifetime", "type": 0, "value": {{"v": 100}}}}]}}}},
  {{"type": "ParticleModifierVelocity", "name": "rise{c}", "id": {m}, "uuid": {m}, "outputs": [{{"id": {mo}}}],
   "variables": {{"branch_name": "rise{c}", "variables": [
     {{"name": "Velocity", "type": 5, "value": {{"x": 0, "y": 2, "z": 0}}}}]}}}},
  {{"type": "ParticleContainer", "name": "C{c}", "id": {k}, "uuid": {k}, "outputs": [{{"id": {ko}}}],
   "inputs": [{{"name": "modifier", "outputs": [{eo}, {mo}]}}],
   "variables": {{"branch_name": "C{c}", "variables": [
     {{"name": "max particles", "type": 1, "value": {{"v": {particles}}}}}]}}}},
  {{"type": "ParticleRendererRibbon", "name": "R{c}", "id": {r}, "uuid": {r}, "outputs": [{{"id": {ro}}}],
   "inputs": [{{"name": "particles", "outputs": [{ko}]}}],
   "variables": {{"branch_name": "R{c}", "variables": [
     {{"name": "segments", "type": 1, "value": {{"v": {segments}}}}},
     {{"name": "segment subdivisions", "type": 1, "value": {{"v": {sub}}}}},
     {{"name": "segment subdivisions (shadows)", "type": 1, "value": {{"v": {sub}}}}},
     {{"name": "sampling time", "type": 0, "value": {{"v": {sampling}}}}},
     {{"name": "render as strips (debug)", "type": 9, "value": {{"v": {strips}}}}},
     {{"name": "thickness", "type": 0, "value": {{"v": 0.05}}}}]}}}},
  {{"type": "ParticleAccelerator", "name": "A{c}", "id": {a}, "uuid": {a},
   "inputs": [{{"name": "particles", "outputs": [{ko}]}}, {{"name": "ribbon renderer", "outputs": [{ro}]}}],
   "variables": {{"branch_name": "A{c}", "variables": [
     {{"name": "Time Step", "type": 0, "value": {{"v": {dt}}}}},
     {{"name": "Steps Per Snapshot", "type": 1, "value": {{"v": {steps}}}}}]}}}},
  {{"type": "GeometryExtrudeRibbon", "name": "T{c}", "id": {t}, "uuid": {t}, "outputs": [{{"id": {to}}}],
   "inputs": [{{"name": "particles", "outputs": [{ko}]}}, {{"name": "ribbon renderer", "outputs": [{ro}]}}],
   "variables": {{"branch_name": "T{c}", "variables": [
     {{"name": "Segment Subdivisions", "type": 1, "value": {{"v": {tube_steps}}}}},
     {{"name": "Crossection Subdivisions", "type": 1, "value": {{"v": {tube_ring}}}}},
     {{"name": "Crossection Diameter", "type": 0, "value": {{"v": {diameter}}}}}]}}}},
  {{"type": "Meshrenderer", "name": "M{c}", "id": {mr}, "uuid": {mr}, "outputs": [{{"id": {mro}}}],
   "inputs": [{{"name": "obj", "outputs": [{to}]}}]}})json",
                              fmt::arg("c", c), fmt::arg("e", b + 1), fmt::arg("eo", b + 41), fmt::arg("eo2", b + 42),
                              fmt::arg("x", c - 1.5), fmt::arg("m", b + 2), fmt::arg("mo", b + 51),
                              fmt::arg("k", b + 3), fmt::arg("ko", b + 40), fmt::arg("particles", v.particles),
                              fmt::arg("r", b + 4), fmt::arg("ro", b + 52), fmt::arg("segments", v.segments),
                              fmt::arg("sub", v.subdivisions), fmt::arg("sampling", v.sampling_time),
                              fmt::arg("strips", c % 2 == 0 ? 1 : 0), fmt::arg("a", b + 5), fmt::arg("dt", v.time_step),
                              fmt::arg("steps", v.steps), fmt::arg("t", b + 6), fmt::arg("to", b + 300),
                              fmt::arg("diameter", v.diameter), fmt::arg("mr", b + 7), fmt::arg("mro", b + 401),
                              fmt::arg("tube_steps", v.tube_steps), fmt::arg("tube_ring", v.tube_ring));
    children += fmt::format(", {0}, {1}", b + 401, b + 52);
  }
  const size_t at = components.find("CHILDREN");
  components.replace(at, 8, children);
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [], "components": [)" +
         components + "]}";
}


// The recording player on the project until `frames` frames are written (or `limit`),
// ended with SIGTERM; the CPU time (all the program's threads: the CPU device's work is
// theirs) from the third frame's file on to the last one's, shared by the frames between
// (the first frames build pipelines), and the log. The folder is looked at often, so
// that the frames counted and the CPU time read stay together within a small part of a
// frame.
struct Recording {
  int frames_timed = 0;
  double frame_cpu_seconds = 0.0;
  std::string log;
  int exit_code = -1;
};

Recording record(const fs::path& dir, const std::string& project, size_t frames, std::chrono::seconds limit) {
  Recording result;
  const pid_t pid =
      testsupport::start_program(dir, {"-project", project, "-record"}, {"VK_INSTANCE_LAYERS"});
  const auto deadline = Clock::now() + limit;
  const fs::path folder = dir / "!frames";
  size_t first_count = 0, last_count = 0;
  double first_cpu = 0.0, last_cpu = 0.0;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::error_code ec;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) count += entry.is_regular_file() ? 1 : 0;
    if (count >= 3 && count > last_count) {
      const double cpu = testsupport::process_cpu_seconds(pid);
      if (first_count == 0) {
        first_count = count;
        first_cpu = cpu;
      }
      last_count = count;
      last_cpu = cpu;
    }
    if (count > frames) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGTERM);
  result.exit_code = testsupport::wait_program(pid, std::chrono::seconds(60));
  result.frames_timed = static_cast<int>(last_count - first_count);
  if (result.frames_timed > 0) result.frame_cpu_seconds = (last_cpu - first_cpu) / result.frames_timed;
  result.log = testsupport::read_file(dir / "app_log.txt");
  return result;
}

// The chains at sane values and at the review's extreme ones, recorded one after the
// other, each frame's cost counted in the program's CPU time. Before the counts were
// bounded the extreme chains took 100 s and more a frame against about 2 s; bounded, a
// frame costs a few sane ones (4 to 8 here, most of it the 256 snapshots a frame that the
// longest history allows). The factor is generous, and far below what unbounded counts
// cost (whose frames would not even come within the limit).
TEST(ProgramLongFrames, AFrameOfExtremeCountsCostsAFewFramesAtSaneCounts) {
  constexpr size_t kFrames = 8;
  const Recording sane = record(testsupport::scratch_with_project("sane", "chains", chains_graph(kSane, 4)), "chains",
                                kFrames, std::chrono::seconds(300));
  const Recording hostile = record(testsupport::scratch_with_project("hostile", "chains", chains_graph(kHostile, 4)),
                                   "chains", kFrames, std::chrono::seconds(400));
  ASSERT_GE(sane.frames_timed, 3) << sane.log;
  ASSERT_GE(hostile.frames_timed, 3) << hostile.log;
  EXPECT_EQ(sane.exit_code, 0);
  EXPECT_EQ(hostile.exit_code, 0);
  RecordProperty("sane_frame_cpu_ms", static_cast<int>(sane.frame_cpu_seconds * 1000));
  RecordProperty("hostile_frame_cpu_ms", static_cast<int>(hostile.frame_cpu_seconds * 1000));
  std::printf("a frame at sane counts costs %.3f CPU s, at extreme counts %.3f CPU s (%.1f times)\n",
              sane.frame_cpu_seconds, hostile.frame_cpu_seconds, hostile.frame_cpu_seconds / sane.frame_cpu_seconds);
  std::fflush(stdout);
  EXPECT_LT(hostile.frame_cpu_seconds, 20.0 * sane.frame_cpu_seconds)
      << "sane " << sane.frame_cpu_seconds << " CPU s, extreme " << hostile.frame_cpu_seconds << " CPU s";

  // Every replaced value of every chain is one line naming the value as the file holds it.
  for (int c = 0; c < 4; ++c) {
    for (const std::string& line : {
             fmt::format("R{0}: \"segments\" 2147483647 is out of range (2 to 256); 256 is used", c),
             fmt::format("R{0}: \"sampling time\" 0 is out of range (above 0); 0.01 is used", c),
             fmt::format("A{0}: \"Time Step\" 1e+30 is out of range (0 to 1); 1 is used", c),
             fmt::format("T{0}: \"Segment Subdivisions\" 2147483647 is out of range (1 to 32); 32 is used", c),
             fmt::format("T{0}: \"Crossection Subdivisions\" 2147483647 is out of range (3 to 64); 64 is used", c),
             fmt::format("T{0}: \"Crossection Diameter\" 1e+30 is out of range (0 to 50); 50 is used", c),
             fmt::format("R{0}: \"segment subdivisions\" 2147483647 is out of range (1 to 1 for 30000 ribbons of "
                         "256 segments); 1 is used",
                         c)}) {
      const size_t at = hostile.log.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n" << hostile.log.substr(0, 20000);
      EXPECT_EQ(at, hostile.log.rfind(line)) << "one line: " << line;
    }
  }
  EXPECT_EQ(sane.log.find("is out of range"), std::string::npos) << sane.log.substr(0, 20000);
}

// One chain whose container holds as many particles as the device allows (8,388,608 on
// lavapipe), pre-simulated at the most lifecycle steps: every frame is 256 dispatches
// over all of them, far more than a minute of the CPU device's work. Its history would
// not fit the device: the renderer says so and draws nothing, and the accelerator goes on.
constexpr ChainValues kLong = {"16", "1", "4", "6", "0.033333335", "0.1", "16", "0.1", "8388608"};

// A quit signal while frames take that long: the editor and the player end within
// seconds, exit code 0, after their exit saves (the editor writes its variable tree over
// the project's empty variables.json; the player saves none), leaving the GPU to its work
// ("still busy" in the log). Both are
// signalled seconds after their first frame (which simulates nothing: no time has
// passed), in the middle of the next.
TEST(ProgramLongFrames, AQuitSignalEndsTheProgramWithinSecondsWhileFramesAreLong) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    const char* ready_log_text;
    const char* ready_output_text;
    bool saves_variables;
  } rows[] = {
      {"editor", {"-ui", "-project", "long", "-assets", "assets/"}, "First frame presented", "", true},
      {"player", {"-project", "long"}, "First frame presented", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::chrono::milliseconds took{-1};
    const bool within = testsupport::within_bound_in_one_of(3, [&](int) {
      const fs::path dir = testsupport::scratch_with_project(row.label, "long", chains_graph(kLong, 1));
      const fs::path project = dir / "assets/projects/long";
      const std::string variables_before = testsupport::read_file(project / "variables.json");
      testsupport::ProgramRunOptions options;
      options.ending = testsupport::Ending::kSigterm;
      options.ready_log_text = row.ready_log_text;
      options.ready_output_text = row.ready_output_text;
      options.linger = std::chrono::milliseconds(5000);
      options.ready_limit = std::chrono::seconds(180);
      options.exit_limit = std::chrono::seconds(60);
      options.environment = {"VK_INSTANCE_LAYERS"};  // the layer's own cost would hide the program's
      const testsupport::ProgramRun run = testsupport::run_program_in_window(dir, row.args, options);
      const std::string log = testsupport::read_file(dir / "app_log.txt");
      EXPECT_TRUE(run.window_seen) << log.substr(0, 20000);
      EXPECT_EQ(run.exit_code, 0) << log.substr(0, 20000);
      std::printf("%s: ended %.3f s after SIGTERM\n", row.label, run.ending_took.count() / 1000.0);
      std::fflush(stdout);  // before the next run forks: its child would print it again
      EXPECT_GE(run.ending_took.count(), 0);
      EXPECT_NE(log.find("The GPU was still busy when the program was asked to end"), std::string::npos)
          << "the frames were not long: the test shows nothing\n" << log.substr(0, 20000);
      EXPECT_EQ(testsupport::read_file(project / "variables.json") != variables_before, row.saves_variables);
      EXPECT_NE(testsupport::read_file(project / "graph.json").find("\"C0\""), std::string::npos);
      took = run.ending_took;
      // Some 2.5 s here (the GPU's 2 s of patience, then the exit saves); the bound leaves
      // room for a loaded machine of two cores and still fails the minutes a wait for
      // such a frame takes.
      return run.window_seen && run.ending_took >= std::chrono::milliseconds(0) &&
             run.ending_took < std::chrono::seconds(20);
    });
    RecordProperty(std::string(row.label) + "_ending_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(within) << "it took " << took.count() << " ms in the last of three runs";
  }
}

// A replicator of 100 x 100 x 100 cubes (a million instances, under the limit) drawn by a
// mesh renderer: its instance buffers are uploaded every frame, each through the chunked
// path whose flush waits for everything submitted before. The second prewarm frame's
// upload of "InstancingTransforms" (48 MB) thus waits for the first frame's draw of all
// the cubes, a minute and more of the CPU device's work.
const char* kReplicatorGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 401]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [{"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2, "z": -12}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 8, "z": -1}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}}, {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}},
  {"type": "Primitive", "name": "cube", "id": 10, "uuid": 110, "outputs": [{"id": 100}, {"id": 101}],
   "variables": {"branch_name": "cube", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.02}}]}},
  {"type": "Replicator", "name": "grid", "id": 20, "uuid": 120, "outputs": [{"id": 200}],
   "variables": {"branch_name": "grid", "variables": [
     {"name": "instance position", "type": 5, "value": {"x": 0.05, "y": 0.05, "z": 0.05}},
     {"name": "replicas", "type": 5, "value": {"x": 100, "y": 100, "z": 100}}]}},
  {"type": "Meshrenderer", "name": "cubes", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [100]}, {"name": "inst", "outputs": [200]}]}]})";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A quit signal while that upload waits: the player and the editor (prewarming, as the
// player does) end within seconds with exit code 0, the upload left unfinished and the
// GPU to its work; the editor's exit saves run (it writes its variable tree over the
// project's). Signalled a second after the second upload began (before, the wait went on
// for the whole frame: with 130^3 cubes the player ended 434 s after the signal, crashing).
// The validation layer watches (its cost is the recording's, small beside the frame's
// draw): what the waits that gave up leave behind is neither touched nor freed while the
// GPU may still use it, and nothing is reported on the way out.
TEST(ProgramLongFrames, AQuitSignalEndsTheProgramWithinSecondsWhileAnUploadWaitsForALongFrame) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    bool saves_variables;
  } rows[] = {
      {"player", {"-project", "grid"}, false},
      {"editor", {"-ui", "-prewarm", "-project", "grid", "-assets", "assets/"}, true},
  };
  const std::string upload = "Big buffer upload (InstancingTransforms)";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path dir = testsupport::scratch_with_project(row.label, "grid", kReplicatorGraph);
    const fs::path project = dir / "assets/projects/grid";
    const std::string variables_before = testsupport::read_file(project / "variables.json");
    testsupport::write_file(dir / "vk_layer_settings.txt",
                            "khronos_validation.report_flags = error,warn,info\n"
                            "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                            "khronos_validation.log_filename = stdout\n");
    const pid_t pid =
        testsupport::start_program(dir, row.args, {"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"});
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    bool waiting = false;
    while (!waiting && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      waiting = occurrences(testsupport::read_file(dir / "app_log.txt"), upload) >= 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    const int exit_code = testsupport::wait_program(pid, std::chrono::seconds(60));
    const double ending = std::chrono::duration<double>(Clock::now() - signalled).count();
    const std::string log = testsupport::read_file(dir / "app_log.txt");
    ASSERT_TRUE(waiting) << "the second upload never came\n" << log.substr(0, 20000);
    std::printf("%s: ended %.3f s after SIGTERM\n", row.label, ending);
    std::fflush(stdout);  // before the next run forks: its child would print it again
    RecordProperty(std::string(row.label) + "_ending_ms", static_cast<int>(ending * 1000));
    EXPECT_EQ(exit_code, 0) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    // Some 2.5 s (the GPU's 2 s of patience, then the exit saves); the bound leaves room
    // for a loaded machine of two cores and fails the minutes the wait took.
    EXPECT_LT(ending, 20.0);
    EXPECT_NE(log.find("Upload to InstancingTransforms stopped after"), std::string::npos)
        << "the upload was not waiting: the test shows nothing\n" << log.substr(0, 20000);
    EXPECT_NE(log.find("The GPU was still busy when the program was asked to end"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(project / "variables.json") != variables_before, row.saves_variables);
    EXPECT_NE(testsupport::read_file(project / "graph.json").find("\"grid\""), std::string::npos);
    const std::string out = testsupport::read_file(dir / "stdout.txt");
    EXPECT_NE(out.find("UNASSIGNED-khronos-validation-createinstance-status-message"), std::string::npos)
        << "the validation layer did not run";
    for (const char* file : {"stdout.txt", "stderr.txt"}) {
      const std::string text = testsupport::read_file(dir / file);
      for (const char* mark : {"Validation Error", "Validation Warning", "VUID-"})
        EXPECT_EQ(text.find(mark), std::string::npos) << file << ": " << mark << "\n" << text.substr(0, 20000);
    }
  }
}

}  // namespace
