#include "editor/ui_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project_context.h"
#include "engine/renderer/editor_links.h"
#include "system/app_state.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/json_parse_quit.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/save_failures.h"

UiState EditorUiState;

namespace {

using nlohmann::json;

std::string state_file_path() { return fmt::format("{0}/ui_state.json", CurrentProject ? CurrentProject->path : ""); }

// A number of the file as an int32: the library's own type error for what is not a
// number, and an error of its own for a value the field cannot hold. The fields are
// modes, so a fraction is refused too: cut off, the next save would write another mode.
int32_t int32_of(const json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < std::numeric_limits<int32_t>::min() ||
        number >= static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0) {
      throw std::out_of_range(fmt::format("{0} is out of the int32 range", value.dump()));
    }
    if (std::trunc(number) != number) {
      throw std::invalid_argument(fmt::format("{0} is not a whole number", value.dump()));
    }
    return static_cast<int32_t>(number);
  }
  if (value.is_number_integer()) {
    const bool fits = value.is_number_unsigned()
                          ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                          : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) throw std::out_of_range(fmt::format("{0} is out of the int32 range", value.dump()));
  }
  return value.get<int32_t>();
}

// A window flag: false when missing, else it must be a boolean.
bool flag_of(const json& windows, const char* key) { return windows.contains(key) ? windows.at(key).get<bool>() : false; }

// Documents of a load a quit signal stopped, never freed.
std::vector<json>& abandoned_documents() {
  static auto* documents = new std::vector<json>();
  return *documents;
}

// Reads the state file's members into the editor's toggles: assignments in file order,
// so that a failure leaves the values read before it.
void read_state(json& root) {
  UiState& ui = EditorUiState;
  // "opengl": a missing member reads as null, which has no members.
  const json& opengl = root["opengl"];
  ui.opengl_debug = opengl.contains("debug") ? opengl.at("debug").get<bool>() : false;
  if (root.contains("windows")) {
    const json& windows = root.at("windows");
    ui.show_logger = flag_of(windows, "logger");
    ui.show_gpu_queries = flag_of(windows, "gpu_queries");
    ui.show_graph_processing = flag_of(windows, "graph_processing");
    if (windows.contains("texture_dbg")) {
      const json& texture = windows.at("texture_dbg");
      const json none;
      ui.texture_debug_name = (texture.contains("name") ? texture.at("name") : none).get<std::string>();
      ui.texture_debug_mode = int32_of(texture.contains("mode") ? texture.at("mode") : none);
    }
  }
  if (root.contains("rendering")) {
    const json& rendering = root.at("rendering");
    if (rendering.contains("bbox")) ui.BBoxMode = int32_of(rendering.at("bbox"));
    if (rendering.contains("main")) MainViewMode = int32_of(rendering.at("main"));
  }
}

}  // namespace

void ui_load_cvar_status() {
  const std::string path = state_file_path();
  LOG_INFO("Loading ui_state.json file from %s", dataGetFullPath(path).c_str());
  if (dataFileMissing(path)) {
    // A project the editor has not run on yet has none: not an error, the exit save makes it.
    LOG_INFO("No ui_state.json in this project yet; using defaults");
  } else if (std::string text; !data_read_hearing_quit(path, text)) {
    LOG_WARNING("Failed to load file. Using Defaults");
  } else {
    // Reading and parsing stop at a quit signal: a file of some hundred megabytes takes
    // seconds. Start-up then ends the program before anything else loads.
    json root;
    bool stopped = quit_signal_received();
    try {
      stopped = stopped || !json_parse_hearing_quit(text, root);
      if (!stopped) read_state(root);
    } catch (const std::exception& e) {
      LOG_ERROR("Failed:%s", e.what());
      // Exit saves would write the values read so far over the rest of the user's file.
      fileLoadMarkFailed(path, e.what());
    }
    if (stopped) {
      LOG_WARNING("Loading the editor state <%s> stopped: the program was asked to end", path.c_str());
      fileLoadMarkFailed(path, "its loading was stopped: the program was asked to end");
      // Freeing a large document takes a while of its own, and the program is ending.
      abandoned_documents().push_back(std::move(root));
    }
  }
  exit_callbacks_add_once(ui_save_state);
}

std::string ui_state_text() {
  const UiState& ui = EditorUiState;
  json state;
  state["rendering"]["bbox"] = ui.BBoxMode;
  state["rendering"]["main"] = MainViewMode;
  state["opengl"]["debug"] = ui.opengl_debug;
  state["windows"]["logger"] = ui.show_logger;
  state["windows"]["gpu_queries"] = ui.show_gpu_queries;
  state["windows"]["graph_processing"] = ui.show_graph_processing;
  state["windows"]["texture_dbg"]["name"] = ui.texture_debug_name;
  state["windows"]["texture_dbg"]["mode"] = ui.texture_debug_mode;
  // A texture name typed in the editor that is not UTF-8 is written with replacement
  // characters rather than losing the file.
  return state.dump(4, ' ', false, json::error_handler_t::replace);
}

void ui_save_state() {
  if (!CurrentProject || !exit_save_allowed("ui_state.json")) return;
  const std::string path = dataGetFullPath(state_file_path());
  if (const FileWriteStatus written = dataWriteFileAtomic(path, ui_state_text()); !written.ok()) {
    LOG_ERROR("Failed to save editor state file <%s>: %s", path.c_str(), written.reason().c_str());
    save_failure_note(path);
  }
}
