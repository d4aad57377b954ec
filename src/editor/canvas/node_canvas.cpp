/*
 * Draws an interactive node graph inside a nested ImGui context and copies the result, scaled by
 * the zoom, into the host window's draw list. A frame runs from BeginCanvas through the nodes,
 * their title bars and pins, the links and an optional minimap to EndCanvas, which settles what is
 * hovered, advances the one active interaction and composes the drawing. Nodes, pins and links sit
 * in pools of the current canvas context and refer to each other by slot, not by id. Results of a
 * frame stay in shared state until the next BeginCanvas, so the event queries have their full
 * answer after EndCanvas.
 */
#include "editor/canvas/node_canvas.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "editor/ui_items.h"
#include "system/log.h"

// ---------------------------------------------------------------------------------------
// Pools

template <class Record>
int CanvasPool<Record>::Find(Id id) const {
  // The map is kept sorted by id, so a binary search finds the slot; an unknown id gives -1 and
  // creates nothing.
  auto it = std::lower_bound(map.begin(), map.end(), id,
                             [](const std::pair<Id, int>& entry, Id key) { return entry.first < key; });
  return it != map.end() && it->first == id ? it->second : -1;
}

template <class Record>
int CanvasPool<Record>::GetOrCreate(Id id) {
  // Finding a record also marks it in use, which counts as a submission for the current frame. A
  // new record is appended at the end, so slots already handed out keep their meaning, while
  // references into the records can go stale when the pool grows.
  auto it = std::lower_bound(map.begin(), map.end(), id,
                             [](const std::pair<Id, int>& entry, Id key) { return entry.first < key; });
  if (it != map.end() && it->first == id) {
    in_use[it->second] = 1;
    return it->second;
  }
  // Growth by half the capacity, at least 8: a canvas grows in steps, not doublings.
  if (records.size() == records.capacity()) {
    // From an empty pool the requested capacities run 8, 16, 24, 36: the step is 8 until half the
    // capacity is larger than that.
    const size_t grown = records.capacity() + std::max<size_t>(8, records.capacity() / 2);
    records.reserve(grown);
    in_use.reserve(grown);
  }
  const int slot = static_cast<int>(records.size());
  Record record;
  record.id = id;
  records.push_back(std::move(record));
  in_use.push_back(1);
  // The iterator from the search is still good because the map has not been touched since, and
  // inserting there keeps the ids in order.
  map.insert(it, {id, slot});
  return slot;
}

template <class Record>
void CanvasPool<Record>::ClearInUse() {
  // Only the flags are cleared. A node left out for some frames keeps its record, and with it its
  // position, until it is submitted again.
  std::fill(in_use.begin(), in_use.end(), 0);
}

// The template bodies live in this source file, so the three record types are instantiated here
// for every other user of the pools to link against.
template class CanvasPool<CanvasNode>;
template class CanvasPool<CanvasPin>;
template class CanvasPool<CanvasLink>;

namespace {

// Where the caller stands between the Begin and End calls. Outside a frame it is None, which the
// position and selection functions use to tell a plain lookup from a submission.
enum class Scope { None, Canvas, Node, Pin };

// Separate bits, so one frame can report more than one link event.
enum EventBit : int { kLinkStarted = 1, kLinkDropped = 2, kLinkCreated = 4 };

// Filled once at the end of BeginCanvas from the nested context, so that all decisions of a frame
// rest on the same button state.
struct MouseSnapshot {
  bool left_clicked = false;
  bool left_released = false;
  bool middle_clicked = false;
  bool left_held = false;
  bool middle_held = false;
  float wheel = 0.0f;
};

// What one frame found out, reset by BeginCanvas. The slot fields use -1 for none, since 0 is a
// valid slot.
struct FrameResults {
  int hovered_node = -1;
  int hovered_link = -1;
  int hovered_pin = -1;
  // While the nodes are drawn: the draw position (0 for the first node drawn) of the
  // node whose body, and of the node whose pin, was last found under the mouse. Later
  // nodes are drawn over earlier ones, so the last found is the one on top.
  int hovered_node_layer = -1;
  int hovered_pin_layer = -1;
  int nodes_drawn = 0;
  // The slot of the link pulled off a pin this frame; the canvas and the minimap both leave it out
  // of their drawing.
  int detached_link = -1;
  int events = 0;
  bool canvas_hovered = false;
  bool drag_finished = false;
  // Ids are stored next to the events so that a query can answer without going back to the pools.
  int64_t detached_link_id = 0;
  int started_pin_id = 0;
  int created_start_id = 0;
  int created_end_id = 0;
};

// Shared by all canvas contexts. Panning, zoom, selection and the running interaction live in the
// context instead, so those differ between canvases while style, colours and minimap scale do not.
struct CanvasState {
  bool initialized = false;
  NodeCanvasContext* current = nullptr;
  // Owned here and deleted by DestroyOwned, unlike contexts a caller makes with CreateContext.
  NodeCanvasContext* default_context = nullptr;
  ImGuiContext* nested = nullptr;  // the one of the canvas begun last
  // One nested context per canvas context: each keeps its own mouse history and widget
  // state, so several canvases drawn in one frame do not see each other's input.
  std::vector<std::pair<NodeCanvasContext*, ImGuiContext*>> nested_contexts;
  // The caller's ImGui context, set from BeginCanvas until EndCanvas has switched back to it.
  ImGuiContext* outer = nullptr;
  ImDrawList* draw_list = nullptr;
  ImDrawListSplitter splitter;
  // Top-left corner of the canvas in the host's screen coordinates. A nested position p appears on
  // the host's screen at p * zoom + origin_outer.
  ImVec2 origin_outer = ImVec2(0, 0);
  ImVec2 origin_nested = ImVec2(0, 0);
  ImRect canvas_rect;
  ImRect minimap_rect;           // requested this frame, zeroed after drawing
  ImRect minimap_rect_previous;  // the last drawn one, for node hover before MiniMap is called
  float minimap_scale = 0.1f;
  ImVec2 minimap_jump = ImVec2(0, 0);
  bool minimap_left_press = false;  // the left button went down over the minimap
  NodeCanvasStyle style;
  ImU32 colors[NodeCanvasColor_COUNT] = {};
  // Each entry packs a colour index in the upper 32 bits and the colour it replaced in the lower
  // 32.
  std::vector<uint64_t> color_stack;
  FrameResults frame;
  int current_node = -1;
  int current_pin = -1;
  Scope scope = Scope::None;
  MouseSnapshot mouse;
  // Points at the caller's key state and is read at the moment of a press on a link, so the
  // pointed-to flag must outlive its use here. Null means links cannot be detached.
  const bool* detach_modifier = nullptr;
  size_t first_recorded_item = 0;
  bool mouse_in_canvas = false;
};

// Made once and never destroyed, like the editor's other long-lived objects: the nested
// contexts it lists must stay reachable after static destruction, when a run that ends
// without closing the window (a signal, an exit save) is checked for leaks.
CanvasState& State = *new CanvasState();

// Needs a current context: it is dereferenced without a check, so Initialize or SetCurrentContext
// has to come first.
NodeCanvasContext& Ctx() { return *State.current; }

// The minimap's link colours are constants outside the colour table, so PushColor does not reach
// them.
constexpr ImU32 kMiniMapLink = IM_COL32(61, 133, 224, 200);
constexpr ImU32 kMiniMapLinkSelected = IM_COL32(66, 150, 250, 255);

void SetDefaultColors() {
  // The values are positional and must follow the order of the NodeCanvasColor enumeration. An
  // enumerator added at the end without a value here would get zero, which is fully transparent.
  static const ImU32 kColors[NodeCanvasColor_COUNT] = {
      IM_COL32(50, 50, 50, 255),    IM_COL32(75, 75, 75, 255),    IM_COL32(75, 75, 75, 255),
      IM_COL32(100, 100, 100, 255), IM_COL32(41, 74, 122, 255),   IM_COL32(66, 150, 250, 255),
      IM_COL32(66, 150, 250, 255),  IM_COL32(61, 133, 224, 200),  IM_COL32(66, 150, 250, 255),
      IM_COL32(66, 150, 250, 255),  IM_COL32(53, 150, 250, 180),  IM_COL32(53, 150, 250, 255),
      IM_COL32(61, 133, 224, 30),   IM_COL32(61, 133, 224, 150),  IM_COL32(40, 40, 50, 200),
      IM_COL32(200, 200, 200, 40),  IM_COL32(25, 25, 25, 100),    IM_COL32(25, 25, 25, 200),
      IM_COL32(150, 150, 150, 100), IM_COL32(150, 150, 150, 200), IM_COL32(200, 200, 200, 100),
      IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 100)};
  std::memcpy(State.colors, kColors, sizeof(kColors));
}

ImVec2 Add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 Sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 Mul(ImVec2 a, float s) { return ImVec2(a.x * s, a.y * s); }
float LengthSq(ImVec2 a) { return a.x * a.x + a.y * a.y; }

ImRect ToRect(const ImVec4& r) { return ImRect(r.x, r.y, r.z, r.w); }
ImVec4 ToVec4(const ImRect& r) { return ImVec4(r.Min.x, r.Min.y, r.Max.x, r.Max.y); }

bool Contains(const ImRect& rect, ImVec2 p) { return rect.Contains(p); }

// The stored rectangle covers just the node's content; the visible body is larger by the padding
// on each side. Content of 100 by 40 with padding 8 and 4 gives a body of 116 by 48.
ImRect NodeBody(const CanvasNode& node) {
  ImRect rect = ToRect(node.rect);
  rect.Expand(ImVec2(node.padding_x, node.padding_y));
  return rect;
}

bool IsSelected(const std::vector<int>& selection, int slot) {
  return std::find(selection.begin(), selection.end(), slot) != selection.end();
}

