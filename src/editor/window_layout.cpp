#include "editor/window_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor_windows.h"
#include "engine/core/component_registry.h"

namespace {

// Closed at start and opened on request (the "Windows" menu): the render debug windows
// and the managers. Each opens in the middle of the display, over the others, a title
// bar's height below and right of the one before it, so that two opened together both
// show their title bars.
constexpr const char* kOnRequest[] = {"Deferred",           "Texture Debug",       "Resource Manager",
                                      "Snippet Manager",    "Graph Tree Manager",  "Graph Render Passes",
                                      "Help"};
constexpr int kOnRequestCount = static_cast<int>(sizeof(kOnRequest) / sizeof(kOnRequest[0]));
// The "Shader Editor" and the "Gradient Manager" never come to the front when clicked
// (their flags): a window of theirs must have a place that no other window covers. The
// shader editor has one under the node editor; the gradient manager, closed at start,
// takes the event log's place and comes to the front once as it opens (nothing shows of
// the log beneath it to be clicked in front of it).
constexpr const char* kOverEventLog = "Gradient Manager";

// The timeline along the bottom: its two lines of controls and a handful of rows at the
// least, and no more than it can fill on a large display.
constexpr float kSequencerShare = 0.28f;
constexpr float kSequencerMin = 200.0f;
constexpr float kSequencerMax = 480.0f;
// The right column, the inspector over the toolbox: a quarter of the width up to 640
// pixels, wider only for the toolbox's longest button. The inspector takes the larger
// part of its height: a component's variables are a long list.
constexpr float kSideShare = 0.25f;
constexpr float kSideMax = 640.0f;
constexpr float kInspectorShare = 0.6f;
// The node editor takes this share of its column's height, the shader editor the rest.
constexpr float kNodeEditorShare = 0.68f;
// The viewport takes this share of the middle; its height is what a 16:9 image needs:
// the window shows its image as tall as itself, so anything taller than that would cut
// the image's sides. The row below it keeps at least this much: the event log at its
// left, the GPU timings (a column of names and times) at its right.
constexpr float kRendererShare = 0.55f;
constexpr float kImageAspect = 16.0f / 9.0f;
constexpr float kEventLogMin = 120.0f;
constexpr float kEventLogShare = 0.55f;
// A window opened on request takes half of the display each way.
constexpr float kOnRequestShare = 0.5f;

// --- Tiled windows, per user-interface context -------------------------------------------

struct Tiled {
  ImVec2 pos, size;  // what the layout gave the window last (meaningless while pending)
  ImVec2 display;    // the display size it was placed for
  bool pending = false;  // read from a layout file before the window exists
};

struct LayoutState {
  std::map<std::string, Tiled> tiled;
  // The section being read from a layout file: titles and the display each was tiled for.
  std::vector<std::pair<std::string, ImVec2>> read;
};

constexpr const char* kSectionType = "EditorLayout";

LayoutState* state_of(ImGuiSettingsHandler* handler) { return static_cast<LayoutState*>(handler->UserData); }

void section_read_init(ImGuiContext*, ImGuiSettingsHandler* handler) { state_of(handler)->read.clear(); }

void* section_read_open(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
  return std::strcmp(name, "Tiled") == 0 ? state_of(handler) : nullptr;
}

// "Window=<display width>,<display height>,<title>"
void section_read_line(ImGuiContext*, ImGuiSettingsHandler* handler, void*, const char* line) {
  int width = 0, height = 0, consumed = 0;
  if (std::sscanf(line, "Window=%d,%d,%n", &width, &height, &consumed) != 2 || consumed == 0) return;
  if (width <= 0 || height <= 0 || line[consumed] == '\0') return;
  state_of(handler)->read.emplace_back(line + consumed, ImVec2(static_cast<float>(width), static_cast<float>(height)));
}

// After the windows' own settings: a window the file holds as tiled is tiled with the
// place the file gave it, for the display it was tiled for.
void section_apply(ImGuiContext*, ImGuiSettingsHandler* handler) {
  LayoutState& state = *state_of(handler);
  for (const auto& [title, display] : state.read) {
    Tiled& tiled = state.tiled[title];
    tiled.display = display;
    if (ImGuiWindow* window = ImGui::FindWindowByName(title.c_str())) {
      tiled.pos = window->Pos;
      tiled.size = window->SizeFull;
      tiled.pending = false;
    } else {
      tiled.pending = true;
    }
  }
  state.read.clear();
}

void section_write(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
  const LayoutState& state = *state_of(handler);
  if (state.tiled.empty()) return;
  out->appendf("[%s][Tiled]\n", kSectionType);
  for (const auto& [title, tiled] : state.tiled) {
    out->appendf("Window=%d,%d,%s\n", static_cast<int>(tiled.display.x), static_cast<int>(tiled.display.y),
                 title.c_str());
  }
  out->append("\n");
}

// The state of each context that has the section, by context. A context made later at
// the address of one gone has no section yet, and starts afresh.
std::map<ImGuiContext*, std::unique_ptr<LayoutState>>& layout_states() {
  static std::map<ImGuiContext*, std::unique_ptr<LayoutState>> states;
  return states;
}

// The current context's state, its section registered the first time.
LayoutState& layout_state() {
  ImGuiSettingsHandler* handler = ImGui::FindSettingsHandler(kSectionType);
  if (!handler) {
    std::unique_ptr<LayoutState>& state = layout_states()[ImGui::GetCurrentContext()];
    state = std::make_unique<LayoutState>();
    ImGuiSettingsHandler section;
    section.TypeName = kSectionType;
    section.TypeHash = ImHashStr(kSectionType);
    section.ReadInitFn = section_read_init;
    section.ReadOpenFn = section_read_open;
    section.ReadLineFn = section_read_line;
    section.ApplyAllFn = section_apply;
    section.WriteAllFn = section_write;
    section.UserData = state.get();
    GImGui->SettingsHandlers.push_back(section);
    handler = ImGui::FindSettingsHandler(kSectionType);
  }
  return *state_of(handler);
}

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

const EditorWindowPlace* place_of(const std::vector<EditorWindowPlace>& layout, const char* title) {
  for (const EditorWindowPlace& place : layout) {
    if (std::strcmp(place.title, title) == 0) return &place;
  }
  return nullptr;
}

}  // namespace

