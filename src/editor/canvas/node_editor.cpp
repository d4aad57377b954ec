/*
 * Draws the current project's component graph as nodes and links and turns mouse actions into
 * changes of the graph. Draw runs the frame: it picks the project's canvas context, builds index_,
 * draws nodes and links from it, then reads the canvas events and the selection. What CanvasEvents
 * records (the types of a dragged pin, the hovered component) colours the pins and links of the
 * next frame. When a toolbar or menu command reports a change, index_ is rebuilt, because later
 * steps look components up in it.
 */
#include "editor/canvas/node_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "editor/canvas/graph_layout.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_commands.h"
#include "editor/editor_windows.h"
#include "editor/ui_fonts.h"
#include "editor/ui_texture.h"
#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "system/log.h"

namespace {

constexpr const char* kWindowTitle = "Simple node editor";
constexpr float kMinOutputRowWidth = 120.0f;
constexpr float kPreviewSize = 64.0f;
// UpdateSelection treats a selection of this size or larger as none: 4095 nodes are taken over,
// 4096 leave selected_ids empty.
constexpr int kMaxSelectionProcessed = 4096;

const ImVec4 kErrorTitle(0.95f, 0.2f, 0.1f, 1.0f);
const ImVec4 kPinFree(0.9f, 0.9f, 0.9f, 1.0f);
const ImVec4 kPinLinked(0.2f, 0.8f, 0.2f, 1.0f);
const ImVec4 kPinRefused(0.9f, 0.0f, 0.0f, 1.0f);
const ImVec4 kVariablePinText(1.0f, 1.0f, 0.7f, 1.0f);
const ImU32 kHoveredProducerLink = IM_COL32(200, 150, 100, 255);

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Scales the brightness and leaves alpha alone. The clamp matters because pack_truncated wraps
// values above 1 instead of saturating: the error red 0.95 * 1.35 = 1.2825 would become 327 & 255
// = 71, a dark red, instead of 255.
ImVec4 scaled(const ImVec4& c, float factor) {
  return ImVec4(clamp01(c.x * factor), clamp01(c.y * factor), clamp01(c.z * factor), c.w);
}

// Title colours are packed by truncation, as the node colours of the type table are.
ImU32 pack_truncated(const ImVec4& c) {
  auto channel = [](float v) { return static_cast<ImU32>(static_cast<int>(v * 255.0f)) & 0xFFu; };
  return IM_COL32(channel(c.x), channel(c.y), channel(c.z), channel(c.w));
}

// Pin colours are clamped and rounded.
ImU32 pack_rounded(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

ImVec4 category_color(const EngineComponent* component) {
  const std::array<float, 4> c = component_category_color(component, 0.65f);
  return ImVec4(c[0], c[1], c[2], c[3]);
}

// The node's content width as the canvas drew it last.
float node_width(int32_t node_id) {
  const NodeCanvasContext* ctx = NodeCanvas::GetCurrentContext();
  if (!ctx) return 0.0f;
  const int slot = ctx->nodes.Find(node_id);
  if (slot < 0) return 0.0f;
  const ImVec4& rect = ctx->nodes.records[slot].rect;
  return rect.z - rect.x;
}

// A texture preview under the node's outputs, with its size and format beside it.
void draw_preview(const OutputPin* output) {
  if (output->type != PinTypeTexture || !output->value) return;
  const auto* resource = dynamic_cast<const TextureResource*>(static_cast<const Resource*>(output->value));
  if (!resource || !resource->texture) return;
  const GFXAPI::Texture& texture = *resource->texture;
  float height = kPreviewSize;
  // The height follows the aspect ratio but does not drop below the width: a 128 x 256 texture is
  // drawn 64 x 128, while a 256 x 128 one would get 32 and is raised to 64. The width test avoids
  // a division by zero.
  if (!(output->flags & OutputPinFlagSquarePreview) && texture.width > 0) {
    height = static_cast<float>(texture.height) * kPreviewSize / static_cast<float>(texture.width);
  }
  height = std::max(height, kPreviewSize);
  const ImVec2 size(kPreviewSize, height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Drawing through the draw list takes no layout space, so Dummy reserves the picture's area. The
  // position is read before it, since Dummy moves the cursor.
  ImGui::Dummy(size);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // Without flip_y the V coordinate runs from 1 at the top to 0 at the bottom, which turns the
  // picture over.
  const bool upright = texture.flip_y;
  ui_draw_texture(draw_list, texture.id, at, ImVec2(at.x + size.x, at.y + size.y),
                  upright ? ImVec2(0, 0) : ImVec2(0, 1), upright ? ImVec2(1, 1) : ImVec2(1, 0));
  char text[64];
  std::snprintf(text, sizeof(text), "%d x %d", static_cast<int>(texture.width), static_cast<int>(texture.height));
  draw_list->AddText(ImVec2(at.x + 69.0f, at.y + 10.0f), IM_COL32_WHITE, text);
  draw_list->AddText(ImVec2(at.x + 69.0f, at.y + 25.0f), IM_COL32_WHITE, GFXAPI::imgGetImageTypeName(texture.type));
}

}  // namespace

namespace UI {

// Unhooks the editor from the two global lists, so that a later report does not call a dead
// object. The casts give the base-class addresses that the lists hold; with two bases these differ
// from each other.
NodeEditor::~NodeEditor() {
  auto forget = [](auto& list, auto* self) { list.erase(std::remove(list.begin(), list.end(), self), list.end()); };
  forget(ComponentStatusListeners, static_cast<ComponentStatusListener*>(this));
  forget(ComponentSelectionListeners, static_cast<ComponentSelectionListener*>(this));
  for (const auto& entry : canvas_contexts) {
    // The contexts in the map are owned here. They go through the canvas library while it is
    // initialized and are deleted directly otherwise.
    if (NodeCanvas::IsInitialized()) {
      NodeCanvas::DestroyContext(entry.second);
    } else {
      delete entry.second;
    }
  }
}

// Both ids pass through uint32_t so that a negative one is not sign-extended: an input id of -1
// would otherwise overwrite the output half with ones. Output 5 and input 7 give 5 * 2^32 + 7 =
// 21474836487, from which LinkOutput and LinkInput get 5 and 7 back.
int64_t NodeEditor::LinkId(int32_t output_id, int32_t input_id) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(output_id)) << 32) |
                              static_cast<uint32_t>(input_id));
}
int32_t NodeEditor::LinkInput(int64_t link_id) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(link_id) & 0xFFFFFFFFu));
}
int32_t NodeEditor::LinkOutput(int64_t link_id) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(link_id) >> 32));
}

