/*
 * Turns toolbar presses into edits of the current root's components. Copies go through one maker,
 * fed either straight from a live component or from the clipboard's stored text, so a clipboard
 * entry does not depend on its source staying alive. Removal runs in a fixed order: collect uuids,
 * take the components out of their groups and cut the survivors' links, make selections and
 * timeline drop their pointers, and only then delete. Link walks look producers up through a pin
 * index built over the root, which goes stale once components are added or removed.
 */
#include "editor/canvas/node_commands.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "components/scene/viewport_input.h"
#include "editor/canvas/graph_layout.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/canvas/snippet_store.h"
#include "editor/editor_save.h"
#include "editor/graph_helpers.h"
#include "editor/ui_items.h"
#include "editor/ui_keys.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "system/event_log.h"
#include "system/log.h"
#include "timeline/sequence.h"
#include "timeline/sequencer_file.h"
#include "timeline/toolbar_row.h"

namespace {

// Canvas units. A consumer at (400, 100) with three connections gets its producers at (250, 100),
// (250, 175) and (250, 250).
constexpr float kOrganizeColumnOffset = 150.0f;
constexpr float kOrganizeRowStep = 75.0f;
constexpr float kResetStep = 10.0f;

// Both halves matter: a current context may be absent even after set-up, and ui_reset_graph_layout
// dereferences the context right after this check.
bool canvas_ready() { return NodeCanvas::IsInitialized() && NodeCanvas::GetCurrentContext(); }

// The canvas selection when it is within the commands' bound; empty otherwise.
std::vector<int> selected_canvas_nodes() {
  if (!canvas_ready()) return {};
  const int count = NodeCanvas::NumSelectedNodes();
  // The bound is exclusive: 4095 selected nodes are returned, 4096 give an empty list, which the
  // callers treat as nothing to do.
  if (count <= 0 || count >= kMaxSelectionCommand) return {};
  // Sized before the call, because GetSelectedNodes writes into the caller's buffer and leaves
  // room to the caller.
  std::vector<int> ids(static_cast<size_t>(count));
  NodeCanvas::GetSelectedNodes(ids.data());
  return ids;
}

// Null both for an index outside the registry and for a type registered without a factory;
// make_copy turns either into a null component.
ComponentFactory factory_of(int32_t type_index) {
  if (type_index < 0 || type_index >= kComponentTypeCount) return nullptr;
  return ComponentTypeRegistry[type_index].factory;
}

// A new component of the type with a copy of the variables: the branch takes the stored
// branch name (so the text loads into it rather than below it), every variable with a
// uuid gets a fresh one, and the branch is named after the new component.
EngineComponent* make_copy(int32_t type_index, const std::string& name, const std::string& branch_name,
                           const std::string& variables_json) {
  ComponentFactory factory = factory_of(type_index);
  if (!factory) return nullptr;
  EngineComponent* component = factory(name);
  if (!component) return nullptr;
  component->AddChildPin();
  component->AddEntityPin();
  CvarTreeNode* node = component->GetVariablesNode();
  if (node && !variables_json.empty()) {
    // This name is only borrowed for the load; the branch gets the component's own name further
    // down.
    node->name = branch_name;
    CvarTreeLoadFromString(variables_json, CvarTreeTargetNode, node, "clipboard " + name);
  }
  if (node) {
    // Has to follow the load, which brings in the source's uuids; two components would otherwise
    // share them. A zero uuid stays zero, and answering false keeps the walk going through the
    // remaining variables.
    CvarTreeAnyVariable(node, [](Cvar* variable) {
      if (variable->uuid != 0) variable->uuid = uuid_generate();
      return false;
    });
    node->name = component->name;
  }
  return component;
}

// An empty string stands for a component without a variables branch, and make_copy then skips its
// load.
std::string variables_text(EngineComponent* component) {
  CvarTreeNode* node = component->GetVariablesNode();
  return node ? CvarTreeNodeToText(node) : std::string();
}

void report_save_failure(const std::string& path) {
  EventLog::AddLine("Failed to save <%s>", path.c_str());
}

// Everything outside the graph that names a component about to be destroyed.
void forget_components(UI::NodeEditor* editor, const std::vector<EngineComponent*>& removed) {
  // Call this after the components have left the graph but before they are deleted, since their
  // ids, uuids and variable branches are still read here.
  if (removed.empty()) return;
  std::unordered_set<EngineComponent*> gone(removed.begin(), removed.end());
  const bool canvas = canvas_ready();
  for (EngineComponent* component : removed) {
    if (canvas) NodeCanvas::DeselectNode(component->instance_id);
    if (editor) {
      // The two editor tables use different keys: the selection holds instance ids, the status
      // messages hold uuids.
      editor->selected_ids.erase(component->instance_id);
      editor->status_messages.erase(component->uuid);
    }
  }
  // A scene player of any project may hold what was last picked in the viewport; it must
  // let go now, before the components are freed (the viewport reads it this frame).
  viewport_forget_picked(gone);
  if (Sequence* sequence = Sequencer::TheSequence) {
    // Selected keyframes refer to variables rather than components, so the variables of all the
    // removed components are gathered first and the keyframes filtered once.
    std::unordered_set<const Cvar*> variables;
    for (EngineComponent* component : removed) {
      if (CvarTreeNode* node = component->GetVariablesNode()) {
        for (Cvar* variable : CvarTreeCollectVariables(node, -1)) variables.insert(variable);
      }
    }
    auto& keys = sequence->selectedKeyframes;
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const auto& key) { return variables.count(key.first); }),
               keys.end());
    // The row's pointer is remembered because erasing rows shifts the indices. With rows A, B, C
    // and C selected (index 2), removing A leaves C at index 1, and the search below finds it
    // there.
    const SequenceRow* selected =
        sequence->selectedRow >= 0 && sequence->selectedRow < static_cast<int>(sequence->rows.size())
            ? sequence->rows[static_cast<size_t>(sequence->selectedRow)]
            : nullptr;
    auto& rows = sequence->rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const SequenceRow* row) { return gone.count(row->component); }),
               rows.end());
    const auto still = std::find(rows.begin(), rows.end(), selected);
    if (selected && still == rows.end()) {
      // The selected row itself went away, so the range selected along with it is cleared too.
      sequence->selectedRow = -1;
      sequence->selectedRange = -1;
    } else if (selected) {
      sequence->selectedRow = static_cast<int>(still - rows.begin());
    }
    // A later component at the same address must not inherit the row.
    for (EngineComponent* component : removed) sequence->componentRows.erase(component);
  }
}

