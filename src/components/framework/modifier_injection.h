#pragma once
// Turning the modifier snippets linked to one input of a consumer into the texts of its
// two INLINE_ markers (parameters, transform) and the bindings of their parameter
// buffers, in a ModifierCodeBlock.
// - Every snippet with a parameter buffer becomes an instance named "VM" and a running
//   number, starting at the caller's first index; snippets without one get the empty
//   name and no binding. A consumer that builds several blocks for one shader starts
//   each at the number of bindings of the blocks before it, so names stay unique.
// - A link is read as a snippet only when its output's pin type says it holds one: a
//   linked value of another kind (a texture generator's Resource, ...) stops the
//   collection with an error text naming it; what came before stays in the block.
// - Stateless: the block is reset at every call and belongs to the consumer, which
//   rebuilds it when it rebuilds its shader.
// Main thread only (the error text looks the publisher up in the current project).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/renderer/modifier_code_block.h"

class ComponentGroup;
class InputPin;

// One link of a consumer's modifier input: the linked output's pin type and the value
// it publishes. Only pin types 16, 20 and 22 carry a ModifierSnippet.
struct ModifierLink {
  int32_t pin_type = 0;
  const void* value = nullptr;  // null: skipped
  std::string output_name;      // names a value that is no snippet in error texts
};

// The links of an input, in the order of its connections. An output that no longer
// exists gives a null entry; an untyped output (the multiplexer's) takes the pin type
// of the Resource-headed value it forwards.
std::vector<ModifierLink> modifier_links_of_input(ComponentGroup* root, const InputPin& pin);

// The name an error text gives a link: the snippet's own, or for a value that is no
// snippet the name of the output that publishes it.
std::string modifier_link_name(const ModifierLink& link);

// A copy of text with every "{Name}" replaced by name. The search resumes after each
// inserted name, so a name that itself holds "{Name}" is not expanded again; an empty
// name removes every "{Name}".
std::string replace_name_placeholder(const std::string& text, const std::string& name);

// For inputs that accept vertex modifiers (16) and modifier factors (22) in any mix:
// each vertex modifier's texts follow a "// Follows: <name> " line, and
// VertexFactorPositionLine goes before the first factor after vertex modifiers.
void collect_modifier_code(const std::vector<ModifierLink>& links, int32_t first_index, ModifierCodeBlock& block);
// For inputs that accept modifier factors only: no comment lines, no position line.
void collect_modifier_factor_code(const std::vector<ModifierLink>& links, int32_t first_index,
                                  ModifierCodeBlock& block);

// Whether the block's code reads the ray-traced scene's buffers (a mesh proximity
// factor's include is in its params text): its consumer must bind the scene, or the
// empty stand-in when the frame has none.
bool modifier_code_reads_raytrace_scene(const ModifierCodeBlock& block);
