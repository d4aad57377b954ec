// The frame driver on lavapipe with validation on: real command contexts, timing
// scopes and layer render targets (at a small render size). Projects hold probe
// components that record the Timestep they are processed with and can act inside the
// project's frame.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_driver.h"
#include "app/main_loop.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/frame_items.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/gradient.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "support/timeline_hooks.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_watch.h"
#include "system/log.h"
#include "system/timer.h"
#include "system/vulkan/vulkan_device.h"
#include "timeline/sequencer.h"

namespace {

// Renders whole frames through RenderFrame or main_frame_callback on a real device and checks them
// from inside. The fixture resets the process-wide state (command line, variables, projects,
// sequencer, timer), a test adds projects with a probe in each, and Frame renders once and then
// crosses the frame boundary. A probe is the view into a project's frame: it stores the Timestep,
// then runs on_process, which can read or change globals such as CurrentRenderTargets while that
// project is being processed. Since that state is global, a test's steps build on each other and
// TearDown has to undo them.
class FrameProbe : public TestComponent {
 public:
  explicit FrameProbe(const std::string& name) : TestComponent(name) {}
  // Nothing in these tests asks for a probe's output, yet they expect one Process call for each
  // frame its project renders.
  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists*, Timestep timestep) override {
    seen.push_back(timestep);
    if (on_process) on_process(timestep);
  }
  std::vector<Timestep> seen;
  // Empty unless a test sets it. The lambdas often capture test locals by reference, which works
  // because frames are rendered only while the test body runs.
  std::function<void(Timestep)> on_process;
};

// Keeps the names in the order of the calls, repeats included, so a resource announced twice shows
// up as a second entry.
struct ModifiedNames : ResourceModifiedListener {
  void ResourceModified(Resource* resource) override { names.push_back(resource->name); }
  std::vector<std::string> names;
};

class FrameDriverGpu : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_set_verbose(false);
    // The base path is relative, so it resolves inside dir_ only because the working directory was
    // switched just before.
    dataSetBasePath("assets/");
    log_reset_for_tests();
    // "-ui" makes editor mode the default for these tests; those that need the player store
    // another command line themselves.
    cmdline_store({"solvane", "-ui"});
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    frame_driver_reset_for_tests();
    System::Timer::timerResetForTests();
    QuitRequested = false;
    RenderSize.width = 64;
    RenderSize.height = 32;
    VulkanTest::SetUp();
  }
  void TearDown() override {
    // The last frame's commands may still be executing, and the textures released below could be
    // in use by them, so the device must be idle first.
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    frame_driver_reset_for_tests();
    // Has to come before VulkanTest::TearDown, while the device that owns the textures still
    // exists.
    for (GFXAPI::Texture* texture : textures_) txtRelease(texture);
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    VulkanTest::TearDown();
    RenderSize = RenderSizeInfo{};
    System::Timer::timerResetForTests();
    cmdline_store({"solvane"});
    cvar_tree_reset_for_tests();
    QuitRequested = false;
    log_reset_for_tests();
    log_set_verbose(true);
    // Dropped last, so the resets above still run with the test directory as the working
    // directory.
    cwd_.reset();
  }

  // Appends to ProjectList, whose order decides which project renders first and which comes last,
  // and leaves the new project current. Calls that take no project, such as register_resource,
  // therefore act on the project added most recently until a test calls MakeCurrent.
  static ProjectContext* AddProject(const std::string& name) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    return project;
  }
  // The returned pointer stays usable throughout the test body, because projects are reset only in
  // SetUp and TearDown. The probe of project "A" is named "A-probe".
  static FrameProbe* AddProbe(ProjectContext* project) {
    auto* probe = new FrameProbe(project->name + "-probe");
    project->root->AddComponent(probe);
    return probe;
  }
  // Tests tell these textures apart by pointer, so their 4 by 4 contents never matter. Each is
  // remembered for release in TearDown.
  GFXAPI::Texture* Texture(const std::string& name) {
    textures_.push_back(txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8));
    return textures_.back();
  }
  // The main loop's frame boundary; the wait stands in for its fence wait.
  static void EndFrame() {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  // Returns what RenderFrame returns: true when the production is over and nothing was rendered.
  // The frame boundary is crossed in either case, so the next call starts from the same state.
  static bool Frame(float time, bool reset = false) {
    const bool over = RenderFrame(time, reset);
    EndFrame();
    return over;
  }
  // What the player's present step shows: the colour image of the current project's
  // last camera resource that is not a layer.
  static GFXAPI::Texture* PresentSource() {
    GFXAPI::Texture* source = nullptr;
    // Each match overwrites the one before, so the last non-intermediate camera in list order
    // wins; with no such camera the result is null.
    for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kCameraImage)) {
      auto* camera = static_cast<CameraImageResource*>(resource);
      if (!camera->intermediate) source = camera->output_image;
    }
    return source;
  }

  std::filesystem::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
  std::vector<GFXAPI::Texture*> textures_;
  testsupport::TimelineHooksScope timeline_hooks_;  // destroyed variables lose their tracks
};

