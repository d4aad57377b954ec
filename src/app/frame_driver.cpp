#include "app/frame_driver.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "app/main_loop.h"
#include "app/startup_hooks.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/file_watch.h"
#include "system/timer.h"
#include "timeline/sequencer.h"

bool FileWatchEnabled = true;

namespace {

// Player mode: past this time the production is over; past the second the process
// ends at once.
constexpr double kProductionEnd = 310.0;
constexpr double kProcessEnd = 328.3;

struct LayerResources {
  CameraImageResource camera;
  TextureResource color;
  TextureResource depth;
};

struct FrameDriverState {
  bool first_frame = true;
  float previous_time = 0.0f;
  float last_hot_reload_check = 0.0f;  // whole seconds of the process clock
  std::unordered_map<ProjectContext*, std::unique_ptr<LayerResources>> layers;
  // One set per position of the active-project list; grows, never shrinks.
  std::vector<RenderTargets*> render_targets;
};

FrameDriverState& driver() {
  static FrameDriverState state;
  return state;
}

LayerResources& layer_resources(ProjectContext* project) {
  std::unique_ptr<LayerResources>& slot = driver().layers[project];
  if (!slot) {
    slot = std::make_unique<LayerResources>();
    init_camera_resource(&slot->camera, fmt::format("layer/{0}", project->name), nullptr);
    slot->camera.intermediate = true;
    slot->color.type = resource_type::kTexture;
    slot->color.name = fmt::format("layer/{0}/color", project->name);
    slot->depth.type = resource_type::kTexture;
    slot->depth.name = fmt::format("layer/{0}/depth", project->name);
  }
  return *slot;
}

Timestep advance_timestep(float time) {
  FrameDriverState& state = driver();
  Timestep timestep;
  timestep.time = time;
  if (state.first_frame) {
    state.first_frame = false;
    state.previous_time = time;
  }
  if (state.previous_time > time) {
    timestep.rewound = true;
    state.previous_time = time;
  }
  timestep.delta = time - state.previous_time;
  ++FrameNumber;
  state.previous_time = time;
  return timestep;
}

// Earlier projects' layers that the current registry does not hold yet are registered,
// then each is announced to the registry's listeners.
void share_earlier_layers(const std::vector<ProjectContext*>& earlier) {
  std::vector<Resource*> collected;
  for (ProjectContext* project : earlier) {
    LayerResources& layer = layer_resources(project);
    for (Resource* resource : {static_cast<Resource*>(&layer.camera), static_cast<Resource*>(&layer.color),
                               static_cast<Resource*>(&layer.depth)}) {
      if (!get_by_name_type(resource->name, resource->type)) collected.push_back(resource);
    }
  }
  // A name the project uses for a resource of another kind stays its own: the layer is
  // not announced, since the registry does not hold it.
  std::vector<Resource*> registered;
  for (Resource* resource : collected) {
    if (CurrentRegistry->Insert(resource->name, resource)) registered.push_back(resource);
  }
  for (Resource* resource : registered) CurrentRegistry->NotifyModified(resource);
}

// The project's colour image (its last camera image that is not intermediate), depth
// and camera become its layer for the projects rendered after it.
void publish_layer(LayerResources& layer, RenderTargets* targets) {
  const CameraImageResource* source = camera_image_source(CurrentRegistry);
  GFXAPI::Texture* color = source ? source->output_image : nullptr;
  GFXAPI::Texture* depth = targets->Current(RT_DEPTH0);
  layer.camera.output_image = color;
  layer.camera.second_target = depth;
  layer.camera.embedded_camera = targets->camera;
  layer.camera.camera = &layer.camera.embedded_camera;
  layer.color.texture = color;
  layer.depth.texture = depth;
}

void render_project(ProjectContext* project, size_t position, const std::vector<ProjectContext*>& active,
                    float time, Timestep timestep) {
  FrameDriverState& state = driver();
  GFXAPI::CommandContext context;
  context.BeginRender();
  GFXAPI::DebugLabelBegin(context.CommandBuffer(), fmt::format("Project:{0}", project->name).c_str());
  LayerResources& layer = layer_resources(project);
  ScopedCurrentProject current(project);
  {
    GpuQueryScope scope;
    scope.Begin(&context, fmt::format("Graph Processing: {0}", project->name), true);
    if (Sequencer::ExportVariables) ApplyKeyframes(static_cast<double>(time * 100.0f));
    share_earlier_layers(std::vector<ProjectContext*>(active.begin(), active.begin() + position));

    if (!state.render_targets[position]) state.render_targets[position] = deferredCreateLayerTargets();
    CurrentRenderTargets = state.render_targets[position];
    project->render_targets = CurrentRenderTargets;

    render_project_frame(timestep);
    if (position + 1 < active.size()) publish_layer(layer, CurrentRenderTargets);
  }
  GFXAPI::DebugLabelEnd(context.CommandBuffer());
  context.EndRender();
}

}  // namespace

