#include "app/project_loader.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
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
#include "system/save_failures.h"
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
    std::string why;
    if (backup_folder_can_serve(fmt::format("{0}/{1}", folder, name), &why)) return backup;
    if (!quiet) LOG_WARNING("Passing over the backup <%s>: %s", backup.c_str(), why.c_str());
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

// The files of a project folder that the saves of a run write over.
constexpr const char* kSavedProjectFiles[] = {"graph.json", "resources.json", "sequencer.json", "variables.json",
                                              "ui_state.json"};

// Projects loaded from a backup whose own files could not be kept: nothing of this run
// is saved over those files.
std::vector<const ProjectContext*> g_unkept_projects;

// Under "-load_backup" the editor's saves put the backup's content over the project's
// own files, and what the last session saved there is in no backup (its exit save never
// went into one). Those files are copied first into "<project>/before-load-backup-
// <YYYYMMDD-hhmmss>" ("-2", "-3", ... when that name is taken): a name no pruning and
// no "-load_backup" takes, since as the newest backup the next "-load_backup" would
// open it in place of the one the user chose, and the pruning would remove it within
// five rounds. One line names the folder. A copy that fails leaves the project's files
// marked as not to be saved over (the run's edits go beside them), and each exit counts
// a failed save.
void keep_own_files(const ProjectContext* context, const std::string& project_path) {
  namespace fs = std::filesystem;
  std::vector<std::string> present;
  for (const char* file : kSavedProjectFiles) {
    std::error_code error;
    const std::string path = dataGetFullPath(fmt::format("{0}/{1}", project_path, file));
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) present.emplace_back(file);
  }
  if (present.empty()) return;

  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = fmt::format("{0}/before-load-backup-{1}", project_path, stamp);
  std::string folder = base;
  std::string failure;
  std::string failed_file;
  for (int n = 2;; ++n) {
    if (mkdir(dataGetFullPath(folder).c_str(), 0777) == 0) break;
    if (errno != EEXIST || n > 1000) {
      failure = file_error_text(errno);
      break;
    }
    folder = fmt::format("{0}-{1}", base, n);
  }
  for (size_t i = 0; failure.empty() && i < present.size(); ++i) {
    std::string bytes;
    failed_file = fmt::format("{0}/{1}", project_path, present[i]);
    if (!dataReadWholeAbsolute(dataGetFullPath(failed_file), &bytes)) {
      failure = "it could not be read";
    } else if (const FileWriteStatus written =
                   dataWriteFileAtomic(dataGetFullPath(fmt::format("{0}/{1}", folder, present[i])), bytes);
               !written.ok()) {
      failure = written.reason();
    }
  }
  if (failure.empty()) {
    LOG_INFO("The files of project <%s> were kept in <%s> before this run saves the backup's content over them",
             context->name.c_str(), folder.c_str());
    return;
  }
  if (failed_file.empty()) {
    LOG_ERROR("Failed to create <%s>: %s; the files of project <%s> are not saved over in this run",
              folder.c_str(), failure.c_str(), context->name.c_str());
  } else {
    LOG_ERROR("Failed to keep <%s> in <%s>: %s; the files of project <%s> are not saved over in this run",
              failed_file.c_str(), folder.c_str(), failure.c_str(), context->name.c_str());
  }
  for (const char* file : kSavedProjectFiles) {
    fileLoadMarkFailed(fmt::format("{0}/{1}", project_path, file),
                       "it could not be kept before the backup's content would replace it");
  }
  g_unkept_projects.push_back(context);
}

// Exit callback: a project whose own files could not be kept is not saved over at this
// exit, and that counts as a failed save. Backups go ahead.
void note_unkept_files_callback() {
  if (!CurrentProject || project_backup_in_progress(CurrentProject)) return;
  if (std::find(g_unkept_projects.begin(), g_unkept_projects.end(), CurrentProject) == g_unkept_projects.end())
    return;
  LOG_ERROR("Not saving the files of project <%s>: they could not be kept before the backup's content would "
            "replace them",
            CurrentProject->name.c_str());
  save_failure_note(dataGetFullPath(CurrentProject->path));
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
  if (context->path != project_path && app_is_editor()) keep_own_files(context, project_path);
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
  // With the CPU time beside the wall time: what loading costs, which a busy machine does
  // not change as it changes how long it takes.
  ScopedTimer timer("ProjectLoading", ScopedTimer::kWithCpuTime);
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
  if (!g_unkept_projects.empty()) exit_callbacks_add(note_unkept_files_callback);
}

void app_present_loader_image() {
  if (app_is_editor()) return;
  GFXAPI::Texture* loader = loader_image();
  if (!loader) return;
  PresentSourceOverride = loader;
  eglutPostRedisplay();
  LOG_INFO("Loader image presented");
}
