/*
 * Draws each particle as a ribbon through its recent positions, which a compute step records in a
 * GPU history. Linking particles or changing the segment count sizes that history and the index
 * buffer. Process registers the frame's material and a render item whose callback is Draw. In the
 * Geometry pass Draw advances the sampling clock, dispatches the snapshot step and may voxelize;
 * in the Deferred and Shadowmap passes it renders. The counts in history_ feed the buffer sizes,
 * shader parameters and draw counts alike, so they change together in SizeHistory.
 */
#include "components/particles/ribbon_renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/modifier_injection.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_renderers.h"
#include "components/particles/ribbon_records.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/log.h"
#include "system/vulkan/device_traits.h"

namespace {

constexpr const char* kRibbonClass = "particlerendererribbonfx";
constexpr const char* kRibbonVoxelizeName = "VX Partitioning (Ribbon)";
constexpr const char* kRibbonRoot = "flat_ribbon_particle";
constexpr const char* kRibbonVoxelRoot = "voxelization_ribbon_partitioning";
constexpr uint32_t kRibbonIndicesPerQuadBatch = kRibbonBatch * 6;  // 384

// Shared by every ribbon renderer: built with the first one, released with the device
// and built again at the next ask on a new one.
ShaderProgram* snapshot_program() {
  // The set is looked up once and kept by reference, so it has to stay at one address; the program
  // itself is asked for again at each call.
  static ComponentProgramSet& set = component_program_set(kRibbonClass);
  return set.Compute(kRibbonNewFrameProgramPath);
}

// Null when no root of that name is registered. The renderer then still exists, and the drawing
// and voxelizing paths return early on the null material.
std::unique_ptr<Material> clone_ribbon_root(const char* root_name) {
  Material* root = RootMaterialRegistry::Find(root_name);
  return root ? Material::CloneFromRoot(root) : nullptr;
}

// Rounds up, then clamps: with bounds 2 and 256, 2.2 gives 3, -5 gives 2 and 1000 gives 256. NaN
// is caught first because it fails both comparisons below and would reach the integer cast.
int32_t ceil_clamped(float value, int32_t low, int32_t high) {
  if (!(value == value)) return low;  // NaN
  // The bounds are compared while the value is still a double, since casting something like 3e9 or
  // infinity to int32_t is undefined.
  const double up = std::ceil(static_cast<double>(value));
  if (up <= low) return low;
  if (up >= high) return high;
  return static_cast<int32_t>(up);
}

uint64_t storage_range() { return deviceStorageBindingBytes(); }

}  // namespace

int32_t ribbon_clamp_segments(float value) { return ceil_clamped(value, 2, 256); }

int32_t ribbon_clamp_subdivisions(float value) { return ceil_clamped(value, 1, 32); }

// Zero, negative values and NaN all fail the comparison and take the minimum, so the divisions and
// subtractions by the interval have a positive operand.
float ribbon_sampling_time(float value) { return value > 0.0f ? value : kRibbonMinSamplingTime; }

bool ribbon_clock_step(RibbonHistory& history, float delta, float sampling_time_value, bool force) {
  if (history.particles == 0) return false;
  const float sampling = ribbon_sampling_time(sampling_time_value);
  // A long frame counts as one interval at most: a delta of 0.5 adds only 0.033, so the surplus
  // time is dropped instead of queuing a burst of snapshots. A negative delta adds nothing.
  const float step = std::min(std::max(delta, 0.0f), sampling);
  float accumulator = history.accumulator + step;
  bool take = false;
  if (accumulator >= sampling || force) {
    // This running count is what RenderParams reduces modulo the segment count to find the base
    // segment, so it must advance exactly when a snapshot is reported as taken.
    ++history.snapshots;
    take = true;
    // Subtracting rather than zeroing carries the remainder into the next interval. A forced
    // snapshot can leave the accumulator negative, for example 0.010 - 0.033 = -0.023, which
    // delays the next regular one.
    accumulator -= sampling;
  }
  history.accumulator = accumulator;
  return take;
}

// The share of the current interval that has passed since the last snapshot: 0.011 of 0.033 gives
// about 0.33. The lower bound of 0 covers the negative accumulator that a forced snapshot leaves
// behind.
float ribbon_first_segment_time_factor(const RibbonHistory& history, float sampling_time_value) {
  return std::max(0.0f, history.accumulator / ribbon_sampling_time(sampling_time_value));
}

