#pragma once
// The node canvas: a pannable, zoomable grid of titled nodes with input and output pins,
// curved links, box selection and a minimap, drawn inside the current window.
// - Immediate mode. Every frame the caller opens the canvas (BeginCanvas), submits its
//   nodes (BeginNode .. EndNode, with a title bar and pins inside), its links (AddLink),
//   optionally the minimap, closes it (EndCanvas), optionally applies the wheel zoom, and
//   then reads what the user did. Results stay valid until the next BeginCanvas.
// - Between BeginCanvas and EndCanvas a second user-interface context of the canvas is
//   current (one per canvas context, made at its first BeginCanvas, so canvases drawn
//   in the same frame keep their mouse history and widget state apart): widgets
//   submitted there (text, buttons, fields, images) are laid out in canvas units and
//   work unchanged at any zoom. EndCanvas makes the caller's context current again and
//   appends the canvas drawing to the caller's window, scaled by the
//   zoom and moved to the canvas origin; the caller's renderer must honour draw
//   commands' vertex offsets (ImGuiBackendFlags_RendererHasVtxOffset).
// - Layout and interaction state live in a NodeCanvasContext (one per project, owned by
//   the caller; the current one is a plain pointer). Style, colours and the frame's
//   results are global. Node and pin ids are the caller's ints; link ids
//   are opaque 64-bit values. What nodes and links mean is the caller's business.
// - Nodes are drawn in submission order, a later one over an earlier one: the pointer
//   hovers, and a click takes, the pin or node body drawn on top (a pin over its own
//   node's body), never one hidden under a node drawn later. Links are drawn over the
//   nodes, yet a node or pin under the pointer takes it before a link crossing it.
// - Pools never recycle slots: a node that returns after frames without submission keeps
//   its origin. Selection persists in the context until a click, a box or the caller
//   changes it (a node no longer submitted stays selected).
// - Main thread only, inside the caller's user-interface frame; Initialize once first.
#include <imgui.h>

#include <cstdint>
#include <utility>
#include <vector>

struct NodeCanvasStyle {
  float grid_spacing = 32.0f;
  float node_corner_rounding = 4.0f;
  float node_padding_x = 8.0f;
  float node_padding_y = 8.0f;
  float link_thickness = 3.0f;             // multiplied by the zoom
  float link_segments_per_length = 0.02f;  // curve tessellation, never fewer than 5 segments
  float link_hover_distance = 10.0f;
  float pin_circle_radius = 4.0f;
  float pin_line_thickness = 1.0f;
  float pin_hover_radius = 10.0f;
  float pin_offset = 0.0f;  // distance of pins outside the node edge
  uint32_t flags = 5;       // NodeCanvasStyleFlag_*
};

enum NodeCanvasStyleFlag : uint32_t {
  NodeCanvasStyleFlag_NodeOutline = 1u << 0,
  NodeCanvasStyleFlag_GridLines = 1u << 2,
};

// Indices of the colour table (packed RGBA, red in the low byte).
enum NodeCanvasColor : int {
  NodeCanvasColor_NodeBackground = 0,
  NodeCanvasColor_NodeBackgroundHovered,
  NodeCanvasColor_NodeBackgroundSelected,
  NodeCanvasColor_NodeOutline,
  NodeCanvasColor_TitleBar,
  NodeCanvasColor_TitleBarHovered,
  NodeCanvasColor_TitleBarSelected,
  NodeCanvasColor_Link,
  NodeCanvasColor_LinkHovered,
  NodeCanvasColor_LinkSelected,
  NodeCanvasColor_Pin,
  NodeCanvasColor_PinHovered,
  NodeCanvasColor_BoxSelector,
  NodeCanvasColor_BoxSelectorOutline,
  NodeCanvasColor_GridBackground,
  NodeCanvasColor_GridLine,
  NodeCanvasColor_MiniMapBackground,
  NodeCanvasColor_MiniMapBackgroundHovered,
  NodeCanvasColor_MiniMapOutline,
  NodeCanvasColor_MiniMapOutlineHovered,
  NodeCanvasColor_MiniMapNode,
  NodeCanvasColor_MiniMapNodeHovered,
  NodeCanvasColor_MiniMapNodeSelected,
  NodeCanvasColor_MiniMapNodeOutline,
  NodeCanvasColor_COUNT
};

enum class NodeCanvasPinKind : int { Input = 1, Output = 2 };

struct CanvasNode {
  int32_t id = 0;
  ImVec2 origin = ImVec2(100.0f, 100.0f);  // canvas space
  ImVec4 title_rect = ImVec4(0, 0, 0, 0);  // title content, nested screen space (min x, min y, max x, max y)
  ImVec4 rect = ImVec4(0, 0, 0, 0);        // content, nested screen space; drawn one padding larger
  ImU32 background = 0, background_hovered = 0, background_selected = 0, outline = 0;
  ImU32 title_bar = 0, title_bar_hovered = 0, title_bar_selected = 0;
  float corner_rounding = 0.0f;
  float padding_x = 0.0f, padding_y = 0.0f;
  std::vector<int> pins;  // pin slots of this frame
};

struct CanvasPin {
  int32_t id = 0;
  int32_t node = -1;                           // owning node slot
  ImVec4 attribute_rect = ImVec4(0, 0, 0, 0);  // the pin's label item
  int32_t kind = 0;                            // NodeCanvasPinKind
  ImVec2 position = ImVec2(0, 0);              // set when its node is drawn
  ImU32 color = 0, color_hovered = 0;
  bool placed = false;  // drawn at least once: position holds its last place
};

