#include "engine/core/graph/graph_load.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_manager.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/graph_index.h"
#include "engine/core/hooks.h"
#include "engine/core/project_context.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/timer.h"

using nlohmann::json;


namespace {

// Deeper than any real graph; keeps a hostile file from exhausting the stack.
constexpr int kMaxGroupDepth = 256;

// ---- Validation: the whole text is checked before anything is created. ----

// "Unsigned": a non-negative integer, or a non-negative float that is truncated.
bool is_unsigned(const json& j, double limit) {
  if (j.is_number_unsigned()) return static_cast<double>(j.get<uint64_t>()) <= limit;
  if (j.is_number_integer()) return j.get<int64_t>() >= 0 && static_cast<double>(j.get<int64_t>()) <= limit;
  return j.is_number_float() && j.get<double>() >= 0.0 && std::trunc(j.get<double>()) <= limit;
}

constexpr double kUint32Max = 4294967295.0;
constexpr double kUint64Limit = 18446744073709549568.0;  // the largest double below 2^64

uint64_t read_unsigned(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) return static_cast<uint64_t>(j.get<int64_t>());
  return static_cast<uint64_t>(std::trunc(j.get<double>()));
}

// Within float range: the validator refused anything beyond it.
float read_float(const json& j) { return static_cast<float>(j.get<double>()); }

// Whether the loader creates components of this type (rows without a factory and
// unknown names are skipped, so their entries are not looked at further).
bool creatable_type(const std::string& type_name) {
  int index = component_type_find(type_name);
  return index >= 0 && ComponentTypeRegistry[index].factory != nullptr;
}

class GraphValidator {
 public:
  std::string error;

  bool Group(const json& g, const std::string& where, int depth) {
    if (depth > kMaxGroupDepth) return Fail(where, "groups nested too deeply");
    if (!g.is_object()) return Fail(where, "a group must be an object");
    if (g.contains("group_uuid") && !is_unsigned(g["group_uuid"], kUint64Limit)) {
      return Fail(where, "\"group_uuid\" must be an unsigned integer");
    }
    if (g.contains("group_name") && !g["group_name"].is_string()) {
      return Fail(where, "\"group_name\" must be a string");
    }
    for (const char* flag : {"group_is_enabled", "group_is_open", "group_is_gizmo_enabled"}) {
      if (g.contains(flag) && !g[flag].is_boolean()) {
        return Fail(where, fmt::format("\"{0}\" must be a boolean", flag));
      }
    }
    if (g.contains("components")) {
      if (!g["components"].is_array()) return Fail(where, "\"components\" must be an array");
      size_t i = 0;
      for (const json& c : g["components"]) {
        if (!Component(c, fmt::format("{0}components[{1}]", where, i++))) return false;
      }
    }
    if (g.contains("groups")) {
      if (!g["groups"].is_array()) return Fail(where, "\"groups\" must be an array");
      size_t i = 0;
      for (const json& child : g["groups"]) {
        if (!Group(child, fmt::format("{0}groups[{1}]/", where, i++), depth + 1)) return false;
      }
    }
    return true;
  }

 private:
  bool Fail(const std::string& where, const std::string& what) {
    error = fmt::format("at <{0}>: {1}", where.empty() ? "top level" : where, what);
    return false;
  }

