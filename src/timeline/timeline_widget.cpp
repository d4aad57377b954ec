#include "timeline/timeline_widget.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr float kLegendWidth = 300.0f;
constexpr float kRowHeight = 20.0f;
constexpr float kScrollBarHeight = 14.0f;
constexpr float kMinZoom = 0.01f;
constexpr float kMaxZoom = 50.0f;
// Share of the way from the frame width to its target covered each frame, so zoom
// changes ease in over a few frames.
constexpr float kZoomEase = 0.33f;
// The scroll bar's end handles, and the narrowest the thumb can be resized to.
constexpr float kThumbHandleWidth = 14.0f;
constexpr float kMinThumbWidth = 44.0f;

enum RangePart : int { kPartNone = 0, kPartStart = 1, kPartEnd = 2, kPartWhole = 3 };

struct WidgetState {
  bool initialised = false;
  float w = 0.0f;  // pixels per frame
  float W = 0.0f;  // its target
  bool panning = false;
  ImVec2 pan_source;
  int pan_first = 0;
  bool ruler_drag = false;
  int range_row = -1;
  int range_index = -1;
  int range_part = kPartNone;
  int anchor_x = -1;
  bool thumb_drag = false;
  float thumb_drag_x = 0.0f;
  int thumb_drag_first = 0;
  bool resize_left = false;
  bool resize_right = false;
};

WidgetState& widget_state() {
  static WidgetState widget;
  return widget;
}

// The ranges of the row being drawn, kept from frame to frame so that no frame allocates.
std::vector<int>& visited_ranges() {
  static std::vector<int> visited;
  return visited;
}

// Truncation toward zero as a cast does, without its undefined cases: NaN gives 0 and
// values past the int range give its ends.
int to_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(value);
}

bool inside(ImVec2 min, ImVec2 max, ImVec2 point) {
  return point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y;
}

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

struct CustomDraw {
  int row;
  ImSequencer::Area row_area;
  ImSequencer::Area legend_area;
  ImSequencer::Area clip_area;
  ImSequencer::Area legend_clip_area;
};

// A span of frames, both ends included; empty when first > last.
struct FrameSpan {
  int64_t first = 1;
  int64_t last = 0;
  bool Empty() const { return first > last; }
};

// The frames drawn between the screen x positions x0 and x1 (x1 >= x0) when frame f
// starts at origin + f * w, widened so that no frame that rounding of the pixel
// arithmetic (float sums, whole-pixel truncations) can bring there is left out: what
// lies outside is neither drawn nor under the mouse. Empty when a position is not a
// point of the screen (no mouse); every frame when the origin or the width is not
// usable, so that nothing is left out then.
FrameSpan frames_between(double x0, double x1, double origin, double w) {
  constexpr double kScreen = 1e15;
  constexpr double kBound = 4e9;  // past every int32 frame either way
  if (!(std::fabs(x0) < kScreen) || !(std::fabs(x1) < kScreen)) return {};
  if (!(w > 0.0) || !std::isfinite(w) || !(std::fabs(origin) < kScreen)) {
    return {static_cast<int64_t>(-kBound), static_cast<int64_t>(kBound)};
  }
  // Four pixels and two frames of slack, and a float's rounding of positions this far
  // from the origin (a few parts in ten million) with room to spare.
  const double lo = std::floor((x0 - 4.0 - origin) / w);
  const double hi = std::ceil((x1 + 4.0 - origin) / w);
  const double margin = 2.0 + 1e-5 * (std::fabs(lo) + std::fabs(hi) + std::fabs(origin) / w);
  return {static_cast<int64_t>(std::clamp(lo - margin, -kBound, kBound)),
          static_cast<int64_t>(std::clamp(hi + margin, -kBound, kBound))};
}

// Ticks of the ruler and lines of the content grid: every step from the first to the
// last frame that lies within `shown` (the others fall outside the ruler part), then the
// first and the last frame once more.
template <typename Visit>
void for_each_ruler_frame(int frame_min, int frame_max, int step, FrameSpan shown, Visit visit) {
  int64_t from = frame_min;
  if (shown.first > from) from += (shown.first - from) / step * step;
  const int64_t to = std::min<int64_t>(frame_max, shown.last);
  for (int64_t i = from; i <= to; i += step) visit(static_cast<int>(i));
  visit(frame_min);
  visit(frame_max);
  timeline_widget::frame_work().ruler_frames += std::max<int64_t>(to - from + step, 0) / step + 2;
}

