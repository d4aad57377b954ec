/*
 * Collects engine counters and GPU timings into one input struct and draws them as a panel of text
 * lines and a table. An input that cannot be had keeps its empty default, which the drawing side
 * tests before use. Nearly all text passes through one helper that also tells the item recorder
 * when there is one. The struct borrows pointers to engine memory, so it has to be drawn before
 * the engine changes them. The check box settings and the last frame line live in static storage
 * between frames.
 */
#include "editor/debug/gpu_queries_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_types.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "system/timer.h"
#include "timeline/toolbar_row.h"

namespace {

// Kept between frames: the last frame line.
char FrameText[256] = "";

// Scopes at this depth or deeper add up to "Total Inner".
constexpr int32_t kInnerDepth = 3;
// Compared with a scope's maximum by a strict greater-than, so a scope of exactly 100 microseconds
// (0.1 ms) is still hidden while the filter is on.
constexpr uint64_t kShortScopeMicroseconds = 100;
constexpr float kIndentPerLevel = 20.0f;

void text_line(const char* text) {
  ImGui::TextUnformatted(text);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record(text);
}

// A formatted line through a buffer of its own: the window allocates nothing per frame.
template <typename... Args>
void text_linef(fmt::format_string<Args...> format, Args&&... args) {
  char line[256];
  // format_to_n writes no terminator itself; the limit of 255 leaves room for the one put at the
  // returned position, so longer lines are cut, not overrun.
  const auto written = fmt::format_to_n(line, sizeof(line) - 1, format, std::forward<Args>(args)...);
  *written.out = '\0';
  text_line(line);
}

// Times are taken as seconds: a last frame of 0.016 prints as 0.016 and 62.5 fps. A time of 0
// gives an infinite rate, which prints as inf.
void frame_line(const System::Timer::TimerNode* node) {
  if (node) {
    const double last = node->last;
    const double average = node->average;
    // The text holds at most its 256 bytes: a longer node name is cut there.
    const auto written = fmt::format_to_n(FrameText, sizeof(FrameText) - 1,
                                          "<{}>: {:6.3f}({:6.1f}fps),AVG:{:6.3f}({:6.1f}fps),TOT:{:.3f}",
                                          static_cast<const char*>(node->name),
                                          last, 1.0 / last, average, 1.0 / average, node->sum);
    *written.out = '\0';
  } else {
    std::snprintf(FrameText, sizeof(FrameText), "Timer not found");
  }
  text_line(FrameText);
}

// "[x,y,z]:[x,y,z]" of a record's bounds, whole units, as a table cell.
void bounds_cell(const RaytraceLocationRecord& record) {
  // The cast drops the fraction towards zero, so -1.7 shows as -1 and 1.7 as 1.
  auto i = [](float v) { return static_cast<int32_t>(v); };
  ImGui::TableNextColumn();
  text_linef("[{0},{1},{2}]:[{3},{4},{5}]", i(record.bounds_min[0]), i(record.bounds_min[1]), i(record.bounds_min[2]),
             i(record.bounds_max[0]), i(record.bounds_max[1]), i(record.bounds_max[2]));
}

// The last face of a partition (faces of later partitions follow without gap) and the
// end of its vertices.
int32_t last_face(const RaytraceLocationRecord& record) {
  // A first face of 100 and 50 faces give 149. The cast comes before the subtraction, so an empty
  // partition at face 0 gives -1 instead of wrapping round.
  return static_cast<int32_t>(record.first_face + record.face_count) - 1;
}
// One past the last vertex, unlike the inclusive face index above, so the first row and the total
// need no added 1.
int32_t vertex_end(const RaytraceLocationRecord& record) {
  return static_cast<int32_t>(record.first_vertex + record.vertex_count);
}

template <typename... Args>
void cell(fmt::format_string<Args...> format, Args&&... args) {
  ImGui::TableNextColumn();
  text_linef(format, std::forward<Args>(args)...);
}
// Chosen over the template for plain strings, so braces in a partition name, known only at run
// time, are not read as format fields.
void cell(const char* text) {
  ImGui::TableNextColumn();
  text_line(text);
}

// Needs at least one partition, because the total row reads the last record; the window checks the
// count before calling.
void partition_table(const GpuQueriesPartitions& parts) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg;
  if (ImGui::BeginTable("split", 6, kFlags)) {
    const char* const kNames[] = {"Name", "Faces", "Vectices", "BBox", "RT", "VX"};
    // Relative shares, not percentages: they add up to 106, so the bounds column gets 40/106 of
    // the width.
    const float kWeights[] = {30, 13, 13, 40, 5, 5};
    for (int c = 0; c < 6; ++c) ImGui::TableSetupColumn(kNames[c], ImGuiTableColumnFlags_WidthStretch, kWeights[c]);
    ImGui::TableHeadersRow();
    for (uint32_t i = 0; i < parts.count; ++i) {
      const RaytraceLocationRecord& record = parts.records[i];
      // Rows after the first count the faces past the previous partition's last one, so
      // the rows add up to the total.
      const int32_t faces = i == 0 ? last_face(record) + 1 : last_face(record) - last_face(parts.records[i - 1]);
      // The same differences with exclusive ends: ends of 80 and 200 give rows of 80 and 120, and
      // the last end, 200, is the total.
      const int32_t vertices = vertex_end(record) - (i == 0 ? 0 : vertex_end(parts.records[i - 1]));
      ImGui::TableNextRow();
      cell(parts.entries[i].name.c_str());
      cell("{0}", faces);
      cell("{0}", vertices);
      bounds_cell(record);
      cell((record.flags & kRaytraceLocationReflect) ? "Y" : "N");
      cell((record.flags & kRaytraceLocationVoxelize) ? "Y" : "N");
    }
    const RaytraceLocationRecord& last = parts.records[parts.count - 1];
    const int32_t total_faces = last_face(last) + 1;
    const int32_t total_vertices = vertex_end(last);
    ImGui::TableNextRow();
    cell("Total");
    cell("{0} ({1:.3f}M)", total_faces, total_faces / 1000000.0);
    cell("{0} ({1:.3f}M)", total_vertices, total_vertices / 1000000.0);
    bounds_cell(last);
    cell("");
    cell("");
    ImGui::EndTable();
  }
  text_linef("Faces in Cells:{0:.3f}M Cells:{1}", parts.faces_in_cells / 1000000.0, parts.cells);
}