  bool Component(const json& c, const std::string& at) {
    if (!c.is_object()) return Fail(at, "a component must be an object");
    if (!c.contains("type") || !c["type"].is_string()) return Fail(at, "\"type\" must be a string");
    const std::string type_name = c["type"].get<std::string>();
    if (!creatable_type(type_name)) return true;  // skipped by the reader
    std::string where = fmt::format("{0} ({1})", at, type_name);
    if (!c.contains("name") || !c["name"].is_string()) return Fail(where, "\"name\" must be a string");
    if (!c.contains("id") || !is_unsigned(c["id"], kUint64Limit)) {
      return Fail(where, "\"id\" must be an unsigned integer");
    }
    if (c.contains("uuid") && !is_unsigned(c["uuid"], kUint64Limit)) {
      return Fail(where, "\"uuid\" must be an unsigned integer");
    }
    if (c.contains("visual") && !Visual(c["visual"], where)) return false;
    if (c.contains("outputs")) {
      const json& outputs = c["outputs"];
      if (!outputs.is_array()) return Fail(where, "\"outputs\" must be an array");
      for (const json& o : outputs) {
        if (!o.is_object() || !o.contains("id") || !is_unsigned(o["id"], kUint32Max)) {
          return Fail(where, "every \"outputs\" entry needs an unsigned 32-bit \"id\"");
        }
      }
    }
    if (c.contains("tags")) {
      if (!c["tags"].is_array()) return Fail(where, "\"tags\" must be an array");
      for (const json& t : c["tags"]) {
        if (!t.is_object() || !t.contains("tag") || !t["tag"].is_string()) {
          return Fail(where, "every \"tags\" entry needs a string \"tag\"");
        }
      }
    }
    if (c.contains("variables")) {
      const json& variables = c["variables"];
      std::string variable_error;
      // An empty string stands for a variable branch that is not saved.
      bool unsaved = variables.is_string() && variables.get<std::string>().empty();
      if (!unsaved && !CvarTreeValidateJson(variables, variable_error)) {
        return Fail(where, "\"variables\" " + variable_error);
      }
    }
    if (c.contains("inputs")) {
      if (!c["inputs"].is_array()) return Fail(where, "\"inputs\" must be an array");
      for (const json& input : c["inputs"]) {
        if (!Input(input, where)) return false;
      }
    }
    return true;
  }

  bool Visual(const json& v, const std::string& where) {
    if (!v.is_object()) return Fail(where, "\"visual\" must be an object");
    if (v.contains("position")) {
      const json& p = v["position"];
      if (!p.is_object() || !p.contains("x") || !p["x"].is_number() || !p.contains("y") ||
          !p["y"].is_number()) {
        return Fail(where, "\"position\" needs numbers \"x\" and \"y\"");
      }
      // Node positions are floats: a number beyond their range is refused, not clamped.
      for (const char* axis : {"x", "y"}) {
        if (!(std::fabs(p[axis].get<double>()) <= FLT_MAX)) {
          return Fail(where, fmt::format("\"position\" \"{0}\" is out of range: {1}", axis, p[axis].dump()));
        }
      }
    }
    if (v.contains("selected") && !v["selected"].is_boolean()) {
      return Fail(where, "\"selected\" must be a boolean");
    }
    return true;
  }

  bool Input(const json& input, const std::string& where) {
    if (!input.is_object()) return Fail(where, "an input must be an object");
    if (!input.contains("name") || !input["name"].is_string()) {
      return Fail(where, "an input's \"name\" must be a string");
    }
    std::string at = where + " input <" + input["name"].get<std::string>() + ">";
    if (input.contains("outputs")) {
      if (!input["outputs"].is_array()) return Fail(at, "\"outputs\" must be an array");
      for (const json& id : input["outputs"]) {
        if (!is_unsigned(id, kUint32Max))
          return Fail(at, "a linked output id must be an unsigned 32-bit number");
      }
    }
    if (input.contains("output") && !is_unsigned(input["output"], kUint32Max)) {
      return Fail(at, "\"output\" must be an unsigned 32-bit number");
    }
    if (input.contains("cvar_uuid") && !is_unsigned(input["cvar_uuid"], kUint64Limit)) {
      return Fail(at, "\"cvar_uuid\" must be an unsigned integer");
    }
    return true;
  }
};

// A choice the file set to no option of its table (99, -1, 1e9) is kept as written, and
// the component takes it as its own rules say; one warning per variable and load names
// it, with the option used where the component states one.
void report_choices_out_of_range(const EngineComponent& component, CvarTreeNode* node) {
  for (const Cvar* choice : CvarTreeCollectVariables(node, CvarTypeChoice)) {
    const int32_t count = CvarChoiceCount(*choice);
    if (count == 0 || CvarChoiceIndex(*choice) >= 0) continue;
    const std::string value = CvarValueText(*choice);
    const int32_t used = choice->outside_choice;
    const std::string tail = used >= 0 && used < count
                                 ? fmt::format("; {0} (\"{1}\") is used", used, choice->options[used])
                                 : std::string();
    LOG_WARNING_AT("resolve_for_component", "%s: \"%s\" %s is out of range (0 to %d)%s", component.name.c_str(),
                   choice->name.c_str(), value.c_str(), count - 1, tail.c_str());
  }
}

