/*
 * Draws the current project's groups and components as an ImGui tree and edits that graph from the
 * user's clicks, typing and drags. GraphTreeManager::Draw handles the toolbar and then calls
 * ui_draw_graph_tree_group on CurrentRoot, which recurses through the open child groups. A drop
 * met during the recursion is only noted in manager->drop; ApplyPendingDrop carries it out once
 * the tree is drawn, because the recursion is still looping over the lists a move would change.
 * Renames and drags span frames, so they refer to groups by uuid and not by pointer. Selection
 * changes are announced through set_selected.
 */
#include "editor/managers/graph_tree_manager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_commands.h"
#include "editor/canvas/node_editor.h"
#include "editor/editor_windows.h"
#include "editor/graph_helpers.h"
#include "editor/ui_fonts.h"
#include "editor/ui_items.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "system/log.h"

namespace {

constexpr const char* kWindowTitle = "Graph Tree Manager";
constexpr size_t kMaxGroupLabel = 256;  // 255 characters and the terminator
// Measured from the node's left edge, so the field leaves the start of the node's line uncovered.
constexpr float kRenameFieldOffset = 20.0f;
const ImVec4 kEnabledButton(0.3f, 0.7f, 0.3f, 1.0f);
const ImVec4 kRenameFieldBackground(0.0f, 0.0f, 0.0f, 1.0f);
constexpr const char* kEnableTooltip = "Enable/Disable rendering of child elements";
constexpr const char* kGizmoTooltip = "Enable/Disable rendering of manipulation gizmos";

// A uuid of 0 means none was given yet. The new one is stored in the component, so later calls
// return the same value.
uint64_t uuid_of(EngineComponent* component) {
  if (component->uuid == 0) component->uuid = uuid_generate();
  return component->uuid;
}

uint64_t uuid_of(ComponentGroup* group) {
  if (group->uuid == 0) group->uuid = uuid_generate();
  return group->uuid;
}

// Sets the flag and tells every selection listener.
void set_selected(EngineComponent* component, bool selected) {
  // The flag is written before the listeners run, so a listener that reads the component sees the
  // new state.
  component->selected = selected;
  const uint64_t uuid = uuid_of(component);
  for (ComponentSelectionListener* listener : ComponentSelectionListeners) listener->OnComponentSelection(uuid, selected);
}

// Compares without building lowered copies: "lig" matches "Light 1", while a prefix longer than
// the name never does. An empty prefix matches every name, so Draw tests for an empty pattern
// before it calls apply_pattern.
bool name_begins_with(const std::string& name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (name.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    // The casts matter for names with bytes above 127: std::tolower is undefined for a negative
    // char value.
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Matches become selected, then every other component deselected; only changes are
// announced.
void apply_pattern(ComponentGroup* root, const char* pattern) {
  // With "Box" selected and "li" typed, "Light" is announced as selected during the walk and "Box"
  // as deselected after it. The next frame with the same pattern finds both flags right and
  // announces nothing, so running this every frame stays quiet.
  std::vector<EngineComponent*> others;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    EngineComponent* component = *it;
    if (name_begins_with(component->name, pattern)) {
      if (!component->selected) set_selected(component, true);
    } else if (component->selected) {
      others.push_back(component);
    }
  }
  for (EngineComponent* component : others) set_selected(component, false);
}

void delete_selected_components(ComponentGroup* root) {
  // Uuids are gathered first, so the tree walk is over before the deletion changes the tree.
  std::unordered_set<uint64_t> uuids;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    if ((*it)->selected) uuids.insert(uuid_of(*it));
  }
  if (!uuids.empty()) ui_delete_components(ui_node_editor(), uuids);
}

// Where the component's node stands on the current canvas (made there when missing);
// its stored place while no canvas is current.
ImVec2 node_position(const EngineComponent* component) {
  if (NodeCanvas::IsInitialized() && NodeCanvas::GetCurrentContext()) return NodeCanvas::GetNodePos(component->instance_id);
  return ImVec2(component->node_position[0], component->node_position[1]);
}

// BeginDragDropTarget refers to the item submitted last, so the caller runs this before it adds
// the buttons of the group's line. Each accept call returns data only for its own payload type, so
// at most one of the two blocks records a drop.
void accept_drops(UI::GraphTreeManager* manager, ComponentGroup* group) {
  if (!ImGui::BeginDragDropTarget()) return;
  GraphTreeDragPayload payload;
  if (const ImGuiPayload* dropped = ImGui::AcceptDragDropPayload(kGraphTreeComponentPayload)) {
    if (dropped->DataSize == static_cast<int>(sizeof(payload))) {
      // Copied out because the bytes belong to ImGui; the size test above makes sure a whole
      // payload is there to copy.
      std::memcpy(&payload, dropped->Data, sizeof(payload));
      manager->drop = {payload.group, payload.component, uuid_of(group), payload.move_all_selected != 0};
    }
  }
  if (const ImGuiPayload* dropped = ImGui::AcceptDragDropPayload(kGraphTreeGroupPayload)) {
    if (dropped->DataSize == static_cast<int>(sizeof(payload))) {
      std::memcpy(&payload, dropped->Data, sizeof(payload));
      // A component of 0 is what tells ApplyPendingDrop that a group was dragged.
      manager->drop = {payload.group, 0, uuid_of(group), false};
    }
  }
  ImGui::EndDragDropTarget();
}

// Typing changes only manager->rename_text; the group keeps its old name until Enter is pressed.
// The field stays in place of the buttons for as long as renamed_group holds this group's uuid.
void draw_rename_field(UI::GraphTreeManager* manager, ComponentGroup* group, ImVec2 node_min) {
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(node_min.x + kRenameFieldOffset, node_min.y));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kRenameFieldBackground);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  // Focus and select-all are asked for again each frame until the field is active. After that they
  // must stop, or the text would be selected anew while the user types.
  if (manager->select_rename_text) {
    ImGui::SetKeyboardFocusHere();
    flags |= ImGuiInputTextFlags_AutoSelectAll;
  }
  // One character more than the text, so the caret fits at its end.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcTextSize(manager->rename_text.c_str()).x + ImGui::CalcTextSize("W").x +
                      style.FramePadding.x * 2.0f;
  ImGui::SetNextItemWidth(width);
  if (UI::InputText("###rename", &manager->rename_text, flags)) {
    group->name = manager->rename_text;
    manager->renamed_group = 0;
    manager->rename_text.clear();
  }
  if (ImGui::IsItemActive()) manager->select_rename_text = false;
  ImGui::PopStyleColor();
}