// Builds a triangle list for one batch of kRibbonBatch ribbons. Each ribbon has n quads and n + 1
// vertex pairs: 3 segments with 2 subdivisions give n = 4, so 10 vertices and 24 indices a ribbon.
// ShapeOfPass must arrive at the same index count.
std::vector<uint32_t> ribbon_batch_indices(int32_t segments, int32_t subdivisions) {
  const uint32_t n = static_cast<uint32_t>(std::max(subdivisions, 1)) * static_cast<uint32_t>(std::max(segments - 1, 1));
  std::vector<uint32_t> out;
  out.reserve(size_t{n} * kRibbonIndicesPerQuadBatch);
  for (uint32_t r = 0; r < kRibbonBatch; ++r) {
    // Ribbons share no vertices, so each one starts a full (n + 1) * 2 further on; with n = 4,
    // ribbon 1 starts at vertex 10.
    const uint32_t v = r * (n + 1) * 2;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = v + 2 * j;
      // Quad j lies between vertex pairs j and j + 1. For a = 0 the triangles are 0, 1, 3 and 0,
      // 3, 2, which share the diagonal from 0 to 3.
      out.insert(out.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
  }
  return out;
}

// Two vertices for each step along the ribbon plus the closing pair: 16 segments with 1
// subdivision give 15 * 2 + 2 = 32. Expects at least 2 segments, because segments - 1 is converted
// to unsigned.
uint32_t ribbon_strip_vertex_count(int32_t segments, int32_t subdivisions) {
  return static_cast<uint32_t>(subdivisions) * static_cast<uint32_t>(segments - 1) * 2 + 2;
}

// Rounds up, so a partly filled last batch is still covered: with 64 to a batch, 100 particles
// need 2 and 0 need none. The 64-bit sum keeps the rounding from wrapping near the top of
// uint32_t.
uint32_t ribbon_batch_instance_count(uint32_t max_particles) {
  return static_cast<uint32_t>((uint64_t{max_particles} + kRibbonBatch - 1) / kRibbonBatch);
}

// --- The component ---------------------------------------------------------------------

EngineComponent* particlerendererribbonfx::Create(const std::string& name) {
  return new particlerendererribbonfx(name);
}

particlerendererribbonfx::particlerendererribbonfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  // A failed snapshot program does not stop construction. SnapshotParticles tests the same flag on
  // each call and skips the dispatch.
  if (const ShaderProgram* snapshot = snapshot_program(); snapshot && snapshot->failed)
    LOG_ERROR("%s: the ribbon snapshot program did not build; ribbons keep no history", name.c_str());
  material = clone_ribbon_root(kRibbonRoot);
  // The clone's Deferred program carries this renderer's own texts: a file change must
  // not rebuild it without them, also after the material's rebuilds.
  if (material) shaderUnregisterProgram(material->pass_program);
  // The slot only borrows the clone; material owns it, so replacing material means setting this
  // pointer again.
  slot.material = material.get();
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterInt(&segments, "segments", 16);
    CvarTreeRegisterInt(&segment_subdivisions, "segment subdivisions", 1);
    CvarTreeRegisterInt(&segment_subdivisions_shadows, "segment subdivisions (shadows)", 1);
    CvarTreeRegisterFloat(&sampling_time, "sampling time", 0.033333335f, 0.01f, 0.5f);
    CvarTreeRegisterFloat(&thickness, "thickness", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&voxelization_thickness, "voxelization thickness", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterBool(&transparent, "transparent", 0.0f);
    CvarTreeRegisterBool(&conservative_raster, "conservative raster", 0.0f);
    CvarTreeRegisterBool(&voxelize, "voxelize", 0.0f);
    CvarTreeRegisterBool(&shadow_casting, "shadow casting", 1.0f);
    CvarTreeRegisterBool(&export_ribbon_t, "export ribbon position(t) as modifier factor", 0.0f);
    CvarTreeRegisterBool(&export_segment_t, "export segment position(t) as modifier factor", 0.0f);
    CvarTreeRegisterBool(&shadow_receiving, "shadow receiving", 1.0f);
    CvarTreeRegisterBool(&render_as_strips, "render as strips (debug)", 1.0f);
    CvarTreeRegisterBool(&external_update, "external update", 0.0f);
    CvarTreeRegisterBool(&wireframe, "wireframe", 0.0f);
    thickness.keyframeable = true;
    ScopedCvarBranch materials("materials", CvarTreeTargetCurrent, nullptr);
    if (materials.branch()) materials.branch()->owner = this;
    material_slot_set_defaults(&slot, 0);
    material_slot_register_variables(&slot);
  }
  node_.owner = this;

  voxelization_material = clone_ribbon_root(kRibbonVoxelRoot);
  // No attachments: the pass only writes the voxel buffers over a 256 x 256 area.
  voxelization_framebuffer = fbCreate("voxelization");
  voxelization_framebuffer->render_width = voxelization_framebuffer->width_limit = 256;
  voxelization_framebuffer->render_height = voxelization_framebuffer->height_limit = 256;
  setcurrent(voxelization_framebuffer.get());

  particles_input_ = new InputPin("particles", {PinTypeParticles}, false);
  declared_inputs.push_back(particles_input_);
  vm_input_ = new InputPin("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  declared_inputs.push_back(vm_input_);
  // Comes after both pins have been added to declared_inputs, as the lists are rebuilt from what
  // is declared by then.
  RebuildPinLists();
}

particlerendererribbonfx::~particlerendererribbonfx() {
  ReleaseHistory();
  gpubufferRelease(indices_);
}

// The renderer has no placement variables of its own: it reports success with all three results
// null, and Process registers its item with the identity matrix. Callers may pass null for results
// they do not want.
bool particlerendererribbonfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) {
  if (position) *position = nullptr;
  if (rotation) *rotation = nullptr;
  if (scale) *scale = nullptr;
  return true;
}

