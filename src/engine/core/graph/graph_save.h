#pragma once
// Writing a component graph as graph.json text (the format graph_load.h reads).
// - Objects keep their keys in byte order; text is indented by one space per level.
//   Floats are written as doubles. The text is written directly (JsonTextWriter), the
//   same bytes the JSON library's dump(1) gives for the same value.
// - Only what the format marks as written appears: "inputs", "outputs" and "tags" only
//   when the component has some, "selected" only when set, "cvar_uuid" only for a pin
//   bound to a variable, "components" and "groups" only when not empty.
// - SaveGraph writes the file whole or not at all (temporary file, then rename).
// The writer reads the graph and changes nothing. Main thread only.
#include <string>
#include <vector>

class ComponentGroup;
class EngineComponent;

// The text of one component or of a group and everything under it, as graph.json holds
// them. A name that is not valid UTF-8 throws the JSON library's type_error, as its
// dump would; the functions below catch it.
std::string serialize_component(EngineComponent* component);
std::string serialize_component_group(ComponentGroup* group);
// The text SaveGraph writes for the current project's root group. False, with an error
// logged, when it cannot be made (no current project, a name that is not UTF-8).
bool SerializeGraph(std::string* text);
// Writes the current project's root group to path (used as given). False, with an
// error logged, when the text could not be made or the file could not be written; the
// previous file is then untouched.
bool SaveGraph(const std::string& path);
// {"components": [...]} for copying and snippets; "null" for no components.
std::string SerializeComponents(const std::vector<EngineComponent*>& components);
