#include "engine/renderer/frame/scene_driver.h"

#include <fmt/format.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/entity_resource.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/log.h"
#include "system/quit_signal.h"

std::vector<RenderStageLabel> RenderStageLabels;

namespace {

constexpr uint32_t kMaxShadowViews = 4;
constexpr int32_t kReportInterval = 50;

// One counter per report site; each starts at 1 so the first occurrence is logged.
struct ReportLimits {
  int32_t self_parent = 1;  // the component itself has no node (parent step)
  int32_t self_target = 1;  // ... (target step)
  int32_t parent = 1;
  int32_t target = 1;
};
ReportLimits& report_limits() {
  static ReportLimits limits;
  return limits;
}

enum class Problem { Self, Parent, Target };

void report(int32_t& counter, Problem problem, EngineComponent* component) {
  if (--counter > 0) return;
  counter = kReportInterval;
  const char* func = "process_engine_component_for_scene_hierarchy";
  const int32_t id = component->instance_id;
  const long long uuid = static_cast<long long>(component->uuid);
  const char* name = component->name.c_str();
  switch (problem) {
    case Problem::Self:
      LOG_ERROR_AT(func, "This should not happen! Problematic ID : %d UUID:%lld (%s)", id, uuid, name);
      break;
    case Problem::Parent:
      LOG_ERROR_AT(func, "This should not happen! Problematic Parent ID : %d UUID:%lld (%s)", id, uuid, name);
      break;
    case Problem::Target:
      LOG_ERROR_AT(func, "This should not happen! Problematic Target ID : %d UUID:%lld (%s)", id, uuid, name);
      break;
  }
}

// What one resolve_scene_hierarchy call knows of each component, gathered in one walk
// of the tree so that resolving stays linear in the number of components.
enum class Visit : uint8_t { Pending, InProgress, Done };
struct HierarchyEntry {
  EngineComponent* parent = nullptr;  // the first in tree order whose "child" input links it
  int32_t target_output = 0;          // the first link of its "target obj" input; 0: none
  SceneHierarchyNode* node = nullptr;  // its node this frame, when it has an item
  bool node_known = false;
  Visit visit = Visit::Pending;
};
// The entries of one resolve. Every component of the tree and every component with a
// node gets its entry before resolving starts: nothing is inserted into the flat table
// while references into it are held. Components met only through a link get theirs
// in a table whose entries stay where they are.
class HierarchyEntries {
 public:
  void Collect() {
    if (!CurrentRoot) return;
    struct Found {
      EngineComponent* component;
      int32_t entity_output;
      int32_t target_output;
    };
    // One walk of the tree; the table is filled from what it found.
    std::vector<Found> found;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      EngineComponent* c = *it;
      if (InputPin* child = c->child_pin) {
        for (int32_t output_id : child->connections) parent_of_entity_.emplace(output_id, c);
      }
      found.push_back({c, c->entity_pin ? c->entity_pin->id : 0, TargetOutput(c)});
    }
    entries_.reserve(found.size() + scene_hierarchy_map().size());
    for (const Found& f : found) entries_.emplace(f.component, Entry(f.entity_output, f.target_output));
    for (auto& [component, node] : scene_hierarchy_map()) {
      if (entries_.find(component) == entries_.end()) entries_.emplace(component, Describe(component));
    }
  }

  HierarchyEntry& At(EngineComponent* c) {
    auto it = entries_.find(c);
    if (it != entries_.end()) return it.value();
    auto [outside, inserted] = outside_.try_emplace(c);
    if (inserted) outside->second = Describe(c);
    return outside->second;
  }

 private:
  static int32_t TargetOutput(EngineComponent* c) {
    InputPin* target = c->FindInputPin("target obj");
    return target && !target->connections.empty() ? target->connections.front() : 0;
  }
  HierarchyEntry Entry(int32_t entity_output, int32_t target_output) const {
    HierarchyEntry entry;
    auto parent = entity_output ? parent_of_entity_.find(entity_output) : parent_of_entity_.end();
    if (parent != parent_of_entity_.end()) entry.parent = parent->second;
    entry.target_output = target_output;
    return entry;
  }
  HierarchyEntry Describe(EngineComponent* c) const {
    return Entry(c->entity_pin ? c->entity_pin->id : 0, TargetOutput(c));
  }