// The history is sized from the linked containers, so a new link drops the recorded positions and
// starts over. The countdown of 1 makes the next Process collect the modifier code again.
void particlerendererribbonfx::InputsChanged() {
  SizeHistory();
  variant_countdown = 1;
}

void particlerendererribbonfx::ApplyVariables() {
  InputsChanged();
  variant_countdown = 1;
  // Every bounded value is read once here, so a project's replaced values are reported
  // as it loads, also those of passes this frame does not draw.
  (void)Segments();
  (void)Subdivisions();
  (void)ShadowSubdivisions();
  (void)SamplingTime();
  (void)Thickness();
  (void)VoxelizationThickness();
}

// Only these two pins matter; a change on the modifier pin also resizes the history, and so clears
// it, because both go through InputsChanged.
void particlerendererribbonfx::InputChanged(int32_t pin) {
  if ((particles_input_ && pin == particles_input_->id) || (vm_input_ && pin == vm_input_->id)) {
    InputsChanged();
    variant_countdown = 1;
  }
}

// Sorts a change by what it invalidates. The segment count alters the history layout, so
// everything is resized; the subdivision count touches only the index buffer; transparency,
// material and texture changes need the shader variants rebuilt. Variables not named here are read
// again at each draw or Process.
void particlerendererribbonfx::VariableChanged(Cvar* variable) {
  if (variable == &segments) {
    InputsChanged();
  } else if (variable == &segment_subdivisions) {
    // The shadow subdivisions need no counterpart, because the Shadowmap pass draws strips without
    // indices.
    RebuildIndices();
  } else if (variable == &transparent || variable == &slot.flat || variable == &slot.albedo_texture ||
             variable == &slot.normal_texture || variable == &slot.metalic_roughness_texture) {
    variant_countdown = 1;
  } else if (variable == &slot.shader) {
    // Typing: the programs rebuild once the text has rested for 50 frames.
    variant_countdown = 50;
    if (material) material->SetShader(material_shader_name(&slot));
  } else if (variable == &slot.material_override) {
    variant_countdown = 1;
    if (material) material->SetShader(material_shader_name(&slot));
  }
}

// Returns one entry per connection, in connection order. An entry can be null, which is why the
// loops over this list test each container.
std::vector<particlecontainerfx*> particlerendererribbonfx::LinkedContainers() const {
  std::vector<particlecontainerfx*> out;
  if (!particles_input_) return out;
  for (int32_t id : particles_input_->connections) out.push_back(particle_container_of_output(CurrentRoot, id));
  return out;
}

// The pointers are nulled as well as released, since SnapshotParticles, BindRibbonStates,
// DrawContainer and Voxelize take a non-null pair as the sign that a history exists.
void particlerendererribbonfx::ReleaseHistory() {
  gpubufferRelease(history_.positions);
  gpubufferRelease(history_.states);
  history_.positions = nullptr;
  history_.states = nullptr;
}