// The rows share one driver state and depend on their order: each delta is measured from the time
// of the previous row. Adding, removing or moving a row changes what the next one must expect.
TEST_F(FrameDriverGpu, TimestepDeltaRewindResetAndTheEndOfTheProduction) {
  ProjectContext* project = AddProject("p");
  FrameProbe* probe = AddProbe(project);
  // When rendered is false, delta and rewound are not checked, because no probe runs to record
  // them.
  struct Row {
    const char* what;
    bool player;
    float time;
    bool reset;
    bool rendered;
    float delta;
    bool rewound;
  };
  // Going from 1.5 back to 1.25 gives delta 0 and sets rewound, but 1.25 still becomes the new
  // reference: the step to 2.0 then yields 0.75, not 0.5. A reset also moves the reference, so 7.0
  // to 7.25 gives 0.25 and 7.25 to 311.0 gives 303.75.
  const std::vector<Row> rows = {
      {"first frame", false, 1.0f, false, true, 0.0f, false},
      {"forward", false, 1.5f, false, true, 0.5f, false},
      {"same time", false, 1.5f, false, true, 0.0f, false},
      {"backwards", false, 1.25f, false, true, 0.0f, true},
      {"forward after a rewind", false, 2.0f, false, true, 0.75f, false},
      {"reset", false, 16.0f, true, true, 0.0f, false},
      {"reset to an earlier time is no rewind", false, 7.0f, true, true, 0.0f, false},
      {"forward after reset", false, 7.25f, false, true, 0.25f, false},
      {"editor past 310 s renders", false, 311.0f, false, true, 303.75f, false},
      {"player just before 310 s", true, 309.99f, false, true, 0.0f, true},
      {"player past 310 s with reset (prewarm) renders", true, 310.5f, true, true, 0.0f, false},
      {"player past 310 s ends the production", true, 310.01f, false, false, 0.0f, false},
  };
  // The counter is global and SetUp does not set it, so the test counts from whatever value it has
  // now: one more for each rendered row, unchanged for the row that ends the production.
  int frame_number = FrameNumber;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cmdline_store(row.player ? std::vector<std::string>{"solvane"} : std::vector<std::string>{"solvane", "-ui"});
    probe->seen.clear();
    testing::internal::CaptureStdout();
    const bool over = Frame(row.time, row.reset);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(over, !row.rendered);
    EXPECT_EQ(out.find("Finished!\n") != std::string::npos, !row.rendered) << out;
    if (!row.rendered) {
      EXPECT_TRUE(probe->seen.empty()) << "nothing rendered";
      EXPECT_EQ(FrameNumber, frame_number);
      continue;
    }
    ASSERT_EQ(probe->seen.size(), 1u);
    EXPECT_FLOAT_EQ(probe->seen[0].time, row.time);
    EXPECT_FLOAT_EQ(probe->seen[0].delta, row.delta);
    EXPECT_EQ(probe->seen[0].rewound, row.rewound);
    EXPECT_EQ(FrameNumber, ++frame_number);
  }
}