void render_active_projects(float time) {
  FrameDriverState& state = driver();
  const Timestep timestep = advance_timestep(time);
  for (ProjectContext* project : ProjectList) project->render_targets = nullptr;
  txtMarkAllCachedFree();
  FrameItemList.clear();
  // The previous frame is over: nothing refers to the entities it retired any more.
  entReleaseRetired();

  // The editor's free-running mode follows the frame the timeline window shows.
  const bool free_running = !Sequencer::GetSequence().exportTimeToGlobal && !cmdline_has_option("-record");
  const int frame = free_running ? Sequencer::DisplayFrame : static_cast<int>(time * 100.0f);
  const std::vector<ProjectContext*> active = Sequencer::GetProjectsAtFrame(frame);
  if (state.render_targets.size() < active.size()) state.render_targets.resize(active.size(), nullptr);

  for (size_t position = 0; position < active.size(); ++position) {
    render_project(active[position], position, active, time, timestep);
  }
}

bool RenderFrame(float time, bool reset) {
  if (!app_is_editor() && static_cast<double>(time) > kProductionEnd && !reset) {
    std::printf("Finished!\n");
    return true;
  }
  if (reset) {
    driver().first_frame = true;
    driver().previous_time = 0.0f;
  }
  {
    GpuQueryScope scope;
    scope.BeginStandalone("RenderFrame", true);
    render_active_projects(time);
  }
  // No framebuffer stays current from one frame into the next.
  fbBind(nullptr);
  // Recording steps the clock one frame per rendered frame, so frame N shows time N.
  System::Timer::TimerState& clock = System::Timer::timerState();
  if (clock.frame_number_mode) ++clock.frame_counter;
  return false;
}

void main_frame_callback() {
  float t = System::Timer::timerGetElapsed(1.0f);
  const Sequence& sequence = Sequencer::GetSequence();
  if (sequence.exportTimeToGlobal) {
    if (Sequencer::SyncToAudio) {
      t = static_cast<float>(MusicPositionSeconds() + 0.005);
    } else {
      t = (static_cast<float>(sequence.currentFrame) + 0.5f) / 100.0f;
    }
  }

  System::Timer::TimerNode* node = System::Timer::timerGetFrameNode();
  if (!node) node = System::Timer::timerCreateNode("frame");
  if (node) node->stamp = System::Timer::timerGetSeconds();

  if (RenderFrame(t, false)) {
    QuitRequested = true;
  } else if (StartupHooks.frame_rendered) {
    StartupHooks.frame_rendered(t);
  }

  if (app_is_editor()) {
    FrameDriverState& state = driver();
    if (FileWatchEnabled) {
      const int64_t clock_ms = sys_process_clock_ms();
      if (MainLoopRested) {
        // The editor waited up to a quarter of a second for input: every watched file is
        // examined now, so an edit made meanwhile is seen however many files are watched.
        // A running frame keeps to the bounded step, whose cost does not grow with them.
        resSweepAll();
        state.last_hot_reload_check = static_cast<float>(clock_ms / 1000);
      } else if (static_cast<float>(clock_ms) / 1000.0f - state.last_hot_reload_check > 0.01f) {
        resUpdateAll();
        state.last_hot_reload_check = static_cast<float>(clock_ms / 1000);
      }
    }
    UpdateBackups(ProjectList);
  } else if (static_cast<double>(t) > kProcessEnd) {
    // The end of the production: at once, without the exit callbacks.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  if (node) System::Timer::timernodeAddValue(node, static_cast<float>(System::Timer::timerGetSeconds() - node->stamp));
}

FrameLayerResources frame_layer_resources(ProjectContext* context) {
  auto found = driver().layers.find(context);
  if (found == driver().layers.end()) return {};
  return {&found->second->camera, &found->second->color, &found->second->depth};
}

void frame_driver_reset_for_tests() {
  FrameDriverState& state = driver();
  for (RenderTargets* targets : state.render_targets) deferredDestroyLayerTargets(targets);
  state = FrameDriverState{};
  CurrentRenderTargets = nullptr;
  FrameItemList.clear();
  FrameNumber = 0;
  FileWatchEnabled = true;
}