std::vector<EditorWindowPlace> editor_first_layout(const EditorLayoutInputs& in) {
  const float width = std::floor(in.display.x);
  const float height = std::floor(in.display.y);
  const float top = std::ceil(in.menu_bar_height);
  const float bar = std::ceil(in.title_bar_height);

  std::vector<EditorWindowPlace> places;
  auto add = [&places](const char* title, float x, float y, float w, float h) {
    EditorWindowPlace place;
    place.title = title;
    place.pos = ImVec2(x, y);
    place.size = ImVec2(std::max(w, 1.0f), std::max(h, 1.0f));
    places.push_back(place);
    return &places.back();
  };

  // The working windows, below the menu bar.
  const float main_height = height - top;
  const float sequencer = std::clamp(std::floor(main_height * kSequencerShare), kSequencerMin, kSequencerMax);
  const float upper = main_height - sequencer;
  const float side = std::max(std::ceil(in.side_column_width), std::min(std::floor(width * kSideShare), kSideMax));
  const float middle = width - side;
  const float pad_x = 2.0f * in.window_padding.x;
  const float pad_y = in.window_padding.y;
  float renderer_width = std::floor(middle * kRendererShare);
  // No taller than the row below it allows, and as wide as that height needs.
  const float tallest = upper - kEventLogMin;
  if (std::floor((renderer_width - pad_x) / kImageAspect) + pad_y > tallest)
    renderer_width = std::floor((tallest - pad_y) * kImageAspect) + pad_x;
  const float renderer_height = std::floor((renderer_width - pad_x) / kImageAspect) + pad_y;
  const float left = middle - renderer_width;
  const float below = upper - renderer_height;
  const float event_log = std::floor(renderer_width * kEventLogShare);
  const float node_editor = std::floor(upper * kNodeEditorShare);
  const float inspector = std::floor(upper * kInspectorShare);

  add("Simple node editor", 0.0f, top, left, node_editor);
  add("Shader Editor", 0.0f, top + node_editor, left, upper - node_editor);
  add("Renderer", left, top, renderer_width, renderer_height);
  add("Event log", left, top + renderer_height, event_log, below);
  add("GPUQueries", left + event_log, top + renderer_height, renderer_width - event_log, below);
  add(kOverEventLog, left, top + renderer_height, event_log, below)->on_request = true;
  add("Node Configuration Editor", middle, top, side, inspector);
  add("Graph Node Toolbox", middle, top + inspector, side, upper - inspector);
  add("Sequencer", 0.0f, height - sequencer, width, sequencer);

  const float w = std::floor(width * kOnRequestShare);
  const float h = std::floor(main_height * kOnRequestShare);
  const float step = bar;
  const float cascade = static_cast<float>(kOnRequestCount - 1) * step;
  const float x0 = std::floor((width - w - cascade) * 0.5f);
  const float y0 = top + std::floor((main_height - h - cascade) * 0.5f);
  for (int i = 0; i < kOnRequestCount; ++i) {
    const float offset = static_cast<float>(i) * step;
    add(kOnRequest[i], x0 + offset, y0 + offset, w, h)->on_request = true;
  }

  // In the frame's window order.
  std::vector<EditorWindowPlace> ordered;
  for (const char* title : kEditorWindowTitles) {
    if (const EditorWindowPlace* place = place_of(places, title)) ordered.push_back(*place);
  }
  return ordered;
}

