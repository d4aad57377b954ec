#pragma once
// The "Simple node editor" window: the current project's component graph on the node
// canvas (node_canvas.h), one node per component of an enabled group and one link per
// connection, edited with the mouse.
// - Draw, once per editor frame with the current project set: registers the listeners
//   (first call), gives each project its own canvas context (zoom, panning, selection;
//   created on the project's first display, kept for the program's life), clears every
//   component's breakpoint request, propagates the groups' enabled flags, draws the
//   nodes (tinted red while their component reports messages, with texture previews)
//   and links, then applies what the user did: links made (replacing an input's link,
//   or appended in node order where the input takes several), links detached with
//   Ctrl+click, node drags (consumers re-sorted by node height), selection.
// - Links are made without a type check: the pin colours during a drag show which joins
//   match, and consumers check the type of what they read.
// - Canvas link ids are (output pin id << 32) | input pin id.
// - selected_ids: the selection as other windows see it, rebuilt at the end of every
//   frame the window is visible; while it is collapsed it keeps its content and those
//   components stay flagged selected.
// - Status messages reported during a frame (at most 11 per component) are shown in a
//   tooltip over the node and forgotten at the end of Draw.
// - The toolbar row above the canvas, Ctrl+R and the node context menu are the
//   commands of node_commands.h.
// - PersistLayoutForGraph copies a project's canvas positions into its components
//   (and so into graph.json); a project the window never showed keeps its positions and
//   a warning is logged.
// - Look-ups within a frame go through one GraphPinIndex (graph_helpers.h), so a frame
//   costs in proportion to the graph. Ids that name no component are skipped.
// Main thread only, inside the editor frame (Draw) or between frames (the rest).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "editor/graph_helpers.h"
#include "engine/core/component_listeners.h"

class EngineComponent;
class ProjectContext;
struct NodeCanvasContext;
struct SnippetStore;

struct ComponentStatusMessage {
  int severity = 0;
  std::string text;
};

// A component as the copy command keeps it: enough to make a new one of its type with
// its variables (node_commands.h).
struct ClipboardEntry {
  std::string name;
  int32_t type_index = 0;
  std::string branch_name;     // of its variables node
  std::string variables_json;  // that node as text; empty without one
  float node_position[2] = {0.0f, 0.0f};
};

namespace UI {

class NodeEditor : public ComponentStatusListener, public ComponentSelectionListener {
 public:
  static constexpr size_t kMaxMessagesPerComponent = 11;

  NodeEditor() = default;
  ~NodeEditor() override;
  NodeEditor(const NodeEditor&) = delete;
  NodeEditor& operator=(const NodeEditor&) = delete;

  void Draw();
  void RegisterListeners();
  void OnComponentStatus(uint64_t component_uuid, int severity, const std::string& text) override;
  void OnComponentSelection(uint64_t component_uuid, bool selected) override;
  bool IsSelected(const EngineComponent* component) const;
  void PersistLayoutForGraph(ProjectContext* project);
  // The project's canvas context; null before the window first showed it.
  NodeCanvasContext* CanvasContext(ProjectContext* project) const;

  static int64_t LinkId(int32_t output_id, int32_t input_id);
  static int32_t LinkInput(int64_t link_id);
  static int32_t LinkOutput(int64_t link_id);

  std::vector<int32_t> drag_pin_types;
  bool drag_from_output = false;
  std::unordered_map<uint64_t, std::vector<ComponentStatusMessage>> status_messages;
  bool listeners_registered = false;
  std::unordered_set<int32_t> selected_ids;
  std::unordered_map<ProjectContext*, NodeCanvasContext*> canvas_contexts;
  // Shared by every project for the program's life.
  std::vector<ClipboardEntry> clipboard;
  SnippetStore* snippet_store = nullptr;  // "Save As Snippet" fills its pending snippet

 private:
  void DrawNode(EngineComponent* component);
  void DrawLinks();
  void CanvasEvents();
  void UpdateSelection(bool drag_finished);
  void KeepSelectionWhileHidden();

  ProjectContext* shown_project_ = nullptr;
  int32_t hovered_id_ = 0;  // instance id of the component under the mouse in the last frame
  uint64_t popup_component_uuid_ = 0;
  GraphPinIndex index_;  // this frame's look-ups
};

}  // namespace UI

// The node editor start-up created (null in player mode and before set-up).
UI::NodeEditor* ui_node_editor();
