#pragma once
// Reading graph.json into a component graph, and resolving the graph once it is in
// place.
// - The file is one JSON object per group ("group_uuid", "group_name", the three group
//   flags, "components", "groups"); a component object names its registry type, name,
//   uuid, node position, output ids, tags, stored variables and input links. Output
//   ids in a file are meaningful only inside that file: the loader maps them to this
//   run's ids and orders every input's links by the node position of their producers.
// - The whole text is checked before anything is made: a text that is not JSON or
//   does not have this structure is reported with its source and what is wrong, and
//   nothing of it is built. Numbers beyond what the graph holds (a node position past
//   float range) count as such a problem. A component of an unknown type is skipped
//   with a warning (types that cannot be created, without one).
// - LoadFile marks a file it refused, or read with components skipped, as not loaded
//   whole (system/file_load_status.h), so that no unattended save writes over it.
// - adopt_loaded_graph moves what was loaded under the project's own root group.
// - Output ids declared by two components go to the one read last, with one warning
//   naming both and the id. An input that takes one link keeps every link the file
//   gives it, with one warning naming the component and the input.
// - graph_post_load resolves every component after the components feeding it:
//   InputsChanged, then its stored variables, then ApplyVariables. The branches the
//   stored variables were read into are saved again (a component may have left one of
//   its branches unsaved until it knew better), so that what the file held is written
//   back unless ApplyVariables decides otherwise. A dependency cycle is
//   reported and broken where it closes. What the components tell their consumers
//   meanwhile is one burst of news (graph_notices.h), answered once all are resolved:
//   every component answers it once, however many paths lead to it. A choice variable
//   the file set to no option of its table gets one warning naming the component, the
//   variable and the value as the file wrote it. Only the project loader's resolve
//   stops at a quit signal (GraphResolveQuit::Stop), leaving the rest unconfigured: the
//   program is ending without saving. Any other (a snippet pasted in the editor, whose
//   components the exit save writes) configures every component it was given. In
//   editor mode it then calls the core hooks' graph_placed (engine/core/hooks.h),
//   through which the editor places the nodes.
// - Resolving follows the links with a stack of its own and finds each link's producer
//   through the tree's index (graph_index.h): a chain of any length costs what it holds.
// - One GraphManagerLoadState per load; it holds the stored variables until the
//   components are resolved. Main thread only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

class ComponentGroup;
class EngineComponent;
class InputPin;

struct GraphManagerLoadState {
  void Init();
  void Clear();

  std::unordered_map<EngineComponent*, nlohmann::json> variables_by_component;
  std::unordered_map<uint32_t, int32_t> output_ids;       // file's output id -> this run's
  std::unordered_map<InputPin*, uint64_t> variable_pins;  // pin -> stored "cvar_uuid"
  // The component that declared each of the file's output ids last.
  std::unordered_map<uint32_t, EngineComponent*> output_declarers;
  // What the reader left out (components of unknown types and the like), one text each:
  // a graph loaded with any of these is held only in part.
  std::vector<std::string> skipped;
  bool loaded = false;
};

// Reads and deserializes one graph file (asset-relative path); a new root group, or
// null when the file cannot be read or is malformed (logged).
ComponentGroup* LoadFile(GraphManagerLoadState* state, const std::string& path);
// Builds a new root group named "Root" from graph text; null when the text is not JSON
// or not a graph (logged with `source`, nothing built, the state unchanged).
ComponentGroup* DeserializeComponents(GraphManagerLoadState* state, const std::string& text,
                                      const std::string& source = "<string>");
// Reads one group object into an existing group, recursively. The value must have
// passed graph validation (DeserializeComponents does that).
void deserialize_component_group(const nlohmann::json& group_json, GraphManagerLoadState* state,
                                 ComponentGroup* group);
// The loaded graph's groups and components move under root, after what it holds (a
// project's root holds nothing yet); root gets the next uuid and the name "Root", and
// `loaded` itself is freed.
void adopt_loaded_graph(ComponentGroup* root, ComponentGroup* loaded);
// Whether a quit signal stops resolving a graph: only the project loader's does (Stop).
enum class GraphResolveQuit { Finish, Stop };
// Registers the graph manager with the current registry, resolves every component,
// binds the exposed-variable pins and, in editor mode, lets the editor place the nodes.
void graph_post_load(GraphManagerLoadState* state, ComponentGroup* root,
                     GraphResolveQuit quit = GraphResolveQuit::Finish);
// Configures one component after the components feeding its inputs.
void resolve_for_component(ComponentGroup* root, EngineComponent* component, GraphManagerLoadState* state);
// Binds the pins made for stored "cvar_uuid" values to the component's variables.
void bind_exposed_variable_pins(EngineComponent* component,
                                const std::unordered_map<InputPin*, uint64_t>& variable_pins);