struct CanvasLink {
  int64_t id = 0;
  int32_t start_pin = -1, end_pin = -1;  // pin slots
  ImU32 color = 0, color_hovered = 0, color_selected = 0;
};

// Records by value in slot order; ids map to slots through an id-sorted pair array
// searched by binary search. Slots are never recycled; in-use flags mark what was
// submitted in the current canvas frame.
template <class Record>
class CanvasPool {
 public:
  using Id = decltype(Record::id);

  // The id's slot, marked in use; a default record is appended for a new id.
  int GetOrCreate(Id id);
  // The id's slot, or -1; changes nothing.
  int Find(Id id) const;
  void ClearInUse();
  bool InUse(int slot) const { return slot >= 0 && slot < static_cast<int>(in_use.size()) && in_use[slot]; }
  int Size() const { return static_cast<int>(records.size()); }

  std::vector<Record> records;
  std::vector<uint8_t> in_use;
  std::vector<std::pair<Id, int>> map;
};

enum class CanvasInteraction : int {
  NodeDrag = 0,
  LinkSelected = 1,
  LinkCreation = 2,
  Panning = 3,
  BoxSelection = 4,
  MiniMapPanning = 5,
  MiniMapJump = 6,
  MiniMapZoom = 7,
  None = 8,
};

struct ClickInteraction {
  CanvasInteraction type = CanvasInteraction::None;
  int start_pin = -1;  // link creation: pin slots
  int end_pin = -1;
  ImVec2 box_start = ImVec2(0, 0);  // box selection, nested screen space
  ImVec2 box_end = ImVec2(0, 0);
};

struct NodeCanvasContext {
  CanvasPool<CanvasNode> nodes;
  CanvasPool<CanvasPin> pins;
  CanvasPool<CanvasLink> links;
  float zoom = 1.0f;
  ImVec2 panning = ImVec2(0, 0);  // canvas space to the top-left of the visible area
  std::vector<int> selected_nodes;  // slots, in selection order
  std::vector<int> selected_links;
  ClickInteraction interaction;
  // Where the last frame was drawn, for the screen-space queries.
  ImVec2 drawn_origin = ImVec2(0, 0);
  float drawn_zoom = 1.0f;
};

namespace NodeCanvas {

// Set-up: the nested context (sharing the current context's font atlas, no settings
// file), the default context (made current), the colour table. Again later: the old
// nested and default contexts are replaced.
void Initialize();
// Frees what Initialize made (the caller's contexts stay theirs).
void Shutdown();
bool IsInitialized();
NodeCanvasContext* CreateContext();
// Frees the context and its nested user-interface context (the default context comes
// back as current when it was current).
void DestroyContext(NodeCanvasContext* context);
NodeCanvasContext* GetCurrentContext();
void SetCurrentContext(NodeCanvasContext* context);
NodeCanvasStyle& GetStyle();
// Points the link-detach modifier at a key state (the caller's Ctrl); null: no detach.
void SetLinkDetachModifier(const bool* key_state);

// One frame, in this order.
void BeginCanvas();
void BeginNode(int node_id);
void BeginTitleBar();
void EndTitleBar();
void BeginPin(int pin_id, NodeCanvasPinKind kind);
void EndPin();
void EndNode();
void AddLink(int64_t link_id, int start_pin_id, int end_pin_id);
void MiniMap();
void EndCanvas();
void ApplyWheelZoom();

// Colours: PushColor saves the entry and sets it; PopColor restores the last count
// saved entries (more than were pushed is refused with an error line).
void PushColor(int color_index, ImU32 color);
void PopColor(int count = 1);
ImU32 GetColor(int color_index);
// The minimap's scale (0.1 at first; the wheel over the minimap moves it within 0.05..1).
float GetMiniMapScale();

// Results of the last frame.
bool IsNodeHovered(int* node_id);
bool IsPinHovered(int* pin_id);
bool IsLinkHovered(int64_t* link_id);
bool IsLinkStarted(int* start_pin_id);
bool IsLinkDropped();
// The start is the pin where the drag began, input or output.
bool IsLinkCreated(int* start_pin_id, int* end_pin_id);
bool IsLinkDetached(int64_t* link_id);
bool IsCanvasHovered();
// A node drag ends with this frame's left release (before EndCanvas, or after it).
bool IsNodeDragFinishing();

// The current context, usable outside a canvas frame.
void SetNodePos(int node_id, float x, float y);
ImVec2 GetNodePos(int node_id);
int NumSelectedNodes();
// Room for NumSelectedNodes() ids; during a box selection the nodes inside it follow.
void GetSelectedNodes(int* node_ids);
void SelectNode(int node_id);
void DeselectNode(int node_id);
int NumSelectedLinks();
void GetSelectedLinks(int64_t* link_ids);
void ClearSelection();

// As drawn in the last frame, in the caller's screen coordinates: a node's body (its
// content grown by the padding) and a pin's centre. False for an id not drawn then.
bool GetNodeScreenRect(int node_id, ImVec2* min, ImVec2* max);
bool GetPinScreenPos(int pin_id, ImVec2* position);
// The node and pin ids drawn in the last frame, in slot order.
void GetDrawnNodeIds(std::vector<int>* node_ids);
void GetDrawnPinIds(std::vector<int>* pin_ids);
// The current canvas context's own user-interface context (its draw data holds the
// last frame's drawing in canvas units until its next BeginCanvas).
ImGuiContext* NestedContext();

}  // namespace NodeCanvas
