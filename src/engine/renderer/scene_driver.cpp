/*
 * Renders one frame of the current project: the component graph fills the frame's lists, the
 * hierarchy step rewrites item transforms in place from local to world space, and the stages are
 * then built, labelled and run. Hierarchy nodes and stages point into the frame's lists, so the
 * items must not move once the hierarchy is resolved. Parents and targets are resolved recursively
 * on demand, so outside of cycles the result does not depend on the order in which the hierarchy
 * map is walked. The current root and render targets are globals that the caller sets beforehand.
 */
#include "engine/renderer/scene_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/entity_resource.h"
#include "engine/core/gradient.h"
#include "engine/core/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_frame.h"
#include "engine/renderer/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/render_targets.h"
#include "system/log.h"

EngineComponent* CurrentRaytracer = nullptr;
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

// The counter falls by one per call and a message is logged when it reaches 0. Starting from 1,
// the first call logs and sets it to 50, the next 49 are silent, and call 51 logs again.
void report(int32_t& counter, Problem problem, EngineComponent* component) {
  if (--counter > 0) return;
  counter = kReportInterval;
  const char* func = "process_engine_component_for_scene_hierarchy";
  const int32_t id = component->instance_id;
  // The cast gives the argument the type that %lld in the messages expects.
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

// What one resolve_scene_hierarchy call works with.
struct HierarchyResolve {
  // Also holds components whose resolution ended early, so each is tried once per resolve.
  std::unordered_set<EngineComponent*> visited;
  // Components being resolved further up the recursion: meeting one again is a cycle.
  std::unordered_set<EngineComponent*> in_progress;
  // Entity output id -> the first component in tree order whose "child" input links it.
  std::unordered_map<int32_t, EngineComponent*> parent_of_entity;
};

void collect_parents(HierarchyResolve& state) {
  if (!CurrentRoot) return;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    InputPin* child = (*it)->child_pin;
    if (!child) continue;
    // emplace leaves an existing key alone, which is what keeps the first component in tree order
    // as the parent.
    for (int32_t output_id : child->connections) state.parent_of_entity.emplace(output_id, *it);
  }
}

// Null means the component stands at the top level: it has no entity output, or no "child" input
// links that output.
EngineComponent* find_parent(const HierarchyResolve& state, EngineComponent* component) {
  if (!component->entity_pin) return nullptr;
  auto found = state.parent_of_entity.find(component->entity_pin->id);
  return found == state.parent_of_entity.end() ? nullptr : found->second;
}

// The component an entity output linked to the "target obj" input stands for.
EngineComponent* find_target(EngineComponent* component) {
  InputPin* pin = component->FindInputPin("target obj");
  if (!pin || pin->connections.empty() || !CurrentRoot) return nullptr;
  auto* resource = static_cast<Resource*>(find_output_value_by_id(CurrentRoot, pin->connections.front()));
  // The type tag must be tested before the cast below, because static_cast does not check what the
  // resource really is.
  if (!resource || resource->type != PinTypeEntity) return nullptr;
  return static_cast<EntityResource*>(resource)->component;
}

// The translation sits in the last element of each of the first three rows of four: 3, 7 and 11.
void translation_of(const Matrix& m, float out[3]) {
  out[0] = m.m[3];
  out[1] = m.m[7];
  out[2] = m.m[11];
}

void process_component(EngineComponent* c, HierarchyResolve& state);