// The box can be dragged in any direction, so its corners are sorted first: start (50, 80) and end
// (20, 100) become a rectangle from (20, 80) to (50, 100).
ImRect NormalisedBox(const ClickInteraction& interaction) {
  return ImRect(ImMin(interaction.box_start, interaction.box_end), ImMax(interaction.box_start, interaction.box_end));
}

bool BoxInProgress() { return Ctx().interaction.type == CanvasInteraction::BoxSelection; }

// Lets a node show as selected while the box is still being dragged; it joins the selection list
// when the button is released.
bool InsideBox(const CanvasNode& node) { return BoxInProgress() && NormalisedBox(Ctx().interaction).Overlaps(NodeBody(node)); }

// The four control points of a link's curve; the curve always leaves the output side.
struct Curve {
  ImVec2 p0, p1, p2, p3;
  int segments = 5;
};

// For ends (0, 0) and (300, 400) the length is 500, so the inner control points are (125, 0) and
// (175, 400). With 0.1 segments per unit that curve gets 50 segments; short ones get at least 5.
Curve MakeCurve(ImVec2 start, ImVec2 end, bool start_is_input, float segments_per_length) {
  // The inner control points reach right from the first end and left from the last. Swapping puts
  // the output first, so the curve bends the same way whichever pin the link names first.
  if (start_is_input) std::swap(start, end);
  const float length = std::sqrt(LengthSq(Sub(end, start)));
  Curve curve;
  curve.p0 = start;
  curve.p1 = ImVec2(start.x + 0.25f * length, start.y);
  curve.p2 = ImVec2(end.x - 0.25f * length, end.y);
  curve.p3 = end;
  curve.segments = std::max(5, static_cast<int>(length * segments_per_length));
  return curve;
}

// A Bezier curve stays within the hull of its control points, so this box can be larger than the
// curve but does not cut any of it off.
ImRect CurveBounds(const Curve& c) {
  ImRect bounds(ImMin(ImMin(c.p0, c.p1), ImMin(c.p2, c.p3)), ImMax(ImMax(c.p0, c.p1), ImMax(c.p2, c.p3)));
  return bounds;
}

// Approximates the curve by the same number of straight pieces it is drawn with and keeps the
// smallest squared distance, which callers compare with a squared limit to save the root.
float CurveDistanceSq(const Curve& c, ImVec2 p) {
  float best = FLT_MAX;
  ImVec2 previous = c.p0;
  for (int i = 1; i <= c.segments; ++i) {
    const ImVec2 next = ImBezierCubicCalc(c.p0, c.p1, c.p2, c.p3, static_cast<float>(i) / c.segments);
    best = std::min(best, LengthSq(Sub(ImLineClosestPoint(previous, next, p), p)));
    previous = next;
  }
  return best;
}

// A segment touches a rectangle: an end inside, or a crossing of one of its edges
// (parametric clipping).
bool SegmentTouchesRect(ImVec2 a, ImVec2 b, const ImRect& r) {
  // t0 and t1 bound the part of the segment still inside the edges tested so far. From (-10, 5) to
  // (10, 5) against a box from (0, 0) to (10, 10), the left edge raises t0 to 0.5, the right edge
  // leaves t1 at 1, and the segment touches.
  float t0 = 0.0f, t1 = 1.0f;
  const ImVec2 d = Sub(b, a);
  const float p[4] = {-d.x, d.x, -d.y, d.y};
  const float q[4] = {a.x - r.Min.x, r.Max.x - a.x, a.y - r.Min.y, r.Max.y - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0f) {
      // The segment runs parallel to this edge: it lies wholly outside it or the edge puts no
      // limit on it, and dividing by zero has to be avoided either way.
      if (q[i] < 0.0f) return false;
      continue;
    }
    const float t = q[i] / p[i];
    if (p[i] < 0.0f) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    // The entry point lies past the exit point, so nothing of the segment is left inside.
    if (t0 > t1) return false;
  }
  return true;
}

bool CurveTouchesRect(const Curve& c, const ImRect& box) {
  if (!box.Overlaps(ImRect(ImMin(c.p0, c.p3), ImMax(c.p0, c.p3)))) return false;
  // An end inside settles the answer without walking the curve.
  if (box.Contains(c.p0) || box.Contains(c.p3)) return true;
  ImVec2 previous = c.p0;
  for (int i = 1; i <= c.segments; ++i) {
    const ImVec2 next = ImBezierCubicCalc(c.p0, c.p1, c.p2, c.p3, static_cast<float>(i) / c.segments);
    if (SegmentTouchesRect(previous, next, box)) return true;
    previous = next;
  }
  return false;
}

// A link may name pins that have not been drawn yet; their records exist but have no position.
// This has to hold before LinkCurve is called, since that indexes the pin pool with both slots.
bool LinkDrawable(const CanvasLink& link) {
  const NodeCanvasContext& ctx = Ctx();
  return link.start_pin >= 0 && link.end_pin >= 0 && ctx.pins.records[link.start_pin].placed &&
         ctx.pins.records[link.end_pin].placed;
}

Curve LinkCurve(const CanvasLink& link) {
  const NodeCanvasContext& ctx = Ctx();
  const CanvasPin& start = ctx.pins.records[link.start_pin];
  const CanvasPin& end = ctx.pins.records[link.end_pin];
  // Only the kind of the start pin is looked at, because a link made by dragging joins pins of
  // different kinds.
  return MakeCurve(start.position, end.position, start.kind == static_cast<int>(NodeCanvasPinKind::Input),
                   State.style.link_segments_per_length);
}

void ClearSelections() {
  Ctx().selected_nodes.clear();
  Ctx().selected_links.clear();
}

// --- the nested context's input, each frame -------------------------------------------

// Copies the caller's configuration and this frame's input into the canvas context:
// mouse positions in canvas units, nothing of the mouse while the canvas is not hovered
// (buttons stay, so a release still ends what a press began).
void FeedNestedInput(const ImGuiIO& outer, ImGuiIO& nested, ImVec2 canvas_size, float zoom, bool hovered) {
  // No keyboard or gamepad navigation inside the canvas: its windows have a focus of
  // their own, and a navigation key (Space, Enter) would act on a canvas item while the
  // person works in another window. Widgets take keys once clicked.
  nested.ConfigFlags = outer.ConfigFlags & ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad |
                                             ImGuiConfigFlags_NavEnableSetMousePos);
  nested.BackendFlags = outer.BackendFlags;
  // The nested display is measured in canvas units: an area of 800 by 600 at zoom 2 is 400 by 300
  // units.
  nested.DisplaySize = ImVec2(std::max(canvas_size.x / zoom, 0.0f), std::max(canvas_size.y / zoom, 0.0f));
  // ImGui asserts on a delta that is not positive once the first frame is past, so a zero from the
  // host is replaced by a sixtieth of a second.
  nested.DeltaTime = outer.DeltaTime > 0.0f ? outer.DeltaTime : 1.0f / 60.0f;
  // Without this the nested context would save window settings to a file of its own.
  nested.IniFilename = nullptr;
  nested.LogFilename = nullptr;
  nested.MouseDoubleClickTime = outer.MouseDoubleClickTime;
  nested.MouseDoubleClickMaxDist = outer.MouseDoubleClickMaxDist;
  nested.MouseDragThreshold = outer.MouseDragThreshold;
  // Widgets in the canvas need the host's key mapping to recognise editing keys in the key states
  // copied below.
  std::memcpy(nested.KeyMap, outer.KeyMap, sizeof(nested.KeyMap));
  nested.KeyRepeatDelay = outer.KeyRepeatDelay;
  nested.KeyRepeatRate = outer.KeyRepeatRate;
  nested.FontGlobalScale = outer.FontGlobalScale;
  nested.FontAllowUserScaling = false;
  nested.FontDefault = outer.FontDefault;
  nested.DisplayFramebufferScale = outer.DisplayFramebufferScale;
  // The host draws the cursor, if anyone does; drawing it here would show it twice and scaled by
  // the zoom.
  nested.MouseDrawCursor = false;
  nested.ConfigMacOSXBehaviors = outer.ConfigMacOSXBehaviors;
  nested.ConfigInputTextCursorBlink = outer.ConfigInputTextCursorBlink;
  nested.ConfigDragClickToInputText = outer.ConfigDragClickToInputText;
  nested.ConfigWindowsResizeFromEdges = outer.ConfigWindowsResizeFromEdges;
  nested.ConfigWindowsMoveFromTitleBarOnly = outer.ConfigWindowsMoveFromTitleBarOnly;
  nested.ConfigMemoryCompactTimer = outer.ConfigMemoryCompactTimer;
  // Copying and pasting inside the canvas goes through the host's clipboard.
  nested.GetClipboardTextFn = outer.GetClipboardTextFn;
  nested.SetClipboardTextFn = outer.SetClipboardTextFn;
  nested.ClipboardUserData = outer.ClipboardUserData;

  if (hovered && ImGui::IsMousePosValid(&outer.MousePos)) {
    // Inverse of the mapping used when composing: host x 500 with the canvas at 100 and zoom 2
    // becomes canvas x 200.
    nested.MousePos = Mul(Sub(outer.MousePos, State.origin_outer), 1.0f / zoom);
    nested.MouseWheel = outer.MouseWheel;
    nested.MouseWheelH = outer.MouseWheelH;
  } else {
    // ImGui takes this position to mean that there is no mouse, so nothing in the canvas can
    // become hovered.
    nested.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    nested.MouseWheel = 0.0f;
    nested.MouseWheelH = 0.0f;
  }
  std::memcpy(nested.MouseDown, outer.MouseDown, sizeof(nested.MouseDown));
  nested.KeyCtrl = outer.KeyCtrl;
  nested.KeyShift = outer.KeyShift;
  nested.KeyAlt = outer.KeyAlt;
  nested.KeySuper = outer.KeySuper;
  std::memcpy(nested.KeysDown, outer.KeysDown, sizeof(nested.KeysDown));
  // The characters typed this frame (the caller's queue is emptied at its frame end).
  nested.InputQueueCharacters.resize(0);
  for (ImWchar c : outer.InputQueueCharacters) nested.InputQueueCharacters.push_back(c);
}