// Allocates room for the particles of all linked containers together and resets the clock. With no
// connection it returns early and leaves the previous history as it is.
void particlerendererribbonfx::SizeHistory() {
  if (!particles_input_ || particles_input_->connections.empty()) return;
  uint64_t total = 0;
  for (particlecontainerfx* container : LinkedContainers())
    if (container) total += container->buffers.max_particles;
  // A sum of 0 still sizes the history for one particle, so the buffer sizes stay above zero; the
  // upper bound keeps the count within int32_t.
  const int32_t particles = static_cast<int32_t>(std::clamp<uint64_t>(total, 1, 0x7fffffff));
  const int32_t length = Segments();

  ReleaseHistory();
  history_.accumulator = 0.0f;
  history_.snapshots = 0;
  history_.segments = length;
  history_.particles = particles;
  // Widened to 64 bits before multiplying: 20 million particles with 256 segments are already 5.12
  // billion positions, beyond 32 bits even before the bytes per position are counted.
  const uint64_t position_bytes = uint64_t{static_cast<uint32_t>(particles)} * static_cast<uint32_t>(length) *
                                  kRibbonPositionBytes;
  refused_ = position_bytes > storage_range();
  // On refusal the counts stay set while both buffers stay null. The clock then keeps running, but
  // nothing is dispatched or drawn.
  if (refused_) {
    const std::string text = fmt::format(
        "{0}: a ribbon history of {1} particles x {2} segments ({3} bytes) does not fit the device's storage "
        "range; the ribbons are not drawn",
        name, particles, length, position_bytes);
    LOG_ERROR("%s", text.c_str());
    ReportMessage(2, text);
  } else {
    history_.positions = gpubufferCreateGpuOnly("SnapshotPositions", position_bytes);
    history_.states = gpubufferCreateGpuOnly("SnapshotStates", uint64_t{static_cast<uint32_t>(particles)} *
                                                                     kRibbonStateBytes);
  }
  // Has to follow the new counts, because the index layout uses history_.segments and the allowed
  // subdivisions depend on the history's size.
  RebuildIndices();
}

// Records the segment and subdivision counts the indices were built for, so that Draw can notice
// when they no longer match. The history's length takes precedence over the variable once a
// history has been sized.
void particlerendererribbonfx::RebuildIndices() {
  const int32_t length = history_.segments > 0 ? history_.segments : Segments();
  indices_segments_ = length;
  indices_subdivisions_ = Subdivisions();
  index_data_ = ribbon_batch_indices(length, indices_subdivisions_);
  gpubufferRelease(indices_);
  indices_ = gpubufferCreateIndex("Indices", index_data_.size() * sizeof(uint32_t));
  if (indices_) gpubufferUploadNow(indices_, 0, index_data_.size() * sizeof(uint32_t), index_data_.data());
}

int32_t particlerendererribbonfx::Segments() const { return bounds_.RoundUp(segments, 2, 256); }

// Lowers the upper limit as the history grows, so that particles times segments times subdivisions
// stays near the draw's vertex budget. The result therefore changes with the linked containers,
// not only with the variable.
int32_t particlerendererribbonfx::SubdivisionsOf(const Cvar& variable) const {
  // A history not sized yet draws nothing: only the variable's own bounds apply then.
  if (history_.particles <= 0 || history_.segments < 2) return bounds_.RoundUp(variable, 1, 32);
  // Vertices that one subdivision adds over all ribbons: 1000 particles with 16 segments give 1000
  // * 15 * 2 = 30000. The early return above keeps this divisor from being zero.
  const uint64_t per_subdivision =
      uint64_t{static_cast<uint32_t>(history_.particles)} * static_cast<uint32_t>(history_.segments - 1) * 2;
  const uint64_t fits = kRibbonDrawVertexBudget / per_subdivision;
  if (fits >= 32) return bounds_.RoundUp(variable, 1, 32);
  // At least one subdivision is granted even when the budget is already exceeded, so the limit
  // itself never makes ribbons vanish.
  const int32_t high = static_cast<int32_t>(std::max<uint64_t>(fits, 1));
  return bounds_.RoundUp(variable, 1, high,
                         fmt::format("for {0} ribbons of {1} segments", history_.particles, history_.segments));
}

int32_t particlerendererribbonfx::Subdivisions() const { return SubdivisionsOf(segment_subdivisions); }

int32_t particlerendererribbonfx::ShadowSubdivisions() const { return SubdivisionsOf(segment_subdivisions_shadows); }

float particlerendererribbonfx::SamplingTime() const {
  // Only a value the clock cannot divide by is replaced: no sampling interval costs
  // more than one snapshot a call.
  const float used = ribbon_sampling_time(sampling_time.value[0]);
  bounds_.Note(sampling_time, used == sampling_time.value[0], fmt::format("{}", used), "(above 0)");
  return used;
}

// Both widths are bounded: a ribbon wider than the view covers the whole target with
// every one of its quads, and the fill cost grows without limit.
float particlerendererribbonfx::Thickness() const { return bounds_.Clamp(thickness, 0.0f, 5.0f); }

float particlerendererribbonfx::VoxelizationThickness() const {
  return bounds_.Clamp(voxelization_thickness, 0.0f, 5.0f);
}