// File output ids travel through the connection lists as int32 until they are mapped.
int32_t file_id_as_link(uint64_t file_id) { return static_cast<int32_t>(static_cast<uint32_t>(file_id)); }

void read_component(const json& c, GraphManagerLoadState* state, ComponentGroup* group) {
  int index = component_type_find(c["type"].get<std::string>());
  // Only the type is checked for a component that is not created: its name may be anything.
  auto name = c.find("name");
  const std::string shown = name != c.end() && name->is_string() ? name->get<std::string>() : std::string();
  if (index < 0) {
    LOG_WARNING("Unknown component type <%s> of component <%s>; skipped", c["type"].get<std::string>().c_str(),
                shown.c_str());
    state->skipped.push_back(fmt::format("component <{0}> of unknown type <{1}> skipped", shown,
                                         c["type"].get<std::string>()));
    return;
  }
  if (!ComponentTypeRegistry[index].factory) {
    state->skipped.push_back(fmt::format("component <{0}> of type <{1}>, which cannot be created, skipped", shown,
                                         c["type"].get<std::string>()));
    return;
  }
  EngineComponent* component = ComponentTypeRegistry[index].factory(c["name"].get<std::string>());
  if (!component) {
    LOG_WARNING("Failed to create component <%s> of type %s", c["name"].get<std::string>().c_str(),
                c["type"].get<std::string>().c_str());
    state->skipped.push_back(fmt::format("component <{0}> of type <{1}> could not be created",
                                         c["name"].get<std::string>(), c["type"].get<std::string>()));
    return;
  }
  component->AddChildPin();
  component->AddEntityPin();
  group->AddComponent(component);

  if (c.contains("uuid")) component->uuid = read_unsigned(c["uuid"]);
  if (c.contains("visual")) {
    const json& visual = c["visual"];
    if (visual.contains("position")) {
      component->node_position[0] = read_float(visual["position"]["x"]);
      component->node_position[1] = read_float(visual["position"]["y"]);
    }
    if (visual.contains("selected")) component->selected = visual["selected"].get<bool>();
  }
  LOG_INFO_AT("deserialize_component_group", "Created component %d : <%s>", component->instance_id,
              component->name.c_str());

  if (c.contains("outputs")) {
    size_t i = 0;
    for (const json& o : c["outputs"]) {
      if (i >= component->all_outputs.size()) break;
      const uint32_t file_id = static_cast<uint32_t>(read_unsigned(o["id"]));
      // Links to the id go to the output read last; the earlier declarer's output keeps
      // none of them, and a component may now be linked to itself.
      auto [declarer, first] = state->output_declarers.try_emplace(file_id, component);
      if (!first && declarer->second != component) {
        LOG_WARNING_AT("deserialize_component_group",
                       "Components <%s> and <%s> both declare output id %u; its links go to <%s>",
                       declarer->second->name.c_str(), component->name.c_str(), file_id, component->name.c_str());
        declarer->second = component;
      }
      state->output_ids[file_id] = component->all_outputs[i++]->id;
    }
  }
  if (c.contains("tags")) {
    for (const json& t : c["tags"]) {
      std::string tag = t["tag"].get<std::string>();
      if (std::find(component->tags.begin(), component->tags.end(), tag) == component->tags.end()) {
        component->tags.push_back(tag);
      }
    }
  }
  if (c.contains("variables") && !c["variables"].is_string()) {
    state->variables_by_component[component] = c["variables"];
  }
  if (c.contains("inputs")) {
    for (const json& input : c["inputs"]) {
      std::string pin_name = input["name"].get<std::string>();
      uint64_t cvar_uuid = input.contains("cvar_uuid") ? read_unsigned(input["cvar_uuid"]) : 0;
      if (cvar_uuid != 0) {
        InputPin* pin = component->AddVariablePin(nullptr);
        pin->name = pin_name;
        state->variable_pins[pin] = cvar_uuid;
      }
      if (input.contains("output")) {
        uint64_t id = read_unsigned(input["output"]);
        if (id != 0) component->ConnectInputInternal(pin_name, file_id_as_link(id));
      }
      if (input.contains("outputs")) {
        for (const json& id_json : input["outputs"]) {
          uint64_t id = read_unsigned(id_json);
          if (id != 0) component->ConnectInputInternal(pin_name, file_id_as_link(id));
        }
      }
    }
  }
}

}  // namespace

