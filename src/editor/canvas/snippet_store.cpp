/*
 * Keeps named pieces of graph in two category lists, stored as JSON in the global project, and
 * pastes them into the current graph. Loading parses the file and lets read_snippets fill the
 * lists; saving walks the same lists and writes the file anew. ui_paste_snippet turns a snippet's
 * text back into components, places and selects them, and hangs their group under CurrentRoot.
 * JSON errors while loading or saving are caught and reported to the logs.
 */
#include "editor/canvas/snippet_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "editor/canvas/graph_layout.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/editor_save.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "system/log.h"

namespace {

using nlohmann::json;

// Also used for elements that are merely skipped, so the file is marked as failed even when the
// rest of it loads.
void report_malformed(const std::string& path, const std::string& what) {
  LOG_ERROR("Malformed snippets file <%s>: %s", path.c_str(), what.c_str());
  EventLog::AddLine("Malformed snippets file <%s>: %s", path.c_str(), what.c_str());
  fileLoadMarkFailed(path, what);
}

std::string read_text(const std::string& path) {
  int size = 0;
  char* data = dataLoadFile(path, &size);
  // A failed read gives an empty string, which json::parse then rejects, so ui_load_snippets
  // reports it as a malformed file.
  if (!data) return {};
  // A negative size would turn into a huge size_t, hence the max.
  std::string text(data, static_cast<size_t>(std::max(size, 0)));
  std::free(data);
  return text;
}

// Reads the elements of "snippets" into the store. An element of the wrong shape ends
// the reading (what came before stays); one that lacks a key or names no category is
// passed over.
void read_snippets(const json& document, const std::string& path, SnippetStore* store) {
  if (document.is_null()) return;  // what an empty store writes
  if (!document.is_object()) {
    report_malformed(path, "the file is not an object");
    return;
  }
  const auto list = document.find("snippets");
  if (list == document.end() || list->is_null()) return;
  if (!list->is_array()) {
    report_malformed(path, "\"snippets\" is not an array");
    return;
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const json& element = (*list)[i];
    const std::string where = fmt::format("snippets[{0}]", i);
    if (!element.is_object()) {
      report_malformed(path, where + " is not an object");
      return;
    }
    bool complete = true;
    // One missing key is enough to skip the element, so the first one found is the only one
    // reported.
    for (const char* key : {"category", "description", "json"}) {
      if (element.contains(key)) continue;
      report_malformed(path, fmt::format("{0} lacks \"{1}\"; skipped", where, key));
      complete = false;
      break;
    }
    if (!complete) continue;
    const json& category = element["category"];
    if (!category.is_number()) {
      report_malformed(path, where + ".category is not a number");
      return;
    }
    for (const char* key : {"description", "json"}) {
      if (element[key].is_string()) continue;
      report_malformed(path, fmt::format("{0}.{1} is not a string", where, key));
      return;
    }
    // The number, in whatever form the file writes it (1 and 1.0 alike); a value that is
    // not one of the two categories, a fraction included, names none.
    const double number = category.get<double>();
    const int index = number == 0.0 ? 0 : number == 1.0 ? 1 : -1;
    if (index < 0) {
      report_malformed(path, fmt::format("{0}.category {1} is neither 0 nor 1; skipped", where, category.dump()));
      continue;
    }
    store->lists[index].push_back({element["description"].get<std::string>(), element["json"].get<std::string>()});
  }
}

void report_save_failure(const std::string& path, const std::string& why) {
  LOG_ERROR("Failed to save snippets file <%s>: %s", path.c_str(), why.c_str());
  EventLog::AddLine("Failed to save snippets file <%s>: %s", path.c_str(), why.c_str());
}

}  // namespace

// The range is tested before category indexes lists. A description must be unique within its own
// category; the other category may hold the same one.
bool SnippetStore::IsDescriptionValid(int category, const std::string& description) const {
  if (description.empty() || category < 0 || category >= kSnippetCategoryCount) return false;
  const std::vector<Snippet>& list = lists[category];
  return std::none_of(list.begin(), list.end(), [&](const Snippet& s) { return s.description == description; });
}

