#include "app/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/frame_driver.h"
#include "app/main_loop.h"
#include "app/project_loader.h"
#include "app/recording_folder.h"
#include "app/startup_hooks.h"
#include "app/window_setup.h"
#include "components/framework/hooks.h"
#include "components/framework/material_component.h"
#include "components/framework/multiplexer_component.h"
#include "components/framework/operator_component.h"
#include "components/framework/resource_components.h"
#include "components/framework/script_component.h"
#include "components/framework/value_components.h"
#include "components/geometry/geometry_components.h"
#include "components/image/image_components.h"
#include "components/instancing/instancing_components.h"
#include "components/modifiers/modifier_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/ribbon_records.h"
#include "components/scene/scene_components.h"
#include "components/scene/hooks.h"
#include "components/scene/sceneplayer.h"
#include "editor/editor_save.h"
#include "editor/editor_windows.h"
#include "editor/canvas/graph_layout.h"
#include "editor/files/save_prompt.h"
#include "editor/ui_keys.h"
#include "editor/shell/ui.h"
#include "editor/ui_items.h"
#include "editor/viewport/wireframe_overlay.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/hooks.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_precompile.h"
#include "engine/api/texture_loading.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/hooks.h"
#include "engine/core/import/model_load.h"
#include "engine/core/project_context.h"
#include "engine/geometry/hooks.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/resource_loaders.h"
#include "system/app_state.h"
#include "system/audio.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_identity.h"
#include "system/file_load_status.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/save_failures.h"
#include "system/timer.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/hooks.h"
#include "timeline/hooks.h"
#include "timeline/keyframes.h"
#include "timeline/sequencer.h"
#include "timeline/sequencer_file.h"

#include <fmt/format.h>

StartupNoiseTables NoiseTables;
StartupTestHooks StartupHooks;
ProjectContext* VariablesProject = nullptr;

void save_variables_callback() {
  if (!CurrentProject || CurrentProject != VariablesProject) return;
  // Only the editor writes variables; it never writes over a file that did not load whole.
  if (!app_is_editor() || !exit_save_allowed("variables.json")) return;
  CvarTreeSave(CvarTreeGetRoot(), fmt::format("{0}/variables.json", CurrentProject->path));
}