void GraphManagerLoadState::Init() { Clear(); }

void GraphManagerLoadState::Clear() {
  variables_by_component.clear();
  output_ids.clear();
  variable_pins.clear();
  output_declarers.clear();
  skipped.clear();
  loaded = false;
}

ComponentGroup* LoadFile(GraphManagerLoadState* state, const std::string& path) {
  std::string timer_name = fmt::format("GraphManager::Load:{0}", path);
  ScopedTimer timer(timer_name.c_str());
  LOG_INFO("------------ Loading Graph for %s --------------------------", path.c_str());
  int size = 0;
  char* data = dataLoadFile(path, &size);
  if (!data) return nullptr;
  std::string text(data, static_cast<size_t>(size));
  free(data);
  const size_t skipped_before = state->skipped.size();
  ComponentGroup* root = DeserializeComponents(state, text, path);
  LOG_INFO("------------ Loading Graph for %s Done----------------------", path.c_str());
  // A graph held in part would lose the rest at the next unattended save.
  if (!root) {
    fileLoadMarkFailed(path, "it could not be read as a graph");
    return nullptr;
  }
  if (state->skipped.size() > skipped_before) {
    const size_t count = state->skipped.size() - skipped_before;
    fileLoadMarkFailed(path, count == 1 ? state->skipped[skipped_before]
                                        : fmt::format("{0} and {1} more", state->skipped[skipped_before], count - 1));
  }
  for (auto it = GroupTreeIterator::begin(root); it.valid(); ++it) {
    if ((*it)->uuid == 0) (*it)->uuid = uuid_generate();
  }
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    if ((*it)->uuid == 0) (*it)->uuid = uuid_generate();
  }
  return root;
}

ComponentGroup* DeserializeComponents(GraphManagerLoadState* state, const std::string& text,
                                      const std::string& source) {
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const std::exception& e) {
    std::string message = source + ": " + e.what();
    LOG_ERROR("Failed to parse json content. <%s>\n", message.c_str());
    return nullptr;
  }
  GraphValidator validator;
  if (!validator.Group(parsed, "", 0)) {
    LOG_ERROR("Malformed graph file <%s> %s", source.c_str(), validator.error.c_str());
    return nullptr;
  }

  // Kept so that a failure while building leaves the state as it was.
  GraphManagerLoadState before = *state;
  auto* root = new ComponentGroup();
  root->name = "Root";
  root->uuid = uuid_generate();
  try {
    deserialize_component_group(parsed, state, root);

    // This run's output ids replace the file's; an id no component declared becomes a
    // dead link (0).
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      for (InputPin* pin : (*it)->all_inputs) {
        for (int32_t& id : pin->connections) {
          auto mapped = state->output_ids.find(static_cast<uint32_t>(id));
          id = mapped == state->output_ids.end() ? 0 : mapped->second;
        }
      }
    }
    // Links in the vertical order of their producers' nodes, top first; links whose
    // producer is missing keep their order after the others.
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      (*it)->SortInputsByNodePosition(root);
    }
    // The editor never gives an input that takes one link a second one; a file that does
    // keeps them all, as the loader keeps every link, and is told of.
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      for (const InputPin* pin : (*it)->all_inputs) {
        if (pin->several_links) continue;
        const auto live =
            std::count_if(pin->connections.begin(), pin->connections.end(), [](int32_t id) { return id != 0; });
        if (live < 2) continue;
        LOG_WARNING_AT("DeserializeComponents",
                       "Input <%s> of component <%s> takes one link, but the file gives it %d; all are kept, in node "
                       "order",
                       pin->name.c_str(), (*it)->name.c_str(), static_cast<int>(live));
      }
    }
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to build the graph of <%s>: %s", source.c_str(), e.what());
    *state = before;
    delete root;
    return nullptr;
  }
  return root;
}