TEST_F(FrameDriverGpu, LaterProjectsSeeTheLayersOfEarlierOnesAndTheLastPublishesNothing) {
  ProjectContext* a = AddProject("A");
  GFXAPI::Texture* first = Texture("first");
  GFXAPI::Texture* last = Texture("last");
  GFXAPI::Texture* layered = Texture("layered");
  CameraImageResource cam_a, cam_b, not_a_source;
  init_camera_resource(&cam_a, "cam_a", nullptr);
  init_camera_resource(&cam_b, "cam_b", nullptr);
  // "zz" sorts after "cam_b", so it would be chosen as the layer's colour if intermediate cameras
  // were not passed over.
  init_camera_resource(&not_a_source, "zz", nullptr);
  cam_a.output_image = first;
  cam_b.output_image = last;  // the last camera in name order that is not intermediate
  not_a_source.output_image = layered;
  not_a_source.intermediate = true;
  // A is still current here, so the cameras land in A's registry. Registering them after B is
  // added would put them in the wrong project.
  for (CameraImageResource* camera : {&cam_a, &cam_b, &not_a_source}) register_resource(camera->name, camera);
  FrameProbe* probe_a = AddProbe(a);
  // Changes A's targets in the middle of its frame. With ping_pong at 1 the published depth must
  // be RT_DEPTH1 rather than RT_DEPTH0, and the unusual fov makes the copied camera recognisable
  // in B.
  probe_a->on_process = [](Timestep) {
    CurrentRenderTargets->ping_pong = 1;
    CurrentRenderTargets->camera.fov = 33.0f;
  };

  ProjectContext* b = AddProject("B");
  ModifiedNames told;
  b->registry->modified_listeners.push_back(&told);
  FrameProbe* probe_b = AddProbe(b);
  // Filled while B is being processed, since the lookups need B's registry to be the current one
  // and the values must be those a component of B would get.
  struct Seen {
    GFXAPI::Texture* color = nullptr;
    GFXAPI::Texture* depth = nullptr;
    CameraImageResource* camera = nullptr;
  } seen;
  probe_b->on_process = [&seen](Timestep) {
    auto* color = static_cast<TextureResource*>(get_by_name_type("layer/A/color", resource_type::kTexture));
    auto* depth = static_cast<TextureResource*>(get_by_name_type("layer/A/depth", resource_type::kTexture));
    seen.camera = static_cast<CameraImageResource*>(get_by_name_type("layer/A", resource_type::kCameraImage));
    // A missing resource is recorded as null, so it fails an expectation after the frame instead
    // of crashing inside it.
    seen.color = color ? color->texture : nullptr;
    seen.depth = depth ? depth->texture : nullptr;
  };
  ProjectContext* current_before = CurrentProject;

  // The second frame repeats the publication with the resources already in place; the listener
  // must not hear of them again, which is why the list checked after the loop holds three names
  // and not six.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    // Without this the second frame could pass on pointers left over from the first.
    seen = {};
    ASSERT_FALSE(Frame(0.5f + frame * 0.1f));
    ASSERT_EQ(probe_a->seen.size(), frame + 1u);
    ASSERT_EQ(probe_b->seen.size(), frame + 1u);
    ASSERT_NE(a->render_targets, nullptr);
    ASSERT_NE(b->render_targets, nullptr);
    EXPECT_NE(a->render_targets, b->render_targets) << "one set per position";
    EXPECT_EQ(seen.color, last);
    EXPECT_EQ(seen.depth, a->render_targets->Texture(RT_DEPTH1)) << "the current ping-pong slot";
    ASSERT_NE(seen.camera, nullptr);
    EXPECT_TRUE(seen.camera->intermediate);
    EXPECT_EQ(seen.camera->output_image, last);
    EXPECT_EQ(seen.camera->second_target, a->render_targets->Texture(RT_DEPTH1));
    // The pointer must lead to the resource's own embedded camera, so what B reads is not tied to
    // the camera inside A's render targets.
    ASSERT_EQ(seen.camera->camera, &seen.camera->embedded_camera);
    EXPECT_FLOAT_EQ(seen.camera->camera->fov, 33.0f) << "a copy of the layer targets' camera";
    EXPECT_EQ(CurrentProject, current_before) << "the current project is restored";
  }
  EXPECT_EQ(told.names, (std::vector<std::string>{"layer/A", "layer/A/color", "layer/A/depth"}))
      << "each announced once, when it first arrived";
  EXPECT_EQ(get_all_by_type(a->registry.get(), resource_type::kCameraImage).size(), 3u) << "A sees no layer of B";

  // B is last in the list, so its layer resources exist under their names but their image, camera
  // and texture pointers stay null.
  const FrameLayerResources b_layer = frame_layer_resources(b);
  ASSERT_NE(b_layer.camera, nullptr) << "made when B was first active";
  EXPECT_EQ(b_layer.camera->name, "layer/B");
  EXPECT_EQ(b_layer.color->name, "layer/B/color");
  EXPECT_EQ(b_layer.depth->name, "layer/B/depth");
  EXPECT_EQ(b_layer.camera->output_image, nullptr) << "the last project publishes nothing";
  EXPECT_EQ(b_layer.camera->camera, nullptr);
  EXPECT_EQ(b_layer.color->texture, nullptr);
  EXPECT_EQ(b_layer.depth->texture, nullptr);
}