// Collects what the shaders need to read the history at this moment. It depends on the clock state
// and on the material index that Process stored, so it is built anew for each draw rather than
// kept.
RibbonRenderParams particlerendererribbonfx::RenderParams(int32_t subdivisions) const {
  RibbonRenderParams p;
  p.max_segments = history_.segments;
  const float voxel_thickness = VoxelizationThickness();
  // The voxelization thickness travels as raw float bits in base_idx. A plain assignment could
  // convert the value, turning 1.5 into 1, instead of preserving its bits.
  std::memcpy(&p.base_idx, &voxel_thickness, sizeof(float));
  // Wraps the running snapshot count into the history's length: after 18 snapshots with 16
  // segments the base is 2. The test avoids a modulo by zero before the first sizing.
  p.base_segment = history_.segments > 0 ? history_.snapshots % history_.segments : 0;
  p.particles_per_segment = history_.particles;
  p.thickness = Thickness();
  p.lights_num = static_cast<int32_t>(FrameLightList.size());
  p.material_index = frame_material_index;
  p.first_segment_time_factor = ribbon_first_segment_time_factor(history_, SamplingTime());
  p.render_as_strips = render_as_strips.IsOn() ? 1 : 0;
  p.segment_subdivisions = subdivisions;
  p.export_ribbon_t_as_modifier_factor = export_ribbon_t.IsOn() ? 1 : 0;
  p.export_segment_t_as_modifier_factor = export_segment_t.IsOn() ? 1 : 0;
  return p;
}

// Transparent ribbons cast no shadow, whatever the shadow casting switch says. The Geometry pass
// is absent here because Draw handles it and returns before asking.
bool particlerendererribbonfx::DrawsPass(int32_t pass) const {
  if (pass == Renderer::Deferred) return true;
  return pass == Renderer::Shadowmap && !transparent.IsOn() && shadow_casting.IsOn();
}

// For 100 particles, 16 segments and 1 subdivision, strips give 32 vertices and 100 instances,
// while batches give 15 * 384 = 5760 indices and 2 instances. The Shadowmap pass uses strips in
// either mode, with its own subdivision count.
particlerendererribbonfx::DrawShape particlerendererribbonfx::ShapeOfPass(int32_t pass, uint32_t max_particles) const {
  DrawShape shape;
  const int32_t length = std::max(history_.segments, 2);
  shape.strips = render_as_strips.IsOn() || pass == Renderer::Shadowmap;
  if (shape.strips) {
    const int32_t subdivisions = pass == Renderer::Shadowmap ? ShadowSubdivisions() : Subdivisions();
    shape.count = ribbon_strip_vertex_count(length, subdivisions);
    shape.instances = max_particles;
  } else {
    shape.count = static_cast<uint32_t>(Subdivisions()) * static_cast<uint32_t>(length - 1) *
                  kRibbonIndicesPerQuadBatch;
    shape.instances = ribbon_batch_instance_count(max_particles);
  }
  return shape;
}

// --- Frame registration ----------------------------------------------------------------

void particlerendererribbonfx::Process(FrameRenderLists* lists, Timestep) {
  MaterialParams params;
  material_resolve_params(uuid, &slot, params);
  params.shadow_cast = shadow_casting.IsOn();
  params.shadow_receive = shadow_receiving.IsOn();
  params.transparent = transparent.IsOn();
  frame_material_index = frame_materials_register(params, matIdentity());
  draws = 0;

  // A countdown of 1 rebuilds in this very call and 50 in the fiftieth. Setting it again while it
  // runs restarts the wait, so a burst of edits ends in a single rebuild.
  if (variant_countdown > 0 && --variant_countdown == 0) RebuildVariants();
  if (code_.error) ReportMessage(2, code_.error_text);

  if (!lists) return;
  // The item keeps this pointer and calls Draw later, so the renderer has to outlive the item's
  // last use.
  push_component_item(
      lists, this, matIdentity(),
      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) { Draw(camera, matrix, pass, step); },
      transparent.IsOn() ? RenderItemKind::Blended : RenderItemKind::Ordinary);
}