// The buttons on the group's line, each after SameLine.
void draw_group_buttons(UI::GraphTreeManager* manager, ComponentGroup* group, bool* delete_requested) {
  // Deletion is offered only for an empty group, so removing one never takes components or child
  // groups along. The click merely sets the flag: the caller is looping over the list that holds
  // this group and removes it afterwards.
  if (group->components.empty() && group->child_groups.empty()) {
    ImGui::SameLine();
    if (UI::IconButton(UiIcon::Delete, "##DeleteGroup", "Delete Group")) *delete_requested = true;
  }
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::Rename, "##Rename", "Rename Group")) {
    manager->renamed_group = uuid_of(group);
    manager->rename_text = group->name;
    manager->select_rename_text = true;
  }
  ImGui::SameLine();
  // The colour push and pop sit in the same branch because a click flips the flag between them;
  // testing the flag again for the pop would unbalance ImGui's style stack.
  if (group->enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, kEnabledButton);
    if (UI::IconButton(UiIcon::Visible, "##Disable", kEnableTooltip)) group->enabled = false;
    ImGui::PopStyleColor();
  } else if (UI::IconButton(UiIcon::Hidden, "##Enable", kEnableTooltip)) {
    group->enabled = true;
  }
  ImGui::SameLine();
  if (group->gizmo) {
    ImGui::PushStyleColor(ImGuiCol_Button, kEnabledButton);
    if (UI::IconButton(UiIcon::Gizmo, "##GizmoDisable", kGizmoTooltip)) group->gizmo = false;
    ImGui::PopStyleColor();
  } else if (UI::IconButton(UiIcon::Gizmo, "##GizmoEnable", kGizmoTooltip)) {
    group->gizmo = true;
  }
  ImGui::SameLine();
  // The buttons are drawn before this group's children are walked, so a group added here does not
  // disturb that loop.
  if (UI::IconButton(UiIcon::CreateFolder, "##CreateFolder", "Create new group")) group->AddGroup("New Group");
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::SelectAll, "##SelectAll", "Select all")) {
    // Covers the components directly in this group, not those of its child groups. Components
    // already selected are skipped, so listeners hear only of real changes.
    for (EngineComponent* component : group->components) {
      if (!component->selected) set_selected(component, true);
    }
  }
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::SelectNone, "##SelectNone", "Select none")) {
    for (EngineComponent* component : group->components) {
      if (component->selected) set_selected(component, false);
    }
  }
}