TEST_F(FrameDriverGpu, RenderTargetsBelongToPositionsAndTheEditorFollowsTheDisplayFrame) {
  // The editor without "Export Time To Global" takes the active projects at the frame
  // the timeline window shows, whatever the time: A is active at frame 5 only, so
  // the active lists are (A, B), (B), (A, B).
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  AddProbe(a);
  AddProbe(b);
  // The range holds frame 5 but not frame 50, so the shown frame alone decides whether A is
  // active.
  Sequencer::GetSequenceItemForProject(a)->ranges = {{0, 10}};
  struct Step {
    int shown_frame;
    std::vector<ProjectContext*> active;
  };
  const std::vector<Step> steps = {{5, {a, b}}, {50, {b}}, {5, {a, b}}};
  std::vector<std::vector<RenderTargets*>> targets;
  for (const Step& step : steps) {
    Sequencer::DisplayFrame = step.shown_frame;
    // 0.05 s is frame 5 at a hundred frames per second. If the time picked the projects, A would
    // be active in all three steps and the middle one would fail.
    ASSERT_FALSE(Frame(0.05f));  // time frame 5 in every step
    std::vector<RenderTargets*> by_position;
    // Taken right after the frame, since the next one may hand the same project another set: B has
    // position 1's targets in the first step and position 0's in the second.
    for (ProjectContext* project : step.active) by_position.push_back(project->render_targets);
    targets.push_back(by_position);
    if (step.active.size() == 1) {
      EXPECT_EQ(a->render_targets, nullptr) << "cleared for inactive projects";
    }
  }
  EXPECT_EQ(targets[1][0], targets[0][0]) << "B at position 0 renders with position 0's targets";
  EXPECT_EQ(targets[2][0], targets[0][0]);
  EXPECT_EQ(targets[2][1], targets[0][1]) << "position 1 keeps the targets it got first";
  EXPECT_NE(targets[0][0], targets[0][1]);
  EXPECT_EQ(a->render_targets->Texture(RT_DEPTH0)->width, 64u) << "targets at the render size";
}

TEST_F(FrameDriverGpu, KeyframedVariablesAnimateBeforeEachProjectProcessesWhileExported) {
  // The amount of both probes goes from 0 at frame 0 to 10 at frame 100; each probe
  // sees the value of the frame's time (0.25 s: frame 25) when it is processed.
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  std::vector<float> seen;
  for (ProjectContext* project : {a, b}) {
    FrameProbe* probe = AddProbe(project);
    probe->on_process = [&seen, probe](Timestep) { seen.push_back(probe->amount.value[0]); };
    // SetKeyframe is given no project, so the one that owns the probe is made current first.
    ProjectContext::MakeCurrent(project);
    const float from[4] = {0, 0, 0, 0};
    const float to[4] = {10, 0, 0, 0};
    Sequencer::SetKeyframe(probe, &probe->amount, 0, from);
    Sequencer::SetKeyframe(probe, &probe->amount, 100, to);
  }
  ASSERT_FALSE(Frame(0.25f));
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.5f})) << "\"Export Variables\" is off: the variables keep their values";
  seen.clear();
  // At frame 25 of 100 the value lies a quarter of the way from 0 to 10, which is 2.5. It differs
  // from the resting value of 0.5, so an animation that did not run would show.
  Sequencer::ExportVariables = true;
  ASSERT_FALSE(Frame(0.25f));
  EXPECT_EQ(seen, (std::vector<float>{2.5f, 2.5f}));
}

