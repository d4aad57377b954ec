/*
 * Implements the variable's support code: visibility rules, moving a variable, choice look-up and
 * value text. Work that needs other parts of the engine goes through CoreHooks, and an unset hook
 * is skipped or gives an empty result. Visibility rules hold plain pointers to the variables they
 * read, and value text depends on the file text that MoveFrom carries along with the numbers.
 */
#include "engine/core/cvar/cvar.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "engine/core/hooks.h"

Material* cvar_find_material(const Material* root, const std::string& name) {
  return CoreHooks().find_material ? CoreHooks().find_material(root, name) : nullptr;
}

std::string cvar_material_name(const Material* material) {
  return CoreHooks().material_name ? CoreHooks().material_name(material) : std::string();
}

// A list of what is allowed: a new type stays unexposable until it is added here.
bool CvarTypeIsExposable(int type) {
  switch (type) {
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeColor:
    case CvarTypeVec3:
    case CvarTypeChoice:
    case CvarTypeBool:
    case CvarTypeResource:
    case CvarTypeVec2:
      return true;
    default:
      return false;
  }
}

CvarCurve::CvarCurve() : points{{0.0f, 0.0f}, {1.0f, 1.0f}} {}

CvarVisibilityCondition CvarVisibilityCondition::Fixed(int32_t output) {
  CvarVisibilityCondition c;
  c.set = true;
  c.rule = output;
  return c;
}

CvarVisibilityCondition CvarVisibilityCondition::FromSource(const Cvar* source, int32_t match,
                                                            uint8_t comparison, int32_t output) {
  CvarVisibilityCondition c;
  c.set = true;
  c.rule = SourceRule{source, match, comparison, output};
  return c;
}

CvarVisibilityCondition CvarVisibilityCondition::FromFunction(Function function) {
  CvarVisibilityCondition c;
  c.set = true;
  c.rule = std::move(function);
  return c;
}

// Hides while the source's first value truncates to 0, so 0.7 hides as well and 1 shows. The
// source must outlive the condition.
CvarVisibilityCondition CvarVisibilityCondition::DependsOn(const Cvar* source) {
  return FromSource(source, 0, 0, Hidden);
}

// A value whose kind does not fit op is refused and the present rule stays. The set flag is not
// changed here, and Evaluate ignores the rule while that is false.
bool CvarVisibilityCondition::Assign(int32_t op, Rule value) {
  // The alternative each op stores: none, constant, comparison, function.
  if (op < 0 || op > 3 || value.index() != static_cast<size_t>(op)) return false;
  rule = std::monostate{};  // a held function goes before the new rule comes in
  rule = std::move(value);
  return true;
}

void CvarVisibilityCondition::MoveFrom(CvarVisibilityCondition& destination, CvarVisibilityCondition&& source) {
  destination.set = source.set;
  destination.rule = std::move(source.rule);
  // A moved-from variant still holds its old alternative, so it is reset explicitly; the source
  // then evaluates to Shown.
  source.rule = std::monostate{};
}

int32_t CvarVisibilityCondition::Evaluate() const {
  if (!set || std::holds_alternative<std::monostate>(rule)) return Shown;
  if (const int32_t* fixed = std::get_if<int32_t>(&rule)) return *fixed;
  if (const Function* function = std::get_if<Function>(&rule)) {
    return *function ? (*function)() : Shown;
  }
  const SourceRule& source = std::get<SourceRule>(rule);
  if (!source.source) return Shown;
  // Only the first component counts. NaN reads as 0, so it hides a variable that uses DependsOn.
  float v = source.source->value[0];
  // Truncated toward zero; values beyond the int range saturate instead of overflowing.
  int32_t current = v >= 2147483647.0f    ? INT32_MAX
                    : v <= -2147483648.0f ? INT32_MIN
                    : v == v              ? static_cast<int32_t>(v)
                                          : 0;
  // Comparison 0 means equal, and every other value means not equal.
  bool holds = source.comparison == 0 ? current == source.match : current != source.match;
  return holds ? source.output : Shown;
}

namespace {
uint64_t NameGeneration = 0;  // main thread only, like the tree
}  // namespace

uint64_t cvar_name_generation() { return NameGeneration; }
// Must be called by code that renames a variable directly, since assigning to the name does not
// count by itself.
void cvar_name_changed() { ++NameGeneration; }