  tsl::robin_map<EngineComponent*, HierarchyEntry> entries_;
  std::unordered_map<EngineComponent*, HierarchyEntry> outside_;
  // Entity output id -> the first component in tree order whose "child" input links it.
  tsl::robin_map<int32_t, EngineComponent*> parent_of_entity_;
};

// The component an entity output stands for, when the output is one.
EngineComponent* entity_of_output(int32_t output_id) {
  if (!output_id || !CurrentRoot) return nullptr;
  auto* resource = static_cast<Resource*>(find_output_value_by_id(CurrentRoot, output_id));
  if (!resource || resource->type != PinTypeEntity) return nullptr;
  return static_cast<EntityResource*>(resource)->component;
}

bool has_transform(EngineComponent* c, HierarchyEntry& entry) {
  if (!entry.node_known) {
    entry.node = scene_hierarchy_find_node(c);
    entry.node_known = true;
  }
  return entry.node && entry.node->transform;
}

void translation_of(const Matrix& m, float out[3]) {
  out[0] = m.m[3];
  out[1] = m.m[7];
  out[2] = m.m[11];
}

// The parent step once the parent is resolved (or found resolving further up: a cycle,
// whose closing link is left out); false when the component's resolution ends here.
bool apply_parent(EngineComponent* c, HierarchyEntry& entry, EngineComponent* parent, HierarchyEntry& above) {
  if (above.visit == Visit::InProgress) {
    report(report_limits().parent, Problem::Parent, parent);
    return true;
  }
  if (!has_transform(c, entry)) {
    report(report_limits().self_parent, Problem::Self, c);
    return false;
  }
  if (!has_transform(parent, above)) {
    report(report_limits().parent, Problem::Parent, parent);
    return false;
  }
  matMul4x4Safe(*entry.node->transform, *above.node->transform, *entry.node->transform);
  matMul4x4Safe(entry.node->world, above.node->world, entry.node->world);
  return true;
}

