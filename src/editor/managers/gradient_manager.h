#pragma once
// The "Gradient Manager" window (ui_draw_gradient_manager, declared with the other
// editor windows): the current project's gradient resources in name order, one of
// them edited with the gradient widget's editor, the others shown as bars.
// - Buttons: "Add" ("Unnamed Gradient {n}", one white mark at 0), and per gradient
//   "##Name" (rename on Enter), "##Edit", "##Del", "##Clone" ("{name} Clone #{n}") and
//   the "Interpolation" combo ("Linear", "LABSpline").
// - One gradient set serves every project: each loaded project's registry holds its
//   own copy of the global gradients. Every action applies to the same-named gradient
//   of every loaded project (ProjectList, and the current project when it is not
//   listed); new names are free in every registry, and a rename onto a name some
//   registry holds already is refused with an error line. So every project shows the
//   edit, and the exit save of the global gradients writes it from any of them.
// - The gradient texture is rebaked, in the frame of the change, only when something
//   changed (a gradient added, cloned, deleted, renamed, re-interpolated or edited, or
//   not baked yet): once per project, the current project last.
// - A deleted gradient's payload and resource are freed; its widget is forgotten, and
//   it stops being the edited gradient. When the edited gradient changes, the selected
//   and dragged marks are forgotten, so the colour picker edits the new gradient's.
// - The window's close button clears the state's open flag; the editor frame draws the
//   window while it is set, and its "Windows" menu sets it again.
// Main thread only, inside the editor frame.
#include "editor/editor_windows.h"