// The caller's count of repeated clicks, after the canvas context's frame has begun: the
// caller may time double-clicks by its input's own times rather than by frames (the
// editor does), and the canvas's frames are the caller's.
void CopyClickCounts(const ImGuiIO& outer, ImGuiIO& nested) {
  for (int button = 0; button < IM_ARRAYSIZE(nested.MouseClicked); ++button) {
    // Only a press of this very frame is overwritten; for other buttons the values computed by the
    // nested NewFrame stand.
    if (!nested.MouseClicked[button]) continue;
    nested.MouseClickedCount[button] = outer.MouseClickedCount[button];
    nested.MouseClickedLastCount[button] = outer.MouseClickedLastCount[button];
    nested.MouseDoubleClicked[button] = outer.MouseDoubleClicked[button];
  }
}

// --- nodes and pins --------------------------------------------------------------------

void DrawPin(CanvasPin& pin, int slot, const CanvasNode& node) {
  const NodeCanvasStyle& style = State.style;
  const ImRect attribute = ToRect(pin.attribute_rect);
  // The pin sits level with the middle of the row submitted between BeginPin and EndPin.
  const float y = (attribute.Min.y + attribute.Max.y) * 0.5f;
  const ImRect body = NodeBody(node);
  // Inputs go to the left of the body and all others to the right, each pushed outward by the pin
  // offset. The position is in nested screen coordinates, panning included, so it has to be
  // recomputed every frame.
  pin.position = pin.kind == static_cast<int>(NodeCanvasPinKind::Input) ? ImVec2(body.Min.x - style.pin_offset, y)
                                                                         : ImVec2(body.Max.x + style.pin_offset, y);
  // From here on links to this pin can be drawn.
  pin.placed = true;
  ImU32 color = pin.color;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Squared values are compared, so no root is needed.
  if (State.mouse_in_canvas && LengthSq(Sub(mouse, pin.position)) < style.pin_hover_radius * style.pin_hover_radius) {
    // A candidate: whether a node drawn later covers it is known once all are drawn.
    State.frame.hovered_pin = slot;
    State.frame.hovered_pin_layer = State.frame.nodes_drawn;
    color = pin.color_hovered;
  }
  const float radius = style.pin_circle_radius - 0.5f;
  // Invisible or tiny pins are left undrawn, but only after their position and hover have been
  // recorded, so they still carry links and can be grabbed.
  if ((color & IM_COL32_A_MASK) == 0 || radius < 0.5f) return;
  // Eight points over seven eighths of a turn, closed: an outlined circle.
  ImDrawList* list = State.draw_list;
  list->PathArcTo(pin.position, radius, 0.0f, IM_PI * 2.0f * 7.0f / 8.0f, 7);
  list->PathStroke(color, ImDrawFlags_Closed, style.pin_line_thickness);
}

// Called by EndNode while the lower draw channel is active, because the size of the body is known
// only after the content has been laid out.
void DrawNode(int slot) {
  NodeCanvasContext& ctx = Ctx();
  CanvasNode& node = ctx.nodes.records[slot];
  const NodeCanvasStyle& style = State.style;
  const ImRect body = NodeBody(node);

  // The node's body as an item that only tells hovering: a button would take the press
  // for itself, and the first of two overlapping nodes drawn, the one underneath, would
  // then block the other. A press on a widget inside the node still blocks it.
  const ImVec2 at = Add(Add(State.origin_nested, ctx.panning), node.origin);
  ImGui::SetCursorScreenPos(at);
  ImGui::PushID(node.id);
  // An empty node still gets an item of one unit, since an item without area could not be hovered.
  const ImVec2 size(std::max(body.GetWidth(), 1.0f), std::max(body.GetHeight(), 1.0f));
  ImGui::ItemSize(size);
  ImGui::ItemAdd(ImRect(at, Add(at, size)), ImGui::GetID(""));
  ImGui::PopID();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The minimap lies over the nodes and takes the pointer from those beneath it. This frame's
  // rectangle may not be set yet, so the last drawn one is tested.
  const bool over_minimap =
      State.minimap_rect_previous.GetWidth() > 0.0f && Contains(State.minimap_rect_previous, mouse);
  const bool hovered = State.mouse_in_canvas && ImGui::IsItemHovered() && !over_minimap;

  const bool selected = IsSelected(ctx.selected_nodes, slot);
  ImU32 background = node.background;
  ImU32 title = node.title_bar;
  // Selection takes precedence over hover, so a selected node looks the same with or without the
  // pointer on it.
  if (selected || InsideBox(node)) {
    background = node.background_selected;
    title = node.title_bar_selected;
  } else if (hovered) {
    background = node.background_hovered;
    title = node.title_bar_hovered;
  }
  ImDrawList* list = State.draw_list;
  list->AddRectFilled(body.Min, body.Max, background, node.corner_rounding);
  const ImRect title_rect = ToRect(node.title_rect);
  // BeginNode zeroes this rectangle, so a node submitted without a title bar this frame gets no
  // coloured strip.
  if (title_rect.GetHeight() > 0.0f) {
    const ImVec2 min(title_rect.Min.x - node.padding_x, title_rect.Min.y - node.padding_y);
    // The strip spans the whole body, however short the title is, and ends one padding below the
    // text.
    const ImVec2 max(min.x + body.GetWidth(), title_rect.Max.y + node.padding_y);
    list->AddRectFilled(min, max, title, node.corner_rounding, ImDrawFlags_RoundCornersTop);
  }
  if (style.flags & NodeCanvasStyleFlag_NodeOutline) {
    list->AddRect(body.Min, body.Max, node.outline, node.corner_rounding, 0, selected ? 2.5f : 1.0f);
  }
  // The pins registered by EndPin are drawn after the body so that they lie on top of it.
  for (int pin_slot : node.pins) DrawPin(ctx.pins.records[pin_slot], pin_slot, node);

  if (hovered) {
    State.frame.hovered_node = slot;
    State.frame.hovered_node_layer = State.frame.nodes_drawn;
  }
  // Counted up only at the end, so a node's body and its pins share one layer number, which
  // ResolveNodeHover relies on.
  ++State.frame.nodes_drawn;
}

// Once every node is drawn: what is under the mouse is the pin or body drawn last (a pin
// over its own node's body), and a left click acts on that alone. A pin or node hidden
// under a node drawn after it is neither hovered nor clicked.
void ResolveNodeHover() {
  NodeCanvasContext& ctx = Ctx();
  FrameResults& frame = State.frame;
  // A pin found at layer 0 with a body found at layer 2 is covered and dropped. With equal layers
  // both stay, and the press below prefers the pin.
  if (frame.hovered_pin >= 0 && frame.hovered_pin_layer < frame.hovered_node_layer) frame.hovered_pin = -1;
  // The reverse case, a pin of a later node above an earlier body. It has no effect when the line
  // before has just dropped the pin.
  if (frame.hovered_pin >= 0 && frame.hovered_node_layer < frame.hovered_pin_layer) frame.hovered_node = -1;
  if (!State.mouse.left_clicked) return;
  if (frame.hovered_pin >= 0) {
    ClickInteraction& interaction = ctx.interaction;
    interaction.type = CanvasInteraction::LinkCreation;
    interaction.start_pin = frame.hovered_pin;
    // Stays -1 until the button is released over a pin the link may end on.
    interaction.end_pin = -1;
    frame.events |= kLinkStarted;
    frame.started_pin_id = ctx.pins.records[frame.hovered_pin].id;
  } else if (frame.hovered_node >= 0 && ctx.interaction.type == CanvasInteraction::None) {
    const int slot = frame.hovered_node;
    ctx.interaction.type = CanvasInteraction::NodeDrag;
    // Pressing a node that is already selected leaves the selection alone, so a group can be
    // dragged by any of its members. Otherwise the node becomes the sole selection, or is added to
    // it while Shift is held.
    if (!IsSelected(ctx.selected_nodes, slot)) {
      if (!ImGui::GetIO().KeyShift) ClearSelections();
      ctx.selected_nodes.push_back(slot);
    }
  }
}

// --- links -------------------------------------------------------------------------------