TEST_F(FrameDriverGpu, RecordingRendersFrameNAtTimeNOverSixtyAndShowsThatImage) {
  // Player mode with "-record": fixed steps of 1/60 s, the frame's own image is the
  // present source right after the frame callback (no frame of lag), and the active
  // projects follow the time, not the shown frame.
  cmdline_store({"solvane", "-record"});
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  // 4/60 s is about 0.067 and inside the range, 5/60 s is about 0.083 and past it, so B runs in
  // five of the eight frames. The shown frame 5 set below lies within the range, so following it
  // instead would keep B active in all eight.
  Sequencer::GetSequenceItemForProject(b)->ranges = {{0, 7}};  // up to 0.07 s: frames 0 to 4
  Sequencer::DisplayFrame = 5;
  FrameProbe* probe_b = AddProbe(b);
  FrameProbe* probe = AddProbe(a);
  CameraImageResource output;
  init_camera_resource(&output, "output", nullptr);
  a->registry->Insert("output", &output);
  constexpr int kFrames = 8;
  std::vector<GFXAPI::Texture*> images;
  for (int i = 0; i < kFrames; ++i) images.push_back(Texture("frame" + std::to_string(i)));
  probe->on_process = [&](Timestep timestep) {
    // Time times 60 can land slightly below a whole number in float, so it is rounded; plain
    // truncation could pick the image of the frame before.
    output.output_image = images[static_cast<size_t>(std::lround(timestep.time * 60.0f))];
  };
  // B was added last and is current until here, but PresentSource searches the current project's
  // registry and the output camera lives in A's.
  ProjectContext::MakeCurrent(a);
  System::Timer::timerInit();
  System::Timer::timerIndependentTiming(60.0f);
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    main_frame_callback();
    ASSERT_EQ(probe->seen.size(), frame + 1u);
    // Compared exactly, not approximately: the time must equal the frame number divided in double
    // and then narrowed to float. Adding up 1/60 steps would drift away from that.
    EXPECT_EQ(probe->seen.back().time, static_cast<float>(frame / 60.0)) << "time of frame N is N / 60";
    EXPECT_FLOAT_EQ(probe->seen.back().delta, frame == 0 ? 0.0f : 1.0f / 60.0f);
    EXPECT_EQ(PresentSource(), images[frame]) << "the image presented now is the one of this frame's time";
    EXPECT_EQ(System::Timer::timerState().frame_counter, frame + 1);
    EXPECT_FALSE(QuitRequested);
    EndFrame();
  }
  EXPECT_EQ(probe_b->seen.size(), 5u) << "B active while the time is within its range";
  ASSERT_NE(System::Timer::timerGetFrameNode(), nullptr);
  EXPECT_EQ(System::Timer::timerGetFrameNode()->count, kFrames) << "every frame timed";
}

// The owner pointer is the test's reload counter. The same function and owner pair is used again
// to unregister the entries.
bool count_reload(ResourceWatchEntry*, void* owner) {
  ++*static_cast<int*>(owner);
  return true;
}

