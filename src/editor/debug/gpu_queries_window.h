#pragma once
// The "GPUQueries" window, the editor's performance panel: the "frame" timer's line, the
// memory of the pooled textures and buffers, the shader cache's hits and misses, the
// command buffer count, optionally every GPU buffer, the current ray tracer's partition
// table and the GPU timing scopes of the last read-back frame.
// - gpu_queries_inputs gathers what the window shows from the engine without copying
//   (the timer node, the profiler's entries and the partition read-back are pointed
//   at): valid until the engine changes them, so gathered and drawn in one go.
// - A scope is listed when it has a name, its hide countdown is 0 and, while
//   ">0.1ms Filter" is on, its 16-frame maximum is above 0.1 ms; it is coloured from
//   green (short) to red (5 ms and more) by its average and indented 20 pixels per
//   nesting level plus one. "Total Inner" adds the averages of every scope nested three
//   levels or deeper, listed or not. ">0.5ms Filter" is kept for the layout and filters
//   nothing.
// - Each scope line and partition row cell is told to the item recorder when one is
//   installed (by its text), so tests find them.
// - Main thread only; the check boxes live for the run (not saved).
#include <cstdint>

#include "engine/api/texture.h"
#include "engine/renderer/buffers/cached_buffers.h"

struct GpuTimingEntry;
struct RaytraceLocationRecord;
struct RaytraceSceneEntry;
namespace System::Timer {
struct TimerNode;
}

// The ray tracer's partitioning as the CPU last read it back: record i (64 bytes, the
// location of entry i) and entry i's name for each of `count` partitions, and the
// face-list header's totals. count 0: no partition part.
struct GpuQueriesPartitions {
  uint32_t count = 0;
  const RaytraceSceneEntry* entries = nullptr;
  const RaytraceLocationRecord* records = nullptr;
  uint32_t faces_in_cells = 0;
  uint32_t cells = 0;
};

struct GpuQueriesInputs {
  const System::Timer::TimerNode* frame_node = nullptr;  // null: "Timer not found"
  TexturePoolUsage textures;
  CachedBufferUsage buffers;
  uint32_t shader_cache_hits = 0;
  uint32_t shader_cache_misses = 0;
  uint32_t command_buffers = 0;
  const GpuTimingEntry* timings = nullptr;
  int32_t timing_count = 0;
  GpuQueriesPartitions partitions;
};

// The engine's values now. The partitions are there only with a current ray tracer, the
// run's ray-traced scene, its mapped location read-back and at least one entry.
GpuQueriesInputs gpu_queries_inputs();

// The window over the engine's values; open is its close button (show_gpu_queries).
void ui_draw_gpu_queries(bool* open);
void ui_draw_gpu_queries(bool* open, const GpuQueriesInputs& in);

// The check boxes ("Buffers", ">0.1ms Filter", ">0.5ms Filter"), for tests to set.
struct GpuQueriesSettings {
  bool show_buffer_list = false;
  bool filter_0_1_ms = true;
  bool filter_0_5_ms = true;
};
GpuQueriesSettings& gpu_queries_settings();
