#pragma once
// The "Node Configuration Editor": the variables of the components the node editor
// selected and of those the user pinned, one header (pin button, tags, "Name") and one
// variable tree per component.
// - ui_draw_node_configuration_editor, once per editor frame after the node editor:
//   lists the pinned components (projects in list order, each project's entries in
//   pinned-set order), then the selected components of the current project that are
//   not pinned (graph walk order), flagging those selected; draws the first
//   kInspectorMaxItems. Each item is drawn with its own project current (restored
//   afterwards). A pinned entry whose component is gone is dropped from the set.
//   With Shift held, the variable changed this frame is copied into the other listed
//   components of the current project of the same type (same branch path, name
//   compared without case) and they are told it changed.
// - When the listed items differ from the last frame's (another selection, a pin), the
//   list starts at its top.
// - Tab and Shift+Tab move the keyboard among the variables' fields only (round from the
//   last to the first): the header's tag and name fields are reached by the pointer.
// - ui_draw_cvar_tree_node draws one branch (children first, then its variables) and
//   answers the variable whose widget changed last, or null; VariableChanged is called
//   on the owner of every changed variable. A branch's open state is written back.
// - ui_handle_cvar_tree_node_cvar draws one variable with the widget of its type, the
//   graph-exposure and keyframe buttons (top branches only), and answers whether the
//   value changed. The labels beside the values of one component's tree form a column
//   as wide as its widest label: the values take half the window's width, or less when
//   that label needs the room (never less than two fifths of the row); a label longer
//   than the room left wraps at the window's edge, so none is cut. A change while the
//   timeline stands on one of the variable's keyframes rewrites that keyframe; "K"
//   always writes one.
// - Stored values are converted to int saturating (NaN as 0): an integer variable
//   holding -1 shows 4294967295 and one beyond the int range shows its nearest end.
// - A resource list keeps the current name until the clear button or a click on
//   another entry changes it, also when the name is missing from the registry.
// Main thread only, inside the editor frame; the pinned set lives for the run.
#include <imgui.h>

#include <cstdint>
#include <set>
#include <utility>

class CvarTreeNode;
class EngineComponent;
class ProjectContext;
struct Cvar;

inline constexpr int kInspectorMaxItems = 64;

// {project, component uuid}, ordered by project pointer, then uuid.
using PinnedComponentSet = std::set<std::pair<ProjectContext*, uint64_t>>;
PinnedComponentSet& ui_pinned_components();

void ui_draw_node_configuration_editor();
Cvar* ui_draw_cvar_tree_node(EngineComponent* component, CvarTreeNode* node);
bool ui_handle_cvar_tree_node_cvar(EngineComponent* component, CvarTreeNode* node, Cvar* variable);

// The text colour of the "K" button: a keyframe at the frame, keyframes elsewhere only,
// or none.
ImVec4 ui_keyframe_button_colour(const Cvar* variable, int frame);
// A stored float as the inspector's integer widgets read it: truncated, saturating at
// the int range, NaN as 0.
int32_t ui_cvar_value_to_int(float value);
