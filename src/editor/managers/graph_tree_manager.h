#pragma once
// The "Graph Tree Manager" window: the current project's component graph as its tree of
// groups, each group a framed tree node with its counts and buttons, each component a
// selectable row in its category colour.
// - Draw, once per editor frame with the current project set: the top row ("##Find"
//   with its "Pattern" field, "##SelectAll", "##SelectNone", "##DeleteSelected"), then
//   the tree in the child region "Graph Tree", then the drop taken during the tree is
//   applied and cleared, with `open` as the window's close button's flag (null: no
//   close button). Nothing runs while the window is closed or collapsed.
// - Selection: the components' selected flags, every change announced to the
//   ComponentSelectionListeners (the node editor follows). A row click without Ctrl
//   leaves that component alone selected in the whole graph; with Ctrl it toggles. While
//   the pattern field is shown and not empty, every frame the components whose names
//   begin with it (case ignored) are selected and all others deselected, matches
//   announced first.
// - Drag and drop, 24-byte payloads: "GRAPH_TREE_DND_COMPONENT" (the row's group uuid,
//   the component uuid, Shift at drag start) and "GRAPH_TREE_DND_GROUP" (the group uuid).
//   A component dropped on a group moves to the end of its list; with Shift every
//   selected component of the dragged row's group moves, in list order (one without a
//   uuid is logged and stays). A group dropped on another becomes its last child, unless
//   the target lies in the dragged group's own subtree (the tree stays a tree), is its
//   current parent, or the dragged group is the root. A drop whose groups or component
//   went away meanwhile changes nothing.
// - Groups: open states are written back into the groups every frame (so graph.json
//   keeps them); "##DeleteGroup" shows only on a group with neither components nor child
//   groups, and of the children asking in one frame only the last goes that frame.
//   Nothing is saved here: the groups reach graph.json through the exit save.
// - A group or component without a uuid gets one (uuid_generate) before a uuid of it
//   is used. Deletion goes through ui_delete_components (node_commands.h).
// Main thread only, inside the editor frame.
#include <cstddef>
#include <cstdint>
#include <string>

class ComponentGroup;

inline constexpr const char* kGraphTreeGroupPayload = "GRAPH_TREE_DND_GROUP";
inline constexpr const char* kGraphTreeComponentPayload = "GRAPH_TREE_DND_COMPONENT";

// The bytes of both payloads; for a group the component is 0 and so is the flag.
struct GraphTreeDragPayload {
  uint64_t group = 0;
  uint64_t component = 0;
  uint8_t move_all_selected = 0;
  uint8_t padding[7] = {};
};
static_assert(sizeof(GraphTreeDragPayload) == 24);

namespace UI {

class GraphTreeManager {
 public:
  static constexpr size_t kPatternSize = 64;

  // What was dropped during this frame's tree; all zero between frames.
  struct PendingDrop {
    uint64_t source = 0;     // component drag: the dragged row's group; group drag: the group
    uint64_t component = 0;  // 0 for a group drag
    uint64_t target = 0;     // the group dropped on
    bool move_all_selected = false;
  };

  void Draw(bool* open = nullptr);
  // Applies `drop` to the current project's graph and clears it.
  void ApplyPendingDrop();

  PendingDrop drop;
  bool pattern_shown = false;
  char pattern[kPatternSize] = {};
  uint64_t renamed_group = 0;        // the group whose name is being edited; 0: none
  bool select_rename_text = false;   // until the name field has the keyboard
  std::string rename_text;           // the edited copy of its name
};

}  // namespace UI

// One group's node and, when open, its subtree. Sets *delete_requested when the group's
// delete button was pressed (the caller removes it).
void ui_draw_graph_tree_group(UI::GraphTreeManager* manager, ComponentGroup* group, bool* delete_requested);