// Gathers the modifier code linked to the vm pin and puts it into the material's program together
// with the material defines. The programs are detached before any text or define changes, and the
// rebuild is requested last, when all of them are in place.
void particlerendererribbonfx::RebuildVariants() {
  ModifierCodeBlock collected;
  if (vm_input_) collect_modifier_code(modifier_links_of_input(CurrentRoot, *vm_input_), 0, collected);
  MaterialParams params;
  material_resolve_params(uuid, &slot, params);
  if (collected.error) {
    // The last good texts and their bindings stay: the programs built from them keep
    // drawing while the link is wrong.
    code_.error = true;
    code_.error_text = collected.error_text;
  } else {
    code_ = std::move(collected);
  }
  if (!material) return;
  material->DetachPrograms();
  if (!code_.error) {
    const ModifierCodeBlock none;
    material_inject_modifier_code(material.get(), code_, none, none, params);
  } else if (material->pass_program) {
    // With a broken link only the material defines are refreshed, so edits to the material still
    // take effect on the texts already injected.
    material_add_evaluate_defines(material->pass_program->defines, params);
  }
  if (ShaderProgram* program = material->pass_program) {
    if (transparent.IsOn())
      program->defines[kRibbonTransparentDefine] = std::string("1");
    else
      program->defines.erase(kRibbonTransparentDefine);
  }
  material->rebuild_countdown = 1;
}

// --- History ---------------------------------------------------------------------------

void particlerendererribbonfx::BindHistory(BufferBindingMap& bindings, const std::string& pattern) const {
  bindings[fmt::format(fmt::runtime(pattern), "RibbonStatesData")] = BufferBinding::Whole(history_.states);
  bindings[fmt::format(fmt::runtime(pattern), "RibbonPositionsData")] = BufferBinding::Whole(history_.positions);
}

// Advances the clock once a call, however many containers are linked, and hands each dispatch the
// same take flag. The compute step also runs between snapshots, with take at 0.
void particlerendererribbonfx::SnapshotParticles(Timestep timestep, bool force) {
  if (history_.particles == 0) return;
  const int32_t take = ribbon_clock_step(history_, timestep.delta, SamplingTime(), force) ? 1 : 0;

  for (particlecontainerfx* container : LinkedContainers()) {
    GpuQueryScope scope;
    scope.BeginStandalone(fmt::format("{0}:{1}:Snapshot", kRibbonClass, name), true);
    ShaderProgram* program = snapshot_program();
    if (container && container->buffers.states && history_.positions && history_.states && program &&
        !program->failed) {
      GFXAPI::DebugMarkerBeginStandalone(fmt::format("{0}:{1}:ParticleSnapshot", kRibbonClass, name));
      ComponentComputeStep step(program, "", "", "");
      if (step.IsOpen()) {
        last_snapshot.particles = history_.particles;
        last_snapshot.segments = history_.segments;
        last_snapshot.max_particles = container->buffers.max_particles;
        last_snapshot.take = take;
        BufferBindingMap bindings;
        buffer_bindings_create(bindings);
        buffer_bindings_add_particles_named(bindings, &container->buffers, "{}");
        BindHistory(bindings, "{}");
        bindings["ParticleSnapshotParamsBuffer"] = BufferBinding::CpuData(&last_snapshot, sizeof(last_snapshot));
        step.Bind(bindings);
        // One group for each started batch of 64 particles, so 100 particles dispatch 2 groups.
        const uint32_t groups = ribbon_batch_instance_count(container->buffers.max_particles);
        if (groups > 0) step.Dispatch({groups, 1, 1});
        ++snapshot_dispatches;
      }
      GFXAPI::DebugMarkerEndStandalone();
    }
    scope.End();
  }
}

// Lets other code bind a renderer's ribbon data under names of its own choosing. It fills out from
// the first linked container that has state buffers, and leaves it empty on every failure, so an
// empty map is the caller's sign that nothing was bound.
BufferBindingMap& particlerendererribbonfx::BindRibbonStates(particlerendererribbonfx* renderer, BufferBindingMap& out,
                                                             const std::string& pattern) {
  out.clear();
  if (!renderer) return out;
  try {
    (void)fmt::format(fmt::runtime(pattern), "RibbonStatesData");
  } catch (const fmt::format_error&) {
    LOG_ERROR("%s: the binding name pattern \"%s\" cannot be formatted; nothing is bound", renderer->name.c_str(),
              pattern.c_str());
    return out;
  }
  for (particlecontainerfx* container : renderer->LinkedContainers()) {
    GpuQueryScope scope;
    scope.BeginStandalone(fmt::format("{0}:{1}:Snapshot", kRibbonClass, renderer->name), true);
    if (container && container->buffers.states) {
      BufferBindingMap bindings;
      buffer_bindings_create(bindings);
      buffer_bindings_add_particles_named(bindings, &container->buffers, pattern);
      out = std::move(bindings);
      scope.End();
      break;
    }
    scope.End();
  }
  // A pattern that does not format binds no particles: nothing else either.
  if (out.empty() || !renderer->history_.positions || !renderer->history_.states) {
    out.clear();
    return out;
  }
  // The parameters cannot point at a local variable here, because the map is bound only after this
  // function has returned.
  uint8_t* record = RibbonRecords.Allocate(sizeof(RibbonRenderParams));
  if (!record) {
    LOG_ERROR("%s: the frame's ribbon records are used up; its ribbon states are not bound", renderer->name.c_str());
    out.clear();
    return out;
  }
  const RibbonRenderParams params = renderer->RenderParams(renderer->Subdivisions());
  std::memcpy(record, &params, sizeof(params));
  out[fmt::format(fmt::runtime(pattern), "RibbonRenderParamsBuffer")] = BufferBinding::CpuData(record, sizeof(params));
  renderer->BindHistory(out, pattern);
  return out;
}