void deserialize_component_group(const json& group_json, GraphManagerLoadState* state,
                                 ComponentGroup* group) {
  if (group_json.contains("group_uuid")) group->uuid = read_unsigned(group_json["group_uuid"]);
  if (group_json.contains("group_name")) group->name = group_json["group_name"].get<std::string>();
  if (group_json.contains("group_is_enabled")) group->enabled = group_json["group_is_enabled"].get<bool>();
  if (group_json.contains("group_is_open")) group->open = group_json["group_is_open"].get<bool>();
  if (group_json.contains("group_is_gizmo_enabled")) {
    group->gizmo = group_json["group_is_gizmo_enabled"].get<bool>();
  }
  if (group_json.contains("components")) {
    for (const json& c : group_json["components"]) read_component(c, state, group);
  }
  if (group_json.contains("groups")) {
    for (const json& child_json : group_json["groups"]) {
      ComponentGroup* child = group->AddGroup("(Unnamed)");
      deserialize_component_group(child_json, state, child);
    }
  }
}

void adopt_loaded_graph(ComponentGroup* root, ComponentGroup* loaded) {
  root->uuid = static_cast<uint64_t>(UuidCounter++);
  root->name = "Root";
  // After whatever root holds already (nothing, for a project being loaded), so that
  // nothing it owns is lost.
  root->child_groups.insert(root->child_groups.end(), loaded->child_groups.begin(), loaded->child_groups.end());
  root->components.insert(root->components.end(), loaded->components.begin(), loaded->components.end());
  loaded->child_groups.clear();
  loaded->components.clear();
  delete loaded;
  graph_shape_changed();
}

namespace {

// Resolving one component, as far as it has got: its inputs as they were when it began,
// the pin being looked at and that pin's links as they were when it began.
struct Resolution {
  EngineComponent* component;
  std::vector<InputPin*> pins;
  size_t pin = 0;
  std::vector<int32_t> links;
  size_t link = 0;
};

// Begins resolving a component: false when it is being resolved further up already.
bool begin_resolving(EngineComponent* component, std::vector<Resolution>& chain) {
  if (component->load_state == EngineComponent::Resolving) return false;
  if (component->load_state < EngineComponent::Resolving) component->load_state = EngineComponent::Resolving;
  LOG_INFO_AT("resolve_for_component", "Resolving dependencies for %d : <%s>", component->instance_id,
              component->name.c_str());
  Resolution begun{component, component->all_inputs};
  if (!begun.pins.empty()) begun.links = begun.pins.front()->connections;
  chain.push_back(std::move(begun));
  return true;
}

// Marks the branches a component's stored variables were read into as saved, walking
// the stored node as the reader did: a branch the file held holds the user's values.
// The component clears the flag again when it applies its variables and knows better
// (a renderer whose object has no surface for a slot); until then, and when nothing can
// tell, the branch is written back as it was read.
void mark_read_branches_saved(CvarTreeNode* branch, const json& stored, int depth) {
  const std::string& name = stored["branch_name"].get_ref<const std::string&>();
  CvarTreeNode* read_into =
      depth == 0 && name == branch->name ? branch : CvarTreeFindChild(name, CvarTreeTargetNode, branch);
  if (!read_into) return;
  read_into->saved = true;
  if (!stored.contains("children")) return;
  for (const json& child : stored["children"]) mark_read_branches_saved(read_into, child, depth + 1);
}

// Configures a component whose inputs have all been looked at.
void finish_resolving(EngineComponent* component, GraphManagerLoadState* state) {
  LOG_INFO_AT("resolve_for_component", "Resolving dependencies for %d : <%s> done. Loading configuration",
              component->instance_id, component->name.c_str());
  if (component->load_state == EngineComponent::Resolved) return;
  component->InputsChanged();
  if (component->load_state == EngineComponent::Resolved) return;
  auto stored = state->variables_by_component.find(component);
  CvarTreeNode* node = component->GetVariablesNode();
  if (stored != state->variables_by_component.end() && node) {
    if (CvarTreeLoadFromString(stored->second.dump(), CvarTreeTargetNode, node,
                               fmt::format("variables of component <{0}>", component->name))) {
      mark_read_branches_saved(node, stored->second, 0);
    }
  }
  component->ApplyVariables();
  component->load_state = EngineComponent::Resolved;
  if (stored != state->variables_by_component.end() && node) report_choices_out_of_range(*component, node);
}

// Resolves the component after everything feeding it, depth first in the order of its
// inputs and their links, with a stack of its own: a file may chain any number of
// components. With `quit` set, a quit signal leaves what is not configured yet as it is;
// false then.
bool resolve_chain(ComponentGroup* root, EngineComponent* start, GraphManagerLoadState* state, GraphResolveQuit quit) {
  std::vector<Resolution> chain;
  begin_resolving(start, chain);
  while (!chain.empty()) {
    if (quit == GraphResolveQuit::Stop && quit_signal_received()) return false;
    Resolution& current = chain.back();
    if (current.link == current.links.size()) {
      if (++current.pin < current.pins.size()) {
        current.links = current.pins[current.pin]->connections;
        current.link = 0;
        continue;
      }
      EngineComponent* done = current.component;
      chain.pop_back();
      finish_resolving(done, state);
      continue;
    }
    const InputPin* pin = current.pins[current.pin];
    const int32_t id = current.links[current.link++];
    EngineComponent* owner = find_component_by_pin_id(root, id);
    LOG_INFO_AT("resolve_for_component", "  Input <%s> required. ID:%d", pin->name.c_str(), id);
    if (!owner) {
      LOG_WARNING_AT("resolve_for_component", "    Missing dependency component");
      continue;
    }
    if (owner->load_state < EngineComponent::Resolving) {
      begin_resolving(owner, chain);  // `current` is not used past this point
    } else if (owner->load_state == EngineComponent::Resolving) {
      // The owner is further up this resolution: the links form a cycle. A note in the
      // resolution's trace: the frame's processing, or the family whose components are
      // on the cycle, reports the cycle and what becomes of it.
      LOG_INFO_AT("resolve_for_component",
                  "    Dependency cycle: <%s> feeds <%s> and is still being resolved; not waited for",
                  owner->name.c_str(), current.component->name.c_str());
    }
  }
  return true;
}

}  // namespace

