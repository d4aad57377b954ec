#pragma once
// The node editor's commands: its toolbar row, Ctrl+R and the items of a node's context
// menu. Each acts on the current project's root group and the node editor's selection
// (`selected_ids`), or on the current canvas context's selection where said, and skips
// ids whose component no longer exists.
// - ui_draw_node_editor_toolbar (inside the "Simple node editor" window, before its
//   "Project:" line): Ctrl+R while the window has focus, then the buttons on one row:
//   "SaveGraphLayout", "Add Inputs To Selection"; with 1 to 4095 nodes selected
//   "Organize Child", "Clone", "Copy", "Save As Snippet" (its two popups); with a
//   filled clipboard "Paste"; with a selection "Delete", "Delete With Inputs".
// - ui_reset_graph_layout (Ctrl+R): panning (0, 0), the root's components in walk order
//   at canvas origins (10, 10), (20, 20), ...; stored positions are left alone.
// - ui_save_graph_layout ("SaveGraphLayout"): canvas positions into the components, then
//   graph.json and sequencer.json of the current project, each whole and each under the
//   editor's explicit-save rule (editor_save.h): a file that did not load whole stays as
//   it is and the text goes beside it; the other file is written all the same. A
//   failed write is reported in the log and the event log; false when either failed.
// - Clone (exactly one selected component) and Paste make components through the type
//   registry's factories (types without one are skipped), copy the variables, give
//   every variable that has a uuid a fresh one, name them "<name> Clone" and place them
//   at the new-node spot (graph_layout.h); connections are not copied and nothing gets
//   selected. The clipboard outlives projects: what was copied in one can be pasted in
//   another, as often as wanted.
// - Delete removes the selected components (each given a uuid first if it has none);
//   Delete With Inputs also everything upstream of them (shared producers too). The
//   survivors lose their links to removed outputs, each input that lost some told once
//   (OnInputDisconnected); the canvas selection, `selected_ids`, a scene player's picked
//   component and the timeline's rows and keyframe selection forget the removed ones,
//   which are then destroyed. The cost grows with the graph, not with graph x removed.
// - ui_prune_dangling_cvars: inputs bound to a variable the component's tree no longer
//   holds (or holds only stale) are unbound with "<name> is invalid" on the console;
//   dynamic inputs without a variable are dropped; stale variables are pruned.
// Main thread only, between or inside editor frames as each says.
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace UI {
class NodeEditor;
}
class ComponentGroup;
class EngineComponent;
class GraphPinIndex;
struct SnippetStore;

inline constexpr int kMaxSelectionCommand = 4096;

// True when a command added or removed components (look-ups made before are stale).
bool ui_draw_node_editor_toolbar(UI::NodeEditor* editor);
// The context menu's items for the component it was opened on (inside the popup); true
// when its pin lists changed.
bool ui_draw_node_popup_items(EngineComponent* component);

void ui_reset_graph_layout();
bool ui_save_graph_layout(UI::NodeEditor* editor);
void ui_add_inputs_to_selection();
void ui_organize_child();
// The clone, or null (not exactly one component selected, no factory).
EngineComponent* ui_clone_selected(UI::NodeEditor* editor);
void ui_copy_selected(UI::NodeEditor* editor);
std::vector<EngineComponent*> ui_paste_clipboard(UI::NodeEditor* editor);
// "Save As Snippet"'s first step: the store's pending snippet made from the selection.
void ui_begin_snippet_from_selection(UI::NodeEditor* editor, SnippetStore* store);
void ui_delete_selected(UI::NodeEditor* editor, bool with_inputs);

// The component and everything feeding it, transitively, into `uuids` (components
// without a uuid get one). `index`, when given, must describe the current root.
void ui_collect_with_inputs(EngineComponent* component, std::unordered_set<uint64_t>* uuids,
                            const GraphPinIndex* index = nullptr);
// Takes the components with these uuids (the first of each in walk order) out of their
// groups and unlinks them from the rest; the caller owns and destroys what is returned.
std::vector<EngineComponent*> remove_components_from_graph(ComponentGroup* root,
                                                           const std::unordered_set<uint64_t>& uuids);
// One component; null when no component has the uuid.
EngineComponent* remove_component_from_graph(ComponentGroup* root, uint64_t uuid);
// Delete's whole clean-up for any window: the components with these uuids taken out of
// the current project's graph and unlinked, forgotten by the selections, picks and
// timeline (the editor's own selection only when given), then destroyed.
void ui_delete_components(UI::NodeEditor* editor, const std::unordered_set<uint64_t>& uuids);
void ui_prune_dangling_cvars(EngineComponent* component);
