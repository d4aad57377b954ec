/*
 * Turns live components and groups into JSON text by walking them and emitting each key by hand.
 * write_component and write_group do the writing, the second recursing through child groups, and
 * the public functions below choose what to feed them. serialize_component and
 * serialize_component_group let an exception reach their caller, while the other three catch it,
 * log it and return false or "null". Keys are streamed in call order, so the sequence of
 * statements is the layout of the file.
 */
#include "engine/core/graph/graph_save.h"

#include <exception>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/file_write.h"
#include "system/json_text_writer.h"
#include "system/log.h"
#include "system/save_failures.h"

namespace {

// graph.json's layout: one space per level; a name that is not UTF-8 fails the text.
constexpr int kGraphIndent = 1;

// Members in byte order of their keys, as graph_save.h describes the object.
void write_component(JsonTextWriter& w, EngineComponent* component) {
  // Nothing here sorts the keys, so a new one must be written at its byte-order place among id,
  // inputs, name, outputs, tags, type, uuid, variables and visual.
  w.BeginObject();
  w.Key("id");
  w.Int(component->instance_id);
  if (!component->all_inputs.empty()) {
    w.Key("inputs");
    w.BeginArray();
    for (const InputPin* pin : component->all_inputs) {
      w.BeginObject();
      if (pin->variable) {
        w.Key("cvar_uuid");
        w.Uint(pin->variable->uuid);
      }
      w.Key("name");
      w.String(pin->name);
      if (!pin->connections.empty()) {
        // The cast wraps a negative id: -1 is written as 4294967295.
        w.Key("outputs");
        w.BeginArray();
        // Stored as unsigned, as the file has always held them.
        for (const int32_t id : pin->connections) w.Uint(static_cast<uint32_t>(id));
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("name");
  w.String(component->name);
  if (!component->all_outputs.empty()) {
    w.Key("outputs");
    w.BeginArray();
    for (const OutputPin* pin : component->all_outputs) {
      w.BeginObject();
      w.Key("id");
      w.Int(pin->id);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!component->tags.empty()) {
    w.Key("tags");
    w.BeginArray();
    for (const std::string& tag : component->tags) {
      w.BeginObject();
      w.Key("tag");
      w.String(tag);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("type");
  w.String(component->GetTypeName());
  w.Key("uuid");
  w.Uint(component->uuid);
  // An unsaved branch has nothing to store.
  CvarTreeNode* variables = component->GetVariablesNode();
  // A component without a variables node leaves the key out too.
  if (variables && variables->saved) {
    w.Key("variables");
    CvarTreeNodeWrite(w, variables);
  }
  w.Key("visual");
  w.BeginObject();
  w.Key("position");
  w.BeginObject();
  w.Key("x");
  w.Double(component->node_position[0]);
  w.Key("y");
  w.Double(component->node_position[1]);
  w.EndObject();
  if (component->selected) {
    w.Key("selected");
    w.Bool(true);
  }
  w.EndObject();
  w.EndObject();
}

// Recurses once per level of nesting, so stack use follows the depth of the groups; children keep
// their child_groups order.
void write_group(JsonTextWriter& w, ComponentGroup* group) {
  w.BeginObject();
  if (!group->components.empty()) {
    w.Key("components");
    w.BeginArray();
    for (EngineComponent* component : group->components) write_component(w, component);
    w.EndArray();
  }
  w.Key("group_is_enabled");
  w.Bool(group->enabled);
  w.Key("group_is_gizmo_enabled");
  w.Bool(group->gizmo);
  w.Key("group_is_open");
  w.Bool(group->open);
  w.Key("group_name");
  w.String(group->name);
  w.Key("group_uuid");
  w.Uint(group->uuid);
  // "groups" comes after the "group_..." keys because '_' (0x5F) sorts before 's' (0x73).
  if (!group->child_groups.empty()) {
    w.Key("groups");
    w.BeginArray();
    for (ComponentGroup* child : group->child_groups) write_group(w, child);
    w.EndArray();
  }
  w.EndObject();
}

// A generous first guess at the text's size (a component with its variables takes
// about a kilobyte), so that a large graph's text is seldom moved while it grows.
size_t expected_text_size(const ComponentGroup* group) {
  // Two components and one empty child group give 256 + 2 * 1536 + 256 = 3584 bytes. A low guess
  // only costs a reallocation.
  size_t size = 256 + group->components.size() * 1536;
  for (const ComponentGroup* child : group->child_groups) size += expected_text_size(child);
  return size;
}

}  // namespace

std::string serialize_component(EngineComponent* component) {
  std::string text;
  JsonTextWriter writer(&text, kGraphIndent);
  write_component(writer, component);
  return text;
}

std::string serialize_component_group(ComponentGroup* group) {
  std::string text;
  text.reserve(expected_text_size(group));
  JsonTextWriter writer(&text, kGraphIndent);
  write_group(writer, group);
  return text;
}

bool SerializeGraph(std::string* text) {
  if (!CurrentRoot) {
    LOG_ERROR("No current project to serialize");
    return false;
  }
  // The caller's string is assigned only once the whole text exists, so a throw leaves its old
  // content in place.
  try {
    *text = serialize_component_group(CurrentRoot);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to serialize the graph of <%s>: %s", CurrentProject ? CurrentProject->name.c_str() : "",
              e.what());
    return false;
  }
  return true;
}

bool SaveGraph(const std::string& path) {
  if (!CurrentRoot) {
    LOG_ERROR("No current project to save to <%s>", path.c_str());
    return false;
  }
  // The text is completed in memory before the file is touched, so a bad name cannot leave a
  // half-written graph.
  std::string text;
  try {
    text = serialize_component_group(CurrentRoot);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to write graph file <%s>: %s", path.c_str(), e.what());
    // Both failures after the project check note the path; a missing project is only logged.
    save_failure_note(path);
    return false;
  }
  if (const FileWriteStatus written = dataWriteFileAtomic(path, text); !written.ok()) {
    LOG_ERROR("Failed to write graph file <%s>: %s", path.c_str(), written.reason().c_str());
    save_failure_note(path);
    return false;
  }
  return true;
}

std::string SerializeComponents(const std::vector<EngineComponent*>& components) {
  // "null" is itself valid JSON, and the catch below returns it too, dropping the partial text.
  if (components.empty()) return "null";
  std::string text;
  try {
    JsonTextWriter writer(&text, kGraphIndent);
    writer.BeginObject();
    writer.Key("components");
    writer.BeginArray();
    // The list is written flat: the groups holding these components are not recorded.
    for (EngineComponent* component : components) write_component(writer, component);
    writer.EndArray();
    writer.EndObject();
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to serialize components: %s", e.what());
    return "null";
  }
  return text;
}