TEST_F(FrameDriverGpu, EditorFramesWatchFilesWhileEnabledAndRunTheBackupSchedule) {
  ProjectContext* project = AddProject("p");
  AddProbe(project);
  std::filesystem::create_directories(dataGetFullPath(project->path));
  const std::string watched = dataGetFullPath("watched.txt");
  testsupport::write_file(watched, "one");
  int reloads = 0;
  ASSERT_TRUE(resRegister("watched.txt", count_reload, &reloads));
  // Moves the modification time five seconds ahead, because two writes in quick succession can end
  // up with the same timestamp and look like no change.
  auto change = [&](const char* text) {
    testsupport::write_file(watched, text);
    std::filesystem::last_write_time(watched, std::filesystem::last_write_time(watched) + std::chrono::seconds(5));
  };

  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool watching;
    bool reload_expected;
  };
  // Each of the first two rows fulfils just one condition: the editor with watching off, then the
  // player with watching on. A reload needs both, as in the last row.
  const std::vector<Row> rows = {
      {"editor, watching off", {"solvane", "-ui"}, false, false},
      {"player", {"solvane"}, true, false},
      {"editor, watching on", {"solvane", "-ui"}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cmdline_store(row.args);
    FileWatchEnabled = row.watching;
    reloads = 0;
    change(row.what);
    // A change is reported after two further looks; some frames skip the look.
    for (int frame = 0; frame < 40 && reloads == 0; ++frame) {
      main_frame_callback();
      EndFrame();
    }
    EXPECT_EQ(reloads > 0, row.reload_expected);
  }
  resUnregister("watched.txt", count_reload, &reloads);

  // Backups: every editor frame steps the schedule; one interval after the first
  // step every project is written through the exit callbacks.
  static int64_t clock_ms = 1000;
  // The clocks are lambdas without captures, so the time they return has to sit in a static
  // variable that the test can move forward.
  backups_set_clocks_for_tests([] { return clock_ms; }, [] { return std::time_t{1700000000}; });
  exit_callback_list().clear();
  int saves = 0;
  exit_callbacks_add([&saves] { ++saves; });
  cmdline_store({"solvane", "-ui"});
  // This first step at 1000 ms only starts the schedule; the final count of one save shows that it
  // writes nothing itself.
  main_frame_callback();
  EndFrame();
  // Moves the fake clock 181 seconds on without waiting, which makes the backup due at the next
  // editor frame.
  clock_ms = 1000 + 181000;
  main_frame_callback();
  EndFrame();
  backups_set_clocks_for_tests(nullptr, nullptr);
  exit_callback_list().clear();
  EXPECT_EQ(saves, 1) << "the one project backed up";
  bool folder = false;
  // Searching backwards from position 0 can match only at the start of the name, so this tests for
  // the prefix "backup_".
  for (const auto& entry : std::filesystem::directory_iterator(dataGetFullPath(project->path)))
    folder |= entry.path().filename().string().rfind("backup_", 0) == 0;
  EXPECT_TRUE(folder);
}

// A paused editor rests up to a quarter of a second between frames: the frame after a
// rest examines every watched file, so an edit made while it waited is seen then, however
// many files are watched. A running frame keeps to a bounded share of the list.
TEST_F(FrameDriverGpu, TheFrameAfterARestExaminesEveryWatchedFile) {
  AddProbe(AddProject("p"));
  // Must be larger than the share of the list a running frame examines; otherwise the first frame
  // would already reach the last file and the two cases would look alike.
  constexpr int kFiles = 300;
  int reloads = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "w" + std::to_string(i) + ".txt";
    testsupport::write_file(dataGetFullPath(name), "one");
    ASSERT_TRUE(resRegister(name, count_reload, &reloads));
  }
  const std::string last = "w" + std::to_string(kFiles - 1) + ".txt";
  testsupport::write_file(dataGetFullPath(last), "two");
  std::filesystem::last_write_time(dataGetFullPath(last),
                                   std::filesystem::last_write_time(dataGetFullPath(last)) + std::chrono::seconds(5));
  // Returns -1 for a file that is not in the list, so a missing entry cannot be mistaken for the 0
  // of an entry with no change pending.
  auto countdown_of_last = [&] {
    for (const ResourceWatchEntry* entry : resWatchList())
      if (entry->path == last) return entry->countdown;
    return -1;
  };

  // The test sets the flag by hand in place of a main loop that really waited.
  MainLoopRested = false;
  main_frame_callback();
  EndFrame();
  EXPECT_EQ(countdown_of_last(), 0) << "a running frame looks at the first files only";
  MainLoopRested = true;
  main_frame_callback();
  EndFrame();
  EXPECT_EQ(countdown_of_last(), 2) << "the frame after a rest looks at every file";
  EXPECT_EQ(reloads, 0);
  // The countdown of 2 runs out over these two frames, and the reload follows.
  for (int frame = 0; frame < 2; ++frame) {
    main_frame_callback();
    EndFrame();
  }
  EXPECT_EQ(reloads, 1) << "reloaded after two further looks";
  MainLoopRested = false;
  // The entries hold a pointer to the local counter, so they have to be gone before the test
  // returns.
  resUnregisterOwner(count_reload, &reloads);
}

