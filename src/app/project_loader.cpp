#include "app/project_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/main_loop.h"
#include "editor/files/exit_saves.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/timer.h"
#include "timeline/sequencer.h"

std::string find_latest_backup(const std::string& project_path, bool quiet) {
  namespace fs = std::filesystem;
  const std::string folder = dataGetFullPath(project_path);
  std::vector<std::string> backups;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    std::string name = it->path().filename().string();
    if (is_backup_folder_name(name) && it->is_directory(kind_error)) backups.push_back(std::move(name));
  }
  if (error) {
    LOG_ERROR("Cannot list the project folder <%s>: %s; loading the project folder", folder.c_str(),
              error.message().c_str());
    return project_path;
  }
  // Newest first; one an earlier version left unfinished cannot be loaded.
  std::sort(backups.rbegin(), backups.rend());
  for (const std::string& name : backups) {
    const std::string backup = fmt::format("{0}/{1}", project_path, name);
    if (backup_folder_can_serve(fmt::format("{0}/{1}", folder, name))) return backup;
    if (!quiet) LOG_WARNING("Passing over the backup <%s>: it holds no graph.json", backup.c_str());
  }
  if (!quiet) LOG_WARNING("No backup folder in <%s> can be loaded; loading the project folder", folder.c_str());
  return project_path;
}

void remove_unfinished_saves(const std::string& project_path) {
  namespace fs = std::filesystem;
  const std::string folder = dataGetFullPath(project_path);
  dataRemoveUnfinishedWrites(folder);
  remove_unfinished_backups(folder);
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    if (is_backup_folder_name(it->path().filename().string()) && it->is_directory(kind_error))
      dataRemoveUnfinishedWrites(it->path().string());
  }
}

void save_sequencer_callback() {
  if (!CurrentProject) return;
  // The player edits nothing: unless its timeline changed in the run, the file keeps
  // its bytes, however the writer would lay it out, and there is no save to skip.
  if (!app_is_editor() && !SequencerManager::ChangedSinceLoad()) return;
  if (!exit_save_allowed("sequencer.json")) return;
  SequencerManager::Save(SequencerManager::SavePath(CurrentProject));
}

