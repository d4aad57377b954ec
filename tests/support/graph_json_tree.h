/*
 * Walks a component group or a variable branch recursively and builds the matching JSON value,
 * which the two text functions at the end dump. Groups hold components and child groups, a
 * component embeds its variable branch, and a branch turns each saved variable into an entry
 * through the value function. Optional members are left out rather than written empty, so the
 * conditions here are as much a part of the format as the names. Objects of this JSON type keep
 * their keys sorted, so the order of assignment doesn't affect the text, while arrays keep the
 * order of the source lists.
 */
#pragma once
// The graph and variable-tree files built as JSON values with the JSON library, member by
// member, and dumped by it: the reference the program's text writers (graph_save.h,
// cvar_file.h) must match byte for byte. graph.json is the group's dump(1) (a name that
// is not UTF-8 throws there), variables.json the branch's dump(2) with replacement
// characters. Header-only; the test programs that include it link the core library.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

namespace testsupport {

namespace reference_json {

using nlohmann::json;

// The float's exact value as a double, so 0.1f dumps as 0.10000000149011612 and 1 as 1.0. NaN and
// infinities become 0.0, since the library would dump them as null.
inline json widened(float f) { return std::isfinite(f) ? json(static_cast<double>(f)) : json(0.0); }

// A curve without points has no "keys" member at all, not an empty array.
inline json curve(const CvarCurve& curve) {
  json out{{"interpolation", curve.interpolation}};
  if (!curve.points.empty()) {
    json keys = json::array();
    for (const CvarCurvePoint& p : curve.points) keys.push_back(json{{"x", widened(p.x)}, {"y", widened(p.y)}});
    out["keys"] = std::move(keys);
  }
  return out;
}

// The "value" member of a variable, its shape chosen by type. Null means the type has no saved
// value, and the caller then omits the member.
inline json value(const Cvar& v) {
  switch (v.type) {
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeChoice:
    case CvarTypeBool:
      // Integers, choices and booleans live in the same float slot as floats, so a true boolean
      // dumps as 1.0.
      return json{{"v", widened(v.value[0])}};
    case CvarTypeColor:
      return json{{"r", widened(v.value[0])},
                  {"g", widened(v.value[1])},
                  {"b", widened(v.value[2])},
                  {"a", widened(v.value[3])}};
    case CvarTypeVec3:
      return json{{"x", widened(v.value[0])}, {"y", widened(v.value[1])}, {"z", widened(v.value[2])}};
    case CvarTypeCurve:
      // A missing curve gives an empty object, which isn't null, so "value": {} is still written.
      return v.curve ? curve(*v.curve) : json::object();
    case CvarTypeMaterial:
      // The name comes from the material itself when there is one, otherwise from the stored name.
      return json{{"material_name", v.material ? cvar_material_name(v.material) : v.material_name}};
    case CvarTypeResource: {
      json out{{"resource_name", v.text}, {"resource_type", v.resource_type}};
      // Only texture resources carry the clamp and remap settings.
      if (v.resource_type == PinTypeTexture) {
        out["texture"] = json{
            {"clip_01", v.clip_01}, {"remap_from", widened(v.remap_from)}, {"remap_to", widened(v.remap_to)}};
      }
      return out;
    }
    case CvarTypeVec2:
      return json{{"x", widened(v.value[0])}, {"y", widened(v.value[1])}};
    case CvarTypeText:
      return json{{"text", v.text}};
    default:
      return json();
  }
}

}  // namespace reference_json

// A branch and its saved subtree; the empty string for a missing or unsaved branch.
inline nlohmann::json reference_branch_json(CvarTreeNode* branch) {
  using nlohmann::json;
  // This string marks "nothing to save"; reference_component_json tests for it with is_string.
  if (!branch || !branch->saved) return json("");
  json node{{"branch_name", branch->name}, {"open", branch->open}, {"color", branch->ColorToHex()}};
  json variables = json::array();
  for (Cvar* v : branch->variables) {
    if (v->unsaved) continue;
    json out{{"name", v->name}, {"type", v->type}};
    // Written only when true, so an absent member means false; likewise a uuid of 0 is left out.
    if (v->graph_exposed) out["graph_exposed"] = true;
    if (v->uuid != 0) out["uuid"] = v->uuid;
    json value = reference_json::value(*v);
    if (!value.is_null()) out["value"] = std::move(value);
    variables.push_back(std::move(out));
  }
  if (!variables.empty()) node["variables"] = std::move(variables);
  json children = json::array();
  for (CvarTreeNode* c : branch->children) {
    // Checked before recursing, so the empty-string marker can't end up in the children array.
    if (c->saved) children.push_back(reference_branch_json(c));
  }
  if (!children.empty()) node["children"] = std::move(children);
  return node;
}

// One node of the graph: identity and position are always written, while inputs, outputs,
// variables and tags appear only when present.
inline nlohmann::json reference_component_json(EngineComponent* component) {
  using nlohmann::json;
  json j;
  j["type"] = component->GetTypeName();
  j["id"] = component->instance_id;
  j["uuid"] = component->uuid;
  j["name"] = component->name;
  json visual;
  // Positions don't go through widened, so a non-finite coordinate dumps as null here instead of
  // 0.0.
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
        // Ids are written unsigned: a stored -1 would come out as 4294967295.
        for (int32_t id : pin->connections) links.push_back(static_cast<uint32_t>(id));
        input["outputs"] = std::move(links);
      }
      // Written whenever a variable is attached, even if its uuid is 0, unlike the uuid in a
      // branch's entry.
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
    json variables = reference_branch_json(node);
    // An unsaved branch comes back as a string and leaves the component without "variables".
    if (!variables.is_string()) j["variables"] = std::move(variables);
  }
  if (!component->tags.empty()) {
    json tags = json::array();
    for (const std::string& tag : component->tags) tags.push_back({{"tag", tag}});
    j["tags"] = std::move(tags);
  }
  return j;
}

// The five group members are always written, but "components" and "groups" only when non-empty.
// Child groups nest to any depth by recursion.
inline nlohmann::json reference_group_json(ComponentGroup* group) {
  using nlohmann::json;
  json j{{"group_uuid", group->uuid},
         {"group_name", group->name},
         {"group_is_enabled", group->enabled},
         {"group_is_open", group->open},
         {"group_is_gizmo_enabled", group->gizmo}};
  if (!group->components.empty()) {
    json components = json::array();
    for (EngineComponent* component : group->components) components.push_back(reference_component_json(component));
    j["components"] = std::move(components);
  }
  if (!group->child_groups.empty()) {
    json groups = json::array();
    for (ComponentGroup* child : group->child_groups) groups.push_back(reference_group_json(child));
    j["groups"] = std::move(groups);
  }
  return j;
}

// The texts as the library dumps them.
inline std::string reference_graph_text(ComponentGroup* group) { return reference_group_json(group).dump(1); }
inline std::string reference_variables_text(CvarTreeNode* branch) {
  return reference_branch_json(branch).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace testsupport