void NodeEditor::RegisterListeners() {
  // Draw calls this each frame. Without the flag the editor would be added to the lists again and
  // again, and one status report would be stored several times.
  if (listeners_registered) return;
  NodeCanvas::SetLinkDetachModifier(&ImGui::GetIO().KeyCtrl);
  ComponentStatusListeners.push_back(this);
  ComponentSelectionListeners.push_back(this);
  listeners_registered = true;
}

void NodeEditor::OnComponentStatus(uint64_t component_uuid, int severity, const std::string& text) {
  std::vector<ComponentStatusMessage>& messages = status_messages[component_uuid];
  if (messages.size() >= kMaxMessagesPerComponent) return;
  messages.push_back({severity, text});
}

// Changes the canvas selection and selected_ids together. In a visible frame UpdateSelection
// rebuilds selected_ids from the canvas, so a change made to the set alone would be lost there. A
// uuid not found under CurrentRoot is ignored.
void NodeEditor::OnComponentSelection(uint64_t component_uuid, bool selected) {
  EngineComponent* component = find_component_by_uuid(CurrentRoot, component_uuid);
  if (!component) return;
  if (selected) {
    NodeCanvas::SelectNode(component->instance_id);
    selected_ids.insert(component->instance_id);
  } else {
    NodeCanvas::DeselectNode(component->instance_id);
    selected_ids.erase(component->instance_id);
  }
}

bool NodeEditor::IsSelected(const EngineComponent* component) const {
  return component && selected_ids.count(component->instance_id) != 0;
}

NodeCanvasContext* NodeEditor::CanvasContext(ProjectContext* project) const {
  const auto it = canvas_contexts.find(project);
  return it == canvas_contexts.end() ? nullptr : it->second;
}

// The positions go into the components under CurrentRoot, whichever project is passed, so project
// has to be the one CurrentRoot belongs to. Its context also stays the current one afterwards.
void NodeEditor::PersistLayoutForGraph(ProjectContext* project) {
  NodeCanvasContext* context = CanvasContext(project);
  if (!context) {
    LOG_WARNING("No NodeEditor for project <%s>. Do not update graph layout", project ? project->name.c_str() : "");
    return;
  }
  NodeCanvas::SetCurrentContext(context);
  if (!CurrentRoot) return;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    const ImVec2 origin = NodeCanvas::GetNodePos((*it)->instance_id);
    (*it)->node_position[0] = origin.x;
    (*it)->node_position[1] = origin.y;
  }
}