// Parent step; false when the component's resolution ends here.
bool apply_parent(EngineComponent* c, HierarchyResolve& state) {
  EngineComponent* parent = find_parent(state, c);
  if (!parent) return true;
  // Tested before recursing, since a component in progress is not yet in visited and would be
  // entered again without end. If A and B are each other's parent and A is met first, B finds A in
  // progress and keeps its own transform, then A is combined with B.
  if (state.in_progress.count(parent)) {
    report(report_limits().parent, Problem::Parent, parent);
    return true;  // the link that closes the cycle is left out
  }
  // The parent has to be final before it is combined with the child, so that a grandparent's
  // transform is already contained in it.
  if (!state.visited.count(parent)) process_component(parent, state);
  // Looked up without inserting, because resolve_scene_hierarchy is iterating over the node map
  // while this runs.
  SceneHierarchyNode* own = scene_hierarchy_find_node(c);
  SceneHierarchyNode* above = scene_hierarchy_find_node(parent);
  if (!own || !own->transform) {
    report(report_limits().self_parent, Problem::Self, c);
    return false;
  }
  if (!above || !above->transform) {
    report(report_limits().parent, Problem::Parent, parent);
    return false;
  }
  // Writes through the node's pointer into the render item, so the stages built later draw with
  // the combined transform.
  matMul4x4Safe(*own->transform, *above->transform, *own->transform);
  matMul4x4Safe(own->world, above->world, own->world);
  return true;
}