void timing_scopes(const GpuQueriesInputs& in, const GpuQueriesSettings& settings) {
  double total_inner = 0.0;
  for (int32_t i = 0; i < in.timing_count; ++i) {
    const GpuTimingEntry& entry = in.timings[i];
    const double average_ms = static_cast<double>(entry.average) / 1000.0;
    if (entry.depth >= kInnerDepth) total_inner += average_ms;
    const bool listed = entry.name && (entry.maximum > kShortScopeMicroseconds || !settings.filter_0_1_ms) &&
                        entry.idle_countdown == 0;
    if (!listed) continue;
    const double maximum_ms = static_cast<double>(entry.maximum) / 1000.0;
    // An average of 2.5 ms gives red 0.5 and green 0.5; from 5 ms on the clamp holds them at 1 and
    // 0.
    const float red = std::clamp(static_cast<float>(average_ms / 5.0), 0.0f, 1.0f);
    const float green = std::clamp(static_cast<float>(1.0 - average_ms / 5.0), 0.0f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(red, green, 0.6f, 1.0f));
    // Depth 0 is indented by 20 and depth 2 by 60. The added level also avoids an indent of 0,
    // which the toolkit replaces by its default spacing.
    const float indent = static_cast<float>(entry.depth + 1) * kIndentPerLevel;
    ImGui::Indent(indent);
    char line[512];
    std::snprintf(line, sizeof(line), "%s : ms:%.4f [%.4f]", entry.name, average_ms, maximum_ms);
    text_line(line);
    ImGui::Unindent(indent);
    ImGui::PopStyleColor();
  }
  char total[64];
  std::snprintf(total, sizeof(total), "Total Inner: ms:%.4f", total_inner);
  text_line(total);
}

}  // namespace

