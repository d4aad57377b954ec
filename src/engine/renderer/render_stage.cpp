/*
 * Orders the stages of a frame by a depth-first walk: stages are gathered into a working vector,
 * and mark copies each one to the output after the stages its dependency records name. Entries are
 * identified by their position in the working vector, so it must not change size or order during a
 * walk. The marked flag lives in the working entries and turns a repeat visit into a no-op, while
 * in_progress holds the current recursion path and exposes a dependency that returns to it.
 */
#include "engine/renderer/render_stage.h"

#include <set>
#include <utility>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/render_lists.h"
#include "system/log.h"

namespace Renderer {
const char* GetPassName(int32_t pass) {
  // Indexed by the pass value, so the order must follow Renderer::Pass: 20 gives "Function". A
  // pass added to the enum without a name here would leave a null pointer at the end of the table.
  static const char* const kNames[PassCount] = {
      "Deferred",
      "Shadowmap",
      "Alpha",
      "Geometry",
      "GeometryPartition",
      "RTShadowbuffer",
      "Raytrace",
      "Voxelization",
      "VoxelLighting",
      "VolumetricFog",
      "DownscaleShadowmaps",
      "ScreenSpaceAmbientOcclusion",
      "Background",
      "Lighting",
      "Composite",
      "VoxelizationDebug",
      "RenderBegin",
      "RenderEnd",
      "SceneHierarchy",
      "RenderWireframe",
      "Function",
      "ShadowmapCleanup",
      "ShadowmapFinalize",
      "ComponentPicking",
  };
  if (pass < 0 || pass >= PassCount) return "<invalid pass>";
  return kNames[pass];
}
}  // namespace Renderer

void render_stage_entry_init(RenderStageEntry& entry) {
  entry.item = nullptr;
  entry.task = nullptr;
  entry.pass = -1;
  entry.marked = false;
}

namespace {

// The stages still being placed (by position in the working list): a dependency that
// leads back to one of them closes a cycle.
struct MarkContext {
  std::vector<RenderStageEntry>& all;
  std::vector<RenderStageEntry>& output;
  std::vector<bool> in_progress;
};

// One record can match several stages, when an owner has more than one item in the same pass. Task
// stages have no item and so never match.
bool same_stage(const RenderStageEntry& q, const RenderDependency& record) {
  return q.item && q.item->owner == record.owner && q.pass == record.pass;
}

// Cycles are reported once per run, by the owner and pass where they close, so a cyclic
// graph does not flood the log every frame.
void report_cycle(const RenderStageEntry& e, const RenderDependency& record) {
  static std::set<std::pair<uint64_t, int32_t>> reported;
  EngineComponent* owner = e.item ? e.item->owner : e.task ? e.task->owner : nullptr;
  uint64_t key = record.owner ? record.owner->uuid : 0;
  if (!reported.insert({key, record.pass}).second) return;
  LOG_WARNING(
      "Render stage dependency cycle: <%s> in pass %s leads back to <%s> in pass %s; "
      "that dependency is not waited for",
      owner ? owner->name.c_str() : "(none)", Renderer::GetPassName(e.pass),
      record.owner ? record.owner->name.c_str() : "(none)", Renderer::GetPassName(record.pass));
}

void mark(MarkContext& ctx, size_t index);

// Places every unplaced stage matching the record first.
void mark_dependencies(MarkContext& ctx, size_t index, const RenderDependency& record) {
  for (size_t q = 0; q < ctx.all.size(); ++q) {
    if (ctx.all[q].marked || !same_stage(ctx.all[q], record)) continue;
    // This also catches a stage that names itself, because its own flag is set before its records
    // are walked.
    if (ctx.in_progress[q]) {
      report_cycle(ctx.all[index], record);
      continue;
    }
    mark(ctx, q);
  }
}

void mark(MarkContext& ctx, size_t index) {
  RenderStageEntry& e = ctx.all[index];
  if (e.marked) return;
  if (e.item) {
    ctx.in_progress[index] = true;
    // A copy: a dependency's callback list must not change under us, and records are few.
    std::vector<RenderDependency> records = e.item->dependencies;
    for (const RenderDependency& record : records) mark_dependencies(ctx, index, record);
    ctx.in_progress[index] = false;
    if (e.marked) return;
    // Set before the copy, so the entry in the output carries the flag too.
    e.marked = true;
    ctx.output.push_back(e);
    return;
  }
  // An entry with neither item nor task is dropped without being marked.
  if (!e.task) return;
  const std::vector<RenderDependency>& records = e.task->dependencies;
  if (records.empty()) {
    e.marked = true;
    ctx.output.push_back(e);
    return;
  }
  ctx.in_progress[index] = true;
  for (const RenderDependency& record : records) mark_dependencies(ctx, index, record);
  ctx.in_progress[index] = false;
  if (e.marked) return;
  // Directly after the stage that completes the dependency count; left out of the
  // frame when the count is never reached.
  size_t remaining = records.size();
  // Example: a task waits for A and B and the output is A, C, B, D. The count goes 2, 1, 1, 0, so
  // the task is inserted at index 3, giving A, C, B, task, D.
  for (size_t i = 0; i < ctx.output.size(); ++i) {
    for (const RenderDependency& record : records) {
      if (same_stage(ctx.output[i], record) && remaining > 0) --remaining;
    }
    if (remaining == 0) {
      ctx.output.insert(ctx.output.begin() + static_cast<std::ptrdiff_t>(i) + 1, e);
      break;
    }
  }
  // Set even when the task was left out, so it is not tried again in this list.
  e.marked = true;
}

}  // namespace

void render_stage_mark(RenderStageEntry& entry, std::vector<RenderStageEntry>& all,
                       std::vector<RenderStageEntry>& output) {
  // An entry outside the vector has no position to work with, so nothing is placed.
  if (all.empty() || &entry < all.data() || &entry >= all.data() + all.size()) return;
  MarkContext ctx{all, output, std::vector<bool>(all.size(), false)};
  mark(ctx, static_cast<size_t>(&entry - all.data()));
}

void build_render_stage_list(std::vector<RenderStageEntry>& out, ComponentGroup* root,
                             FrameRenderLists* lists) {
  out.clear();
  std::vector<RenderStageEntry> working;
  working.reserve(1024);
  if (!lists) return;
  // Must come before the components register stages that point into the items. The insert can move
  // the items, so a caller holding pointers to them has to reserve the room beforehand, as
  // render_project_frame does.
  lists->items.insert(lists->items.end(), lists->extra_items.begin(), lists->extra_items.end());

  // The tree walk is finished before a component's registration code runs.
  std::vector<EngineComponent*> components;
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    components.push_back(*it);
  }
  for (EngineComponent* component : components) component->RegisterRenderTasks(lists, working);

  // Tasks go behind the component stages in the working list, so the item stages are already in
  // the output when mark counts a task's dependencies.
  for (RenderTask& task : lists->tasks) {
    RenderStageEntry entry;
    render_stage_entry_init(entry);
    entry.view = matIdentity();
    entry.projection = matIdentity();
    entry.camera = nullptr;
    entry.task = &task;
    entry.pass = Renderer::Function;
    working.push_back(entry);
  }

  std::vector<RenderStageEntry> output;
  output.reserve(working.size());
  MarkContext ctx{working, output, std::vector<bool>(working.size(), false)};
  for (size_t i = 0; i < working.size(); ++i) mark(ctx, i);
  out.swap(output);
}
