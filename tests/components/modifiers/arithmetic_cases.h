/*
 * Holds one table of expectations that tests can loop over, plus the helpers that turn values into
 * the words of a parameter block and back from raw bytes. A test takes a row from members(),
 * compares a component's fresh block with defaults, puts the row's edits on it with apply_edits
 * and compares again with edited. Blocks read as bytes go through words_of_bytes first, so that
 * floats and integers are matched bit for bit in one vector.
 */
#pragma once
// The six arithmetic factors as data, for the CPU and the device tests alike: each
// member's registry row, variables, block shape, and its block for the defaults and
// for a set of edited values (as 32-bit words: floats by their bits, ints as they are).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "components/modifiers/arithmetic_factors.h"
#include "support/variable_table.h"

namespace arithmetic {

// Copies the bits where a cast would convert the number: F(1) is 0x3F800000, not 1.
inline uint32_t F(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
inline uint32_t I(int32_t value) { return static_cast<uint32_t>(value); }

using Words = std::vector<uint32_t>;
using Edits = std::vector<std::pair<const char*, float>>;

// Expected data for one factor. Both word lists describe the whole block, padding included, and
// edited is the state after edits have been applied on top of the defaults.
struct MemberCase {
  int32_t type_index;
  const char* type_name;
  const char* display_name;
  const char* class_name;
  std::vector<VariableRow> variables;
  // In bytes. It is 0 for Absolute, whose two word lists are therefore empty: editing its Value
  // changes no block.
  uint32_t block_size;
  Words defaults;  // block_size / 4 words
  // Values are floats even for switches and choices, because that is how a variable stores them;
  // the conversion shows up in edited.
  Edits edits;
  Words edited;
  std::string call;    // the catalogue's texts
  std::string params;
};

// A publisher without a catalogue entry yields a marker text instead of a read through null.
inline std::string catalogue_call(const char* publisher) {
  const SnippetTemplate* pair = modifier_snippet_template(publisher);
  return pair ? pair->call : "(missing)";
}
inline std::string catalogue_params(const char* publisher) {
  const SnippetTemplate* pair = modifier_snippet_template(publisher);
  return pair ? pair->params : "(missing)";
}

// Block order need not follow variable order: Clamp declares each switch before its bound, yet its
// block holds both bounds first and then both switches. A switch counts as on only above one half,
// so 0.5 gives 0 and 0.5001 gives 1. A choice drops its fraction, so 2.9 gives 2. MulAdd fills its
// 16 bytes with two zero words after its two floats.
inline const std::vector<MemberCase>& members() {
  // Built on the first call and shared afterwards, so the catalogue lookups in the rows run then
  // and not during static initialisation.
  static const std::vector<MemberCase> cases = {
      {106, "ModifierFactorMulAdd", "Modifier Factor: Multiply-Add", "modifierfactormuladdfx",
       {{"Multiply", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true}, {"Add", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true}},
       16, {F(1), F(0), 0, 0},
       {{"Multiply", -2.5f}, {"Add", 0.75f}}, {F(-2.5f), F(0.75f), 0, 0},
       catalogue_call("modifierfactormuladdfx"), catalogue_params("modifierfactormuladdfx")},
      {123, "ModifierFactorSet", "Modifier Factor: Set", "modifierfactorsetfx",
       {{"Value", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true}},
       4, {F(1)},
       {{"Value", 0.375f}}, {F(0.375f)},
       kModifierFactorSetCall, kModifierFactorSetParams},
      {124, "ModifierFactorAbsolute", "Modifier Factor: Absolute", "modifierfactorabsolutefx",
       {{"Value", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true}},
       0, {},
       {{"Value", 0.25f}}, {},
       kModifierFactorAbsoluteCall, kModifierFactorAbsoluteParams},
      {107, "ModifierFactorClamp", "Modifier Factor: Clamp", "modifierfactorclampfx",
       {{"Lower Bound Enable", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
        {"Lower Bound", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true},
        {"Upper Bound Enable", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
        {"Upper Bound", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true}},
       16, {F(0), F(1), I(1), I(1)},
       {{"Lower Bound", -1.5f}, {"Upper Bound", 2.25f}, {"Lower Bound Enable", 0.5f}, {"Upper Bound Enable", 0.5001f}},
       {F(-1.5f), F(2.25f), I(0), I(1)},
       catalogue_call("modifierfactorclampfx"), catalogue_params("modifierfactorclampfx")},
      {109, "ModifierFactorWrap", "Modifier Factor: Wrap", "modifierfactorwrapfx",
       {{"Min", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true}, {"Max", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true}},
       8, {F(0), F(1)},
       {{"Min", -0.5f}, {"Max", 1.5f}}, {F(-0.5f), F(1.5f)},
       catalogue_call("modifierfactorwrapfx"), catalogue_params("modifierfactorwrapfx")},
      {118, "ModifierFactorRangeRemap", "Modifier Factor: Range Remap", "modifierfactorrangeremapfx",
       {{"Input Min", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
        {"Input Max", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true},
        {"Output Min", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
        {"Output Max", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true},
        {"Min Out Of Bounds", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Max Out Of Bounds", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false}},
       24, {F(0), F(1), F(0), F(1), I(0), I(0)},
       {{"Input Min", 0.25f}, {"Input Max", 0.75f}, {"Output Min", 1.0f}, {"Output Max", 0.5f},
        {"Min Out Of Bounds", 2.9f}, {"Max Out Of Bounds", 4.0f}},
       {F(0.25f), F(0.75f), F(1.0f), F(0.5f), I(2), I(4)},
       catalogue_call("modifierfactorrangeremapfx"), catalogue_params("modifierfactorrangeremapfx")},
  };
  return cases;
}

// Sets the named variables of the component's node.
inline void apply_edits(ModifierFactorComponent& member, const Edits& edits) {
  // Writes value[0] alone, which is enough as the variables in the table are scalars. A name that
  // matches no variable is passed over silently.
  for (const auto& [name, value] : edits)
    for (Cvar* v : member.GetVariablesNode()->variables)
      if (v->name == name) v->value[0] = value;
}

inline Words words_of_bytes(const uint8_t* bytes, uint32_t size) {
  // Size is in bytes, and a remainder below four is dropped.
  Words words(size / 4);
  // An empty block may come with a null pointer, and an empty vector's data may be null too, which
  // memcpy does not allow even for a length of zero.
  if (size) std::memcpy(words.data(), bytes, words.size() * 4);
  return words;
}

}  // namespace arithmetic