void draw_component_row(ComponentGroup* group, EngineComponent* component) {
  const std::array<float, 4> c = component_category_color(component, 0.65f);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c[0], c[1], c[2], 1.0f));
  const ImVec2 position = node_position(component);
  const uint64_t uuid = uuid_of(component);
  // ImGui hides what follows "##" but uses it for the row's id, so the uuid, written in hex, keeps
  // rows apart even if their visible text is the same.
  const std::string label = fmt::format("- {0} [{1}][ID:{2}][{3:.2f}, {4:.2f}]##{5:x}", component->name,
                                        component_type_name(component), component->instance_id, position.x,
                                        position.y, uuid);
  if (UI::Selectable(label.c_str(), component->selected)) {
    if (ImGui::GetIO().KeyCtrl) {
      component->selected = !component->selected;
    } else {
      // A plain click clears the selection of the whole graph, not just of this group. Every
      // component is announced as deselected, the clicked one included, before the call below
      // announces it as selected.
      ComponentGroup* root = CurrentRoot;
      for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
        set_selected(*it, false);
      }
      component->selected = true;
    }
    // The direct writes to the flag above tell nobody; this one call announces the final state for
    // both branches.
    set_selected(component, component->selected);
  }
  ImGui::PopStyleColor();

  if (ImGui::BeginDragDropSource()) {
    const bool shift = ImGui::GetIO().KeyShift;
    if (shift) {
      ImGui::Text("%s + All Selected", component->name.c_str());
    } else {
      ImGui::Text("%s", component->name.c_str());
    }
    // Uuids travel instead of pointers because a drag lasts many frames. ApplyPendingDrop looks
    // them up again, and a group deleted meanwhile is simply not found.
    GraphTreeDragPayload payload;
    payload.group = uuid_of(group);
    payload.component = uuid;
    payload.move_all_selected = shift ? 1 : 0;
    // Taken once, at the drag's start: Shift counts as it was then.
    ImGui::SetDragDropPayload(kGraphTreeComponentPayload, &payload, sizeof(payload), ImGuiCond_Once);
    ImGui::EndDragDropSource();
  }
  // A target that takes nothing: dropping on a row is no drop on the group around it.
  if (ImGui::BeginDragDropTarget()) ImGui::EndDragDropTarget();
}

// True when `group` is `ancestor` or lies in its subtree.
bool in_subtree(ComponentGroup* ancestor, const ComponentGroup* group) {
  for (auto it = GroupTreeIterator::begin(ancestor); it.valid(); ++it) {
    if (*it == group) return true;
  }
  return false;
}

}  // namespace

void ui_draw_graph_tree_group(UI::GraphTreeManager* manager, ComponentGroup* group, bool* delete_requested) {
  // Scopes the ids below to this group, since every group uses the same button labels, such as
  // "##Rename".
  ImGui::PushID(group);
  const uint64_t group_uuid = uuid_of(group);
  int selected = 0;
  for (const EngineComponent* component : group->components) selected += component->selected ? 1 : 0;
  const int components = static_cast<int>(group->components.size());
  const int child_groups = static_cast<int>(group->child_groups.size());
  char label[kMaxGroupLabel];
  // A group with three components, one child group and two selected components reads "Lights [C:3
  // SG:1 SEL:2]"; without child groups the SG part is left out. A longer text is cut to fit the
  // buffer.
  if (child_groups == 0) {
    std::snprintf(label, sizeof(label), "%s [C:%d SEL:%d]", group->name.c_str(), components, selected);
  } else {
    std::snprintf(label, sizeof(label), "%s [C:%d SG:%d SEL:%d]", group->name.c_str(), components, child_groups,
                  selected);
  }

  // AllowItemOverlap lets the buttons placed on top of the framed node receive their own clicks.
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_AllowItemOverlap;
  // The counts are part of the label the node's id comes from, so selecting a component gives the
  // node a new id with no stored open state. Passing last frame's state as the default keeps it
  // open.
  if (group->open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  // ImGui treats a leaf as open at all times, so a group that holds only child groups cannot be
  // folded, and its open flag is written back as true.
  if (group->components.empty()) flags |= ImGuiTreeNodeFlags_Leaf;
  const bool open = UI::TreeNodeEx(label, flags);
  group->open = open;
  // Read at once, because it describes the last item and the items that follow would replace it.
  const ImVec2 node_min = ImGui::GetItemRectMin();

  if (ImGui::BeginDragDropSource()) {
    ImGui::TextUnformatted(group->name.c_str());
    GraphTreeDragPayload payload;
    payload.group = group_uuid;
    ImGui::SetDragDropPayload(kGraphTreeGroupPayload, &payload, sizeof(payload), ImGuiCond_Once);
    ImGui::EndDragDropSource();
  }
  accept_drops(manager, group);

  if (manager->renamed_group == group_uuid) {
    draw_rename_field(manager, group, node_min);
  } else {
    draw_group_buttons(manager, group, delete_requested);
  }

  if (open) {
    // Removal waits for the end of the loop, since erasing inside it would invalidate the
    // iteration over child_groups.
    ComponentGroup* doomed = nullptr;
    for (ComponentGroup* child : group->child_groups) {
      bool requested = false;
      ui_draw_graph_tree_group(manager, child, &requested);
      if (requested) doomed = child;
    }
    if (doomed) {
      auto& children = group->child_groups;
      // Taken out of the list before it is freed, so the list never holds a dangling pointer.
      children.erase(std::find(children.begin(), children.end(), doomed));
      delete doomed;
    }
    for (EngineComponent* component : group->components) draw_component_row(group, component);
    ImGui::TreePop();
  }
  ImGui::PopID();
}

namespace UI {

void GraphTreeManager::Draw(bool* open) {
  if (open && !*open) return;
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  // ImGui wants End for every Begin, even when the window is collapsed, hence the call before the
  // early return.
  if (!ui_begin_editor_window(kWindowTitle, open)) {
    ImGui::End();
    return;
  }
  ComponentGroup* root = CurrentRoot;

  if (UI::IconButton(UiIcon::Find, "##Find", "Select by pattern")) pattern_shown = !pattern_shown;
  if (pattern_shown) {
    ImGui::SameLine();
    const bool entered = ImGui::InputText("Pattern", pattern, sizeof(pattern), ImGuiInputTextFlags_EnterReturnsTrue);
    if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("Pattern");
    if (entered) pattern_shown = false;
    // Also runs in the frame Enter is pressed: the field closes, but its matches stay selected.
    // The text is kept and applies again when the field is reopened.
    if (pattern[0] != 0 && root) apply_pattern(root, pattern);
  }
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::SelectAll, "##SelectAll", "Select all")) pattern_shown = false;
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::SelectNone, "##SelectNone", "Select none")) pattern_shown = false;
  ImGui::SameLine();
  if (UI::IconButton(UiIcon::Delete, "##DeleteSelected", "Delete selected components")) {
    if (root) delete_selected_components(root);
    pattern_shown = false;
  }

  ImGui::BeginChild("Graph Tree");
  if (root) {
    bool ignored = false;  // the root is never deleted
    ui_draw_graph_tree_group(this, root, &ignored);
  }
  ImGui::EndChild();

  // By now every loop over the groups' lists has ended, so the lists may change.
  ApplyPendingDrop();
  ImGui::End();
}