// Runs in each frame in which the toolbar shows the selection's buttons. A category picked in the
// first popup goes into the store and opens the modal, which completes the snippet already pending
// there.
void snippet_popups(SnippetStore* store) {
  bool chosen = false;
  if (ImGui::BeginPopup("SnippetCategoryPopup")) {
    for (int category = 0; category < kSnippetCategoryCount; ++category) {
      if (UI::Selectable(ui_snippet_category_name(category))) {
        store->pending_category = category;
        chosen = true;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }
  // Opened from the node editor's window rather than the closing menu, so that the
  // modal's id is the one it is begun with below.
  if (chosen && store->pending_category != kSnippetNoCategory) ImGui::OpenPopup("Snippet Description");

  // Applies to the next window begun, here the modal. The 0.5 pivot puts its middle on the
  // viewport's centre, and the appearing condition leaves it free to be moved afterwards.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Snippet Description", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    UI::InputText("Description", &store->pending_description);
    if (UI::Button("Cancel")) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::Spacing();
    ImGui::SameLine();
    // Checked again in each frame as the text is edited; the Save button exists only while the
    // description is valid, and the message takes its place otherwise.
    if (store->IsDescriptionValid(store->pending_category, store->pending_description)) {
      if (UI::Button("Save")) {
        // The text saved is the one serialized when "Save As Snippet" was pressed, so later
        // changes to the selection or the graph do not alter it.
        store->Add(store->pending_category, {store->pending_description, store->pending_json});
        ImGui::CloseCurrentPopup();
      }
    } else {
      ImGui::TextUnformatted("Invalid description");
    }
    ImGui::EndPopup();
  }
}

}  // namespace