void apply_target(EngineComponent* c, HierarchyResolve& state) {
  EngineComponent* target = find_target(c);
  if (!target) return;
  if (state.in_progress.count(target)) {
    report(report_limits().target, Problem::Target, target);
    return;
  }
  // Resolving the target first makes its translation a world position. The component's own is one
  // already, because the parent step ran before this.
  if (!state.visited.count(target)) process_component(target, state);
  SceneHierarchyNode* own = scene_hierarchy_find_node(c);
  SceneHierarchyNode* seen = scene_hierarchy_find_node(target);
  if (!own || !own->transform) {
    report(report_limits().self_target, Problem::Self, c);
    return;
  }
  if (!seen || !seen->transform) {
    report(report_limits().target, Problem::Target, target);
    return;
  }
  Matrix& transform = *own->transform;
  float eye[3], at[3];
  translation_of(transform, eye);
  translation_of(*seen->transform, at);
  Matrix look = matIdentity();
  Matrix turn = matIdentity();
  if (c->type_index == kCameraTypeIndex) {
    // A camera keeps its own position and faces the target from there.
    matLookAtRoll(look, eye, at, 0.0f);
    matInverseRigid3x4(look, turn);
    // The camera's position replaces whatever translation the inverse produced. The whole matrix
    // is then assigned, so the camera's earlier rotation and scale are dropped.
    turn.m[3] = eye[0];
    turn.m[7] = eye[1];
    turn.m[11] = eye[2];
    transform = turn;
  } else {
    // Anything else turns in its own space first, then takes its transform.
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    // Looking from the origin along the difference keeps translation out of the turn: an eye at
    // (1, 0, 0) and a target at (1, 0, 5) give the direction (0, 0, 5). The position comes back in
    // with the component's transform.
    const float direction[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    matLookAtRoll(look, origin, direction, 0.0f);
    matInverseRigid3x4(look, turn);
    matMul4x4Safe(turn, transform, transform);
  }
}

void process_component(EngineComponent* c, HierarchyResolve& state) {
  // Transforms are changed in place, so resolving a component twice would apply its parent twice.
  if (state.visited.count(c)) return;
  state.in_progress.insert(c);
  // The target step needs the world position that the parent step leaves in the transform, so it
  // is skipped when that step fails.
  if (apply_parent(c, state)) apply_target(c, state);
  state.in_progress.erase(c);
  state.visited.insert(c);
}

GFXAPI::Framebuffer* shadowmap_framebuffer() {
  static std::unique_ptr<GFXAPI::Framebuffer> framebuffer;
  // Made at first use and then shared by the shadow stages, which attach their own depth map
  // before drawing. A failed creation is tried again at the next call.
  if (!framebuffer) framebuffer = fbCreate("ShadowmapFB");
  return framebuffer.get();
}

void run_shadow_stage(RenderStageEntry& stage, Timestep timestep) {
  GFXAPI::Framebuffer* framebuffer = shadowmap_framebuffer();
  // The kind must be checked before the downcast, since a stage's camera need not be a light. The
  // early returns come before the pushes, which keeps the push and pop calls balanced.
  if (!stage.camera || stage.camera->kind != kEntityLight) return;
  auto* light = static_cast<Light*>(stage.camera);
  if (!light->shadowcasting || light->raytraced) return;
  fbPush();
  GFXAPI::RenderState state;
  state.cull_mode = light->culling_mode;
  GFXAPI::PushRenderState(state);
  const uint32_t views = std::min(light->shadow_view_count, kMaxShadowViews);
  for (uint32_t view = 0; view < views; ++view) {
    // A view without a map is skipped, and the later views are still drawn.
    if (!light->shadow_maps[view]) continue;
    fbAttach(framebuffer, GFXAPI::FB_SLOT_DEPTH, light->shadow_maps[view]);
    fbBind(framebuffer);
    // Written again before each call, because the callback receives the light itself and could
    // change it.
    light->view = stage.view;
    light->projection = stage.projection;
    stage.item->callback(light, stage.item->transform, Renderer::Shadowmap, timestep);
  }
  GFXAPI::PopRenderState();
  fbPop();
}

void run_main_pass_stage(RenderStageEntry& stage, Timestep timestep) {
  GFXAPI::Framebuffer* framebuffer = nullptr;
  // Items of kind 2 draw into the shared particle framebuffer, others into the current project's
  // targets.
  if (stage.item->kind == 2) {
    framebuffer = DeferredShared.particles.get();
  } else if (CurrentRenderTargets) {
    framebuffer = CurrentRenderTargets->Framebuffer(RT_FB_DEEP);
  }
  fbPush();
  if (framebuffer) fbBind(framebuffer);
  GFXAPI::RenderState state;
  state.cull_mode = 0;
  GFXAPI::PushRenderState(state);
  if (stage.camera) {
    // Stages can share a camera, so the matrices saved at registration are put back before the
    // callback reads them. They stay in the camera afterwards.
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
  // Kind 1 sends the item's main pass to the project's targets. A caller that wants the particle
  // framebuffer sets kind 2 after this call.
  item.kind = 1;
}

// fmt::runtime moves the check of the pattern from compile time to run time, so a malformed
// pattern throws fmt::format_error.
void format_three_floats(std::string& out, const char* pattern, float a, float b, float c) {
  out = fmt::format(fmt::runtime(pattern), a, b, c);
}

void format_string_string(std::string& out, const char* pattern, const std::string& a, const std::string& b) {
  out = fmt::format(fmt::runtime(pattern), a, b);
}

void resolve_scene_hierarchy(FrameRenderLists* lists) {
  for (RenderItem& item : lists->items) {
    SceneHierarchyNode& node = scene_hierarchy_get_node(item.owner);
    // The node borrows the item's matrix, so the items must stay where they are for as long as the
    // nodes are used. Extra items join the list later and get no node here.
    node.transform = &item.transform;
    node.world = item.transform;
  }
  HierarchyResolve state;
  collect_parents(state);
  for (auto& [component, node] : scene_hierarchy_map()) {
    // Components already reached through a child or a component that targets them are skipped.
    if (!state.visited.count(component)) process_component(component, state);
  }
}

// Labels are in the same order as the stages, so label i belongs to stage i. An item at (1.5, 2.5,
// 0.5) owned by Cube in pass 3 reads "RPI:Cube / Geometry   1.5 2.5 0.5".
void build_render_stage_labels(const std::vector<RenderStageEntry>& stages) {
  RenderStageLabels.clear();
  RenderStageLabels.reserve(stages.size());
  std::string translation;
  for (const RenderStageEntry& stage : stages) {
    RenderStageLabel label;
    const char* pass = Renderer::GetPassName(stage.pass);
    if (stage.item) {
      const Matrix& m = stage.item->transform;
      format_three_floats(translation, "{0} {1} {2}", m.m[3], m.m[7], m.m[11]);
      label.owner = stage.item->owner;
      const std::string owner = label.owner ? label.owner->name : std::string();
      label.label = fmt::format("RPI:{0} / {1}   {2}", owner, pass, translation);
    } else {
      const std::string owner = stage.task && stage.task->owner ? stage.task->owner->name : std::string();
      format_string_string(label.label, "RFI:{0} / {1}", owner, pass);
    }
    RenderStageLabels.push_back(std::move(label));
  }
}

void run_render_stages(std::vector<RenderStageEntry>& stages, Timestep timestep) {
  GFXAPI::CommandContext context;
  if (!context.BeginRender()) return;
  for (RenderStageEntry& stage : stages) {
    // Tested first, so an entry with both a task and an item runs as a task. The stage's matrices
    // are not written into the camera for a task.
    if (stage.task) {
      if (stage.task->callback) stage.task->callback(stage.camera, timestep);
      continue;
    }
    // Calling an empty std::function would throw, hence the test.
    if (!stage.item || !stage.item->callback) continue;
    switch (stage.pass) {
      case Renderer::Shadowmap:
        run_shadow_stage(stage, timestep);
        break;
      case Renderer::Deferred:
        run_main_pass_stage(stage, timestep);
        break;
      case Renderer::Geometry:
        // No framebuffer, render state or camera matrices are set up here, so the callback sees
        // the camera as earlier stages left it.
        stage.item->callback(stage.camera, stage.item->transform, Renderer::Geometry, timestep);
        break;
      default:
        // Item stages of other passes are passed over without a call.
        break;
    }
  }
  context.EndRender();
}

void render_project_frame(Timestep timestep) {
  std::vector<EngineComponent*> raytracers;
  if (CurrentRoot) raytracers = CurrentRoot->GetComponentsOfType(kRaytracerTypeIndex);
  // The first raytracer found is used; with no root or no raytracer the pointer is reset, so none
  // carries over from another project.
  CurrentRaytracer = raytracers.empty() ? nullptr : raytracers.front();
  if (SharedRaytraceScene) raytrace_scene_begin_frame(*SharedRaytraceScene);
  // Curve rows are handed out per project frame; the frame's material table is not
  // kept yet (its count would start again at 1 here).
  curveResetRows();

  GFXAPI::CommandContext context;
  const bool open = context.BeginRender();
  // Without a layer there is nothing to render into: the graph still runs.
  RenderTargets* targets = CurrentRenderTargets;
  // A begin that fails has popped its push already.
  const bool pushed = targets && deferredRenderBegin(targets->Framebuffer(RT_FB_DEEP_SHADOW));
  if (targets) deferredClearRenderBuffers();

  FrameRenderLists lists;
  gather_engine_component_tags(TagIndexMap);
  // Nodes left from the previous call point into its local lists, which no longer exist, so they
  // go before the graph can add new ones.
  if (!scene_hierarchy_map().empty()) scene_hierarchy_clear();
  process_graph_frame(&lists, timestep);
  // The stage list appends the extra items to the items: room made now keeps the
  // hierarchy's pointers into the items valid for the rest of the frame.
  lists.items.reserve(lists.items.size() + lists.extra_items.size());
  resolve_scene_hierarchy(&lists);
  // Runs after the hierarchy is resolved, when item transforms are already in world space.
  scene_update_active_camera();
  std::vector<RenderStageEntry> stages;
  build_render_stage_list(stages, CurrentRoot, &lists);
  build_render_stage_labels(stages);
  run_render_stages(stages, timestep);

  // Undoes the push of deferredRenderBegin, and only when that call reported success.
  if (pushed) fbPop();
  if (open) context.EndRender();
}

// Puts the counters back to 1, so the next problem at each report site is logged at once.
void scene_driver_reset_report_limits_for_tests() { report_limits() = ReportLimits{}; }