TEST_F(FrameDriverGpu, EveryProjectFrameBakesItsCurvesFromTheFirstRow) {
  std::vector<int32_t> rows;
  for (const char* name : {"A", "B"}) {
    FrameProbe* probe = AddProbe(AddProject(name));
    probe->on_process = [&rows](Timestep) {
      // Two bakes per call tell the cases apart: with two projects, rows that restarted only once
      // per frame would read 0, 1, 2, 3 instead of 0, 1, 0, 1.
      for (int i = 0; i < 2; ++i) {
        CvarCurve curve;
        curve.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        rows.push_back(curveBakeToTexture(curve));
      }
    };
  }
  for (int frame = 0; frame < 2; ++frame) ASSERT_FALSE(Frame(1.0f + frame));
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 0, 1, 0, 1, 0, 1})) << "rows start again for every project frame";
}

TEST_F(FrameDriverGpu, EveryFrameStartsWithThePoolFreeAndNoItems) {
  FrameProbe* probe = AddProbe(AddProject("p"));
  // Starts at a value the test does not expect, so a zero afterwards proves that the probe ran and
  // wrote it.
  size_t items_seen = 99;
  uint32_t in_use_seen = 99;
  probe->on_process = [&](Timestep) {
    items_seen = FrameItemList.size();
    in_use_seen = txtGetCachedUsage().entries_in_use;
  };
  // The pooled texture and the item below are both taken before the frame begins, so RenderFrame
  // itself has to free the one and drop the other before the probe looks.
  ASSERT_NE(txtGetCached(4, 4, GFXAPI::IMG_RGBA8), nullptr);
  frameitemPushSelf(probe, nullptr, matIdentity(), matIdentity(), nullptr);
  ASSERT_FALSE(Frame(1.0f));
  EXPECT_EQ(items_seen, 0u);
  EXPECT_EQ(in_use_seen, 0u);
  EXPECT_EQ(txtGetCachedUsage().entries, 1u) << "the pooled texture is kept, only freed";

  // A framebuffer a component left current does not leak into the next frame.
  auto framebuffer = fbCreate("left over");
  // Binds during processing and never unbinds, so the null checked after the frame must come from
  // the frame driver or the frame boundary.
  probe->on_process = [&](Timestep) { fbBind(framebuffer.get()); };
  ASSERT_FALSE(Frame(2.0f));
  EXPECT_EQ(fbGetCurrent(), nullptr);
}

TEST_F(FrameDriverGpu, FrameTimingScopesAreMeasuredPerProject) {
  ProjectContext* a = AddProject("A");
  AddProbe(a);
  AddProbe(AddProject("B"));
  // Timestamps can be read back only once the device has executed the commands that write them, so
  // several frames are run before the entries are looked up.
  for (int frame = 0; frame < 5; ++frame) ASSERT_FALSE(Frame(1.0f + frame / 60.0f));
  const GpuQueryProfiler& profiler = gpu_query_profiler();
  const GpuTimingEntry* whole = profiler.FindEntry("RenderFrame");
  const GpuTimingEntry* first = profiler.FindEntry("Graph Processing: A");
  const GpuTimingEntry* second = profiler.FindEntry("Graph Processing: B");
  ASSERT_TRUE(whole && first && second);
  // Depth is the nesting level: the frame scope is the root at 0 and both project scopes sit
  // directly inside it at 1.
  EXPECT_EQ(whole->depth, 0);
  EXPECT_EQ(first->depth, 1);
  EXPECT_EQ(second->depth, 1);
  EXPECT_GE(whole->duration, first->duration) << "the frame scope encloses the project scopes";
  // Durations count microseconds, so 10,000,000 is ten seconds. The bound is loose on purpose of
  // catching a wrong unit or a garbage timestamp, not a slow machine.
  EXPECT_LT(whole->duration, 10000000u) << "under ten seconds";
}

}  // namespace