void NodeEditor::Draw() {
  RegisterListeners();
  ProjectContext* project = CurrentProject;
  if (!project || !CurrentRoot || !NodeCanvas::IsInitialized()) {
    ui_begin_editor_window(kWindowTitle);
    ImGui::End();
    status_messages.clear();
    return;
  }
  NodeCanvasContext*& context = canvas_contexts[project];
  // Runs on a switch of project as well as on a first display. The context is made current first,
  // so that the layout lands in this project's canvas.
  if (project != shown_project_ || !context) {
    if (!context) context = NodeCanvas::CreateContext();
    NodeCanvas::SetCurrentContext(context);
    ui_apply_graph_layout();
    shown_project_ = project;
  }
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    (*it)->break_request = false;
  }
  NodeCanvas::SetCurrentContext(context);
  // Built before the visibility test, because KeepSelectionWhileHidden needs it as well.
  index_.Build(CurrentRoot);

  // ImGui wants End even when Begin reports a collapsed window. The messages are dropped here too,
  // or old ones would show once the window opens again.
  if (!ui_begin_editor_window(kWindowTitle)) {
    KeepSelectionWhileHidden();
    ImGui::End();
    status_messages.clear();
    return;
  }
  ImGui::PushID(project->path.c_str());
  if (ui_draw_node_editor_toolbar(this)) index_.Build(CurrentRoot);
  ImGui::Text("Project:%s", project->name.c_str());
  ImGui::BeginChild("NodeGraph");

  NodeCanvasStyle& style = NodeCanvas::GetStyle();
  style.node_corner_rounding = 0.0f;
  style.link_thickness = 2.0f;
  NodeCanvas::BeginCanvas();
  ImFont* small_font = ui_fonts().small_font;
  if (small_font) ImGui::PushFont(small_font);
  // Has to come before the loop below: the drawing of nodes and links and UpdateSelection go by
  // effectively_enabled.
  CurrentRoot->PropagateEnabled(true);
  for (EngineComponent* component : index_.Components()) {
    if (component->effectively_enabled) DrawNode(component);
  }
  DrawLinks();
  const bool drag_finished = NodeCanvas::IsNodeDragFinishing();
  NodeCanvas::MiniMap();
  if (small_font) ImGui::PopFont();
  NodeCanvas::EndCanvas();
  NodeCanvas::ApplyWheelZoom();
  CanvasEvents();
  ImGui::EndChild();
  UpdateSelection(drag_finished);
  ImGui::PopID();
  ImGui::End();
  status_messages.clear();
}