void DrawLinks() {
  NodeCanvasContext& ctx = Ctx();
  const NodeCanvasStyle& style = State.style;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Links are drawn over the nodes, but a node or pin under the pointer takes it first: a
  // link crossing a node's title is neither hovered nor pressed there, so a press on the
  // title drags the node.
  const bool over_node = State.frame.hovered_node >= 0 || State.frame.hovered_pin >= 0;
  for (int slot = 0; slot < ctx.links.Size(); ++slot) {
    if (!ctx.links.InUse(slot)) continue;
    const CanvasLink& link = ctx.links.records[slot];
    if (!LinkDrawable(link)) continue;
    const Curve curve = LinkCurve(link);
    bool hovered = false;
    if (State.mouse_in_canvas && !over_node) {
      // The cheap box test, widened by the hover distance, spares most links the walk along the
      // curve.
      ImRect bounds = CurveBounds(curve);
      bounds.Expand(style.link_hover_distance);
      if (bounds.Contains(mouse) &&
          CurveDistanceSq(curve, mouse) < style.link_hover_distance * style.link_hover_distance) {
        hovered = true;
        // Where links overlap, the last one found is reported as hovered.
        State.frame.hovered_link = slot;
        // Several links can match one press. Each selecting link clears the selection first, so
        // the last one wins; a detach switches to LinkCreation, which stops later links from
        // reacting.
        if (State.mouse.left_clicked && ctx.interaction.type != CanvasInteraction::LinkCreation) {
          if (State.detach_modifier && *State.detach_modifier) {
            const CanvasPin& start = ctx.pins.records[link.start_pin];
            const CanvasPin& end = ctx.pins.records[link.end_pin];
            const bool start_farther = LengthSq(Sub(start.position, mouse)) > LengthSq(Sub(end.position, mouse));
            ctx.interaction.type = CanvasInteraction::LinkCreation;
            // The end farther from the pointer stays attached and the near one comes loose. With
            // ends at x 0 and 300 and a press at 280, the pin at 0 is kept and the other end
            // follows the mouse.
            ctx.interaction.start_pin = start_farther ? link.start_pin : link.end_pin;
            ctx.interaction.end_pin = -1;
            // The link is reported and hidden for this frame but not removed from the pool; it
            // shows again if the caller goes on submitting it.
            State.frame.detached_link = slot;
            State.frame.detached_link_id = link.id;
          } else {
            ctx.interaction.type = CanvasInteraction::LinkSelected;
            ClearSelections();
            ctx.selected_links.push_back(slot);
          }
        }
      }
    }
    // The curve that follows the mouse takes this link's place.
    if (State.frame.detached_link == slot) continue;
    const ImU32 color =
        IsSelected(ctx.selected_links, slot) ? link.color_selected : (hovered ? link.color_hovered : link.color);
    State.draw_list->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, color,
                                    style.link_thickness * ctx.zoom, curve.segments);
  }
}

// --- minimap -----------------------------------------------------------------------------

void DrawMiniMap() {
  // Draws a scaled copy of the canvas around its centre and notes which node a click would jump
  // to. EndCanvas calls it after StartCanvasInteraction and before UpdateInteraction, and the jump
  // depends on that order.
  NodeCanvasContext& ctx = Ctx();
  const NodeCanvasStyle& style = State.style;
  const ImRect& map = State.minimap_rect;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool over = Contains(map, mouse);
  ImDrawList* list = State.draw_list;
  const bool idle = ctx.interaction.type == CanvasInteraction::None;
  list->AddRectFilled(map.Min, map.Max,
                      State.colors[over && ctx.interaction.type != CanvasInteraction::MiniMapPanning
                                       ? NodeCanvasColor_MiniMapBackgroundHovered
                                       : NodeCanvasColor_MiniMapBackground]);
  list->AddRect(map.Min, map.Max, State.colors[NodeCanvasColor_MiniMapOutline], 0.0f, 0, 1.0f);
  // Nodes and links far from the visible area map to places outside the minimap and are cut off at
  // its border.
  list->PushClipRect(map.Min, map.Max, true);
  const float scale = State.minimap_scale;
  const ImVec2 canvas_centre = State.canvas_rect.GetCenter();
  const ImVec2 map_centre = map.GetCenter();
  // A point 200 units to the right of the canvas centre lands 20 units to the right of the map's
  // centre at scale 0.1.
  auto to_map = [&](ImVec2 p) { return Add(Mul(Sub(p, canvas_centre), scale), map_centre); };

  for (int slot = 0; slot < ctx.links.Size(); ++slot) {
    if (!ctx.links.InUse(slot) || slot == State.frame.detached_link) continue;
    const CanvasLink& link = ctx.links.records[slot];
    if (!LinkDrawable(link)) continue;
    const CanvasPin& start = ctx.pins.records[link.start_pin];
    const CanvasPin& end = ctx.pins.records[link.end_pin];
    // The mapped curve is shorter by the scale, so the segment density is divided by it: a link
    // gets about as many segments here as on the canvas.
    const Curve curve = MakeCurve(to_map(start.position), to_map(end.position),
                                  start.kind == static_cast<int>(NodeCanvasPinKind::Input),
                                  style.link_segments_per_length / scale);
    list->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3,
                         IsSelected(ctx.selected_links, slot) ? kMiniMapLinkSelected : kMiniMapLink,
                         style.link_thickness * scale * ctx.zoom, curve.segments);
  }
  // Cleared and found anew only while idle. In the frame where a click starts a jump the
  // interaction is no longer idle, so the target of the last idle frame survives for
  // UpdateInteraction.
  if (idle) State.minimap_jump = ImVec2(0, 0);
  for (int slot = 0; slot < ctx.nodes.Size(); ++slot) {
    if (!ctx.nodes.InUse(slot)) continue;
    const CanvasNode& node = ctx.nodes.records[slot];
    const ImRect body = NodeBody(node);
    const ImRect mapped(to_map(body.Min), to_map(body.Max));
    const float rounding = std::floor(scale * style.node_corner_rounding);
    ImU32 color = State.colors[NodeCanvasColor_MiniMapNode];
    if (idle && mapped.Contains(mouse)) {
      color = State.colors[NodeCanvasColor_MiniMapNodeHovered];
      // The change of panning that brings this node to the middle: canvas centre (400, 300) and
      // node centre (1000, 300) give (-600, 0). Over an empty part of the map the jump stays zero.
      State.minimap_jump = Sub(canvas_centre, body.GetCenter());
    } else if (IsSelected(ctx.selected_nodes, slot) || InsideBox(node)) {
      color = State.colors[NodeCanvasColor_MiniMapNodeSelected];
    }
    list->AddRectFilled(mapped.Min, mapped.Max, color, rounding);
    const ImU32 outline = State.colors[NodeCanvasColor_MiniMapNodeOutline];
    if (outline & IM_COL32_A_MASK) list->AddRect(mapped.Min, mapped.Max, outline, rounding, 0, 1.0f);
  }
  list->PopClipRect();
}

// --- interactions ------------------------------------------------------------------------

bool LinkJoins(int pin_a, int pin_b) {
  // Both directions are compared, so a link cannot be doubled by dragging it from its other end.
  // Only links submitted this frame count.
  const NodeCanvasContext& ctx = Ctx();
  for (int slot = 0; slot < ctx.links.Size(); ++slot) {
    if (!ctx.links.InUse(slot)) continue;
    const CanvasLink& link = ctx.links.records[slot];
    if ((link.start_pin == pin_a && link.end_pin == pin_b) || (link.start_pin == pin_b && link.end_pin == pin_a))
      return true;
  }
  return false;
}

// Starts what a press or wheel turn does away from nodes, pins and links: panning, box selection
// or a minimap action. It needs the hover results of nodes and links, so it runs after both are
// settled.
void StartCanvasInteraction() {
  NodeCanvasContext& ctx = Ctx();
  const MouseSnapshot& mouse = State.mouse;
  const ImVec2 position = ImGui::GetIO().MousePos;
  const bool has_minimap = State.minimap_rect.GetWidth() > 0.0f;
  const bool over_minimap = has_minimap && Contains(State.minimap_rect, position);
  // Every left press updates the flag, so a press elsewhere that is released over the minimap does
  // not count as a click on it.
  if (mouse.left_clicked) State.minimap_left_press = over_minimap;
  // A minimap click of a person is a press and a release in two frames (the toolkit's
  // input is a state per frame): the release over the minimap of a press that began
  // there jumps, and so does a press and release within one frame.
  const bool minimap_click_release = mouse.left_released && State.minimap_left_press && over_minimap;
  const bool minimap_wheel = over_minimap && mouse.wheel != 0.0f;
  // Cleared after the release has been evaluated above; doing it earlier would lose every minimap
  // click.
  if (mouse.left_released) State.minimap_left_press = false;
  if (!mouse.left_clicked && !mouse.middle_clicked && !minimap_click_release && !minimap_wheel) return;
  if (State.frame.hovered_node >= 0 || State.frame.hovered_link >= 0 || State.frame.hovered_pin >= 0) return;
  // A widget under the pointer keeps its press.
  if (ImGui::IsAnyItemHovered()) return;
  const ImRect& canvas = State.canvas_rect;
  // The left and top edges belong to the canvas, the right and bottom ones do not.
  if (!(position.x >= canvas.Min.x && position.y >= canvas.Min.y && position.x < canvas.Max.x &&
        position.y < canvas.Max.y))
    return;
  // Fails when another window of the nested context, such as a popup, is in front.
  if (!ImGui::IsWindowHovered()) return;
  if (over_minimap) {
    if (mouse.middle_clicked) {
      ctx.interaction.type = CanvasInteraction::MiniMapPanning;
    } else if (minimap_click_release) {
      ctx.interaction.type = CanvasInteraction::MiniMapJump;
    } else if (mouse.wheel != 0.0f) {
      ctx.interaction.type = CanvasInteraction::MiniMapZoom;
    } else {
      // What remains is a left press without release. UpdateInteraction ends this panning at once
      // unless the middle button is down, so it moves nothing by itself.
      ctx.interaction.type = CanvasInteraction::Panning;
    }
    return;
  }
  if (mouse.middle_clicked) {
    ctx.interaction.type = CanvasInteraction::Panning;
  } else if (mouse.left_clicked) {
    ctx.interaction.type = CanvasInteraction::BoxSelection;
    ctx.interaction.box_start = position;
    // Both corners start at the press, so the box has no extent until the mouse moves.
    ctx.interaction.box_end = position;
    // Shift keeps the nodes selected so far, so that the box can add to them.
    if (!ImGui::GetIO().KeyShift) ctx.selected_nodes.clear();
  }
}