void ui_reset_graph_layout() {
  if (!canvas_ready() || !CurrentRoot) return;
  NodeCanvas::GetCurrentContext()->panning = ImVec2(0, 0);
  float at = 0.0f;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    at += kResetStep;
    NodeCanvas::SetNodePos((*it)->instance_id, at, at);
  }
}

bool ui_save_graph_layout(UI::NodeEditor* editor) {
  ProjectContext* project = CurrentProject;
  if (!project) return false;
  // Must come before SerializeGraph, which would otherwise write the positions from before the
  // latest canvas moves.
  if (editor) editor->PersistLayoutForGraph(project);
  bool ok = true;
  std::string graph;
  // A failed serialization short-circuits the write, so an incomplete graph text never reaches the
  // file. The failure only clears the result, and the sequencer is still attempted.
  if (!SerializeGraph(&graph) || !editor_save_text(project->GraphPath(), graph)) {
    report_save_failure(project->GraphPath());
    ok = false;
  }
  const std::string sequencer = SequencerManager::Text();
  // Empty text counts as a failure rather than as an empty timeline to be written.
  if (sequencer.empty() || !editor_save_text(project->SequencerPath(), sequencer)) {
    report_save_failure(project->SequencerPath());
    ok = false;
  }
  return ok;
}

void ui_add_inputs_to_selection() {
  // A snapshot, so producers selected below are not expanded in the same call. In a chain A to B
  // to C with C selected, the first press adds B and the second adds A.
  const std::vector<int> ids = selected_canvas_nodes();
  if (ids.empty() || !CurrentRoot) return;
  GraphPinIndex index;
  index.Build(CurrentRoot);
  for (int id : ids) {
    EngineComponent* component = index.Component(id);
    if (!component) continue;
    for (const InputPin* input : component->all_inputs) {
      for (int32_t output_id : input->connections) {
        if (EngineComponent* producer = index.PinOwner(output_id)) NodeCanvas::SelectNode(producer->instance_id);
      }
    }
  }
}

void ui_organize_child() {
  const std::vector<int> ids = selected_canvas_nodes();
  if (ids.empty() || !CurrentRoot) return;
  GraphPinIndex index;
  index.Build(CurrentRoot);
  for (int id : ids) {
    EngineComponent* component = index.Component(id);
    if (!component) continue;
    // Read inside the loop: when a selected producer was already moved by an earlier consumer, its
    // own producers line up with its new place.
    const ImVec2 p = NodeCanvas::GetNodePos(component->instance_id);
    float y = p.y;
    for (const InputPin* input : component->all_inputs) {
      for (int32_t output_id : input->connections) {
        EngineComponent* producer = index.PinOwner(output_id);
        if (!producer) continue;
        const float x = p.x - kOrganizeColumnOffset;
        // Written to the component as well as to the canvas, so both agree without a layout save.
        // A producer feeding several inputs is placed once per connection, and the last place
        // wins.
        producer->node_position[0] = x;
        producer->node_position[1] = y;
        NodeCanvas::SetNodePos(producer->instance_id, x, y);
        y += kOrganizeRowStep;
      }
    }
  }
}

EngineComponent* ui_clone_selected(UI::NodeEditor* editor) {
  if (!editor || editor->selected_ids.size() != 1 || !CurrentRoot) return nullptr;
  EngineComponent* source = find_component_by_id(CurrentRoot, *editor->selected_ids.begin());
  if (!source) return nullptr;
  CvarTreeNode* node = source->GetVariablesNode();
  // The branch name travels with the text because make_copy needs it to load the variables into
  // the new branch.
  EngineComponent* clone = make_copy(source->type_index, source->name + " Clone", node ? node->name : std::string(),
                                     variables_text(source));
  if (!clone) return nullptr;
  CurrentRoot->AddComponent(clone);
  const float offset[2] = {0.0f, 0.0f};
  ui_place_component_node(clone, offset);
  return clone;
}