// --- Drawing ---------------------------------------------------------------------------

void particlerendererribbonfx::Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep timestep) {
  if (pass == Renderer::Geometry) {
    // With external update on, recording is left entirely to whoever calls SnapshotParticles.
    if (!external_update.IsOn()) SnapshotParticles(timestep, false);
    if (!material || !voxelize.IsOn() || !CurrentRaytracer || !SharedRaytraceScene) return;
    for (particlecontainerfx* container : LinkedContainers()) {
      if (!container) continue;
      container->UpdateForRendering(false);
      if (container->buffers.max_particles != 0 && container->buffers.states && slot.visible.IsOn())
        Voxelize(container->buffers, *SharedRaytraceScene, world);
    }
    return;
  }
  if (!material || !camera || !DrawsPass(pass)) return;
  // "segment subdivisions" moved without a change notice (a keyframe): the batches must
  // match what the vertex stage is told, so the index buffer follows before any draw.
  if (!render_as_strips.IsOn() && history_.segments > 0 &&
      (indices_segments_ != history_.segments || indices_subdivisions_ != Subdivisions()))
    RebuildIndices();
  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("{0}:{1}:{2}", kRibbonClass, name, Renderer::GetPassName(pass)), true);
  for (particlecontainerfx* container : LinkedContainers()) {
    if (!container) continue;
    container->UpdateForRendering(false);
    if (container->buffers.max_particles != 0 && slot.visible.IsOn()) DrawContainer(container, camera, world, pass);
  }
  scope.End();
}