namespace {

// The loader texture, loaded at its first use on a device and kept while the device
// lives (null when the image cannot be loaded: the load logs why, once per device).
struct LoaderImage {
  bool loaded = false;
  GFXAPI::Texture* texture = nullptr;
};
LoaderImage g_loader_image;

void forget_loader_image() {
  txtRelease(g_loader_image.texture);
  g_loader_image = LoaderImage{};
}

GFXAPI::Texture* loader_image() {
  if (!g_loader_image.loaded) {
    g_loader_image.loaded = true;
    g_loader_image.texture = txtLoad("loader", kLoaderImagePath);
    GFXAPI::AddDeviceResetHook(forget_loader_image);
  }
  return g_loader_image.texture;
}

void load_project(ProjectContext* context, bool load_backup) {
  const std::string project_path = context->path;
  if (load_backup) {
    context->path = find_latest_backup(project_path);
    LOG_INFO("Loading project from backup: %s", context->path.c_str());
  }

  LoadResources(CurrentRegistry, context->ResourcesPath());
  if (GlobalProject) LoadGradientResources(GlobalProject->ResourcesPath());
  app_end_if_asked_while_loading(context);

  // A resource of the project's own may hold that name already; the record that was
  // not registered, and its object, would then belong to nobody.
  std::vector<Object*> null_object{entCreateEmptyObject()};
  Resource* made = register_object_resource("global/null_object", null_object);
  auto registered = CurrentRegistry->resources.find("global/null_object");
  if (registered == CurrentRegistry->resources.end() || registered->second != made) {
    for (Object* object : static_cast<ObjectListResource*>(made)->objects) delete object;
    delete made;
  }

  // GPU work issued while the graph loads records into this context.
  GFXAPI::CommandContext commands;
  commands.BeginRender();
  GraphManagerLoadState state;
  state.Init();
  const std::string graph_path = context->GraphPath();
  ComponentGroup* loaded = LoadFile(&state, graph_path);
  if (!loaded) {
    LOG_ERROR("The graph <%s> of project <%s> could not be loaded; exiting", graph_path.c_str(),
              context->name.c_str());
    // Also on standard error (the player logs to the console only with "-debug"), with
    // the likeliest reason, a project name that names no folder. Without a log file the
    // log's error lines, this one and the reasons before it, went there themselves
    // (system/log.h).
    const bool in_log_file = log_file_takes_lines();
    if (in_log_file) {
      std::fprintf(stderr, "The graph <%s> of project <%s> could not be loaded; exiting\n", graph_path.c_str(),
                   context->name.c_str());
    }
    const std::string folder = dataGetFullPath(project_path);
    std::error_code ignored;
    if (!std::filesystem::is_directory(folder, ignored)) {
      std::fprintf(stderr, "There is no project folder <%s>\n", folder.c_str());
    } else if (in_log_file) {
      std::fprintf(stderr, "app_log.txt says why\n");
    }
    std::exit(kExitGraphLoadFailed);
  }
  adopt_loaded_graph(context->root.get(), loaded);
  // Resolving stops at a quit signal: the program then ends here, saving nothing.
  graph_post_load(&state, context->root.get(), GraphResolveQuit::Stop);
  app_end_if_asked_while_loading(context);
  // So does the timeline's load.
  SequencerManager::Load(context->SequencerPath());
  app_end_if_asked_while_loading(context);

  // Saves go to the project folder: a file of the backup that did not load whole (or
  // that the backup lacks) must not be written over the project's own.
  for (const char* file : {"graph.json", "resources.json", "sequencer.json"}) {
    fileLoadStandsFor(fmt::format("{0}/{1}", context->path, file), fmt::format("{0}/{1}", project_path, file));
  }
  context->path = project_path;
  // The editor notes what a file that did not load whole held once loaded, so that its
  // exit save can tell whether the user changed it.
  if (app_is_editor()) editor_remember_loaded_files(context);
  commands.EndRender();
  state.Clear();
}

}  // namespace

// Asked to end while the projects load: nothing was edited yet, so nothing needs saving,
// and a project held in part must not be saved over the user's files. The program ends
// here, without waiting on the device.
void app_end_if_asked_while_loading(const ProjectContext* context) {
  if (!quit_signal_received()) return;
  LOG_WARNING("The program was asked to end while loading project <%s>; it ends now and saves nothing",
              context->name.c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}

void fx_setup_ctx(int, int) {
  ScopedTimer timer("ProjectLoading");
  eglutPostRedisplay();
  const bool load_backup = cmdline_has_option("-load_backup");
  GFXAPI::Texture* loader = loader_image();
  const bool player = !app_is_editor();

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_shown;
  int shown = 0;
  for (ProjectContext* context : ProjectList) {
    if (!player) {
      eglutPostRedisplay();  // no override in the editor: the window layer's warning only
    } else if (!last_shown || Clock::now() - *last_shown >= kLoaderImagePeriod) {
      PresentSourceOverride = loader;
      eglutPostRedisplay();
      last_shown = Clock::now();
      if (loader) ++shown;
    }
    ScopedCurrentProject current(context);
    app_end_if_asked_while_loading(context);
    load_project(context, load_backup);
  }
  if (player) {
    LOG_INFO("Loader image presented %d times while %d projects loaded", shown, static_cast<int>(ProjectList.size()));
  }
  // Each file holds every project's ranges: what the timeline holds is noted once all
  // of them have loaded, so that an exit can tell whether the run changed it.
  SequencerManager::RememberLoadedState();
  // Nothing presents the loader image after loading; its image goes three frames on.
  // It stays marked as loaded so that nothing loads it again on this device.
  txtRelease(g_loader_image.texture);
  g_loader_image.texture = nullptr;

  exit_callbacks_add(save_sequencer_callback);
}

void app_present_loader_image() {
  if (app_is_editor()) return;
  GFXAPI::Texture* loader = loader_image();
  if (!loader) return;
  PresentSourceOverride = loader;
  eglutPostRedisplay();
  LOG_INFO("Loader image presented");
}