void graph_post_load(GraphManagerLoadState* state, ComponentGroup* root, GraphResolveQuit quit) {
  ResourceRegistry* registry = CurrentRegistry;
  if (registry) {
    auto& modified = registry->modified_listeners;
    if (std::find(modified.begin(), modified.end(), &GlobalGraphManager) == modified.end()) {
      modified.push_back(&GlobalGraphManager);
    }
  }
  std::vector<EngineComponent*> components;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    components.push_back(*it);
  }
  {
    // No link changes while the graph is resolved and the news answered.
    GraphLinksSteady steady;
    // What the components tell their consumers while they are resolved is answered once
    // every component is: each answers once per load, however many paths lead to it.
    GraphNoticeBurst burst(quit == GraphResolveQuit::Stop ? GraphNoticeBurst::kDroppedAtQuit
                                                          : GraphNoticeBurst::kAnsweredWhole);
    for (EngineComponent* component : components) {
      if ((quit == GraphResolveQuit::Stop && quit_signal_received()) ||
          !resolve_chain(root, component, state, quit)) {
        LOG_WARNING("Resolving the graph stopped: the program was asked to end");
        return;
      }
    }
  }
  for (EngineComponent* component : components) bind_exposed_variable_pins(component, state->variable_pins);
  if (app_is_editor() && CoreHooks().graph_placed) CoreHooks().graph_placed();
  if (registry) {
    auto& replaced = registry->replaced_listeners;
    if (std::find(replaced.begin(), replaced.end(), &GlobalGraphManager) == replaced.end()) {
      replaced.push_back(&GlobalGraphManager);
    }
  }
  state->loaded = true;
}

void resolve_for_component(ComponentGroup* root, EngineComponent* component, GraphManagerLoadState* state) {
  resolve_chain(root, component, state, GraphResolveQuit::Finish);
}

void bind_exposed_variable_pins(EngineComponent* component,
                                const std::unordered_map<InputPin*, uint64_t>& variable_pins) {
  CvarTreeNode* node = component->GetVariablesNode();
  for (InputPin* pin : component->all_inputs) {
    auto stored = variable_pins.find(pin);
    if (stored == variable_pins.end() || !node) continue;
    Cvar* variable = CvarTreeFindByUuid(stored->second, node);
    if (!variable) continue;
    variable->graph_exposed = true;
    pin->BindVariable(variable);
  }
}