EditorLayoutInputs editor_layout_inputs() {
  const ImGuiStyle& style = ImGui::GetStyle();
  EditorLayoutInputs in;
  in.display = ImGui::GetIO().DisplaySize;
  in.menu_bar_height = ImGui::GetFrameHeight();
  in.title_bar_height = ImGui::GetFrameHeight();
  in.window_padding = style.WindowPadding;
  // The toolbox's buttons, one per type that can be made, inside the window's padding
  // and beside its list's scroll bar.
  float longest = 0.0f;
  for (int row = 0; row < kComponentTypeCount; ++row) {
    const ComponentTypeInfo& info = ComponentTypeRegistry[row];
    if (info.factory) longest = std::max(longest, ImGui::CalcTextSize(info.display_name.c_str()).x);
  }
  in.side_column_width =
      longest + 2.0f * style.FramePadding.x + 2.0f * style.WindowPadding.x + style.ScrollbarSize + 1.0f;
  return in;
}

void ui_layout_install() { (void)layout_state(); }

void ui_layout_place_window(const char* title) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0.0f || display.y <= 0.0f) return;  // minimised: places stay
  LayoutState& state = layout_state();
  ImGuiWindow* window = ImGui::FindWindowByName(title);
  auto tiled = state.tiled.find(title);
  // A caller that sets the window's place or size for good places it itself.
  const ImGuiNextWindowData& next = GImGui->NextWindowData;
  if (((next.Flags & ImGuiNextWindowDataFlags_HasPos) && next.PosCond == ImGuiCond_Always) ||
      ((next.Flags & ImGuiNextWindowDataFlags_HasSize) && next.SizeCond == ImGuiCond_Always)) {
    if (tiled != state.tiled.end()) state.tiled.erase(tiled);
    return;
  }

  if (window && tiled != state.tiled.end() && !tiled->second.pending &&
      (!same(window->Pos, tiled->second.pos) || !same(window->SizeFull, tiled->second.size))) {
    // Moved or resized since the layout placed it: the user's place from now on.
    state.tiled.erase(tiled);
    ImGui::MarkIniSettingsDirty();
    return;
  }
  if (tiled == state.tiled.end()) {
    // A window the layout file has a place for is the user's; so is one already shown.
    if (window || ImGui::FindWindowSettings(ImHashStr(title))) return;
  } else if (!tiled->second.pending && same(tiled->second.display, display)) {
    return;  // where the layout of this display puts it
  }

  const std::vector<EditorWindowPlace> layout = editor_first_layout(editor_layout_inputs());
  const EditorWindowPlace* place = place_of(layout, title);
  if (!place) return;
  ImGui::SetNextWindowPos(place->pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(place->size, ImGuiCond_Always);
  state.tiled[title] = Tiled{place->pos, place->size, display, false};
  ImGui::MarkIniSettingsDirty();
}

void ui_layout_window_begun(const char* title) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->Appearing && std::strcmp(title, kOverEventLog) == 0) ImGui::BringWindowToDisplayFront(window);
}

bool ui_layout_is_tiled(const char* title) {
  const LayoutState& state = layout_state();
  return state.tiled.count(title) != 0;
}