// Advances the single active interaction by one frame. It runs after the nodes, links and minimap
// are drawn, so the loose link and the selection box appear above them.
void UpdateInteraction() {
  NodeCanvasContext& ctx = Ctx();
  ClickInteraction& interaction = ctx.interaction;
  const MouseSnapshot& mouse = State.mouse;
  const ImGuiIO& io = ImGui::GetIO();
  const NodeCanvasStyle& style = State.style;
  switch (interaction.type) {
    case CanvasInteraction::NodeDrag:
      if (mouse.left_held) {
        // The delta comes from the nested mouse, which is already divided by the zoom, so the
        // nodes follow the pointer at any zoom. All selected nodes move together.
        for (int slot : ctx.selected_nodes) ctx.nodes.records[slot].origin = Add(ctx.nodes.records[slot].origin, io.MouseDelta);
      }
      if (mouse.left_released) {
        // Set on every release that ends this state, including a plain click that moved nothing.
        State.frame.drag_finished = true;
        interaction.type = CanvasInteraction::None;
      }
      break;
    case CanvasInteraction::LinkSelected:
      // This state does nothing except occupy the interaction until release, so that the press
      // that selected a link starts nothing else.
      if (mouse.left_released) interaction.type = CanvasInteraction::None;
      break;
    case CanvasInteraction::LinkCreation: {
      const CanvasPin& start = ctx.pins.records[interaction.start_pin];
      int target = State.frame.hovered_pin;
      if (target >= 0) {
        const CanvasPin& pin = ctx.pins.records[target];
        // A link may not end on its own node, on a pin of the same kind or on a pin it is already
        // joined to. A refused pin is treated as empty space.
        if (pin.node == start.node || pin.kind == start.kind || LinkJoins(interaction.start_pin, target)) target = -1;
      }
      // The loose end snaps to an acceptable pin and otherwise follows the mouse.
      const ImVec2 end = target >= 0 ? ctx.pins.records[target].position : io.MousePos;
      // With the pointer outside the canvas the position is invalid and no curve is drawn, but a
      // release is still handled below.
      if (start.placed && ImGui::IsMousePosValid(&end)) {
        const Curve curve = MakeCurve(start.position, end, start.kind == static_cast<int>(NodeCanvasPinKind::Input),
                                      style.link_segments_per_length);
        State.draw_list->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, State.colors[NodeCanvasColor_Link],
                                        style.link_thickness * ctx.zoom, curve.segments);
      }
      if (mouse.left_released) {
        if (target >= 0) {
          interaction.end_pin = target;
          State.frame.events |= kLinkCreated;
          // This is the pin the drag began from, which can be an input; whoever reads the event
          // must not take it for the output.
          State.frame.created_start_id = start.id;
          State.frame.created_end_id = ctx.pins.records[target].id;
        } else {
          State.frame.events |= kLinkDropped;
        }
        // Whether the link was made or dropped, the release ends the interaction.
        interaction.type = CanvasInteraction::None;
      }
      break;
    }
    case CanvasInteraction::Panning:
      if (ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
        // Panning is kept in canvas units, as is this delta, so the content stays under the
        // pointer.
        ctx.panning = Add(ctx.panning, io.MouseDelta);
      } else {
        interaction.type = CanvasInteraction::None;
      }
      break;
    case CanvasInteraction::BoxSelection: {
      interaction.box_end = io.MousePos;
      const ImRect box = NormalisedBox(interaction);
      // Links are selected afresh in every frame of the drag, so one that leaves the box is
      // deselected again. Nodes are added only on release.
      ctx.selected_links.clear();
      for (int slot = 0; slot < ctx.links.Size(); ++slot) {
        // LinkDrawable has to be asked first, since building the curve reads both pin records.
        if (ctx.links.InUse(slot) && LinkDrawable(ctx.links.records[slot]) &&
            CurveTouchesRect(LinkCurve(ctx.links.records[slot]), box))
          ctx.selected_links.push_back(slot);
      }
      State.draw_list->AddRectFilled(box.Min, box.Max, State.colors[NodeCanvasColor_BoxSelector]);
      State.draw_list->AddRect(box.Min, box.Max, State.colors[NodeCanvasColor_BoxSelectorOutline]);
      if (mouse.left_released) {
        if (!io.KeyShift) ctx.selected_nodes.clear();
        for (int slot = 0; slot < ctx.nodes.Size(); ++slot) {
          // The last test keeps a slot from entering the list twice when Shift preserved the
          // earlier selection.
          if (ctx.nodes.InUse(slot) && box.Overlaps(NodeBody(ctx.nodes.records[slot])) &&
              !IsSelected(ctx.selected_nodes, slot))
            ctx.selected_nodes.push_back(slot);
        }
        interaction.type = CanvasInteraction::None;
      }
      break;
    }
    case CanvasInteraction::MiniMapPanning:
      if (ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
        // A move of 10 units on a map at scale 0.1 stands for 100 units on the canvas.
        ctx.panning = Add(ctx.panning, Mul(io.MouseDelta, 1.0f / State.minimap_scale));
      } else {
        interaction.type = CanvasInteraction::None;
      }
      break;
    case CanvasInteraction::MiniMapJump:
      ctx.panning = Add(ctx.panning, State.minimap_jump);
      // Used up, so that the same jump is not applied again.
      State.minimap_jump = ImVec2(0, 0);
      interaction.type = CanvasInteraction::None;
      break;
    case CanvasInteraction::MiniMapZoom:
      // One wheel notch changes the scale by a tenth of itself, so 0.1 becomes 0.11, held between
      // 0.05 and 1.
      State.minimap_scale = ImClamp(State.minimap_scale + State.minimap_scale * 0.1f * mouse.wheel, 0.05f, 1.0f);
      interaction.type = CanvasInteraction::None;
      break;
    case CanvasInteraction::None:
      break;
  }
}

// Appends the canvas drawing to the host's draw list: positions and clip rectangles
// scaled by the zoom and moved to the canvas origin; indices stay as they are and every
// command's vertex offset moves past the host's vertices, so no index is ever shifted
// past 16 bits. The host's next primitives start a fresh vertex base after the canvas.
void Compose(const ImDrawData* data, ImDrawList* host, ImVec2 origin, float zoom) {
  if (!data || !host) return;
  // A draw list usually ends in an open command without elements. It is removed so that the canvas
  // commands follow the last real one; AddDrawCmd opens a new one at the end.
  if (!host->CmdBuffer.empty() && host->CmdBuffer.back().ElemCount == 0 && !host->CmdBuffer.back().UserCallback)
    host->CmdBuffer.pop_back();
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* source = data->CmdLists[n];
    // Taken anew for each source list, because the indices and offsets of each list count from its
    // own start.
    const int vtx_base = host->VtxBuffer.Size;
    const int idx_base = host->IdxBuffer.Size;
    host->VtxBuffer.resize(vtx_base + source->VtxBuffer.Size);
    ImDrawVert* out = host->VtxBuffer.Data + vtx_base;
    for (const ImDrawVert& v : source->VtxBuffer) {
      // At zoom 2 and origin 100 an x of 30 lands at 160.
      out->pos = ImVec2(v.pos.x * zoom + origin.x, v.pos.y * zoom + origin.y);
      out->uv = v.uv;
      out->col = v.col;
      ++out;
    }
    host->IdxBuffer.resize(idx_base + source->IdxBuffer.Size);
    if (source->IdxBuffer.Size > 0)
      std::memcpy(host->IdxBuffer.Data + idx_base, source->IdxBuffer.Data, source->IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : source->CmdBuffer) {
      // Commands without elements are dropped, but callbacks have none either and must be kept.
      if (cmd.ElemCount == 0 && !cmd.UserCallback) continue;
      ImDrawCmd copy = cmd;
      copy.ClipRect = ImVec4(cmd.ClipRect.x * zoom + origin.x, cmd.ClipRect.y * zoom + origin.y,
                             cmd.ClipRect.z * zoom + origin.x, cmd.ClipRect.w * zoom + origin.y);
      // With 1000 vertices already in the host, a source command at offset 0 gets 1000. The
      // renderer has to honour vertex offsets for this to draw correctly.
      copy.VtxOffset = cmd.VtxOffset + static_cast<unsigned int>(vtx_base);
      copy.IdxOffset = cmd.IdxOffset + static_cast<unsigned int>(idx_base);
      host->CmdBuffer.push_back(copy);
    }
  }
  // The resizes above can move the buffers, so the host's write pointers must be set again before
  // it draws anything more.
  host->_VtxWritePtr = host->VtxBuffer.Data + host->VtxBuffer.Size;
  host->_IdxWritePtr = host->IdxBuffer.Data + host->IdxBuffer.Size;
  // AddDrawCmd copies this header into the new command, so the offset has to be set first. The
  // index counter restarts at zero because later indices count from that offset.
  host->_CmdHeader.VtxOffset = static_cast<unsigned int>(host->VtxBuffer.Size);
  host->_VtxCurrentIdx = 0;
  host->AddDrawCmd();
}

// A nested context sharing the current context's font atlas, without settings files;
// the current context stays current.
ImGuiContext* MakeNested() {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  // Sharing the atlas lets the canvas's text be drawn with the host's font texture once its
  // commands are copied over.
  ImGuiContext* nested = ImGui::CreateContext(outer ? ImGui::GetIO().Fonts : nullptr);
  ImGui::SetCurrentContext(nested);
  // Must happen before the context's first NewFrame, which would otherwise load the settings file.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  ImGui::SetCurrentContext(outer);
  return nested;
}

// Null for a canvas context that has not begun a canvas yet; BeginCanvas makes the missing one.
ImGuiContext* NestedOf(const NodeCanvasContext* context) {
  for (const auto& [owner, nested] : State.nested_contexts) {
    if (owner == context) return nested;
  }
  return nullptr;
}

