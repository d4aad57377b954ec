#pragma once
// Inspector labels from a compiled program's "#note" lines, for components whose user
// program names their free parameters ("#note rename Param1 Radius" shows "Param1" as
// "Radius").
// - A note is split at spaces (empty pieces dropped); one of at least three pieces whose
//   first is exactly "rename" relabels the branch's variable named by the second piece
//   (compared without regard to case) with the note's text from the start of its third
//   piece to its end, inner spaces kept. Other notes, and names that match no variable
//   of the branch itself (its sub-branches are not searched), change nothing.
// - Labels stay until a later note relabels the variable or the caller clears them (a
//   failed build clears its parameters' labels).
// Main thread only.
#include <cstddef>
#include <string>
#include <vector>

struct Cvar;
class CvarTreeNode;

// Applies every rename note in order; answers how many relabelled a variable.
size_t shader_notes_apply_renames(const std::vector<std::string>& notes, CvarTreeNode* branch);
// Clears the labels of the variables.
void shader_notes_clear_labels(Cvar* const* variables, size_t count);
