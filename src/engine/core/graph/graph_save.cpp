#include "engine/core/graph/graph_save.h"

#include <exception>
#include <utility>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/file_write.h"
#include "system/log.h"

using nlohmann::json;

json serialize_component(EngineComponent* component) {
  json j;
  j["type"] = component->GetTypeName();
  j["id"] = component->instance_id;
  j["uuid"] = component->uuid;
  j["name"] = component->name;
  json visual;
  visual["position"] = {{"x", static_cast<double>(component->node_position[0])},
                        {"y", static_cast<double>(component->node_position[1])}};
  if (component->selected) visual["selected"] = true;
  j["visual"] = std::move(visual);

  if (!component->all_inputs.empty()) {
    json inputs = json::array();
    for (InputPin* pin : component->all_inputs) {
      json input{{"name", pin->name}};
      if (!pin->connections.empty()) {
        json links = json::array();
        for (int32_t id : pin->connections) links.push_back(static_cast<uint32_t>(id));
        input["outputs"] = std::move(links);
      }
      if (pin->variable) input["cvar_uuid"] = pin->variable->uuid;
      inputs.push_back(std::move(input));
    }
    j["inputs"] = std::move(inputs);
  }
  if (!component->all_outputs.empty()) {
    json outputs = json::array();
    for (OutputPin* pin : component->all_outputs) outputs.push_back({{"id", pin->id}});
    j["outputs"] = std::move(outputs);
  }
  if (CvarTreeNode* node = component->GetVariablesNode()) {
    json variables = CvarTreeNodeToJson(node);
    // An unsaved branch comes back as an empty string: nothing to store.
    if (!variables.is_string()) j["variables"] = std::move(variables);
  }
  if (!component->tags.empty()) {
    json tags = json::array();
    for (const std::string& tag : component->tags) tags.push_back({{"tag", tag}});
    j["tags"] = std::move(tags);
  }
  return j;
}

json serialize_component_group(ComponentGroup* group) {
  json j{{"group_uuid", group->uuid},
         {"group_name", group->name},
         {"group_is_enabled", group->enabled},
         {"group_is_open", group->open},
         {"group_is_gizmo_enabled", group->gizmo}};
  if (!group->components.empty()) {
    json components = json::array();
    for (EngineComponent* component : group->components) components.push_back(serialize_component(component));
    j["components"] = std::move(components);
  }
  if (!group->child_groups.empty()) {
    json groups = json::array();
    for (ComponentGroup* child : group->child_groups) groups.push_back(serialize_component_group(child));
    j["groups"] = std::move(groups);
  }
  return j;
}

bool SerializeGraph(std::string* text) {
  if (!CurrentRoot) {
    LOG_ERROR("No current project to serialize");
    return false;
  }
  try {
    *text = serialize_component_group(CurrentRoot).dump(1);
  } catch (const std::exception& e) {
    // Names that are not valid UTF-8 cannot be written as JSON.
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
  std::string text;
  try {
    text = serialize_component_group(CurrentRoot).dump(1);
  } catch (const std::exception& e) {
    // Names that are not valid UTF-8 cannot be written as JSON.
    LOG_ERROR("Failed to write graph file <%s>: %s", path.c_str(), e.what());
    return false;
  }
  if (dataWriteFileAtomic(path, text) != FileWriteResult::Ok) {
    LOG_ERROR("Failed to write graph file <%s>", path.c_str());
    return false;
  }
  return true;
}

std::string SerializeComponents(const std::vector<EngineComponent*>& components) {
  if (components.empty()) return "null";
  json list = json::array();
  for (EngineComponent* component : components) list.push_back(serialize_component(component));
  json j{{"components", std::move(list)}};
  try {
    return j.dump(1);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to serialize components: %s", e.what());
    return "null";
  }
}
