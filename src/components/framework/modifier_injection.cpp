/*
 * Resolves the connections of a consumer's input to links, then folds the linked snippets into one
 * block of shader text and buffer bindings. modifier_links_of_input looks each connected output up
 * in the component tree; its links go to collect_modifier_code or collect_modifier_factor_code,
 * which share collect and differ in whether vertex modifiers are accepted. collect gives out the
 * instance names, pastes them into the templates and stops at the first link of a wrong kind. The
 * current project's tree is read only to word that error.
 */
#include "components/framework/modifier_injection.h"

#include <fmt/format.h>

#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

constexpr std::string_view kPlaceholder = "{Name}";

// Scans the whole tree for each id and returns a pointer borrowed from the component that holds
// the pin. root must not be null; the caller tests it.
const OutputPin* find_output(ComponentGroup* root, int32_t output_id) {
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it)
    for (const OutputPin* pin : (*it)->all_outputs)
      if (pin->id == output_id) return pin;
  return nullptr;
}

// The first component of the current project, in tree order, with an output that
// publishes value. Walks the whole tree: this runs on the error path only.
const EngineComponent* find_publisher(const void* value) {
  if (!CurrentRoot) return nullptr;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it)
    for (const OutputPin* pin : (*it)->all_outputs)
      if (pin->value == value) return *it;
  return nullptr;
}

// kind: "an VertexModifier or ModifierFactor" or "a ModifierFactor".
void report_wrong_kind(const ModifierLink& link, const char* kind, ModifierCodeBlock& block) {
  block.error = true;
  // The value is read as a snippet only when its pin type says it is one.
  const std::string name = modifier_link_name(link);
  if (const EngineComponent* publisher = find_publisher(link.value))
    block.error_text = fmt::format("Resource <{0}> : <{1}> in not {2} resource", publisher->name, name, kind);
  else
    block.error_text = fmt::format("Resource <{0}> in not {1} resource", name, kind);
}

// With first_index 2 and the links vertex modifier A (buffer), factor B (no buffer), factor C
// (buffer), the names are VM2, empty and VM3, and transform holds A, the position line, B, C.
void collect(const std::vector<ModifierLink>& links, int32_t first_index, bool vertex_modifiers,
             ModifierCodeBlock& block) {
  block.bindings.clear();
  block.error = false;
  block.error_text.clear();
  block.params.clear();
  block.transform.clear();

  int32_t index = first_index;
  // True while the last snippet added was a vertex modifier. In the order V V F F V F the position
  // line is therefore added twice, before the first and the last F.
  bool after_vertex = false;
  for (const ModifierLink& link : links) {
    // Tested before the kind, so a connection whose output is gone raises no error and uses up no
    // number.
    if (!link.value) continue;
    const bool vertex = vertex_modifiers && link.pin_type == PinTypeVertexModifier;
    if (!vertex && link.pin_type != PinTypeModifierFactor) {
      report_wrong_kind(link, vertex_modifiers ? "an VertexModifier or ModifierFactor" : "a ModifierFactor", block);
      return;
    }
    // A void pointer carries no type, so this cast relies entirely on the pin type check above.
    const auto* snippet = static_cast<const ModifierSnippet*>(link.value);
    const std::string name = snippet->params_buffer ? fmt::format("VM{0}", index) : std::string();
    if (vertex) {
      const std::string comment = fmt::format("// Follows: {0} \n", snippet->name);
      block.params += comment + replace_name_placeholder(snippet->paramsCode, name);
      block.transform += comment + replace_name_placeholder(snippet->callCode, name);
      after_vertex = true;
    } else {
      if (after_vertex) {
        block.transform += VertexFactorPositionLine;
        after_vertex = false;
      }
      block.params += replace_name_placeholder(snippet->paramsCode, name);
      block.transform += replace_name_placeholder(snippet->callCode, name);
    }
    // The number advances only here, so names run without gaps over the snippets that have
    // buffers, and each key in bindings matches the name pasted into the texts.
    if (GpuBuffer* buffer = snippet->params_buffer) {
      block.bindings[name] = BufferBinding(buffer, static_cast<uint32_t>(buffer->size), 0);
      ++index;
    }
  }
}

}  // namespace

std::string modifier_link_name(const ModifierLink& link) {
  const bool holds_snippet = link.pin_type == PinTypeVertexModifier || link.pin_type == PinTypeModifierFactor ||
                             link.pin_type == PinTypeInstanceModifier;
  // For the three snippet types value is dereferenced, so it must not be null; collect has skipped
  // null links before it asks for a name.
  return holds_snippet ? static_cast<const ModifierSnippet*>(link.value)->name : link.output_name;
}

std::vector<ModifierLink> modifier_links_of_input(ComponentGroup* root, const InputPin& pin) {
  std::vector<ModifierLink> links;
  links.reserve(pin.connections.size());
  for (int32_t output_id : pin.connections) {
    ModifierLink link;
    // With a null root, or an id not found, the link keeps its defaults but is still added, so
    // positions in the result match those in pin.connections.
    if (const OutputPin* output = root ? find_output(root, output_id) : nullptr) {
      link.pin_type = output->type;
      link.value = output->value;
      link.output_name = output->name;
      // Every published value starts with a Resource head; an untyped output forwards
      // another output's value, whose head says what it is.
      if (link.pin_type == PinTypeUntyped && link.value) link.pin_type = static_cast<const Resource*>(link.value)->type;
    }
    links.push_back(std::move(link));
  }
  return links;
}

std::string replace_name_placeholder(const std::string& text, const std::string& name) {
  std::string result = text;
  size_t at = result.find(kPlaceholder);
  while (at != std::string::npos) {
    result.replace(at, kPlaceholder.size(), name);
    at = result.find(kPlaceholder, at + name.size());
  }
  return result;
}

void collect_modifier_code(const std::vector<ModifierLink>& links, int32_t first_index, ModifierCodeBlock& block) {
  collect(links, first_index, true, block);
}

void collect_modifier_factor_code(const std::vector<ModifierLink>& links, int32_t first_index,
                                  ModifierCodeBlock& block) {
  collect(links, first_index, false, block);
}

bool modifier_code_reads_raytrace_scene(const ModifierCodeBlock& block) {
  // Matches the include path as plain text, so it must stay equal to the path in the snippet's
  // paramsCode. After an error it still answers for the snippets collected before the stop.
  return block.params.find("shaders/modifier_factor/mesh_proximity_factor_inl.comp") != std::string::npos;
}