// The target step once the target is resolved (or found resolving further up).
void apply_target(EngineComponent* c, HierarchyEntry& entry, EngineComponent* target, HierarchyEntry& seen) {
  if (seen.visit == Visit::InProgress) {
    report(report_limits().target, Problem::Target, target);
    return;
  }
  if (!has_transform(c, entry)) {
    report(report_limits().self_target, Problem::Self, c);
    return;
  }
  if (!has_transform(target, seen)) {
    report(report_limits().target, Problem::Target, target);
    return;
  }
  Matrix& transform = *entry.node->transform;
  float eye[3], at[3];
  translation_of(transform, eye);
  translation_of(*seen.node->transform, at);
  Matrix look = matIdentity();
  Matrix turn = matIdentity();
  if (c->type_index == kCameraTypeIndex) {
    // A camera keeps its own position and faces the target from there.
    matLookAtRoll(look, eye, at, 0.0f);
    matInverseRigid3x4(look, turn);
    turn.m[3] = eye[0];
    turn.m[7] = eye[1];
    turn.m[11] = eye[2];
    transform = turn;
  } else {
    // Anything else turns in its own space first, then takes its transform.
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    const float direction[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    matLookAtRoll(look, origin, direction, 0.0f);
    matInverseRigid3x4(look, turn);
    matMul4x4Safe(turn, transform, transform);
  }
}

// Resolves a component after its parent and then its target, each resolved first when
// still pending, depth first with a stack of its own: parents and targets may chain any
// number of components.
void process_component(EngineComponent* start, HierarchyEntry& start_entry, HierarchyEntries& entries) {
  if (start_entry.visit != Visit::Pending) return;
  enum class Step { Parent, ParentResolved, Target, TargetResolved };
  struct Resolving {
    EngineComponent* c;
    HierarchyEntry* entry;
    Step step;
    EngineComponent* linked = nullptr;  // the parent or target being waited for
    HierarchyEntry* linked_entry = nullptr;
  };
  std::vector<Resolving> chain = {{start, &start_entry, Step::Parent}};
  start_entry.visit = Visit::InProgress;
  // Goes on at `then` once the linked component is resolved: at once when it is
  // resolved or resolving already, else after it.
  auto wait_for = [&](Resolving& current, EngineComponent* linked, Step then) {
    current.linked = linked;
    current.linked_entry = &entries.At(linked);
    current.step = then;
    if (current.linked_entry->visit != Visit::Pending) return;
    current.linked_entry->visit = Visit::InProgress;
    chain.push_back({linked, current.linked_entry, Step::Parent});  // `current` is not used past this point
  };
  while (!chain.empty()) {
    Resolving& current = chain.back();
    switch (current.step) {
      case Step::Parent:
        if (!current.entry->parent) {
          current.step = Step::Target;
          continue;
        }
        wait_for(current, current.entry->parent, Step::ParentResolved);
        continue;
      case Step::ParentResolved:
        if (!apply_parent(current.c, *current.entry, current.linked, *current.linked_entry)) break;
        current.step = Step::Target;
        continue;
      case Step::Target: {
        EngineComponent* target = entity_of_output(current.entry->target_output);
        if (!target) break;
        wait_for(current, target, Step::TargetResolved);
        continue;
      }
      case Step::TargetResolved:
        apply_target(current.c, *current.entry, current.linked, *current.linked_entry);
        break;
    }
    current.entry->visit = Visit::Done;
    chain.pop_back();
  }
}

GFXAPI::Framebuffer* shadowmap_framebuffer() {
  static std::unique_ptr<GFXAPI::Framebuffer> framebuffer;
  if (!framebuffer) framebuffer = fbCreate("ShadowmapFB");
  return framebuffer.get();
}

void run_shadow_stage(RenderStageEntry& stage, Timestep timestep) {
  GFXAPI::Framebuffer* framebuffer = shadowmap_framebuffer();
  if (!stage.camera || stage.camera->kind != kEntityLight) return;
  auto* light = static_cast<Light*>(stage.camera);
  if (!light->shadowcasting || light->raytraced) return;
  fbPush();
  GFXAPI::RenderState state;
  state.cull_mode = light->culling_mode;
  GFXAPI::PushRenderState(state);
  const uint32_t views = std::min(light->shadow_view_count, kMaxShadowViews);
  for (uint32_t view = 0; view < views; ++view) {
    if (!light->shadow_maps[view]) continue;
    fbAttach(framebuffer, GFXAPI::FB_SLOT_DEPTH, light->shadow_maps[view]);
    fbBind(framebuffer);
    light->view = stage.view;
    light->projection = stage.projection;
    stage.item->callback(light, stage.item->transform, Renderer::Shadowmap, timestep);
  }
  GFXAPI::PopRenderState();
  fbPop();
}

void run_main_pass_stage(RenderStageEntry& stage, Timestep timestep) {
  GFXAPI::Framebuffer* framebuffer = nullptr;
  if (stage.item->kind == RenderItemKind::Blended) {
    framebuffer = DeferredShared.particles.get();
  } else if (CurrentRenderTargets) {
    framebuffer = CurrentRenderTargets->Framebuffer(RT_FB_DEEP);
  }
  fbPush();
  if (framebuffer) fbBind(framebuffer);
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::Front;
  GFXAPI::PushRenderState(state);
  if (stage.camera) {
    stage.camera->view = stage.view;
    stage.camera->projection = stage.projection;
  }
  stage.item->callback(stage.camera, stage.item->transform, Renderer::Deferred, timestep);
  GFXAPI::PopRenderState();
  fbPop();
}

}  // namespace

void render_item_init(RenderItem& item, std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback,
                      EngineComponent* owner, const Matrix& transform) {
  item.callback = std::move(callback);
  item.transform = transform;
  item.owner = owner;
  item.dependencies.clear();
  item.kind = RenderItemKind::Ordinary;
}

void format_three_floats(std::string& out, const char* pattern, float a, float b, float c) {
  out.clear();
  fmt::format_to(std::back_inserter(out), fmt::runtime(pattern), a, b, c);
}

void format_string_string(std::string& out, const char* pattern, const std::string& a, const std::string& b) {
  out = fmt::format(fmt::runtime(pattern), a, b);
}

void resolve_scene_hierarchy(FrameRenderLists* lists) {
  for (RenderItem& item : lists->items) {
    SceneHierarchyNode& node = scene_hierarchy_get_node(item.owner);
    node.transform = &item.transform;
    node.world = item.transform;
  }
  HierarchyEntries entries;
  entries.Collect();
  for (auto& [component, node] : scene_hierarchy_map()) {
    HierarchyEntry& entry = entries.At(component);
    entry.node = &node;
    entry.node_known = true;
    if (entry.visit == Visit::Pending) process_component(component, entry, entries);
  }
}