// Frees the nested ImGui contexts and the default canvas context; other canvas contexts stay with
// whoever created them. Both callers set ImGui's current context again afterwards.
void DestroyOwned() {
  for (const auto& entry : State.nested_contexts) ImGui::DestroyContext(entry.second);
  State.nested_contexts.clear();
  delete State.default_context;
  State.nested = nullptr;
  State.default_context = nullptr;
  State.current = nullptr;
}

}  // namespace

namespace NodeCanvas {

// Can be called again to start over: owned contexts are destroyed first, then style, colours and
// per-frame state go back to their defaults.
void Initialize() {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  DestroyOwned();
  // MakeNested takes the font atlas from the current context and returns to it, so the host's has
  // to be current before that call.
  ImGui::SetCurrentContext(outer);
  State.default_context = CreateContext();
  State.nested = MakeNested();
  State.nested_contexts.emplace_back(State.default_context, State.nested);
  State.current = State.default_context;
  State.canvas_rect = ImRect();
  State.origin_outer = State.origin_nested = ImVec2(0, 0);
  State.minimap_rect = State.minimap_rect_previous = ImRect();
  State.minimap_jump = ImVec2(0, 0);
  State.minimap_scale = 0.1f;
  State.minimap_left_press = false;
  State.scope = Scope::None;
  State.detach_modifier = nullptr;
  State.style = NodeCanvasStyle{};
  State.color_stack.clear();
  State.frame = FrameResults{};
  State.outer = nullptr;
  SetDefaultColors();
  State.initialized = true;
}

void Shutdown() {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  bool outer_was_nested = false;
  // Checked before the contexts are destroyed, while the comparison still means something.
  for (const auto& entry : State.nested_contexts) outer_was_nested |= entry.second == outer;
  DestroyOwned();
  // If the current context was one of those just freed, none is made current rather than leaving a
  // dangling pointer.
  ImGui::SetCurrentContext(outer_was_nested ? nullptr : outer);
  // The state object itself is never destroyed, so the splitter's buffers are released by hand.
  State.splitter.ClearFreeMemory();
  State.initialized = false;
}

bool IsInitialized() { return State.initialized; }

// The caller owns the result and returns it through DestroyContext. It does not become the current
// one by being made.
NodeCanvasContext* CreateContext() { return new NodeCanvasContext(); }

void DestroyContext(NodeCanvasContext* context) {
  if (!context) return;
  auto& list = State.nested_contexts;
  // A context that never began a canvas has no entry, so the loop may find nothing and only the
  // record itself is deleted.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first != context) continue;
    ImGuiContext* current = ImGui::GetCurrentContext();
    ImGui::DestroyContext(it->second);
    // The host's context stays current unless it is the one just destroyed.
    ImGui::SetCurrentContext(current == it->second ? nullptr : current);
    if (State.nested == it->second) State.nested = nullptr;
    list.erase(it);
    break;
  }
  if (State.current == context) State.current = State.default_context;
  if (State.default_context == context) State.default_context = nullptr;
  delete context;
}

NodeCanvasContext* GetCurrentContext() { return State.current; }

// Not for use between BeginCanvas and EndCanvas: both work on the current context and would then
// start one canvas and finish another.
void SetCurrentContext(NodeCanvasContext* context) { State.current = context; }

NodeCanvasStyle& GetStyle() { return State.style; }

// The pointer is kept rather than its value, so later changes of the key are seen.
void SetLinkDetachModifier(const bool* key_state) { State.detach_modifier = key_state; }

// Opens the frame: clears the last results, reserves the area in the host window, then switches to
// the nested context, which stays current until EndCanvas. Each call needs its matching EndCanvas,
// even when nothing is submitted.
void BeginCanvas() {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::Canvas;
  State.frame = FrameResults{};
  // From here on only what is submitted again counts as present; stale records keep their slots
  // but are skipped.
  ctx.nodes.ClearInUse();
  ctx.pins.ClearInUse();
  ctx.links.ClearInUse();

  // Makes the whole canvas one item for the host's layout; EndCanvas closes it.
  ImGui::BeginGroup();
  // Size and position are read before the child window below uses up the space.
  const ImVec2 canvas_size = ImGui::GetContentRegionAvail();
  State.origin_outer = ImGui::GetCursorScreenPos();
  State.outer = ImGui::GetCurrentContext();
  // Copied while the host's context is still current. The io reference on the next line goes on
  // naming the host's input after the switch.
  const ImGuiStyle outer_style = ImGui::GetStyle();
  ImGuiIO& outer_io = ImGui::GetIO();

  constexpr ImGuiWindowFlags kCanvasFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  // The first canvas drawn with a context creates its nested context, which is then kept for later
  // frames.
  State.nested = NestedOf(&ctx);
  if (!State.nested) {
    State.nested = MakeNested();
    State.nested_contexts.emplace_back(&ctx, State.nested);
  }
  // At least one unit each way, since BeginChild takes a size of zero as the rest of the available
  // space. The child window also lets the host tell whether the canvas is hovered.
  ImGui::BeginChild("canvas_no_drag", ImVec2(std::max(canvas_size.x, 1.0f), std::max(canvas_size.y, 1.0f)), false,
                    kCanvasFlags);
  State.frame.canvas_hovered = ImGui::IsWindowHovered();
  ImGuiWindowFlags nested_flags = kCanvasFlags;
  if (!State.frame.canvas_hovered) nested_flags |= ImGuiWindowFlags_NoInputs;
  // Remembers how many items were recorded so far, so that EndCanvas converts only those added by
  // the canvas.
  if (UiItemRecorder* recorder = ui_item_recorder()) State.first_recorded_item = recorder->Items().size();

  ImGui::SetCurrentContext(State.nested);
  // Must come before NewFrame, which derives clicks, drags and the mouse delta from this input.
  FeedNestedInput(outer_io, ImGui::GetIO(), canvas_size, ctx.zoom, State.frame.canvas_hovered);
  // Copied every frame, so the canvas follows changes of the host's theme.
  ImGui::GetStyle() = outer_style;
  ImGui::NewFrame();
  CopyClickCounts(outer_io, ImGui::GetIO());
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
  // Padding and background are read by Begin, so they are pushed before it and popped right after,
  // leaving the widgets inside unaffected.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, State.colors[NodeCanvasColor_GridBackground]);
  ImGui::Begin("editor_canvas", nullptr, nested_flags);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  State.origin_nested = ImGui::GetCursorScreenPos();
  State.draw_list = ImGui::GetWindowDrawList();
  State.canvas_rect = ImRect(State.origin_nested, Add(State.origin_nested, ImGui::GetWindowSize()));
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  State.mouse_in_canvas = ImGui::IsMousePosValid(&mouse) && ImGui::GetCurrentWindow()->InnerRect.Contains(mouse);

  const NodeCanvasStyle& style = State.style;
  if ((style.flags & NodeCanvasStyleFlag_GridLines) && style.grid_spacing > 0.0f) {
    const ImRect& canvas = State.canvas_rect;
    const ImU32 line = State.colors[NodeCanvasColor_GridLine];
    // The remainder makes the grid move with the panning: 70 at a spacing of 32 starts at 6. A
    // panning of -70 starts at -6, which is skipped, so the first line is at 26.
    for (float x = std::fmod(ctx.panning.x, style.grid_spacing); x < canvas.GetWidth(); x += style.grid_spacing) {
      if (x >= 0.0f) State.draw_list->AddLine(ImVec2(canvas.Min.x + x, canvas.Min.y), ImVec2(canvas.Min.x + x, canvas.Max.y), line, 1.0f);
    }
    for (float y = std::fmod(ctx.panning.y, style.grid_spacing); y < canvas.GetHeight(); y += style.grid_spacing) {
      if (y >= 0.0f) State.draw_list->AddLine(ImVec2(canvas.Min.x, canvas.Min.y + y), ImVec2(canvas.Max.x, canvas.Min.y + y), line, 1.0f);
    }
  }

  const ImGuiIO& io = ImGui::GetIO();
  State.mouse.left_clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  State.mouse.left_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  State.mouse.middle_clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
  // ImGui keeps the duration at -1 while a button is up and at 0 in the frame of the press, so the
  // press itself already counts as held.
  State.mouse.left_held = io.MouseDown[0] && io.MouseDownDuration[0] >= 0.0f;
  State.mouse.middle_held = io.MouseDown[2] && io.MouseDownDuration[2] >= 0.0f;
  State.mouse.wheel = io.MouseWheel;
}

// Places the cursor at the node's position and opens the group that measures its content. Drawing
// the node waits for EndNode.
void BeginNode(int node_id) {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::Node;
  const int slot = ctx.nodes.GetOrCreate(node_id);
  State.current_node = slot;
  CanvasNode& node = ctx.nodes.records[slot];
  // Colours and style are copied at submission, so a colour pushed around one node affects that
  // node alone, although it is drawn later.
  node.background = State.colors[NodeCanvasColor_NodeBackground];
  node.background_hovered = State.colors[NodeCanvasColor_NodeBackgroundHovered];
  node.background_selected = State.colors[NodeCanvasColor_NodeBackgroundSelected];
  node.outline = State.colors[NodeCanvasColor_NodeOutline];
  node.title_bar = State.colors[NodeCanvasColor_TitleBar];
  node.title_bar_hovered = State.colors[NodeCanvasColor_TitleBarHovered];
  node.title_bar_selected = State.colors[NodeCanvasColor_TitleBarSelected];
  node.corner_rounding = State.style.node_corner_rounding;
  node.padding_x = State.style.node_padding_x;
  node.padding_y = State.style.node_padding_y;
  // Forgets the title of the last frame, in case none is submitted now.
  node.title_rect = ImVec4(0, 0, 0, 0);
  // With the nested origin at 0, panning 20, position 100 and padding 8, the content starts at
  // 128.
  ImGui::SetCursorScreenPos(
      Add(Add(State.origin_nested, ctx.panning), Add(node.origin, ImVec2(node.padding_x, node.padding_y))));
  // The content goes to the upper channel now and the background to the lower one in EndNode, so
  // the background ends up behind content that was drawn first.
  State.splitter.Split(State.draw_list, 2);
  State.splitter.SetCurrentChannel(State.draw_list, 1);
  // Keeps widgets with equal labels in different nodes apart.
  ImGui::PushID(node_id);
  ImGui::BeginGroup();
}

