/*
 * Turns rename notes into variable labels: each note is cut into its leading pieces, the second
 * picks a variable of the branch and the rest becomes its label.
 */
#include "components/framework/shader_note_renames.h"

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"

namespace {

// Half-open range of a piece in its note: end is one past the last character.
struct Piece {
  size_t begin = 0;
  size_t end = 0;
};

// The first `wanted` space-separated pieces of the text (fewer when it has fewer).
std::vector<Piece> leading_pieces(const std::string& text, size_t wanted) {
  std::vector<Piece> pieces;
  size_t i = 0;
  while (pieces.size() < wanted) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Reached when only spaces remain, so trailing spaces add no empty piece.
    if (i >= text.size()) break;
    const size_t begin = i;
    while (i < text.size() && text[i] != ' ') ++i;
    pieces.push_back({begin, i});
  }
  return pieces;
}

}  // namespace

size_t shader_notes_apply_renames(const std::vector<std::string>& notes, CvarTreeNode* branch) {
  size_t applied = 0;
  for (const std::string& note : notes) {
    const std::vector<Piece> pieces = leading_pieces(note, 3);
    if (pieces.size() < 3) continue;
    if (note.compare(pieces[0].begin, pieces[0].end - pieces[0].begin, "rename") != 0 ||
        pieces[0].end - pieces[0].begin != 6)
      continue;
    const std::string name = note.substr(pieces[1].begin, pieces[1].end - pieces[1].begin);
    Cvar* variable = CvarTreeFindVariable(name, branch);
    if (!variable) continue;
    // "rename Param1 Blur Radius" has its third piece at 14, so the label is "Blur Radius". A
    // later note for the same variable overwrites it and is counted again.
    variable->label = note.substr(pieces[2].begin);
    ++applied;
  }
  return applied;
}

void shader_notes_clear_labels(Cvar* const* variables, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (variables[i]) variables[i]->label.clear();
}