// Moves the strings and the visibility rule but copies the numbers, so the source keeps its
// values. The name check comes first because the lines below empty the source's name.
void Cvar::MoveFrom(Cvar& destination, Cvar&& source) {
  // The source leaves its name behind: a branch holding it holds a nameless variable now.
  if (!source.name.empty() || !destination.name.empty()) cvar_name_changed();
  destination.uuid = source.uuid;
  destination.name = std::move(source.name);
  destination.text = std::move(source.text);
  destination.label = std::move(source.label);
  source.name.clear();
  source.text.clear();
  source.label.clear();
  for (int i = 0; i < 4; ++i) {
    destination.value[i] = source.value[i];
    destination.default_value[i] = source.default_value[i];
  }
  destination.min = source.min;
  destination.max = source.max;
  destination.type = source.type;
  destination.resource_type = source.resource_type;
  destination.clip_01 = source.clip_01;
  destination.remap_from = source.remap_from;
  destination.remap_to = source.remap_to;
  destination.show_alpha = source.show_alpha;
  destination.stale = source.stale;
  destination.unsaved = source.unsaved;
  destination.heap_owned = source.heap_owned;
  destination.graph_exposed = source.graph_exposed;
  destination.keyframeable = source.keyframeable;
  destination.multiline = source.multiline;
  destination.fine_step = source.fine_step;
  destination.texture_options = source.texture_options;
  destination.root_material = source.root_material;
  destination.material = source.material;
  destination.material_name = std::move(source.material_name);
  source.material_name.clear();
  destination.curve = source.curve;
  destination.options = source.options;
  destination.outside_choice = source.outside_choice;
  CvarVisibilityCondition::MoveFrom(destination.visibility, std::move(source.visibility));
  // Text and value travel together: CvarValueText returns the text only while the value still
  // matches file_value. With its text cleared, the source falls back to formatting its number.
  destination.file_text = std::move(source.file_text);
  destination.file_value = source.file_value;
  source.file_text.clear();
  for (int c = 0; c < 3; ++c) {
    destination.file_text_rest[c] = std::move(source.file_text_rest[c]);
    destination.file_value_rest[c] = source.file_value_rest[c];
    source.file_text_rest[c].clear();
  }
}

// The options array must end with a null pointer; without an array the count is 0.
int32_t CvarChoiceCount(const Cvar& variable) {
  int32_t count = 0;
  if (variable.options)
    while (variable.options[count]) ++count;
  return count;
}

// With three options 2.9 gives 2, 3 gives -1 and -0.4 gives 0. An empty list always gives -1,
// while a missing one admits every non-negative int32. Working in double keeps the upper limit
// exact.
int32_t CvarChoiceIndex(const Cvar& variable) {
  const double picked = std::trunc(static_cast<double>(variable.value[0]));
  const int32_t count = CvarChoiceCount(variable);
  const double last = variable.options ? count - 1.0 : 2147483647.0;
  // Written so that NaN fails it.
  if (!(picked >= 0.0 && picked <= last)) return -1;
  return static_cast<int32_t>(picked);
}

std::string CvarValueText(const Cvar& variable) { return CvarValueText(variable, 0); }

std::string CvarValueText(const Cvar& variable, int component) {
  if (component < 0 || component > 3) return {};
  const float value = variable.value[component];
  const std::string& file_text = component == 0 ? variable.file_text : variable.file_text_rest[component - 1];
  const float& file_value = component == 0 ? variable.file_value : variable.file_value_rest[component - 1];
  // Compared bit for bit: a NaN read from nowhere never equals itself.
  if (!file_text.empty() && std::memcmp(&value, &file_value, sizeof(float)) == 0) return file_text;
  const bool whole_type = variable.type == CvarTypeInt || variable.type == CvarTypeChoice;
  // Keeps large whole numbers as plain digits, where the general format may switch to an exponent.
  if (whole_type && std::isfinite(value) && std::trunc(value) == value) return fmt::format("{:.0f}", value);
  return fmt::format("{}", value);
}

Cvar::Cvar() = default;
Cvar::~Cvar() {
  // Runs before the members are destroyed, so the hook still receives an intact variable.
  if (CoreHooks().cvar_destroyed) CoreHooks().cvar_destroyed(this);
}