// Built at the first call and kept for the run, so the returned reference stays valid and changes
// made through it show in the next draw.
GpuQueriesSettings& gpu_queries_settings() {
  static GpuQueriesSettings settings;
  return settings;
}

GpuQueriesInputs gpu_queries_inputs() {
  GpuQueriesInputs in;
  in.frame_node = System::Timer::timerGetFrameNode();
  in.textures = txtGetCachedUsage();
  in.buffers = gpubufferGetCachedUsage();
  in.shader_cache_hits = shaderStageCache().hits;
  in.shader_cache_misses = shaderStageCache().misses;
  // The command buffers the device context has allocated so far, over every frame slot.
  for (const std::vector<VkCommandBuffer>& slot : GFXAPI::GetDeviceContext()->frame.command_buffers)
    in.command_buffers += static_cast<uint32_t>(slot.size());
  const GpuQueryProfiler& profiler = gpu_query_profiler();
  in.timings = profiler.Entries();
  in.timing_count = profiler.EntryCount();
  const RaytraceScene* scene = SharedRaytraceScene;
  if (CurrentRaytracer && scene && scene->location_readback && scene->entry_count > 0) {
    const GpuBufferAllocation* record = gpubufferFindAllocation(scene->location_readback->id);
    if (record && record->mapped) {
      // Caps the count at the scene's entry limit, so that the table's loop stays within it.
      in.partitions.count = std::min<uint32_t>(scene->entry_count, kRaytraceSceneEntryCount);
      in.partitions.entries = scene->entries;
      in.partitions.records = static_cast<const RaytraceLocationRecord*>(record->mapped);
      const RtPartitionReadback cells = rt_partition_read_back(*scene);
      in.partitions.faces_in_cells = cells.list_words;
      in.partitions.cells = cells.occupied_cells;
    }
  }
  return in;
}

void ui_draw_gpu_queries(bool* open) { ui_draw_gpu_queries(open, gpu_queries_inputs()); }

void ui_draw_gpu_queries(bool* open, const GpuQueriesInputs& in) {
  GpuQueriesSettings& settings = gpu_queries_settings();
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.3f));
  ui_begin_editor_window("GPUQueries", open, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  ImGui::PushID("GPUQueries");
  // The calls below are made whether or not the window is visible.
  frame_line(in.frame_node);
  text_linef("Volatile Textures: {0}/{1}MB {2} Textures", in.textures.bytes_in_use / 1000000,
             in.textures.bytes / 1000000, in.textures.entries);
  text_linef("Volatile Buffers: {0}/{1}MB {2} Buffers", in.buffers.bytes_in_use / 1000000, in.buffers.bytes / 1000000,
             in.buffers.entries);
  text_linef("Cache Hits:{0} Misses:{1}", in.shader_cache_hits, in.shader_cache_misses);
  text_linef("Command Buffers:{0}", in.command_buffers);
  UI::Checkbox("Buffers", &settings.show_buffer_list);
  // The report builds a string per line every frame, so it is asked for only while the box is
  // ticked.
  if (settings.show_buffer_list) {
    const std::vector<std::string> report = gpubufferMemoryReport();
    text_linef("Total buffers:{0}\n", report.size());
    for (const std::string& line : report) ImGui::TextUnformatted(line.c_str());
  }
  if (in.partitions.count > 0 && in.partitions.records && in.partitions.entries) partition_table(in.partitions);
  // The two filters share a line where the window is wide enough, else the second
  // continues on the next one.
  ToolbarRow filters;
  // The row is told the width before the box is drawn, since it has to decide on the line break
  // first.
  filters.Next(ToolbarRow::CheckboxWidth(">0.1ms Filter"));
  UI::Checkbox(">0.1ms Filter", &settings.filter_0_1_ms);
  filters.Next(ToolbarRow::CheckboxWidth(">0.5ms Filter"));
  UI::Checkbox(">0.5ms Filter", &settings.filter_0_5_ms);
  timing_scopes(in, settings);
  ImGui::PopID();
  ImGui::End();
  ImGui::PopStyleColor();
}