// The ranges of row j to look at this frame: those meeting the frames in view or under
// the mouse, ascending, as the rows' bars are drawn and hit-tested in index order.
void ranges_to_visit(ImSequencer::SequenceInterface* sequence, int j, FrameSpan view, FrameSpan mouse,
                     std::vector<int>& out) {
  out.clear();
  const auto clamp32 = [](int64_t frame) {
    return static_cast<int>(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX));
  };
  if (!view.Empty()) sequence->RangesMeeting(j, clamp32(view.first), clamp32(view.last), out);
  if (!mouse.Empty() && (mouse.first < view.first || mouse.last > view.last)) {
    sequence->RangesMeeting(j, clamp32(mouse.first), clamp32(mouse.last), out);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Scroll-bar input; only one kind each frame.
void scroll_bar_input(WidgetState& s, const ImGuiIO& io, bool hovered, ImVec2 thumb_min, ImVec2 thumb_max,
                      float thumb_width, float row_area_width, int visible, int frame_min, int frame_max, int& first) {
  const int last_first = std::max(frame_max - visible, frame_min);
  if (s.resize_right) {
    if (!io.MouseDown[0]) {
      s.resize_right = false;
    } else if (thumb_width > 0.0f) {
      const float new_width = std::max(thumb_width + io.MouseDelta.x, kMinThumbWidth);
      s.w = s.W = s.w / (new_width / thumb_width);
      if (s.w > 0.0f && first + to_int(row_area_width / s.w) > frame_max && frame_max - first > 0) {
        s.w = s.W = row_area_width / static_cast<float>(frame_max - first);
      }
    }
  } else if (s.resize_left) {
    if (!io.MouseDown[0]) {
      s.resize_left = false;
    } else if (std::fabs(io.MouseDelta.x) > FLT_EPSILON && thumb_width > 0.0f) {
      const float target_before = s.W;
      const float ratio = std::max(thumb_width - io.MouseDelta.x, kMinThumbWidth) / thumb_width;
      s.w = s.W = s.w / ratio;
      const int moved = std::clamp(first + to_int(visible / ratio) - visible, frame_min, last_first);
      if (moved == first) {
        s.w = s.W = target_before;
      } else {
        first = moved;
      }
    }
  } else if (s.thumb_drag) {
    if (!io.MouseDown[0]) {
      s.thumb_drag = false;
    } else if (visible > 0 && thumb_width > 0.0f) {
      const float pixels_per_frame = thumb_width / static_cast<float>(visible);
      first = std::clamp(to_int((io.MousePos.x - s.thumb_drag_x) / pixels_per_frame) + s.thumb_drag_first,
                         frame_min, last_first);
    }
  } else if (hovered && ImGui::IsMouseClicked(0)) {
    if (inside(thumb_min, thumb_max, io.MousePos) && !s.ruler_drag && s.range_row == -1) {
      s.thumb_drag = true;
      s.thumb_drag_x = io.MousePos.x;
      s.thumb_drag_first = first;
    }
    if (inside(ImVec2(thumb_max.x - kThumbHandleWidth, thumb_min.y), thumb_max, io.MousePos)) s.resize_right = true;
    if (inside(thumb_min, ImVec2(thumb_min.x + kThumbHandleWidth, thumb_max.y), io.MousePos)) s.resize_left = true;
  }
}

void draw_expand_button(ImDrawList* draw_list, const ImGuiIO& io, ImVec2 canvas_pos, bool* expanded) {
  const ImVec2 min(canvas_pos.x + 2.0f, canvas_pos.y + 2.0f);
  const ImVec2 max(min.x + 16.0f, min.y + 16.0f);
  const bool hovered = inside(min, max, io.MousePos);
  const ImU32 colour = hovered ? 0xFFAAAAAA : 0x50000000;
  draw_list->AddRect(min, max, colour, 4.0f, 0, 1.0f);
  draw_list->AddLine(ImVec2(min.x + 3.0f, min.y + 7.5f), ImVec2(min.x + 13.0f, min.y + 7.5f), colour, 2.0f);
  if (expanded && !*expanded) {
    draw_list->AddLine(ImVec2(min.x + 7.5f, min.y + 3.0f), ImVec2(min.x + 7.5f, min.y + 13.0f), colour, 2.0f);
  }
  if (hovered && ImGui::IsMouseReleased(0) && expanded) *expanded = !*expanded;
}

}  // namespace