// Does not look for duplicates; IsDescriptionValid is the test for that, to be made beforehand. A
// category out of range is ignored.
void SnippetStore::Add(int category, const Snippet& snippet) {
  if (category < 0 || category >= kSnippetCategoryCount) return;
  lists[category].push_back(snippet);
}

const char* ui_snippet_category_name(int category) {
  switch (category) {
    case 0:
      return "Material";
    case 1:
      return "Misc";
    default:
      return "";
  }
}

std::string ui_snippets_path() {
  return GlobalProject ? fmt::format("{0}/snippets.json", GlobalProject->path) : std::string();
}

void ui_load_snippets(SnippetStore* store) {
  if (!store || store->loaded) return;
  // Set before anything can fail, so a store tries the file once and a malformed one is not
  // reported again at each call.
  store->loaded = true;
  const std::string path = ui_snippets_path();
  if (path.empty()) return;  // no "global" project: no file to read
  std::error_code error;
  // No file yet is the usual start: nothing to read, nothing to report.
  if (!std::filesystem::is_regular_file(dataGetFullPath(path), error)) return;
  const std::string text = read_text(path);
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    report_malformed(path, e.what());
    return;
  }
  read_snippets(document, path, store);
}

bool ui_save_snippets(const SnippetStore& store) {
  const std::string path = ui_snippets_path();
  if (path.empty()) {
    report_save_failure("snippets.json", "there is no \"global\" project to keep it in");
    return false;
  }
  json document;  // stays null without snippets
  for (int category = 0; category < kSnippetCategoryCount; ++category) {
    for (const Snippet& snippet : store.lists[category]) {
      // The element's keys come in the order the file keeps: category, description, json.
      document["snippets"].push_back(
          {{"category", category}, {"description", snippet.description}, {"json", snippet.json}});
    }
  }
  std::string text;
  try {
    // An empty store is written as the text null, which read_snippets accepts. dump throws when a
    // string is not valid UTF-8.
    text = document.dump(4);
  } catch (const json::exception& e) {
    report_save_failure(path, e.what());
    return false;
  }
  if (!editor_save_text(path, text)) {
    report_save_failure(path, "the file could not be written");
    return false;
  }
  return true;
}

ComponentGroup* ui_paste_snippet(const Snippet& snippet, UI::NodeEditor* editor) {
  if (!CurrentRoot) return nullptr;
  // The same state goes through DeserializeComponents and then graph_post_load, so it is cleared
  // only after both have run.
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* group = DeserializeComponents(&state, snippet.json, "snippet " + snippet.description);
  if (!group) return nullptr;
  group->name = snippet.description;

  std::vector<EngineComponent*> components;
  for (auto it = ComponentTreeIterator::begin(group); it != ComponentTreeIterator::end(); ++it) {
    components.push_back(*it);
  }
  float min_x = 99999.0f, min_y = 99999.0f;
  for (EngineComponent* component : components) {
    // Fresh uuids keep two pastes of one snippet apart wherever a component is looked up by uuid.
    component->uuid = uuid_generate();
    min_x = std::min(min_x, component->node_position[0]);
    min_y = std::min(min_y, component->node_position[1]);
  }
  const bool canvas = NodeCanvas::IsInitialized() && NodeCanvas::GetCurrentContext();
  for (EngineComponent* component : components) {
    // Offsets are taken from the smallest x and y, so the layout inside the snippet survives:
    // nodes at (100, 50) and (300, 80) get (0, 0) and (200, 30).
    const float offset[2] = {component->node_position[0] - min_x, component->node_position[1] - min_y};
    ui_place_component_node(component, offset);
    // Both selections are updated: the canvas one is what the node editor's next visible frame
    // reads, the set is what other windows see until then. Nothing selected earlier is cleared
    // here.
    if (canvas) NodeCanvas::SelectNode(component->instance_id);
    if (editor) editor->selected_ids.insert(component->instance_id);
  }
  // The group joins the tree before graph_shape_changed and graph_post_load run, so that both can
  // find it there. The returned pointer is that same group, not a copy.
  CurrentRoot->child_groups.push_back(group);
  graph_shape_changed();
  graph_post_load(&state, group);
  state.Clear();
  return group;
}