void build_render_stage_labels(const std::vector<RenderStageEntry>& stages) {
  // Rewritten in place: the labels keep their storage from frame to frame.
  RenderStageLabels.resize(stages.size());
  std::string translation;
  for (size_t i = 0; i < stages.size(); ++i) {
    const RenderStageEntry& stage = stages[i];
    RenderStageLabel& label = RenderStageLabels[i];
    const char* pass = Renderer::GetPassName(stage.pass);
    label.label.clear();
    if (stage.item) {
      const Matrix& m = stage.item->transform;
      format_three_floats(translation, "{0} {1} {2}", m.m[3], m.m[7], m.m[11]);
      label.owner = stage.item->owner;
      fmt::format_to(std::back_inserter(label.label), "RPI:{0} / {1}   {2}",
                     label.owner ? std::string_view(label.owner->name) : std::string_view(), pass, translation);
    } else {
      label.owner = nullptr;
      const EngineComponent* owner = stage.task ? stage.task->owner : nullptr;
      fmt::format_to(std::back_inserter(label.label), "RFI:{0} / {1}",
                     owner ? std::string_view(owner->name) : std::string_view(), pass);
    }
  }
}

void run_render_stages(std::vector<RenderStageEntry>& stages, Timestep timestep) {
  GFXAPI::CommandContext context;
  if (!context.BeginRender()) return;
  for (RenderStageEntry& stage : stages) {
    // The program is ending: the rest of the frame would only keep this thread and the
    // GPU busy before the exit saves.
    if (quit_signal_received()) break;
    if (stage.task) {
      if (stage.task->callback) stage.task->callback(stage.camera, timestep);
      continue;
    }
    if (!stage.item || !stage.item->callback) continue;
    switch (stage.pass) {
      case Renderer::Shadowmap:
        run_shadow_stage(stage, timestep);
        break;
      case Renderer::Deferred:
        run_main_pass_stage(stage, timestep);
        break;
      case Renderer::Geometry:
        stage.item->callback(stage.camera, stage.item->transform, Renderer::Geometry, timestep);
        break;
      default:
        break;
    }
  }
  context.EndRender();
}

void render_project_frame(Timestep timestep) {
  std::vector<EngineComponent*> raytracers;
  if (CurrentRoot) raytracers = CurrentRoot->GetComponentsOfType(kRaytracerTypeIndex);
  CurrentRaytracer = raytracers.empty() ? nullptr : raytracers.front();
  if (SharedRaytraceScene) raytrace_scene_begin_frame(*SharedRaytraceScene);
  // Curve rows and material slots are handed out per project frame; slot 0 of the
  // material table stays the default material.
  curveResetRows();
  frame_materials_begin_frame();

  GFXAPI::CommandContext context;
  const bool open = context.BeginRender();
  // Without a layer there is nothing to render into: the graph still runs.
  RenderTargets* targets = CurrentRenderTargets;
  // A begin that fails has popped its push already.
  const bool pushed = targets && deferredRenderBegin(targets->Framebuffer(RT_FB_DEEP_SHADOW));
  if (targets) {
    // An empty project played for a while clears full-size targets that still hold the
    // clear values, every frame: on a device that clears by writing memory, a core's
    // worth of work for nothing.
    const bool draws_nothing = !CurrentRoot || ComponentTreeIterator::begin(CurrentRoot) == ComponentTreeIterator::end();
    if (!draws_nothing || targets->clean_frames < 2) deferredClearRenderBuffers();
    targets->clean_frames = draws_nothing ? std::min(targets->clean_frames + 1, 2) : 0;
  }

  // The lists keep their storage from frame to frame (main thread only), emptied after
  // the stages ran so that no callback outlives its frame: grown afresh, the list of a
  // scene of a thousand renderers would be reallocated a dozen times every frame.
  static FrameRenderLists lists;
  gather_engine_component_tags(TagIndexMap);
  if (!scene_hierarchy_map().empty()) scene_hierarchy_clear();
  process_graph_frame(&lists, timestep);
  // The stage list appends the extra items to the items: room made now keeps the
  // hierarchy's pointers into the items valid for the rest of the frame.
  lists.items.reserve(lists.items.size() + lists.extra_items.size());
  resolve_scene_hierarchy(&lists);
  scene_update_active_camera();
  std::vector<RenderStageEntry> stages;
  build_render_stage_list(stages, CurrentRoot, &lists);
  build_render_stage_labels(stages);
  run_render_stages(stages, timestep);
  lists.items.clear();
  lists.tasks.clear();
  lists.extra_items.clear();

  if (pushed) fbPop();
  if (open) context.EndRender();
}

void scene_driver_reset_report_limits_for_tests() { report_limits() = ReportLimits{}; }