void BeginTitleBar() { ImGui::BeginGroup(); }

// Reads the title's size from the group just closed, registers the bar and moves the cursor below
// it for the rest of the node.
void EndTitleBar() {
  ImGui::EndGroup();
  NodeCanvasContext& ctx = Ctx();
  CanvasNode& node = ctx.nodes.records[State.current_node];
  const ImRect title(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  node.title_rect = ToVec4(title);
  const ImVec2 min(title.Min.x - node.padding_x, title.Min.y - node.padding_y);
  // This frame's node width is not known yet, so the rectangle of the last submission supplies it;
  // a new node falls back on the width of its title.
  const ImRect bar(min, ImVec2(min.x + std::max(ToRect(node.rect).GetWidth() + 2.0f * node.padding_x, title.GetWidth()),
                               title.Max.y + node.padding_y));
  // Makes the bar the last item, so that the caller's item queries after this call refer to it.
  ImGui::ItemAdd(bar, ImGui::GetID("title_bar"));
  const ImVec2 base = Add(State.origin_nested, ctx.panning);
  // Three paddings: above the title, below it, and between the bar and the content. With padding 4
  // and a title of 16 the bar ends at 24 and the content starts at 28.
  ImGui::SetCursorScreenPos(ImVec2(base.x + node.origin.x + node.padding_x,
                                   base.y + node.origin.y + title.GetHeight() + 3.0f * node.padding_y));
}

// Belongs inside a node: the pin takes the current node as its owner, which later keeps links from
// joining a node to itself.
void BeginPin(int pin_id, NodeCanvasPinKind kind) {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::Pin;
  ImGui::BeginGroup();
  ImGui::PushID(pin_id);
  // The record may already exist from an earlier frame or from a link that named the pin first.
  const int slot = ctx.pins.GetOrCreate(pin_id);
  State.current_pin = slot;
  CanvasPin& pin = ctx.pins.records[slot];
  pin.node = State.current_node;
  pin.kind = static_cast<int>(kind);
  pin.color = State.colors[NodeCanvasColor_Pin];
  pin.color_hovered = State.colors[NodeCanvasColor_PinHovered];
}

void EndPin() {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::Node;
  ImGui::PopID();
  ImGui::EndGroup();
  // The rectangle of the closed group fixes the pin's height on the node; its position is worked
  // out when EndNode draws the node.
  CanvasPin& pin = ctx.pins.records[State.current_pin];
  pin.attribute_rect = ImVec4(ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                              ImGui::GetItemRectMax().y);
  // Appended at every submission, which is why EndCanvas empties the lists.
  ctx.nodes.records[State.current_node].pins.push_back(State.current_pin);
}

// Closes the group and ID scope in the reverse order of BeginNode, measures the content and draws
// the body beneath it.
void EndNode() {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::Canvas;
  ImGui::EndGroup();
  ImGui::PopID();
  CanvasNode& node = ctx.nodes.records[State.current_node];
  // Must be read before DrawNode, which adds an item of its own and so replaces the last item's
  // rectangle.
  node.rect = ToVec4(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  State.splitter.SetCurrentChannel(State.draw_list, 0);
  DrawNode(State.current_node);
  // Joins the channels in order, background first, and so readies the splitter for the next node.
  State.splitter.Merge(State.draw_list);
}

// Records the link for this frame; the hit test and drawing happen in EndCanvas, when all pins
// have their places.
void AddLink(int64_t link_id, int start_pin_id, int end_pin_id) {
  NodeCanvasContext& ctx = Ctx();
  const int slot = ctx.links.GetOrCreate(link_id);
  // A pin not submitted so far gets a record here, so links may be added before their nodes. Until
  // that pin has been drawn the link is not shown.
  const int start = ctx.pins.GetOrCreate(start_pin_id);
  const int end = ctx.pins.GetOrCreate(end_pin_id);
  CanvasLink& link = ctx.links.records[slot];
  link.start_pin = start;
  link.end_pin = end;
  link.color = State.colors[NodeCanvasColor_Link];
  link.color_hovered = State.colors[NodeCanvasColor_LinkHovered];
  link.color_selected = State.colors[NodeCanvasColor_LinkSelected];
}

// Has to be called in every frame that should show a minimap. It only sets the rectangle;
// EndCanvas draws the map above nodes and links.
void MiniMap() {
  const ImRect& canvas = State.canvas_rect;
  // A square in the top right corner: a canvas of 1000 by 600 at the origin gives side 150 and
  // margin 15, so x runs from 835 to 985 and y from 15 to 165.
  const float side = 0.15f * std::max(canvas.GetWidth(), canvas.GetHeight());
  const float margin = 0.1f * side;
  const float right = canvas.Max.x - margin;
  const float top = canvas.Min.y + margin;
  State.minimap_rect = ImRect(right - side, top, right, top + side);
}

// The order of the steps matters: node hover decides whether links react, link hover decides
// whether the empty canvas does, and what begins in this frame is already advanced in it.
void EndCanvas() {
  NodeCanvasContext& ctx = Ctx();
  State.scope = Scope::None;
  ResolveNodeHover();
  DrawLinks();
  StartCanvasInteraction();
  const bool has_minimap = State.minimap_rect.GetWidth() > 0.0f;
  if (has_minimap) DrawMiniMap();
  // Kept for the hover test of the next frame's nodes. Zeroing the request makes the map vanish
  // when MiniMap is not called again.
  State.minimap_rect_previous = State.minimap_rect;
  State.minimap_rect = ImRect();
  UpdateInteraction();

  ImGuiContext* nested = State.nested;
  ImGuiContext* outer = State.outer;
  const int nested_text_input = nested->WantTextInputNextFrame;
  ImGui::End();
  ImGui::Render();
  // The data belongs to the nested context and stays valid until its next NewFrame, so it can
  // still be read after switching back.
  const ImDrawData* drawing = ImGui::GetDrawData();
  ImGui::SetCurrentContext(outer);
  State.outer = nullptr;
  // A text field being edited inside the canvas has to make the host ask the platform for text
  // input. The larger value wins, so a request by the host's own widgets is kept.
  outer->WantTextInputNextFrame = std::max(outer->WantTextInputNextFrame, nested_text_input);
  ImGui::EndChild();
  ImGui::EndGroup();

  // With the child closed, the current draw list is the host window's own, and the canvas is
  // appended there.
  Compose(drawing, ImGui::GetWindowDrawList(), State.origin_outer, ctx.zoom);
  // Position and zoom as actually drawn. ApplyWheelZoom may change the zoom afterwards, while the
  // screen queries must match the picture shown.
  ctx.drawn_origin = State.origin_outer;
  ctx.drawn_zoom = ctx.zoom;
  // The recorded items of the canvas's widgets, in the caller's screen coordinates.
  if (UiItemRecorder* recorder = ui_item_recorder())
    recorder->MapItems(State.first_recorded_item, ctx.zoom, State.origin_outer);
  // All records are emptied, including nodes not submitted this frame, so no pin list carries
  // over.
  for (CanvasNode& node : ctx.nodes.records) node.pins.clear();
}

// To be called with the host's context current, after BeginCanvas and EndCanvas: the mouse is read
// in host coordinates and measured against the origin of the canvas begun last.
void ApplyWheelZoom() {
  NodeCanvasContext& ctx = Ctx();
  const ImGuiIO& io = ImGui::GetIO();
  if (!State.frame.canvas_hovered || io.MouseWheel == 0.0f) return;
  const float old_zoom = ctx.zoom;
  // Shift with the wheel returns to zoom 1 at once; otherwise a notch adds or takes away 0.1.
  float new_zoom = io.KeyShift ? 1.0f : old_zoom + io.MouseWheel * 0.1f;
  new_zoom = ImClamp(new_zoom, 0.1f, 10.0f);
  const ImVec2 m = Sub(io.MousePos, State.origin_outer);
  // Keeps the canvas point under the mouse in place. With the mouse 200 from the origin and the
  // zoom going from 1 to 2, panning changes by 100 - 200 = -100.
  ctx.panning = Add(ctx.panning, Sub(Mul(m, 1.0f / new_zoom), Mul(m, 1.0f / old_zoom)));
  // The canvas's mouse, and the place it was last frame, in the new units: no jump of
  // the next frame's mouse delta.
  ImGuiIO& nested = State.nested->IO;
  if (ImGui::IsMousePosValid(&nested.MousePos)) nested.MousePos = Mul(nested.MousePos, old_zoom / new_zoom);
  if (ImGui::IsMousePosValid(&nested.MousePosPrev))
    nested.MousePosPrev = Mul(nested.MousePosPrev, old_zoom / new_zoom);
  ctx.zoom = new_zoom;
}

// A bad index is logged and pushes nothing, so such a call must not be matched by a pop.
void PushColor(int color_index, ImU32 color) {
  if (color_index < 0 || color_index >= NodeCanvasColor_COUNT) {
    LOG_ERROR("colour index %d is outside the table of %d", color_index, static_cast<int>(NodeCanvasColor_COUNT));
    return;
  }
  // Index 3 with the old colour 0xFF646464 is stored as 0x00000003FF646464.
  State.color_stack.push_back((static_cast<uint64_t>(color_index) << 32) | State.colors[color_index]);
  State.colors[color_index] = color;
}

void PopColor(int count) {
  // Asking for more than was pushed restores nothing at all, not even the entries that exist.
  if (count < 0 || static_cast<size_t>(count) > State.color_stack.size()) {
    LOG_ERROR("cannot pop %d colours: %d pushed", count, static_cast<int>(State.color_stack.size()));
    return;
  }
  for (int i = 0; i < count; ++i) {
    // Undone in reverse order, so a colour pushed twice gets back its first value.
    const uint64_t entry = State.color_stack.back();
    State.color_stack.pop_back();
    State.colors[entry >> 32] = static_cast<ImU32>(entry & 0xFFFFFFFFu);
  }
}

ImU32 GetColor(int color_index) {
  // An unknown index gives 0, which is fully transparent.
  return color_index >= 0 && color_index < NodeCanvasColor_COUNT ? State.colors[color_index] : 0;
}

float GetMiniMapScale() { return State.minimap_scale; }

// The hover queries write the id only when they answer true and accept null for it. During the
// frame the answer is provisional, since a node drawn later can still cover this one.
bool IsNodeHovered(int* node_id) {
  if (State.frame.hovered_node < 0) return false;
  if (node_id) *node_id = Ctx().nodes.records[State.frame.hovered_node].id;
  return true;
}

bool IsPinHovered(int* pin_id) {
  if (State.frame.hovered_pin < 0) return false;
  if (pin_id) *pin_id = Ctx().pins.records[State.frame.hovered_pin].id;
  return true;
}

bool IsLinkHovered(int64_t* link_id) {
  if (State.frame.hovered_link < 0) return false;
  if (link_id) *link_id = Ctx().links.records[State.frame.hovered_link].id;
  return true;
}

// True in the frame of a press on a pin. Pulling a link off its pin also starts a loose link but
// is reported by IsLinkDetached instead.
bool IsLinkStarted(int* start_pin_id) {
  if (!(State.frame.events & kLinkStarted)) return false;
  if (start_pin_id) *start_pin_id = State.frame.started_pin_id;
  return true;
}

// The loose link was released over empty space or over a pin it may not end on.
bool IsLinkDropped() { return (State.frame.events & kLinkDropped) != 0; }

bool IsLinkCreated(int* start_pin_id, int* end_pin_id) {
  if (!(State.frame.events & kLinkCreated)) return false;
  if (start_pin_id) *start_pin_id = State.frame.created_start_id;
  if (end_pin_id) *end_pin_id = State.frame.created_end_id;
  return true;
}

// Reports the link to take away; its other end is already being dragged as a new link.
bool IsLinkDetached(int64_t* link_id) {
  if (State.frame.detached_link < 0) return false;
  if (link_id) *link_id = State.frame.detached_link_id;
  return true;
}

bool IsCanvasHovered() { return State.frame.canvas_hovered; }

bool IsNodeDragFinishing() {
  if (State.frame.drag_finished) return true;
  // Inside the frame, before EndCanvas has handled the release, the same answer is foreseen from
  // the mouse state, so node code can react in the very frame.
  return State.scope != Scope::None && Ctx().interaction.type == CanvasInteraction::NodeDrag &&
         State.mouse.left_released;
}

// The position is in canvas units and without the panning. An unknown id gets a record, so a node
// can be placed before its first submission.
void SetNodePos(int node_id, float x, float y) {
  NodeCanvasContext& ctx = Ctx();
  // Has to be read before GetOrCreate, which sets the flag itself.
  const bool was_in_use = ctx.nodes.Find(node_id) >= 0 && ctx.nodes.InUse(ctx.nodes.Find(node_id));
  const int slot = ctx.nodes.GetOrCreate(node_id);
  ctx.nodes.records[slot].origin = ImVec2(x, y);
  // A lookup outside a frame does not count as a submission.
  if (!was_in_use && State.scope == Scope::None) ctx.nodes.in_use[slot] = 0;
}

// An unknown node gets a record with the default position, so the call does not fail.
ImVec2 GetNodePos(int node_id) {
  NodeCanvasContext& ctx = Ctx();
  const bool was_in_use = ctx.nodes.Find(node_id) >= 0 && ctx.nodes.InUse(ctx.nodes.Find(node_id));
  const int slot = ctx.nodes.GetOrCreate(node_id);
  if (!was_in_use && State.scope == Scope::None) ctx.nodes.in_use[slot] = 0;
  return ctx.nodes.records[slot].origin;
}

// Counts the nodes inside an unfinished selection box as well, so the number matches what is
// highlighted.
int NumSelectedNodes() {
  const NodeCanvasContext& ctx = Ctx();
  int count = static_cast<int>(ctx.selected_nodes.size());
  if (ctx.interaction.type == CanvasInteraction::BoxSelection) {
    const ImRect box = NormalisedBox(ctx.interaction);
    for (int slot = 0; slot < ctx.nodes.Size(); ++slot) {
      if (ctx.nodes.InUse(slot) && box.Overlaps(NodeBody(ctx.nodes.records[slot])) &&
          !IsSelected(ctx.selected_nodes, slot))
        ++count;
    }
  }
  return count;
}

// The array needs room for NumSelectedNodes() ids, asked for with no change in between; both
// functions apply the same tests for that reason.
void GetSelectedNodes(int* node_ids) {
  const NodeCanvasContext& ctx = Ctx();
  int n = 0;
  for (int slot : ctx.selected_nodes) node_ids[n++] = ctx.nodes.records[slot].id;
  if (ctx.interaction.type == CanvasInteraction::BoxSelection) {
    const ImRect box = NormalisedBox(ctx.interaction);
    for (int slot = 0; slot < ctx.nodes.Size(); ++slot) {
      if (ctx.nodes.InUse(slot) && box.Overlaps(NodeBody(ctx.nodes.records[slot])) &&
          !IsSelected(ctx.selected_nodes, slot))
        node_ids[n++] = ctx.nodes.records[slot].id;
    }
  }
}

// Adds to the selection without clearing it, and a node already selected is not listed twice. Like
// SetNodePos it also accepts a node that has not been submitted yet.
void SelectNode(int node_id) {
  NodeCanvasContext& ctx = Ctx();
  const bool was_in_use = ctx.nodes.Find(node_id) >= 0 && ctx.nodes.InUse(ctx.nodes.Find(node_id));
  const int slot = ctx.nodes.GetOrCreate(node_id);
  if (!was_in_use && State.scope == Scope::None) ctx.nodes.in_use[slot] = 0;
  if (!IsSelected(ctx.selected_nodes, slot)) ctx.selected_nodes.push_back(slot);
}

void DeselectNode(int node_id) {
  NodeCanvasContext& ctx = Ctx();
  // Looks up without creating: an unknown id gives -1, which is not in the list, and the call does
  // nothing.
  const int slot = ctx.nodes.Find(node_id);
  auto it = std::find(ctx.selected_nodes.begin(), ctx.selected_nodes.end(), slot);
  if (slot >= 0 && it != ctx.selected_nodes.end()) ctx.selected_nodes.erase(it);
}

int NumSelectedLinks() { return static_cast<int>(Ctx().selected_links.size()); }

// The array needs room for NumSelectedLinks() ids.
void GetSelectedLinks(int64_t* link_ids) {
  const NodeCanvasContext& ctx = Ctx();
  int n = 0;
  for (int slot : ctx.selected_links) link_ids[n++] = ctx.links.records[slot].id;
}

void ClearSelection() { ClearSelections(); }

// Converts from canvas units to host screen coordinates: 50 at zoom 2 and origin 100 gives 200. It
// answers false for a node not submitted in the frame, and either output may be null.
bool GetNodeScreenRect(int node_id, ImVec2* min, ImVec2* max) {
  const NodeCanvasContext& ctx = Ctx();
  const int slot = ctx.nodes.Find(node_id);
  if (slot < 0 || !ctx.nodes.InUse(slot)) return false;
  const ImRect body = NodeBody(ctx.nodes.records[slot]);
  if (min) *min = Add(Mul(body.Min, ctx.drawn_zoom), ctx.drawn_origin);
  if (max) *max = Add(Mul(body.Max, ctx.drawn_zoom), ctx.drawn_origin);
  return true;
}

bool GetPinScreenPos(int pin_id, ImVec2* position) {
  const NodeCanvasContext& ctx = Ctx();
  const int slot = ctx.pins.Find(pin_id);
  // A pin known merely through a link has no position yet, so being in use is not enough.
  if (slot < 0 || !ctx.pins.InUse(slot) || !ctx.pins.records[slot].placed) return false;
  if (position) *position = Add(Mul(ctx.pins.records[slot].position, ctx.drawn_zoom), ctx.drawn_origin);
  return true;
}

// The ids come in the order in which the nodes were first created, which need not be the order
// they are drawn in.
void GetDrawnNodeIds(std::vector<int>* node_ids) {
  node_ids->clear();
  const NodeCanvasContext& ctx = Ctx();
  for (int slot = 0; slot < ctx.nodes.Size(); ++slot) {
    if (ctx.nodes.InUse(slot)) node_ids->push_back(ctx.nodes.records[slot].id);
  }
}

void GetDrawnPinIds(std::vector<int>* pin_ids) {
  pin_ids->clear();
  const NodeCanvasContext& ctx = Ctx();
  for (int slot = 0; slot < ctx.pins.Size(); ++slot) {
    if (ctx.pins.InUse(slot) && ctx.pins.records[slot].placed) pin_ids->push_back(ctx.pins.records[slot].id);
  }
}

// If the current context has not begun a canvas yet, the nested context of the canvas begun last
// is returned.
ImGuiContext* NestedContext() {
  ImGuiContext* nested = NestedOf(State.current);
  return nested ? nested : State.nested;
}

}  // namespace NodeCanvas