void ui_copy_selected(UI::NodeEditor* editor) {
  if (!editor || !CurrentRoot) return;
  // Cleared before the look-ups, so copying a selection whose components are all gone leaves the
  // clipboard empty and "Paste" disappears.
  editor->clipboard.clear();
  for (int32_t id : editor->selected_ids) {
    EngineComponent* component = find_component_by_id(CurrentRoot, id);
    if (!component) continue;
    ClipboardEntry entry;
    entry.name = component->name;
    entry.type_index = component->type_index;
    if (CvarTreeNode* node = component->GetVariablesNode()) {
      entry.branch_name = node->name;
      entry.variables_json = variables_text(component);
    }
    entry.node_position[0] = component->node_position[0];
    entry.node_position[1] = component->node_position[1];
    editor->clipboard.push_back(std::move(entry));
  }
}

std::vector<EngineComponent*> ui_paste_clipboard(UI::NodeEditor* editor) {
  std::vector<EngineComponent*> pasted;
  if (!editor || editor->clipboard.empty() || !CurrentRoot) return pasted;
  // The first entry is the anchor that keeps the group's shape: entries stored at (100, 50) and
  // (300, 90) get offsets (0, 0) and (200, 40). It stays the anchor even when its own type cannot
  // be made.
  const ClipboardEntry& first = editor->clipboard.front();
  for (const ClipboardEntry& entry : editor->clipboard) {
    EngineComponent* component =
        make_copy(entry.type_index, entry.name + " Clone", entry.branch_name, entry.variables_json);
    if (!component) continue;
    CurrentRoot->AddComponent(component);
    const float offset[2] = {entry.node_position[0] - first.node_position[0],
                             entry.node_position[1] - first.node_position[1]};
    ui_place_component_node(component, offset);
    pasted.push_back(component);
  }
  return pasted;
}

void ui_begin_snippet_from_selection(UI::NodeEditor* editor, SnippetStore* store) {
  if (!editor || !store || !CurrentRoot) return;
  // Everything pending is reset first, so nothing of an abandoned snippet carries over and a
  // category has to be picked anew.
  store->pending_description.clear();
  store->pending_json.clear();
  store->pending_category = kSnippetNoCategory;
  std::vector<EngineComponent*> components;
  for (int32_t id : editor->selected_ids) {
    if (EngineComponent* component = find_component_by_id(CurrentRoot, id)) components.push_back(component);
  }
  // Only a single selected component that still exists lends its name as the suggested
  // description; a larger selection starts with an empty one.
  if (editor->selected_ids.size() == 1 && components.size() == 1) store->pending_description = components[0]->name;
  store->pending_json = SerializeComponents(components);
}

void ui_collect_with_inputs(EngineComponent* component, std::unordered_set<uint64_t>* uuids,
                            const GraphPinIndex* index) {
  if (!component || !uuids) return;
  GraphPinIndex own;
  // Building an index walks the whole root, so a caller with several components to collect should
  // pass one in, as ui_delete_selected does.
  if (!index) {
    own.Build(CurrentRoot);
    index = &own;
  }
  // Depth first with a stack of its own: a chain of thousands must not exhaust the call
  // stack.
  std::vector<EngineComponent*> pending{component};
  // Components are told apart by uuid here; left at zero, several of them would count as one and
  // the walk would stop short.
  if (component->uuid == 0) component->uuid = uuid_generate();
  uuids->insert(component->uuid);
  while (!pending.empty()) {
    EngineComponent* current = pending.back();
    pending.pop_back();
    for (const InputPin* input : current->all_inputs) {
      for (int32_t output_id : input->connections) {
        EngineComponent* producer = index->PinOwner(output_id);
        if (!producer) continue;
        if (producer->uuid == 0) producer->uuid = uuid_generate();
        // The insertion doubles as the visited mark: loops in the graph end here and a shared
        // producer is expanded once. Uuids already in the caller's set are not expanded either,
        // which lets several calls fill one set.
        if (!uuids->insert(producer->uuid).second) continue;
        pending.push_back(producer);
      }
    }
  }
}

