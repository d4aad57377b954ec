#pragma once
// Start-up and shutdown of the program: the only place that orders the life of the
// process. solvane_main runs start-up, the main loop and shutdown and returns 0,
// kExitSaveFailed when an exit save failed (each failed save has its line in the log,
// naming the file and why; one line on standard error counts them), else
// kExitRecordingFailed when a frame of "-record" could not be written (the same: a line
// in the log each, one on standard error counting them), else kExitDisplayLost when the
// loop ended because the display went away (the exit saves ran all the same); fatal
// start-up conditions end the process from inside with their own exit codes, after
// their line in the log and on standard error (a recording folder holding an earlier
// recording that cannot be moved aside among them: recording_folder.h).
#include <cstdint>
#include <string>
#include <vector>

#include "system/crand.h"

inline constexpr int kExitDisplayLost = 3;
inline constexpr int kExitSaveFailed = 4;
inline constexpr int kExitRecordingFailed = 5;

int solvane_main(int argc, char** argv);

// The pieces of start-up that only read the stored command line, for tests.
struct StartupOptions {
  bool editor = false;
  bool verbose = false;
  bool project_missing_value = false;  // "-project" given without any value
  // Each project once, in the order first named: a name given again adds no second
  // context, which would load the same folder twice and save its files, and a second
  // timeline row for it, over the first's.
  std::vector<std::string> projects;
  std::vector<std::string> repeated_projects;  // the names given more than once, once each
  std::string asset_folder;
  int width = 1920;
  int height = 1080;
  // "-width" or "-height" values refused (outside 1280..3840 or not a number): the
  // option, its text as given, and the size used in its place.
  struct RefusedSize {
    std::string option;
    std::string value;
    int used = 0;
  };
  std::vector<RefusedSize> refused_sizes;
};
StartupOptions startup_read_options();

// The built-in project lists, selected by a production switch on the command line;
// the first row is used when no switch is given.
struct ProductionSwitch {
  const char* option;
  std::vector<std::string> projects;
};
const std::vector<ProductionSwitch>& startup_production_switches();

// Tables drawn from the C generator at start-up (kept for the run).
extern StartupNoiseTables NoiseTables;

// The project whose variables.json filled the variable tree at start-up. The tree holds
// that project's values, so the exit callback saves it only while that project is
// current (at shutdown and in its backups), never over another project's own file.
class ProjectContext;
extern ProjectContext* VariablesProject;
void save_variables_callback();

// Installs the factory of every component type the program can create (each family's
// start-up function). Start-up calls it once, before any project loads.
void component_families_init();

// Fills every lower layer's hook table (the hooks.h of system/vulkan, engine/api,
// engine/geometry, engine/core, engine/renderer, components/framework) with the higher
// layers' answers; the only place that does. Called right after the command line is
// stored, before anything can call a hook.
void fill_hooks();

// The identity on disk of each of the project's files (graph.json, resources.json,
// variables.json, sequencer.json, ui_state.json, snippets.json), recorded before any is
// read (system/file_identity.h): a save keeps beside it what another program wrote there
// since.
void track_project_files(const ProjectContext* project);

// Shutdown: one exit round (system/app_state.h): every exit callback, in registration
// order, once for every project made current in turn. A project whose folder is gone
// (renamed or removed while the program ran) gets none: one error line instead, "The
// folder of project <name> is gone; nothing was saved there", counted as a failed save
// (the player's only when its timeline changed, as only then would it save). The number
// of saves that failed in the round (system/save_failures.h).
uint64_t startup_run_exit_callbacks();