namespace {
constexpr int kExitFatal = 10;

int window_dimension(const char* option, int fallback, StartupOptions& options) {
  if (!cmdline_has_option(option)) return fallback;
  const std::string text = cmdline_get_option_value(option);
  long value = std::atol(text.c_str());
  if (value >= 1280 && value <= 3840) return static_cast<int>(value);
  options.refused_sizes.push_back({option, text, fallback});
  return fallback;
}

// The renderer-wide programs deferredInit, indirectBuildersSetup and materialsInit
// build next, compiled ahead on the task scheduler's worker threads (on a first run
// most of start-up's time): their builds then read every stage from the disk cache.
void compile_renderer_shaders_ahead() {
  std::vector<ShaderStageRequest> requests;
  deferredAppendShaderRequests(requests);
  indirectBuildersAppendShaderRequests(requests);
  materialsAppendShaderRequests(requests);
  ScopedTimer timer("StartupShaders");
  LOG_INFO("Compiling start-up shaders ahead: %d stages requested", static_cast<int>(requests.size()));
  const ShaderPrecompileResult result =
      shaderPrecompile(requests, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  LOG_INFO("Start-up shaders: %d distinct stages, %d compiled on %d threads, %d left to their builds",
           result.stages, result.compiled, result.threads, result.skipped);
}

void prewarm() {
  std::vector<int> start_frames;
  for (ProjectContext* project : ProjectList) {
    SequenceRow* row = Sequencer::GetSequenceItemForProject(project);
    // A row whose ranges were all deleted has no first frame: nothing to prewarm.
    if (row && !row->ranges.empty()) start_frames.push_back(row->ranges.front().first);
  }
  Sequencer::ExportVariables = true;
  Sequencer::SyncToAudio = true;
  Sequencer::GetSequence().exportTimeToGlobal = true;
  FileWatchEnabled = false;

  std::printf("Prewarming fx. %d frames....\n", static_cast<int>(start_frames.size()));
  for (int frame : start_frames) std::printf("  . %d\n", frame);
  for (int frame : start_frames) {
    // Asked to end while prewarming: the main loop ends at once and the exit saves run.
    if (quit_signal_received()) break;
    std::printf("Prewarming fx.... %d\n", frame);
    std::fflush(stdout);
    LOG_ERROR("Prewarming fx.... %d\\n", frame);
    float base = static_cast<float>(frame) / 100.0f;
    RenderFrame(base + 1.0f, true);
    if (!quit_signal_received()) RenderFrame(base + 10.0f, true);
  }
}
}  // namespace

const std::vector<ProductionSwitch>& startup_production_switches() {
  static const std::vector<ProductionSwitch> switches = {
      {"-demo", {"demo"}},
  };
  return switches;
}

StartupOptions startup_read_options() {
  StartupOptions options;
  options.editor = app_is_editor();
  options.verbose = options.editor || cmdline_has_option("-debug");
  if (cmdline_has_option("-project")) {
    if (cmdline_get_value_index("-project") == 0) {
      options.project_missing_value = true;
    } else {
      for (std::string& name : cmdline_get_option_values()) {
        const auto seen = [&](const std::vector<std::string>& names) {
          return std::find(names.begin(), names.end(), name) != names.end();
        };
        if (!seen(options.projects)) {
          options.projects.push_back(std::move(name));
        } else if (!seen(options.repeated_projects)) {
          options.repeated_projects.push_back(std::move(name));
        }
      }
    }
  } else {
    const auto& switches = startup_production_switches();
    options.projects = switches.front().projects;
    for (const auto& entry : switches) {
      if (cmdline_has_option(entry.option)) {
        options.projects = entry.projects;
        break;
      }
    }
  }
  if (cmdline_get_value_index("-assets") != 0) {
    options.asset_folder = cmdline_get_option_value("-assets");
  } else {
    options.asset_folder = options.editor ? "../../Wendrix1/assets/" : "assets/";
  }
  options.width = window_dimension("-width", 1920, options);
  options.height = window_dimension("-height", 1080, options);
  return options;
}

void component_families_init() {
  scene_components_init();
  image_components_init();
  value_components_init();
  script_component_init();
  operator_component_init();
  multiplexer_component_init();
  material_component_init();
  resource_components_init();
  modifier_components_init();
  particle_components_init();
  geometry_components_init();
  instancing_components_init();
}

void fill_hooks() {
  // The window layer: the editor's mouse, the user interface's capture and dropped
  // files, and the graphics layer's objects released before the device goes.
  VulkanHookTable& vulkan = VulkanHooks();
  vulkan.mouse_button = app_is_editor() ? mouse_button_callback : nullptr;
  vulkan.mouse_captured = app_ui_takes_mouse;
  vulkan.file_dropped = app_file_dropped;
  vulkan.device_shutdown = GFXAPI::ResetDeviceContext;

  // The graphics layer's mip generator is the renderer's mip downsample pass, recorded
  // in a plain context of its own (the graphics layer hands it none).
  ApiHooks().generate_mips = [](GFXAPI::Texture* texture) {
    GFXAPI::ScopedPlainContext ctx;
    mipDownsampleRecord(ctx, {texture});
  };

  // GPU-allocated geometries bind the pool of the renderer's GPU-only allocator.
  GeometryHooks().gpu_pool = GPUOnlyMemoryAllocator::PoolForGeometry;

  // The core: the timeline forgets destroyed variables and moves the tracks of those a
  // registration takes over; materials, resource loaders and the active scene come from
  // the renderer and the scene player; the editor places loaded graphs.
  CoreHookTable& core = CoreHooks();
  core.cvar_destroyed = keyframes_forget_variable;
  core.cvar_replaced = keyframes_move_variable;
  core.find_material = materialFindUnderRoot;
  core.material_name = materialName;
  core.active_scene = sceneplayer_active_view;
  core.graph_placed = ui_apply_graph_layout;
  core.load_texture = resourceLoadTexture;
  core.load_environment_map = txtLoadCubemap;
  core.load_environment_map_thumbnail = resourceLoadEnvironmentMapThumbnail;
  core.load_object = entLoadLWO;
  core.load_scene = cgltf_load_file_stopping_at_quit;

  // The renderer: the composite's view mode and picking follow the project the
  // timeline presents; new nodes are placed on the editor's canvas, near the top-left
  // of the visible area.
  RendererHooks().timeline_project = Sequencer::GetCurrentProject;
  RendererHooks().place_component_node = ui_place_component_node;

  // The framework components: the editor's save prompt, the scene player's ray-traced
  // scene for the instancing programs, the timeline's keyframes for the generators that
  // sample their own animation.
  FrameworkHookTable& framework = FrameworkHooks();
  framework.export_prompt = save_prompt_open;
  framework.instancing_raytrace_scene = sceneplayer_raytrace_scene;
  framework.evaluate_keyframes = EvaluateKeyframes;

  // The timeline: dragging a project's range with Shift held moves its keyframes too
  // (Shift is the user interface's key state); the sequencer window begins, records its
  // items and saves as every editor window does.
  TimelineHookTable& timeline = TimelineHooks();
  timeline.shift_held = ui_shift_held;
  timeline.begin_window = ui_begin_editor_window;
  timeline.item_drawn = [](const char* label) {
    if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record(label);
  };
  timeline.save_text = editor_save_text;

  // The scene player's wireframe overlay is the editor's: its meshes at the first
  // player's creation, its lines in the player's wireframe stage. The player draws none.
  SceneHookTable& scene = SceneHooks();
  scene.create_wireframe_overlay_meshes = app_is_editor() ? wireframe_overlay_create_meshes : nullptr;
  scene.draw_wireframe_overlay = app_is_editor() ? wireframe_overlay_draw : nullptr;
}

namespace {

// The files of a project folder that this program reads and saves.
constexpr const char* kProjectFiles[] = {"graph.json",    "resources.json", "variables.json",
                                         "sequencer.json", "ui_state.json",  "snippets.json"};

// Whether the project's folder is no longer there (renamed or removed while the program
// ran). A folder that cannot be examined for another reason is left to the saves, which
// say why they fail.
bool project_folder_gone(const ProjectContext* project) {
  struct stat status {};
  if (stat(dataGetFullPath(project->path).c_str(), &status) == 0) return !S_ISDIR(status.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

void track_project_files(const ProjectContext* project) {
  for (const char* name : kProjectFiles)
    file_identity_track(dataGetFullPath(fmt::format("{0}/{1}", project->path, name)));
}

uint64_t startup_run_exit_callbacks() {
  const uint64_t failed_before = save_failure_count();
  ScopedExitRound round;
  for (ProjectContext* project : ProjectList) {
    ProjectContext::MakeCurrent(project);
    if (project_folder_gone(project)) {
      // Its saves would each fail on the missing folder, and none may make the folder
      // again where the user renamed or removed it: one line stands for them all. The
      // player saves only a timeline changed in the run.
      if (app_is_editor() || SequencerManager::ChangedSinceLoad()) {
        LOG_ERROR("The folder of project <%s> is gone; nothing was saved there", project->name.c_str());
        save_failure_note(dataGetFullPath(project->path));
      }
      continue;
    }
    for (auto& callback : exit_callback_list()) callback();
  }
  return save_failure_count() - failed_before;
}

int solvane_main(int argc, char** argv) {
  // Ctrl-C, SIGTERM and SIGHUP end the main loop as closing the window does, so the exit
  // callbacks still save; a second one ends the process at once.
  quit_signal_install();

  // The command line, the lower layers' hooks (the mode decides the mouse's), the C
  // generator and the tables drawn from it.
  cmdline_store(argc, argv);
  fill_hooks();
  c_srand(0xFFFFFFFFu);
  startup_build_noise_tables(NoiseTables);

  StartupOptions options = startup_read_options();
  // Console logging only for the editor or "-debug".
  log_set_verbose(options.verbose);
  for (const StartupOptions::RefusedSize& refused : options.refused_sizes) {
    LOG_WARNING("Window size %s <%s> refused (it must be from 1280 to 3840); using %d", refused.option.c_str(),
                refused.value.c_str(), refused.used);
  }

  for (const std::string& name : options.repeated_projects) {
    LOG_WARNING("Project <%s> is named more than once on the command line; it is loaded once", name.c_str());
  }

  // The global context, then one context per project, each made current in turn.
  GlobalProject = ProjectContext::Create("global");
  if (options.project_missing_value) {
    LOG_ERROR("-project param requires a value");
    // The player logs to the console only with "-debug": a fatal error also goes to
    // standard error, so the terminal says why the program ended.
    std::fprintf(stderr, "-project param requires a value\n");
    std::exit(kExitFatal);
  }
  for (const std::string& name : options.projects) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
  }

  // Asset folder and window size. A folder the system refuses ends the program here,
  // before anything is read or cleaned up under it: going on with another folder would
  // load, and save over, another tree.
  dataSetBasePath(options.asset_folder.c_str());
  if (const std::string problem = dataBasePathProblem(options.asset_folder); !problem.empty()) {
    LOG_ERROR("Asset folder <%s> cannot be used: %s", options.asset_folder.c_str(), problem.c_str());
    std::fprintf(stderr, "Asset folder <%s> cannot be used: %s\n", options.asset_folder.c_str(), problem.c_str());
    std::exit(kExitFatal);
  }
  // What a save killed in the middle left beside the project files goes before any of
  // them is read (the editor's state file is read while the window opens).
  remove_unfinished_saves(GlobalProject->path);
  for (ProjectContext* project : ProjectList) remove_unfinished_saves(project->path);
  // Edits an earlier session could not save over a file are still to be merged by hand:
  // the user hears of them before this session adds its own.
  editor_report_unmerged_copies(GlobalProject->path);
  for (ProjectContext* project : ProjectList) editor_report_unmerged_copies(project->path);
  // The project files as they are before any of them is read: a save then finds what
  // another program wrote to one since, and keeps that beside it.
  track_project_files(GlobalProject);
  for (ProjectContext* project : ProjectList) track_project_files(project);
  // A recording never joins the frames of an earlier one: those are moved aside first, or
  // nothing is recorded.
  if (!options.editor && cmdline_has_option("-record") && !recording_folder_make_ready(kRecordingFolder))
    std::exit(kExitFatal);
  RequestedWindowSize.width = options.width;
  RequestedWindowSize.height = options.height;
  if (StartupHooks.window_width > 0 && StartupHooks.window_height > 0)
    RequestedWindowSize = {StartupHooks.window_width, StartupHooks.window_height};

  // Window, device, swapchain and user interface (window_setup.h tells the order); the
  // frame and mouse callbacks.
  if (!app_open_window()) {
    LOG_ERROR("Failed to create the window");
    std::fprintf(stderr, "Failed to create the window\n");
    return 1;
  }
  DisplayCallback = main_frame_callback;
  // The editor's state file is read while the window opens, and a quit signal stops that
  // read (a large file takes seconds): the program ends as when it comes while the
  // projects load.
  app_end_if_asked_while_loading(CurrentProject);

  // The player shows the loader image from here on, while the renderer's programs
  // compile and the projects load.
  app_present_loader_image();
  compile_renderer_shaders_ahead();
  const uint64_t compiler_runs_ahead = shaderCompilerInvocationCount();

  // Render size, clock, renderer-wide resources.
  RenderSize.width = 1920;
  RenderSize.height = 1080;
  if (StartupHooks.render_width > 0 && StartupHooks.render_height > 0)
    RenderSize = {StartupHooks.render_width, StartupHooks.render_height};
  System::Timer::timerInit();
  deferredInit();
  indirectBuildersSetup();
  ribbon_records_init();
  component_families_init();
  LOG_INFO("Initialize solvane...");
  materialsInit();
  // Shows in the log when a build compiled a stage its request list left out.
  LOG_INFO("Renderer programs built; %llu shader compiler runs were not done ahead",
           static_cast<unsigned long long>(shaderCompilerInvocationCount() - compiler_runs_ahead));

  // The variable tree of the last project named, and the "globals" branch.
  // Under "-load_backup" they come from the project's newest backup, as its other files do
  // (the project's loading looks again, and says what it passes over).
  VariablesProject = CurrentProject;
  const std::string variables_folder =
      cmdline_has_option("-load_backup") ? find_latest_backup(CurrentProject->path, true) : CurrentProject->path;
  CvarTreeLoad(fmt::format("{0}/variables.json", variables_folder));
  // A quit signal stops that load (a large file takes seconds): the program ends as when
  // it comes while the projects load.
  app_end_if_asked_while_loading(CurrentProject);
  fileLoadStandsFor(fmt::format("{0}/variables.json", variables_folder),
                    fmt::format("{0}/variables.json", CurrentProject->path));
  { ScopedCvarBranch globals("globals", CvarTreeTargetCurrent, nullptr); }  // made when missing

  // Every project, then application time 0 at the end of loading.
  fx_setup_ctx(RenderSize.width, RenderSize.height);
  System::Timer::timerInit();

  // Prewarm; the variables are saved at exit (in editor mode only).
  if (!options.editor || cmdline_has_option("-prewarm")) prewarm();
  exit_callbacks_add(save_variables_callback);

  // Player mode's clock: fixed steps when recording, else the music.
  if (!options.editor) {
    FileWatchEnabled = false;
    Sequencer::ExportVariables = true;
    if (cmdline_has_option("-record")) {
      Sequencer::SyncToAudio = false;
      Sequencer::GetSequence().exportTimeToGlobal = false;
      System::Timer::timerIndependentTiming(60.0f);
    } else {
      Sequencer::SyncToAudio = true;
      Sequencer::GetSequence().exportTimeToGlobal = true;
      InitAudioTrack();
      // The application timer starts with the music: it is the production's clock
      // whenever no track plays, and the production then begins at 0.005 s as well.
      System::Timer::timerInit();
    }
  }

  // The main loop, then every exit callback once per project; the music's device closes
  // before the program's statics go.
  if (StartupHooks.before_main_loop) StartupHooks.before_main_loop();
  eglutMainLoop();
  const uint64_t failed_saves = startup_run_exit_callbacks();
  if (failed_saves > 0) {
    // Each failed save logged its file and reason; the player logs to the console only
    // with "-debug", so the terminal is told where to look.
    const char* saves = failed_saves == 1 ? "save" : "saves";
    LOG_ERROR("%llu %s failed at exit; the lines above name each file and why",
              static_cast<unsigned long long>(failed_saves), saves);
    // Without a log file, each of those lines, and this one, went to standard error
    // themselves (system/log.h).
    if (log_file_takes_lines()) {
      std::fprintf(stderr, "%llu %s failed at exit; app_log.txt names each file and why\n",
                   static_cast<unsigned long long>(failed_saves), saves);
    }
  }
  if (RecordedFramesFailed > 0) {
    // Each failed frame logged its file; as with the saves, the terminal is told.
    LOG_ERROR("%llu of %llu recorded frames failed to write; the lines above name each file",
              static_cast<unsigned long long>(RecordedFramesFailed),
              static_cast<unsigned long long>(RecordedFramesSubmitted));
    // Without a log file, each of those lines, and this one, went to standard error
    // themselves (system/log.h).
    if (log_file_takes_lines()) {
      std::fprintf(stderr, "%llu of %llu recorded frames failed to write; app_log.txt names each file\n",
                   static_cast<unsigned long long>(RecordedFramesFailed),
                   static_cast<unsigned long long>(RecordedFramesSubmitted));
    }
  }
  // A failed save outranks a failed frame: the user's work is what must not go unseen.
  const int exit_code = failed_saves > 0 ? kExitSaveFailed : RecordedFramesFailed > 0 ? kExitRecordingFailed : 0;
  audioShutdown();
  if (MainLoopLeftGpuBusy || StartupHooks.end_as_gpu_busy) {
    // A quit signal during a frame the GPU has not finished: the exit saves are done, and
    // tearing the device down under running work could fault. The process ends here.
    LOG_WARNING("The GPU was still busy when the program was asked to end; it ends without waiting for it");
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  if (eglutDisplayLost()) {
    LOG_ERROR("The display was lost; the program ended as on a window close, after its exit saves");
    std::fprintf(stderr, "The display was lost; the program ended as on a window close, after its exit saves\n");
    // A failed save outranks the lost display: the user's work is what must not go unseen.
    return exit_code != 0 ? exit_code : kExitDisplayLost;
  }
  return exit_code;
}