std::vector<EngineComponent*> remove_components_from_graph(ComponentGroup* root,
                                                           const std::unordered_set<uint64_t>& uuids) {
  std::vector<EngineComponent*> removed;
  if (!root || uuids.empty()) return removed;
  // The first component of each uuid in walk order, as the single look-up finds it.
  std::unordered_map<uint64_t, EngineComponent*> found;
  found.reserve(uuids.size());
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    if (uuids.count((*it)->uuid)) found.emplace((*it)->uuid, *it);
  }
  if (found.empty()) return removed;
  std::unordered_set<EngineComponent*> doomed;
  std::unordered_set<int32_t> dead_outputs;
  doomed.reserve(found.size());
  dead_outputs.reserve(found.size() * 2);
  for (const auto& entry : found) {
    doomed.insert(entry.second);
    // Links are stored on the input side as output ids, so these ids are all that is needed to
    // find the survivors' broken links in one pass.
    for (const OutputPin* output : entry.second->all_outputs) dead_outputs.insert(output->id);
  }
  std::vector<std::pair<EngineComponent*, int32_t>> notices;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    EngineComponent* survivor = *it;
    // Links between two doomed components are left as they are, and neither end is notified.
    if (doomed.count(survivor)) continue;
    for (InputPin* input : survivor->all_inputs) {
      auto& links = input->connections;
      const auto end = std::remove_if(links.begin(), links.end(), [&](int32_t id) { return dead_outputs.count(id); });
      if (end == links.end()) continue;
      links.erase(end, links.end());
      // One notice per input however many links it lost: an input with links 4, 7 and 9 that loses
      // 4 and 9 is told once and keeps 7.
      notices.emplace_back(survivor, input->id);
    }
  }
  for (auto group = GroupTreeIterator::begin(root); group.valid(); ++group) {
    auto& list = (*group)->components;
    // Collected in a pass of its own, because remove_if leaves unspecified values behind the kept
    // elements and the pointers could not be read from there. The result follows group order, not
    // the order of the uuids.
    for (EngineComponent* component : list) {
      if (doomed.count(component)) removed.push_back(component);
    }
    list.erase(std::remove_if(list.begin(), list.end(), [&](EngineComponent* c) { return doomed.count(c); }),
               list.end());
  }
  graph_shape_changed();
  // Told once the graph no longer holds them, so that a consumer rebuilding from its
  // inputs sees the graph as it stays.
  GraphNoticeBurst burst;  // one edit: what the survivors pass on is answered once
  for (const auto& [survivor, input_id] : notices) survivor->OnInputDisconnected(input_id);
  return removed;
}

EngineComponent* remove_component_from_graph(ComponentGroup* root, uint64_t uuid) {
  // At most one component comes back, since only the first holder of a uuid is taken.
  std::vector<EngineComponent*> removed = remove_components_from_graph(root, {uuid});
  return removed.empty() ? nullptr : removed.front();
}

void ui_delete_selected(UI::NodeEditor* editor, bool with_inputs) {
  if (!editor || editor->selected_ids.empty() || !CurrentRoot) return;
  GraphPinIndex index;
  index.Build(CurrentRoot);
  std::unordered_set<uint64_t> uuids;
  // Sized for the whole graph, the most that collecting the inputs can reach.
  uuids.reserve(index.Components().size());
  for (int32_t id : editor->selected_ids) {
    EngineComponent* component = index.Component(id);
    if (!component) continue;
    if (with_inputs) {
      ui_collect_with_inputs(component, &uuids, &index);
    } else {
      if (component->uuid == 0) component->uuid = uuid_generate();
      uuids.insert(component->uuid);
    }
  }
  // All uuids are gathered before anything is removed, while the component pointers in the index
  // are still valid.
  ui_delete_components(editor, uuids);
}

void ui_delete_components(UI::NodeEditor* editor, const std::unordered_set<uint64_t>& uuids) {
  if (!CurrentRoot) return;
  std::vector<EngineComponent*> removed = remove_components_from_graph(CurrentRoot, uuids);
  // A null editor is accepted: the canvas selection, viewport pick and timeline are cleared all
  // the same.
  forget_components(editor, removed);
  for (EngineComponent* component : removed) delete component;
}