void NodeEditor::DrawNode(EngineComponent* component) {
  const bool colored = component->GetVariablesNode() != nullptr;
  // Counts the title colours put on the stack, 2 or for a selected node 4, so that the end of the
  // function pops the same number. Without a variables node none are pushed.
  int pushed = 0;
  if (colored) {
    const ImVec4 base = status_messages.count(component->uuid) ? kErrorTitle : category_color(component);
    NodeCanvas::PushColor(NodeCanvasColor_TitleBar, pack_truncated(base));
    ImVec4 hover_from = base;
    // This is the selection of the last frame plus what listeners changed since. The hover colour
    // builds on the brightened one: 1.35 * 1.15 = about 1.55 times the base before clamping.
    if (selected_ids.count(component->instance_id)) {
      hover_from = scaled(base, 1.35f);
      NodeCanvas::PushColor(NodeCanvasColor_TitleBarSelected, pack_truncated(hover_from));
      NodeCanvas::PushColor(NodeCanvasColor_NodeOutline, pack_truncated(ImVec4(20 / 255.0f, 1.0f, 20 / 255.0f, base.w)));
      pushed += 2;
    }
    NodeCanvas::PushColor(NodeCanvasColor_TitleBarHovered, pack_truncated(scaled(hover_from, 1.15f)));
    pushed += 2;
  }

  NodeCanvas::BeginNode(component->instance_id);
  NodeCanvas::BeginTitleBar();
  ImGui::TextUnformatted(component->name.c_str());
  ImGui::Text("[%s]%s", component_type_name(component), component->uuid == 0 ? "[NO-UUID]" : "");
  NodeCanvas::EndTitleBar();

  const bool dragging = !drag_pin_types.empty();
  for (const InputPin* input : component->all_inputs) {
    ImVec4 color = input->connections.empty() ? kPinFree : kPinLinked;
    // A drag that began at an input makes every input red whatever its type, as a link joins an
    // output to an input.
    if (dragging && (!drag_from_output || !index_.PinsCompatible(input->id, drag_pin_types))) color = kPinRefused;
    NodeCanvas::PushColor(NodeCanvasColor_Pin, pack_rounded(color));
    NodeCanvas::BeginPin(input->id, NodeCanvasPinKind::Input);
    const bool bound = input->variable != nullptr;
    if (bound) ImGui::PushStyleColor(ImGuiCol_Text, kVariablePinText);
    const std::string& label = bound && !input->variable->label.empty() ? input->variable->label : input->name;
    ImGui::Text("%s", label.c_str());
    if (bound) ImGui::PopStyleColor();
    NodeCanvas::PopColor(1);
    NodeCanvas::EndPin();
  }

  const OutputPin* preview = nullptr;
  if (!component->all_outputs.empty()) {
    // The node is still being laid out at this point, so the names are aligned to the width it had
    // when last drawn.
    const float width = std::max(node_width(component->instance_id), kMinOutputRowWidth);
    for (const OutputPin* output : component->all_outputs) {
      ImVec4 color = kPinFree;
      if (dragging && (drag_from_output || !index_.PinsCompatible(output->id, drag_pin_types))) color = kPinRefused;
      NodeCanvas::PushColor(NodeCanvasColor_Pin, pack_rounded(color));
      NodeCanvas::BeginPin(output->id, NodeCanvasPinKind::Output);
      // Right-aligned; Indent(0) would take the style's default indent, as it does here.
      const float indent = width - std::ceil(ImGui::CalcTextSize(output->name.c_str()).x) - 20.0f;
      // A name 40 wide in a row of 120 is indented by 120 - 40 - 20 = 60. The indent is taken back
      // right after, or the next pin would start from it.
      ImGui::Indent(indent);
      ImGui::Text("%s", output->name.c_str());
      ImGui::Unindent(indent);
      NodeCanvas::EndPin();
      NodeCanvas::PopColor(1);
      // With several flagged outputs the last one wins, so a node shows one preview at most.
      if (output->flags & OutputPinFlagPreview) preview = output;
    }
  }
  if (preview) draw_preview(preview);

  NodeCanvas::EndNode();
  if (pushed) NodeCanvas::PopColor(pushed);
}

void NodeEditor::DrawLinks() {
  for (EngineComponent* consumer : index_.Components()) {
    if (!consumer->effectively_enabled) continue;
    for (const InputPin* input : consumer->all_inputs) {
      for (int32_t output_id : input->connections) {
        EngineComponent* producer = index_.OutputOwner(output_id);
        if (!producer || output_id == 0 || input->id == 0 || !producer->effectively_enabled) continue;
        // hovered_id_ was set by CanvasEvents in the previous frame. Links leaving the hovered
        // node are marked, those arriving from other nodes are not.
        const bool highlight = hovered_id_ != 0 && producer->instance_id == hovered_id_;
        if (highlight) NodeCanvas::PushColor(NodeCanvasColor_Link, kHoveredProducerLink);
        NodeCanvas::AddLink(LinkId(output_id, input->id), output_id, input->id);
        if (highlight) NodeCanvas::PopColor(1);
      }
    }
  }
}