// Sets up state, parameters and bindings for one container and issues one draw. Vertex count and
// shader parameters must come from the same subdivision count, or the vertex stage would place
// points for another layout.
void particlerendererribbonfx::DrawContainer(particlecontainerfx* container, Camera* camera, const Matrix& world,
                                             int32_t pass) {
  // A refused table entry, a refused history or a container without buffers: nothing to draw with.
  if (frame_material_index < 0 || !history_.positions || !history_.states || !container->buffers.states) return;
  const bool additive = transparent.IsOn();
  GFXAPI::RenderState state = GFXAPI::CurrentRenderState();
  // A flat ribbon shows either face as it twists, so neither side is culled.
  state.cull_mode = GFXAPI::CullMode::None;
  // Additive blending gives the same sum in whatever order ribbons overlap, so they need no
  // sorting. Depth writes are off so that ribbons do not hide each other, while the depth test
  // still hides them behind nearer opaque surfaces.
  if (additive) {
    state.src_blend = GFXAPI::BlendFactor::One;
    state.dst_blend = GFXAPI::BlendFactor::One;
    state.blend_op = GFXAPI::BlendOp::Add;
    state.depth_write = false;
    state.depth_test = true;
    state.conservative_raster = false;
  } else {
    state.depth_write = true;
    state.depth_test = true;
    state.conservative_raster = conservative_raster.IsOn() && pass != Renderer::Shadowmap;
  }

  GFXAPI::CommandContext ctx;
  // Returns before the debug marker is opened, so the marker and the render scope are closed only
  // on the path that began them.
  if (!BeginRenderGfxMaterial(ctx, material.get(), pass, fbGetCurrent(), state)) return;
  const Resource* particles_value =
      container->particles_output() ? static_cast<const Resource*>(container->particles_output()->value) : nullptr;
  GFXAPI::DebugMarkerBeginStandalone(
      fmt::format("{0}:{1} from {2}", kRibbonClass, name, particles_value ? particles_value->name : std::string()));

  // The same choice as in ShapeOfPass; the two have to stay in step.
  const int32_t subdivisions = pass == Renderer::Shadowmap ? ShadowSubdivisions() : Subdivisions();
  const RibbonRenderParams params = RenderParams(subdivisions);
  TransformParams transforms{};
  transform_params_fill_instances(transforms, *camera, world);
  BaseMaterialProperties base = base_material_properties(frame_material_index, renderer_tag_mask(tags));
  base.zero[0] = 1;

  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_particles_named(bindings, &container->buffers, "{}");
  buffer_bindings_add_modifier_bindings(bindings, &code_);
  // The fragment stage reads the default instance (one identity instance).
  instancing_bind_default_buffers(bindings, "");
  BindHistory(bindings, "{}");
  bindings["RibbonRenderParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));

  BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
  BindMaterialTextures(ctx, FrameMaterialTextures);
  ctx.BindBuffers(bindings);
  const DrawShape shape = ShapeOfPass(pass, container->buffers.max_particles);
  const bool lines = wireframe.IsOn();
  if (shape.strips) {
    ctx.Draw(lines ? DrawTopology::TriangleStripWireframe : DrawTopology::TriangleStrip, 0, shape.count,
             shape.instances);
  } else if (indices_) {
    ctx.DrawIndexed(lines ? DrawTopology::TrianglesWireframe : DrawTopology::Triangles, indices_, shape.count,
                    shape.instances);
  }
  (pass == Renderer::Shadowmap ? last_shadow_shape : last_shape) = shape;
  ++draws;
  GFXAPI::DebugMarkerEndStandalone();
  ctx.EndRender();
}

// Draws the ribbons as lines into the scene's voxel buffers, using the shadow subdivisions. The
// outer context carries the marker and the timing scope, and the draw itself runs in a child
// context.
void particlerendererribbonfx::Voxelize(const ParticleBuffers& buffers, RaytraceScene& scene, const Matrix& world) {
  if (!voxelization_material || !history_.positions || !history_.states) return;
  GFXAPI::CommandContext outer;
  outer.BeginRender();
  GFXAPI::DebugMarkerBeginStandalone(kRibbonVoxelizeName);
  GpuQueryScope scope;
  scope.Begin(&outer, kRibbonVoxelizeName, true);

  const GFXAPI::RenderState state = particle_voxelize_render_state();

  const int32_t subdivisions = ShadowSubdivisions();
  const RibbonRenderParams params = RenderParams(subdivisions);
  TransformParams transforms{};
  transform_params_fill_voxelization(transforms, world);
  BaseMaterialProperties base = base_material_properties(frame_material_index, renderer_tag_mask(tags));
  base.zero[0] = 1;
  VoxelizationDrawParams draw_params;
  // A scene without a marker buffer passes address 0.
  draw_params.grid_markers = scene.grid_marker_buffer ? gpubufferGetDeviceAddress(scene.grid_marker_buffer) : 0;
  draw_params.entry = 0xffffffffu;  // ribbons name no partition entry
  draw_params.zero = 0;

  BufferBindingMap bindings;
  buffer_bindings_create(bindings);
  buffer_bindings_add_raytrace_scene_lit(bindings, &scene);
  buffer_bindings_add_particles_named(bindings, &buffers, "{}");
  BindHistory(bindings, "{}");
  bindings["RibbonRenderParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
  bindings["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
  bindings["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));
  bindings[kVoxelizationDrawParams] = BufferBinding::CpuData(&draw_params, sizeof(draw_params));

  {
    // The inner block ends the child context's lifetime before the outer marker, timing scope and
    // render are closed.
    GFXAPI::CommandContext ctx;
    ctx.InitFromParent(outer);
    if (BeginRenderGfxMaterial(ctx, voxelization_material.get(), Renderer::Deferred, voxelization_framebuffer.get(),
                               state)) {
      ctx.BindBuffers(bindings);
      ctx.BindTextures(TextureBindingMap{});
      BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
      BindMaterialTextures(ctx, FrameMaterialTextures);
      // No hand barrier: what the draw writes (the voxel buffers) is bound writable by
      // name, so the bind above waits for the earlier voxelization draws; the grid
      // markers' address in the draw block is read by none of these shaders.
      const uint32_t vertices =
          static_cast<uint32_t>(std::max(history_.segments, 2) - 1) * static_cast<uint32_t>(subdivisions) + 1;
      // A line strip has one vertex per point instead of a pair: 16 segments with 2 subdivisions
      // give 15 * 2 + 1 = 31 vertices, drawn once for each particle slot.
      ctx.Draw(DrawTopology::LineStrip, 0, vertices, buffers.max_particles);
      voxelized_ribbons = buffers.max_particles;
      ctx.EndRender();
    }
  }
  GFXAPI::DebugMarkerEndStandalone();
  scope.End();
  outer.EndRender();
}