void ui_prune_dangling_cvars(EngineComponent* component) {
  if (!component) return;
  CvarTreeNode* node = component->GetVariablesNode();
  const std::vector<InputPin*> inputs = component->all_inputs;
  for (InputPin* input : inputs) {
    Cvar* bound = input->variable;
    // Inputs without a variable, or bound to one without a uuid, cannot be looked up and are
    // passed over without a message.
    if (!bound || bound->uuid == 0) continue;
    Cvar* found = node ? CvarTreeFindByUuid(bound->uuid, node) : nullptr;
    // The look-up goes by uuid within the component's own branch; a component without a branch
    // therefore loses all bindings that have a uuid.
    if (found && !found->stale) continue;
    std::printf("%s is invalid\n", bound->name.c_str());
    std::fflush(stdout);
    // On a dynamic input this also marks it for deletion below; other inputs stay, merely unbound.
    input->variable = nullptr;
  }
  auto& dynamic = component->dynamic_inputs;
  const auto unbound =
      std::stable_partition(dynamic.begin(), dynamic.end(), [](const InputPin* input) { return input->variable; });
  for (auto it = unbound; it != dynamic.end(); ++it) delete *it;
  dynamic.erase(unbound, dynamic.end());
  // Needed after the deletions, since the combined pin lists would otherwise still point at the
  // freed inputs.
  component->RebuildPinLists();
  // Comes last: the loop above reads the names of stale variables, and by now no input of this
  // component is bound to one.
  CvarTreePrune(node);
}

bool ui_draw_node_popup_items(EngineComponent* component) {
  if (!component) return false;
  bool changed = false;
  if (UI::Selectable("Prune dangling cvars")) {
    ui_prune_dangling_cvars(component);
    changed = true;
  }
  // Lasts until the next node editor frame, so the component's next run sees it.
  if (UI::Selectable("Trigger breakpoint")) component->break_request = true;
  return changed;
}

bool ui_draw_node_editor_toolbar(UI::NodeEditor* editor) {
  if (!editor) return false;
  bool changed = false;
  if (ui_ctrl_key_pressed(GLFW_KEY_R) && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    ui_reset_graph_layout();
  }
  // Taken once, so both groups of selection buttons agree for the frame even if a press changes
  // the selection. The canvas count decides what is shown, while Clone, Copy, Save As Snippet and
  // the deletions act on selected_ids.
  const int selected = canvas_ready() ? NodeCanvas::NumSelectedNodes() : 0;
  const bool some_selected = selected > 0 && selected < kMaxSelectionCommand;

  // One row of buttons, continued on the next line wherever the window is too narrow. It
  // keeps the height it has with every button shown, so the canvas below stays put when
  // a click on a node brings the selection's buttons: the pressed node stays where it is.
  ToolbarRow row;
  auto button = [&row](const char* label) {
    // The row needs the width before the button is submitted, to decide whether it still fits on
    // the line.
    row.Next(ToolbarRow::ButtonWidth(label));
    return UI::Button(label);
  };
  auto absent = [&row](std::initializer_list<const char*> labels) {
    for (const char* label : labels) row.Absent(ToolbarRow::ButtonWidth(label));
  };
  if (button("SaveGraphLayout")) ui_save_graph_layout(editor);
  if (button("Add Inputs To Selection")) ui_add_inputs_to_selection();
  if (some_selected) {
    if (button("Organize Child")) ui_organize_child();
    if (button("Clone")) changed |= ui_clone_selected(editor) != nullptr;
    if (button("Copy")) ui_copy_selected(editor);
    // The button shows even without a store; a press then does nothing.
    if (button("Save As Snippet") && editor->snippet_store) {
      ui_begin_snippet_from_selection(editor, editor->snippet_store);
      ImGui::OpenPopup("SnippetCategoryPopup");
    }
    if (editor->snippet_store) snippet_popups(editor->snippet_store);
  } else {
    absent({"Organize Child", "Clone", "Copy", "Save As Snippet"});
  }
  // Tested after "Copy" has run, so "Paste" appears in the very frame of the first copy.
  if (!editor->clipboard.empty()) {
    if (button("Paste")) changed |= !ui_paste_clipboard(editor).empty();
  } else {
    absent({"Paste"});
  }
  if (some_selected) {
    // Both buttons are submitted before either is acted on, so the row is complete in the frame of
    // the press and a single deletion covers both cases.
    const bool remove = button("Delete");
    const bool remove_with_inputs = button("Delete With Inputs");
    if (remove || remove_with_inputs) {
      ui_delete_selected(editor, remove_with_inputs);
      changed = true;
    }
  } else {
    absent({"Delete", "Delete With Inputs"});
  }
  row.End();
  return changed;
}