namespace timeline_widget {

RulerSpacing ruler_spacing(float frame_width) {
  RulerSpacing spacing;
  // A width of 0 (or less) would never reach 150 pixels: stop where int still holds.
  while (static_cast<float>(spacing.major) * frame_width < 150.0f && spacing.major < (1 << 29)) {
    spacing.step *= 2;
    spacing.major *= 2;
  }
  return spacing;
}

std::string ruler_label(int frame) {
  char text[64];
  const int minutes = frame / 6000;
  std::snprintf(text, sizeof(text), "%d [%d:%02d]", frame, minutes, frame / 100 - minutes * 60);
  return text;
}

float handle_width(float bar_width, float frame_width) {
  const float third = bar_width / 3.0f;
  const float low = std::min(10.0f, third);
  const float half_frame = frame_width / 2.0f;
  return half_frame < low ? low : half_frame > third ? third : half_frame;
}

FrameWork& frame_work() {
  static FrameWork work;
  return work;
}

void reset_for_tests() {
  widget_state() = WidgetState{};
  frame_work() = FrameWork{};
}

}  // namespace timeline_widget

namespace ImSequencer {

bool DrawTimeline(SequenceInterface* sequence, int* current_frame, bool* expanded, int* selected_row,
                  int* selected_range, int* first_frame, float* zoom) {
  timeline_widget::FrameWork& work = timeline_widget::frame_work();
  work = timeline_widget::FrameWork{};
  if (!sequence) return false;
  const int row_count = sequence->RowCount();
  if (row_count <= 0) return false;

  WidgetState& s = widget_state();
  if (!s.initialised) {
    s.initialised = true;
    const float start = zoom && std::isfinite(*zoom) ? *zoom : 0.3f;
    s.w = s.W = std::clamp(start, kMinZoom, kMaxZoom);
  }

  ImGuiIO& io = ImGui::GetIO();
  bool selected_by_click = false;
  ImGui::BeginGroup();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 canvas_pos = ImGui::GetCursorScreenPos();
  const ImVec2 canvas_size = ImGui::GetContentRegionAvail();
  if (canvas_size.x <= 0.0f || canvas_size.y <= 0.0f) {
    ImGui::EndGroup();
    return false;
  }
  const float canvas_right = canvas_pos.x + canvas_size.x;
  const float row_area_width = canvas_size.x - kLegendWidth;
  const int frame_min = sequence->FirstFrame();
  const int frame_max = sequence->LastFrame();
  const int frame_count = std::max(frame_max - frame_min, 1);
  const int visible = s.w > 0.0f && row_area_width > 0.0f ? to_int(std::floor(row_area_width / s.w)) : 0;
  int no_first_frame = 0;
  int& first = first_frame ? *first_frame : no_first_frame;

  // Panning with Alt and the middle button, kept within the frames.
  if (ImGui::IsWindowFocused() && io.KeyAlt && io.MouseDown[2]) {
    if (!s.panning) {
      s.panning = true;
      s.pan_source = io.MousePos;
      s.pan_first = first;
    }
    if (s.w > 0.0f) {
      first = std::clamp(s.pan_first - to_int((io.MousePos.x - s.pan_source.x) / s.w), frame_min,
                         std::max(frame_max - visible, frame_min));
    }
  }
  if (s.panning && !io.MouseDown[2]) s.panning = false;

  s.W = std::clamp(s.W, kMinZoom, kMaxZoom);
  s.w = s.w + (s.W - s.w) * kZoomEase;
  if (zoom) *zoom = s.W;

  if (expanded && !*expanded) {
    ImGui::InvisibleButton("canvas", ImVec2(canvas_size.x, kRowHeight));
    draw_list->AddRectFilled(canvas_pos, ImVec2(canvas_right, canvas_pos.y + kRowHeight), 0xFF3D3837);
    char text[64];
    std::snprintf(text, sizeof(text), "%d Frames / %d entries", frame_max - frame_min, row_count);
    draw_list->AddText(ImVec2(canvas_pos.x + 26.0f, canvas_pos.y + 2.0f), 0xFFFFFFFF, text);
    ImGui::EndGroup();
    draw_expand_button(draw_list, io, canvas_pos, expanded);
    return false;
  }

  // Row heights: 20 pixels and what the row draws below them.
  std::vector<int> extra(static_cast<size_t>(row_count));
  int extra_total = 0;
  for (int j = 0; j < row_count; ++j) {
    extra[static_cast<size_t>(j)] = std::max(sequence->RowExtraHeight(j), 0);
    extra_total += extra[static_cast<size_t>(j)];
  }

  ImGui::InvisibleButton("topBar", ImVec2(canvas_size.x, kRowHeight));
  const bool top_bar_hovered = ImGui::IsItemHovered();
  draw_list->AddRectFilled(canvas_pos, ImVec2(canvas_right, canvas_pos.y + kRowHeight), 0xFFFF0000);

  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  const float child_height = std::max(canvas_size.y - 8.0f - kRowHeight - kScrollBarHeight, 1.0f);
  ImGui::BeginChildFrame(889, ImVec2(canvas_size.x, child_height), io.KeyCtrl ? ImGuiWindowFlags_NoScrollWithMouse : 0);
  sequence->hasFocus = ImGui::IsWindowFocused();
  const ImVec2 child_pos = ImGui::GetWindowPos();
  const ImVec2 child_size = ImGui::GetWindowSize();
  const ImVec2 child_max = add(child_pos, child_size);
  ImGui::InvisibleButton("contentBar",
                         ImVec2(canvas_size.x, kRowHeight * static_cast<float>(row_count) + static_cast<float>(extra_total)));
  const bool content_hovered = ImGui::IsItemHovered();
  const ImVec2 content_min = ImGui::GetItemRectMin();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  draw_list->AddRectFilled(canvas_pos, add(canvas_pos, canvas_size), 0xFF242424);

  std::vector<float> row_top(static_cast<size_t>(row_count));
  float y = content_min.y;
  for (int j = 0; j < row_count; ++j) {
    row_top[static_cast<size_t>(j)] = y;
    y += kRowHeight + static_cast<float>(extra[static_cast<size_t>(j)]);
  }
  // Rows wholly outside the child frame's visible part draw nothing that shows; a row at
  // the mouse's height is still looked at (its bars answer the mouse by their place).
  const float text_height = ImGui::GetFontSize();
  auto row_shows = [&](int j) {
    const float y0 = row_top[static_cast<size_t>(j)];
    const float bottom = y0 + kRowHeight + static_cast<float>(extra[static_cast<size_t>(j)]);
    return bottom + 1.0f >= child_pos.y && y0 - 1.0f <= child_max.y;
  };
  auto row_at_mouse = [&](int j) {
    const float y0 = row_top[static_cast<size_t>(j)];
    const float bottom = y0 + kRowHeight + static_cast<float>(extra[static_cast<size_t>(j)]);
    return io.MousePos.y + 1.0f >= y0 && io.MousePos.y - 1.0f <= bottom;
  };

  // The ruler drag moves the current frame.
  const bool in_ruler = io.MousePos.x >= canvas_pos.x + kLegendWidth && io.MousePos.x <= canvas_right &&
                        io.MousePos.y >= canvas_pos.y && io.MousePos.y < canvas_pos.y + kRowHeight;
  if (current_frame && top_bar_hovered && ImGui::IsMouseClicked(0) && !s.thumb_drag && !s.resize_left &&
      !s.resize_right && s.range_row == -1 && *current_frame >= 0 && in_ruler) {
    s.ruler_drag = true;
  }
  if (s.ruler_drag) {
    if (current_frame && s.w > 0.0f) {
      *current_frame = std::clamp(to_int((io.MousePos.x - (canvas_pos.x + kLegendWidth)) / s.w) + first,
                                  frame_min, frame_max);
    }
    if (!io.MouseDown[0]) s.ruler_drag = false;
  }

  // Header and ruler.
  draw_list->AddRectFilled(canvas_pos, ImVec2(canvas_right, canvas_pos.y + kRowHeight), 0xFF3D3837);
  const timeline_widget::RulerSpacing spacing = timeline_widget::ruler_spacing(s.w);
  const int half_major = std::max(spacing.major / 2, 1);
  auto frame_x = [&](int frame) {
    return static_cast<float>(to_int(canvas_pos.x)) + static_cast<float>(to_int(frame * double(s.w))) + kLegendWidth -
           static_cast<float>(to_int(first * double(s.w)));
  };
  auto in_ruler_part = [&](float x) { return x >= canvas_pos.x + kLegendWidth && x <= canvas_right; };
  // The frames whose ticks can show right of the legend.
  const FrameSpan in_view = frames_between(canvas_pos.x + kLegendWidth, canvas_right,
                                           canvas_pos.x + kLegendWidth - static_cast<double>(first) * s.w, s.w);
  for_each_ruler_frame(frame_min, frame_max, spacing.step, in_view, [&](int i) {
    const float x = frame_x(i);
    if (!in_ruler_part(x)) return;
    const bool major = i % spacing.major == 0 || i == frame_min || i == frame_max;
    const bool half = i % half_major == 0;
    const float top = major ? 4.0f : half ? 10.0f : 14.0f;
    draw_list->AddLine(ImVec2(x, canvas_pos.y + top), ImVec2(x, canvas_pos.y + 19.0f), 0xFF606060, 1.0f);
    if (major && x > canvas_pos.x + kLegendWidth) {
      draw_list->AddText(ImVec2(x + 3.0f, canvas_pos.y), 0xFFBBBBBB, timeline_widget::ruler_label(i).c_str());
    }
  });

  // Legend labels of the rows that show.
  draw_list->PushClipRect(child_pos, child_max, true);
  for (int j = 0; j < row_count; ++j) {
    const float label_top = row_top[static_cast<size_t>(j)] + 2.0f;
    if (label_top > child_max.y || label_top + text_height < child_pos.y) continue;
    const ImU32 colour = sequence->RowColor(j);
    const char* label = sequence->RowLabel(j);
    if ((colour & 0xFF000000u) == 0 || !label || !label[0]) continue;
    draw_list->AddText(ImVec2(content_min.x + 3.0f + 8.0f * static_cast<float>(sequence->RowIndent(j)),
                              row_top[static_cast<size_t>(j)] + 2.0f),
                       colour, label);
  }

  // Row backgrounds; the row under the mouse is highlighted across the legend too.
  for (int j = 0; j < row_count; ++j) {
    if (!row_shows(j)) continue;
    const float y0 = row_top[static_cast<size_t>(j)];
    const float height = kRowHeight + static_cast<float>(extra[static_cast<size_t>(j)]);
    const bool even = j % 2 == 0;
    ImU32 colour = even ? 0xFF413D3D : 0xFF3A3636;
    float left = content_min.x + kLegendWidth;
    if (content_hovered && s.range_row == -1 && io.MousePos.y >= y0 && io.MousePos.y < y0 + height &&
        io.MousePos.x >= content_min.x && io.MousePos.x < content_min.x + canvas_size.x) {
      colour = even ? 0x7F614D45 : 0x7F5A463E;
      left = content_min.x;
    }
    draw_list->AddRectFilled(ImVec2(left, y0 + 1.0f), ImVec2(canvas_right, y0 + height), colour);
  }

  // Content grid, right of the legend.
  draw_list->PushClipRect(ImVec2(child_pos.x + kLegendWidth, child_pos.y), child_max, true);
  for_each_ruler_frame(frame_min, frame_max, spacing.step, in_view, [&](int i) {
    const float x = frame_x(i);
    if (in_ruler_part(x)) draw_list->AddLine(ImVec2(x, content_min.y), ImVec2(x, content_max.y), 0x30606060);
  });

  const int selected = selected_row ? *selected_row : -1;
  if (selected >= 0 && selected < row_count) {
    const float y0 = row_top[static_cast<size_t>(selected)];
    draw_list->AddRectFilled(ImVec2(content_min.x, y0), ImVec2(content_min.x + canvas_size.x, y0 + kRowHeight),
                             0x801080FF, 1.0f);
  }

  // Bars: the frame ranges of every row, with their grab handles. Only the ranges that
  // meet the frames in view or under the mouse are looked at: the others neither show
  // nor answer the mouse.
  std::vector<CustomDraw> expanded_draws;
  std::vector<CustomDraw> compact_draws;
  const float origin_x = content_min.x + kLegendWidth - static_cast<float>(first) * s.w;
  const double bar_origin = static_cast<double>(content_min.x) + kLegendWidth - static_cast<double>(first) * s.w;
  const FrameSpan bars_in_view = frames_between(canvas_pos.x + kLegendWidth, canvas_right, bar_origin, s.w);
  const FrameSpan bars_under_mouse = frames_between(io.MousePos.x, io.MousePos.x, bar_origin, s.w);
  std::vector<int>& visited = visited_ranges();
  for (int j = 0; j < row_count; ++j) {
    const int range_count = sequence->RangeCount(j);
    if (range_count <= 0) continue;
    const float y0 = row_top[static_cast<size_t>(j)];
    const float e = static_cast<float>(extra[static_cast<size_t>(j)]);
    visited.clear();
    if (row_shows(j) || row_at_mouse(j)) ranges_to_visit(sequence, j, bars_in_view, bars_under_mouse, visited);
    for (int k : visited) {
      if (k < 0 || k >= range_count) continue;
      int a = 0;
      int b = 0;
      uint32_t c = 0;
      sequence->GetRange(j, k, &a, &b, nullptr, &c);
      ++work.ranges;
      const ImVec2 p1(origin_x + static_cast<float>(a) * s.w, y0 + 2.0f);
      const ImVec2 p2(origin_x + static_cast<float>(b) * s.w + s.w, y0 + 18.0f);
      const ImVec2 p3(p2.x, y0 + 19.0f + e);
      const bool this_selected = selected == j && selected_range && *selected_range == k;
      ImU32 bar_colour = (c & 0xFFFFFFu) | (this_selected ? 0xFF000000u : 0x88000000u);
      if (selected == j) bar_colour |= 0x00CC00u;
      if (p2.x >= canvas_pos.x + kLegendWidth && p1.x <= canvas_right) {
        draw_list->AddRectFilled(p1, p3, (c & 0xFFFFFFu) | 0x40000000u);
        draw_list->AddRectFilled(p1, p2, bar_colour);
        draw_list->AddRect(p1, p2, 0xBB000000, 0.0f, 0, 2.0f);
        if (p2.x - p1.x > 150.0f) {
          char text[32];
          std::snprintf(text, sizeof(text), "%d - %d", a, b);
          draw_list->AddText(ImVec2((p1.x + p2.x) * 0.5f, p1.y), 0xBB000000, text);
        }
      }
      if (ImGui::IsMouseDoubleClicked(0) && inside(p1, p2, io.MousePos)) sequence->ToggleRowExpanded(j);

      const float h = timeline_widget::handle_width(p2.x - p1.x, s.w);
      const ImVec2 part_min[3] = {p1, ImVec2(p2.x - h, p1.y), p1};
      const ImVec2 part_max[3] = {ImVec2(p1.x + h, p2.y), p2, p2};
      if (s.range_row == -1 && content_hovered) {
        if (inside(part_min[2], part_max[2], io.MousePos)) {
          draw_list->AddRectFilled(p1, p2, bar_colour + (selected < 0 ? 0x202020u : 0u), 2.0f);
        }
        for (int part : {1, 0}) {
          if (inside(part_min[part], part_max[part], io.MousePos)) {
            draw_list->AddRectFilled(part_min[part], part_max[part], 0xFFFFFFFF, 2.0f);
          }
        }
        for (int part = 0; part < 3; ++part) {
          if (!inside(part_min[part], part_max[part], io.MousePos) || !inside(child_pos, child_max, io.MousePos)) {
            continue;
          }
          if (ImGui::IsMouseClicked(0) && !s.thumb_drag && !s.resize_left && !s.resize_right && !s.ruler_drag) {
            s.range_row = j;
            s.range_index = k;
            s.anchor_x = to_int(io.MousePos.x);
            s.range_part = part + 1;
            sequence->BeginRangeEdit(j, k);
          }
          break;
        }
      }
    }
    // Every row with a range has its own drawing, in view or not.
    const float area_left = content_min.x + kLegendWidth - (static_cast<float>(first - frame_min) - 0.5f) * s.w;
    const float area_right = content_min.x + kLegendWidth + (static_cast<float>(frame_max - first) + 1.5f) * s.w;
    if (e > 0.0f) {
      const float ry = y0 + 1.0f;
      expanded_draws.push_back(
          {j,
           {ImVec2(area_left, ry + kRowHeight), ImVec2(area_right, ry + kRowHeight + e)},
           {ImVec2(canvas_pos.x, ry + kRowHeight), ImVec2(canvas_pos.x + kLegendWidth, ry + e)},
           {ImVec2(canvas_pos.x + kLegendWidth, ry + kRowHeight), ImVec2(canvas_right, ry + kRowHeight + e)},
           {ImVec2(canvas_pos.x, ry + kRowHeight), ImVec2(canvas_pos.x + kLegendWidth, ry + kRowHeight + e)}});
    } else {
      compact_draws.push_back({j,
                               {ImVec2(area_left, y0), ImVec2(area_right, y0 + kRowHeight)},
                               {},
                               {ImVec2(canvas_pos.x + kLegendWidth, y0), ImVec2(canvas_right, y0 + kRowHeight)},
                               {}});
    }
  }

  // A range drag: the dragged row must be the selected one for the range to move, so a
  // first click on a bar of another row only selects it.
  if (s.range_row != -1) {
    ImGui::CaptureMouseFromApp();
    const int d = s.w > 0.0f ? to_int((to_int(io.MousePos.x) - s.anchor_x) / double(s.w)) : 0;
    if (selected_row && *selected_row == s.range_row && d != 0 &&
        s.range_index < sequence->RangeCount(s.range_row)) {
      int a = 0;
      int b = 0;
      sequence->GetRange(s.range_row, s.range_index, &a, &b, nullptr, nullptr);
      ++work.ranges;
      *selected_row = s.range_row;
      if (selected_range) *selected_range = s.range_index;
      int shift = d;
      if (s.range_part & kPartStart) a += d;
      if (s.range_part & kPartEnd) b += d;
      if (a < 0) {
        if (s.range_part & kPartEnd) b -= a;
        shift = d - a;
        a = 0;
      }
      if (s.range_part & kPartStart) a = std::min(a, b);
      if (s.range_part & kPartEnd) b = std::max(b, a);
      sequence->SetRangeStart(s.range_row, s.range_index, a);
      sequence->SetRangeEnd(s.range_row, s.range_index, b);
      sequence->ShiftKeyframesWithRange(s.range_row, s.range_index, shift);
      s.anchor_x = to_int(io.MousePos.x);
    }
    if (!io.MouseDown[0]) {
      if (d == 0 && s.range_part != kPartNone) {
        if (selected_row) *selected_row = s.range_row;
        if (selected_range) *selected_range = s.range_index;
        selected_by_click = true;
      }
      s.range_row = -1;
      sequence->EndRangeEdit();
    }
  }

  // The current-frame cursor.
  if (current_frame && *current_frame >= first && *current_frame <= frame_max) {
    const float x = content_min.x + kLegendWidth + static_cast<float>(*current_frame - first) * s.w + s.w / 2.0f - 1.0f;
    draw_list->AddLine(ImVec2(x, canvas_pos.y), ImVec2(x, content_max.y), 0xA02A2AFF, 2.0f);
  }

  // The rows' own drawing, over the bars.
  draw_list->PopClipRect();
  const Area timeline{ImVec2(child_pos.x + kLegendWidth, child_pos.y), child_max};
  sequence->DrawKeyframePopup(draw_list, timeline, content_hovered);
  for (const CustomDraw& draw : expanded_draws) {
    sequence->DrawExpandedRow(draw.row, draw_list, draw.row_area, draw.legend_area, draw.clip_area,
                              draw.legend_clip_area, content_hovered);
  }
  for (const CustomDraw& draw : compact_draws) {
    sequence->DrawCompactRow(draw.row, draw_list, draw.row_area, draw.clip_area, content_hovered);
  }
  sequence->FinishKeyframeClicks(draw_list, timeline, content_hovered);
  draw_list->PopClipRect();
  ImGui::EndChildFrame();
  ImGui::PopStyleColor();

  // The scroll bar: its thumb shows the visible frames, its ends resize (zoom) them.
  ImGui::InvisibleButton("scrollBar", ImVec2(canvas_size.x, kScrollBarHeight));
  const bool scroll_hovered = ImGui::IsItemHovered();
  const ImVec2 scroll_min = ImGui::GetItemRectMin();
  const ImVec2 scroll_max = ImGui::GetItemRectMax();
  const ImVec2 bar_min(scroll_min.x + kLegendWidth, scroll_min.y - 2.0f);
  const ImVec2 bar_max(scroll_min.x + canvas_size.x, scroll_max.y - 1.0f);
  draw_list->AddRectFilled(bar_min, bar_max, 0xFF222222);
  draw_list->AddRectFilled(bar_min, bar_max, 0xFF101010, 8.0f);
  const float offset = row_area_width * static_cast<float>(first - frame_min) / static_cast<float>(frame_count);
  const float thumb_width =
      std::min(static_cast<float>(visible) / static_cast<float>(frame_count), 1.0f) * row_area_width;
  const ImVec2 thumb_min(bar_min.x + offset, scroll_min.y);
  const ImVec2 thumb_max(bar_min.x + offset + thumb_width, scroll_max.y - 2.0f);
  const bool thumb_hovered = scroll_hovered && inside(thumb_min, thumb_max, io.MousePos);
  draw_list->AddRectFilled(thumb_min, thumb_max, thumb_hovered || s.thumb_drag ? 0xFF606060 : 0xFF505050, 6.0f);
  const ImVec2 left_max(thumb_min.x + kThumbHandleWidth, thumb_max.y);
  const ImVec2 right_min(thumb_max.x - kThumbHandleWidth, thumb_min.y);
  const bool left_hot = (scroll_hovered && inside(thumb_min, left_max, io.MousePos)) || s.resize_left;
  const bool right_hot = (scroll_hovered && inside(right_min, thumb_max, io.MousePos)) || s.resize_right;
  draw_list->AddRectFilled(thumb_min, left_max, left_hot ? 0xFFAAAAAA : 0xFF666666, 6.0f);
  draw_list->AddRectFilled(right_min, thumb_max, right_hot ? 0xFFAAAAAA : 0xFF666666, 6.0f);
  scroll_bar_input(s, io, scroll_hovered, thumb_min, thumb_max, thumb_width, row_area_width, visible, frame_min,
                   frame_max, first);
  ImGui::EndGroup();

  // Ctrl + wheel zooms about the frame under the mouse.
  if (content_hovered && io.KeyCtrl && row_area_width > 0.0f) {
    const int c = to_int((io.MousePos.x - kLegendWidth - canvas_pos.x) / row_area_width * static_cast<float>(visible));
    const int m = first + c;
    if (io.MouseWheel < -FLT_EPSILON) {
      s.w = s.W = 0.9f * s.w;
      first = m + to_int(-1.1 * c);
    } else if (io.MouseWheel > FLT_EPSILON) {
      s.w = s.W = 1.1f * s.w;
      first = m + to_int(-0.9 * c);
    }
    first = std::max(first, 0);
    if (frame_max - first > 0 && s.w > 0.0f && to_int(row_area_width / s.w + first) >= frame_max) {
      s.w = s.W = static_cast<float>(to_int(row_area_width)) / static_cast<float>(frame_max - first);
    }
  }

  draw_expand_button(draw_list, io, canvas_pos, expanded);
  return selected_by_click;
}

}  // namespace ImSequencer