void NodeEditor::CanvasEvents() {
  int start_pin = 0;
  if (NodeCanvas::IsLinkStarted(&start_pin)) {
    drag_pin_types.clear();
    drag_from_output = false;
    if (const InputPin* input = index_.Input(start_pin)) {
      drag_pin_types = input->accepted_types;
    } else if (const OutputPin* output = index_.Output(start_pin)) {
      drag_pin_types = {output->type};
      drag_from_output = true;
    }
  }
  if (NodeCanvas::IsLinkDropped()) drag_pin_types.clear();

  int hovered_node = 0;
  EngineComponent* hovered = NodeCanvas::IsNodeHovered(&hovered_node) ? index_.Component(hovered_node) : nullptr;
  hovered_id_ = hovered ? hovered->instance_id : 0;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    if (hovered->uuid == 0) hovered->uuid = uuid_generate();  // the menu finds it by uuid
    popup_component_uuid_ = hovered->uuid;
    ImGui::OpenPopup("NodePopup");
  }
  // The menu can stay open over many frames, so its component is looked up by uuid each time; if
  // it has gone meanwhile, chosen is null.
  if (ImGui::BeginPopup("NodePopup")) {
    EngineComponent* chosen = popup_component_uuid_ ? find_component_by_uuid(CurrentRoot, popup_component_uuid_) : nullptr;
    if (ui_draw_node_popup_items(chosen)) index_.Build(CurrentRoot);
    ImGui::EndPopup();
  }

  if (hovered) {
    const auto messages = status_messages.find(hovered->uuid);
    if (messages != status_messages.end() && !messages->second.empty()) {
      std::string text = "Component Error";
      for (const ComponentStatusMessage& message : messages->second) text += "\n" + message.text;
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(text.c_str());
      ImGui::EndTooltip();
    }
  }

  int start = 0, end = 0;
  if (NodeCanvas::IsLinkCreated(&start, &end)) {
    drag_pin_types.clear();
    EngineComponent* start_owner = index_.PinOwner(start);
    EngineComponent* end_owner = index_.PinOwner(end);
    if (start_owner && end_owner && start_owner != end_owner) {
      // The two ends can come in either order; when start is no output they are swapped, so that
      // output_id is read from start.
      if (!index_.Output(start)) std::swap(start, end);
      const int32_t output_id = start, input_id = end;
      InputPin* input = index_.Input(input_id);
      EngineComponent* consumer = index_.PinOwner(input_id);
      if (input && consumer) {
        GraphNoticeBurst burst;  // one edit: what it sets off is answered once
        if (!input->several_links) {
          input->connections.assign(1, output_id);
        } else {
          if (std::find(input->connections.begin(), input->connections.end(), output_id) == input->connections.end())
            input->connections.push_back(output_id);
          consumer->SortInputsByNodePosition(CurrentRoot);
        }
        consumer->OnInputConnected(input_id);
      }
    }
  }

  int64_t detached = 0;
  if (NodeCanvas::IsLinkDetached(&detached)) {
    const int32_t input_id = LinkInput(detached);
    const int32_t output_id = LinkOutput(detached);
    InputPin* input = index_.Input(input_id);
    EngineComponent* owner = index_.PinOwner(input_id);
    if (input && owner) {
      GraphNoticeBurst burst;
      input->connections.erase(std::remove(input->connections.begin(), input->connections.end(), output_id),
                               input->connections.end());
      owner->OnInputDisconnected(input_id);
    }
  }
}

void NodeEditor::UpdateSelection(bool drag_finished) {
  for (EngineComponent* component : index_.Components()) {
    if (!component->effectively_enabled) continue;
    component->selected = false;
    component->highlighted = false;
    component->SetEntityIndex(0);
  }
  selected_ids.clear();
  const int count = NodeCanvas::NumSelectedNodes();
  if (count <= 0 || count >= kMaxSelectionProcessed) return;
  std::vector<int> ids(static_cast<size_t>(count));
  NodeCanvas::GetSelectedNodes(ids.data());
  selected_ids.insert(ids.begin(), ids.end());
  // Re-sorting waits for the end of a drag, so the inputs do not change their order, and notify,
  // while a node is still moving.
  if (!drag_finished) return;

  // Consumers of the dragged nodes re-sort inputs that take several links by height.
  std::vector<EngineComponent*> consumers;
  for (EngineComponent* component : index_.Components()) {
    bool feeds = false;
    for (const InputPin* input : component->all_inputs) {
      for (int32_t output_id : input->connections) {
        const EngineComponent* producer = index_.OutputOwner(output_id);
        if (producer && selected_ids.count(producer->instance_id)) feeds = true;
      }
    }
    if (feeds) consumers.push_back(component);
  }
  if (consumers.empty()) return;
  // The dropped positions are copied from the canvas into the components before the sort uses
  // them.
  PersistLayoutForGraph(CurrentProject);
  GraphNoticeBurst burst;
  for (EngineComponent* consumer : consumers) {
    // A consumer is told only when the sort reports that its order changed.
    if (consumer->SortInputsByNodePosition(CurrentRoot)) consumer->InputsChanged();
  }
}

// The canvas is not drawn while the window is collapsed, so selected_ids is the source here. The
// flags are cleared first and then set again, so a component deselected meanwhile through
// OnComponentSelection loses its flag. Ids without a component are passed over but stay in the
// set.
void NodeEditor::KeepSelectionWhileHidden() {
  for (EngineComponent* component : index_.Components()) {
    component->selected = false;
    component->highlighted = false;
    component->SetEntityIndex(0);
  }
  for (int32_t id : selected_ids) {
    if (EngineComponent* component = index_.Component(id)) {
      component->selected = true;
      component->SetEntityIndex(1);
    }
  }
}

}  // namespace UI