void GraphTreeManager::ApplyPendingDrop() {
  const PendingDrop taken = drop;
  // Cleared before any check, so a drop that turns out to be impossible is not tried again next
  // frame.
  drop = PendingDrop{};
  ComponentGroup* root = CurrentRoot;
  if (!root || taken.source == 0) return;
  ComponentGroup* target = find_group_by_uuid(root, taken.target);

  if (taken.component != 0) {
    ComponentGroup* source = find_group_by_uuid(root, taken.source);
    if (!source) return;
    // Collected first because the move erases from the very list being searched.
    std::vector<EngineComponent*> moved;
    if (taken.move_all_selected) {
      for (EngineComponent* component : source->components) {
        if (component->uuid == 0) {
          LOG_ERROR("Component %s does not have UUID assigned!", component->name.c_str());
        } else if (component->selected) {
          moved.push_back(component);
        }
      }
    } else {
      for (EngineComponent* component : source->components) {
        if (component->uuid == taken.component) {
          moved.push_back(component);
          break;
        }
      }
    }
    if (!target) return;
    // Only what the source group still lists moves: a component gone from it since the
    // drag started stays where it is now.
    for (EngineComponent* component : moved) {
      // The find cannot miss: each component in `moved` was just read from this list. The source
      // may also be the target: with A, B, C in a group, dropping A on that group gives B, C, A,
      // and moving A and B together gives C, A, B.
      auto& list = source->components;
      list.erase(std::find(list.begin(), list.end(), component));
      target->components.push_back(component);
    }
    // Reported once after all moves, and not at all when nothing moved.
    if (!moved.empty()) graph_shape_changed();
    return;
  }

  ComponentGroup* dragged = find_group_by_uuid(root, taken.source);
  if (!dragged || !target) return;
  // Under its own descendant the group would cut its subtree out of the tree.
  if (in_subtree(dragged, target)) return;
  // The root has no parent, so dragging it ends here, as does a drop on the group that already
  // holds the dragged one.
  ComponentGroup* parent = find_parent_group_by_uuid(root, dragged->uuid);
  if (!parent || parent == target) return;
  auto& siblings = parent->child_groups;
  siblings.erase(std::find(siblings.begin(), siblings.end(), dragged));
  target->child_groups.push_back(dragged);
  graph_shape_changed();
}

}  // namespace UI
