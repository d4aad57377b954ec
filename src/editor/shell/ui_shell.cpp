#include "editor/shell/ui_shell.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "editor/editor_windows.h"
#include "editor/properties/shader_editor.h"
#include "editor/ui_keys.h"
#include "editor/ui_state.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"
#include "timeline/music.h"

const char* PendingLayoutPreset = nullptr;

namespace {

uint64_t g_layout_round = 0;  // the exit round that last wrote the layout file

// The layout file this run keeps: its name, and the context whose layout it holds (null:
// none, as for a context that keeps no layout file or one refused at start). The toolkit
// is never told its name, so it never opens the file itself.
struct LayoutFileRecord {
  std::string name;
  ImGuiContext* context = nullptr;
};
LayoutFileRecord g_layout_file;

// The layout file of the current context; null when it keeps none.
const char* layout_file_in_use() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  return context && context == g_layout_file.context ? g_layout_file.name.c_str() : nullptr;
}

// The current layout written whole to the layout file in use; skipped without a message
// when it cannot be written, as the presets are.
void write_layout_file() {
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  (void)dataWriteFileAtomic(layout_file_in_use(), std::string(text, size));
}

}  // namespace

const char* const kHelpText =
    "\n"
    "\n"
    "\tGeneral UI:\n"
    "\n"
    "\tUI Presets: Alt-F9 and Alt-F10 toggle between presets.\n"
    "\tMain window will not move, only additional windows will change visibility/position.\n"
    "\n"
    "\tIn the scene preview, arrows allow for camera movement. Moving camera detaches it from the component.\n"
    "\tHolding Ctrl and clicking on the object should select it in the node graph (only the rendered object).\n"
    "\n"
    "\tSaving UI Setup: Shift-F9 and Shift-F10 respectively.\n"
    "\n"
    "\tSequencer:\n"
    "\n"
    "\tCtrl-Left and Ctrl-Right move between keyframes.\n"
    "\tProject has to be active for this to work and mouse has to be over sequencer.\n"
    "\tWhen project is selected (no component) then all keyframes for active componentsd (with white rect "
    "toggled) are iterated.\n"
    "\tWhen component is selected only keyframes for this component are used.\n"
    "\n"
    "\tMultiple keyframes can be (de)selected with Ctrl being pressed.\n"
    "\tMultiple keyframes can be moved using Shift key.\n"
    "\n"
    "\tSelecting project on the timeline and dragging it will not touch the keyframes.\n"
    "\tDragging with Shift pressed will also move the keyframes associated with the project.\n"
    "\n"
    "\t\t\t\t\t\t\n"
    "\t\t\t\t\t\t\n"
    "\t\t\t\t\n";

namespace {

// A layout file's text, read as the whole-file readers read one (a regular file only,
// opened without blocking, within their bound), never by the toolkit's own fopen, which
// waits forever on a FIFO and reads a device that never ends. False when there is none
// or it cannot be read; something there that is no regular file is named in one line,
// which ends with what then happens.
bool read_layout_file(const char* file, std::string* text, const char* consequence) {
  struct stat status {};
  if (stat(file, &status) != 0) return false;
  if (const char* kind = dataNotRegularKind(status.st_mode)) {
    LOG_WARNING("Layout file <%s> is not a regular file (%s); %s", file, kind, consequence);
    return false;
  }
  return dataReadWholeAbsolute(file, text);
}

}  // namespace

void ui_layout_load_file() {
  ImGuiIO& io = ImGui::GetIO();
  g_layout_file = {};
  if (!io.IniFilename) return;
  // The toolkit would read the file by name at its first frame and write it by name (not
  // whole, and waiting for ever on a FIFO put there meanwhile) a few seconds after each
  // layout change and at its shutdown: without the name it only asks for those saves
  // (ui_layout_save_when_wanted writes them).
  const std::string file = io.IniFilename;
  io.IniFilename = nullptr;
  std::string text;
  if (read_layout_file(file.c_str(), &text, "the window layout is neither read from it nor saved to it")) {
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
  } else {
    // Neither read nor written from now on; a file that is not there yet is made by the
    // first save.
    struct stat status {};
    if (stat(file.c_str(), &status) == 0 || errno != ENOENT) return;
  }
  g_layout_file = {file, ImGui::GetCurrentContext()};
}

void ui_layout_load_pending() {
  if (!PendingLayoutPreset) return;
  // A missing preset changes nothing.
  std::string text;
  if (read_layout_file(PendingLayoutPreset, &text, "the preset is not loaded"))
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
  PendingLayoutPreset = nullptr;
}

void ui_layout_save(const char* preset_file) {
  for (const char* file : {kLayoutFile, preset_file}) {
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    // A file that cannot be written is skipped: the layout is the user's convenience,
    // never worth interrupting them for.
    (void)dataWriteFileAtomic(file, std::string(text, size));
  }
}

void ui_layout_save_when_wanted() {
  ImGuiIO& io = ImGui::GetIO();
  if (!io.WantSaveIniSettings) return;
  io.WantSaveIniSettings = false;
  if (layout_file_in_use()) write_layout_file();
}

void ui_layout_save_at_exit() {
  if (!app_is_editor() || project_backup_in_progress(CurrentProject)) return;
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context || !context->SettingsLoaded || !layout_file_in_use()) return;
  const uint64_t round = exit_round_current();
  if (round != 0 && round == g_layout_round) return;
  g_layout_round = round;
  write_layout_file();
}

void ui_shell_keys() {
  const bool shift = ui_shift_held();
  const int keys[3] = {GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11};
  for (int i = 0; i < 3; ++i) {
    if (!ui_key_pressed_once(keys[i])) continue;
    if (shift) {
      ui_layout_save(kLayoutPresetFiles[i]);
    } else {
      PendingLayoutPreset = kLayoutPresetFiles[i];
    }
  }

  ImGuiIO& io = ImGui::GetIO();
  if (ShaderEditor && ShaderEditor->active) {
    io.WantCaptureKeyboard = true;
  } else if (!io.WantCaptureKeyboard && ui_key_pressed_once(GLFW_KEY_SPACE)) {
    Sequencer::TogglePause();
  }
}

void ui_shell_window_keys() {
  if (ui_text_is_being_typed()) return;
  if (ui_ctrl_key_pressed_once(GLFW_KEY_L)) EditorUiState.show_logger = !EditorUiState.show_logger;
  if (ui_ctrl_key_pressed_once(GLFW_KEY_G)) EditorUiState.show_gpu_queries = !EditorUiState.show_gpu_queries;
  if (ui_ctrl_key_pressed_once(GLFW_KEY_H)) EditorUiState.show_help = !EditorUiState.show_help;
}

void ui_draw_help(bool* open) {
  if (ui_begin_editor_window("Help", open)) ImGui::TextUnformatted(kHelpText);
  ImGui::End();
}
