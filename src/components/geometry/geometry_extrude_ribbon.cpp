/*
 * Turns particle ribbons into a tube mesh on the GPU. Generate finds the linked container and
 * ribbon renderer, reads the settings through Params, lets the injection step update the two
 * programs that carry modifier code, and binds one set of ribbon states for all passes.
 * GeneratePasses then clears two work buffers and runs prepare, finalize, the pool allocation and
 * render, in that order. Any early exit after the output mesh is found leaves its header zeroed,
 * so no stale tube remains. Link and variable changes go through RebuildOutput, which replaces the
 * mesh or drops it on a cycle.
 */
#include "components/geometry/geometry_extrude_ribbon.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "components/particles/particle_container.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/event_log.h"
#include "system/log.h"
#include "system/vulkan/device_traits.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr const char* kParamsBinding = "GeometryExtrudeRibbonParamsBuffer";
constexpr const char* kPrepareEntry = "MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS";
constexpr const char* kFinalizeEntry = "MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS_FINALIZE";
constexpr const char* kRenderEntry = "MAIN_EXTRUDE_RIBBON";
// Type indices that LinkedContainer and LinkedRenderer compare against before they accept what is
// plugged in.
constexpr int32_t kContainerRow = 12;
constexpr int32_t kRibbonRendererRow = 22;
// Used both to round up the group count and to pad the work buffers, so the two sizes stay in
// step.
constexpr uint32_t kRibbonsPerGroup = 64;

// What the last build of the shared finalize program logged (its failure report).
std::string& finalize_log() {
  static std::string log;
  return log;
}

// Shared by every instance: the finalize entry has no injected code.
ShaderProgram* finalize_program() {
  // The build callback notes the length of the event log before compiling and keeps only the text
  // added since, so the report holds this build's messages alone. If the log did not grow, the
  // stored text is empty.
  static ComponentProgramSet& set = component_program_set(geometryextruderibbonfx::kClassName);
  auto build = [](const ShaderDefines& defines) {
    const size_t log_mark = EventLog::Text().size();
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kGeometryExtrudeRibbonTemplate, defines);
    const std::string& log = EventLog::Text();
    finalize_log() = log.size() > log_mark ? log.substr(log_mark) : std::string();
    return program;
  };
  return set.Variant(kGeometryExtrudeRibbonTemplate, build, {{kFinalizeEntry, "main"}});
}

// value truncated toward zero, held to low .. high; NaN gives low.
int32_t truncated_within(float value, int32_t low, int32_t high) {
  // NaN is the one value unequal to itself. It has to leave here, because it would fail both range
  // tests below and reach the integer cast, which is undefined for it.
  if (!(value == value)) return low;
  // Widened to double because a float cannot hold 2147483647 exactly. With the range 3 to 10, 7.9
  // gives 7, 2.5 gives 3 and infinity gives 10; the cast at the end sees only values strictly
  // inside the range.
  const double t = std::trunc(static_cast<double>(value));
  if (t <= low) return low;
  if (t >= high) return high;
  return static_cast<int32_t>(t);
}

// The device's group limit along x (no device: none to respect).
uint32_t group_limit() {
  // Only the x limit matters, since the ribbon passes give a single group count.
  if (vulkanState().device) return vulkanState().device->properties.limits.maxComputeWorkGroupCount[0];
  return 0xffffffffu;
}

// The most bytes one storage binding may cover.
uint64_t storage_range() { return deviceStorageBindingBytes(); }

// The work buffers of one generation, given back to the pool when it ends, whatever path
// it takes: a buffer kept in use makes the pool grow every frame.
struct WorkBuffers {
  GpuBuffer* first_faces = nullptr;
  GpuBuffer* first_vertices = nullptr;
  explicit WorkBuffers(uint32_t bytes)
      : first_faces(gpubufferGetCached(bytes)), first_vertices(gpubufferGetCached(bytes)) {}
  ~WorkBuffers() {
    // Clearing the in-use mark is what returns a buffer to the cache; the buffer itself is not
    // destroyed here.
    for (GpuBuffer* buffer : {first_faces, first_vertices})
      if (CachedBufferEntry* entry = gpubufferFindCached(buffer)) entry->in_use = false;
  }
  // Not copyable, because a second owner would release the same two buffers again, perhaps after
  // another user had taken them.
  WorkBuffers(const WorkBuffers&) = delete;
  WorkBuffers& operator=(const WorkBuffers&) = delete;
};

}  // namespace

int32_t extrude_ribbon_crossection_subdivisions(float value) {
  return truncated_within(value, 3, kExtrudeRibbonMaxCrossectionSubdivisions);
}
int32_t extrude_ribbon_segment_subdivisions(float value) {
  return truncated_within(value, 1, kExtrudeRibbonMaxSegmentSubdivisions);
}

// One 4-byte word per ribbon plus 63 spare words, so that a slot exists for every invocation of a
// partly filled last group. For 100 ribbons that is (100 + 63) * 4 = 652 bytes, or 163 words,
// where two groups of 64 reach 128. The sum is 64-bit because 2147483647 ribbons need more than 8
// GB, which a 32-bit count cannot express.
uint64_t extrude_ribbon_work_bytes(int32_t ribbons) {
  return (uint64_t{static_cast<uint32_t>(std::max(ribbons, 0))} + kRibbonsPerGroup - 1) * 4;
}

// Rounds up to whole groups: 64 ribbons give 1, 65 give 2, and zero or a negative count gives 0.
// With a limit of 65535, 5000000 ribbons want 78125 groups and get 65535. A limit of 0 is treated
// as 1.
uint32_t extrude_ribbon_groups(int32_t ribbons, uint32_t limit) {
  const uint32_t wanted = (static_cast<uint32_t>(std::max(ribbons, 0)) + kRibbonsPerGroup - 1) / kRibbonsPerGroup;
  return std::min(wanted, std::max(limit, 1u));
}

ShaderProgram* geometry_extrude_ribbon_finalize_program() { return finalize_program(); }
const std::string& geometry_extrude_ribbon_finalize_log() { return finalize_log(); }

EngineComponent* geometryextruderibbonfx::Create(const std::string& name) { return new geometryextruderibbonfx(name); }

void geometry_extrude_ribbon_register_type() {
  ComponentTypeRegistry[geometryextruderibbonfx::kTypeIndex].factory = geometryextruderibbonfx::Create;
}

geometryextruderibbonfx::geometryextruderibbonfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  finalize_program();  // built with the first instance, for prewarming
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    CvarTreeRegisterInt(&segment_subdivisions, "Segment Subdivisions", 4);
    CvarTreeRegisterInt(&crossection_subdivisions, "Crossection Subdivisions", 6);
    CvarTreeRegisterFloat(&crossection_diameter, "Crossection Diameter", 1.0f, 0.0f, 50.0f);
    CvarTreeRegisterBool(&output_normal, "Output Normal", 1.0f);
    CvarTreeRegisterBool(&output_albedo, "Output Albedo", 1.0f);
    CvarTreeRegisterBool(&output_uv0, "Output UV0", 1.0f);
    CvarTreeRegisterBool(&output_uv1, "Output UV1", 1.0f);
    CvarTreeRegisterBool(&output_custom0, "Output Custom0", 1.0f);
    CvarTreeRegisterBool(&output_custom1, "Output Custom1", 1.0f);
    CvarTreeRegisterBool(&export_factor, "Export Factor As Custom0", 0.0f);
    CvarTreeRegisterBool(&close_start_cap, "Close Start Cap", 1.0f);
    CvarTreeRegisterBool(&close_end_cap, "Close End Cap", 1.0f);
    RegisterGeometryText();
  }
  FinishSetup();
  // The frame's source input does not apply: this operator reads ribbons, not a mesh.
  declared_inputs.erase(std::remove(declared_inputs.begin(), declared_inputs.end(), input_), declared_inputs.end());
  // The pin must already be out of declared_inputs when it is deleted, or the list would keep a
  // dangling pointer. Clearing the member afterwards marks the source input as absent.
  delete input_;
  input_ = nullptr;
  particles_ = new InputPin("particles", {PinTypeParticles}, false);
  renderer_ = new InputPin("ribbon renderer", {PinTypeEntity}, false);
  modifiers_ = new InputPin("vm", {PinTypeModifierFactor, PinTypeVertexModifier}, true);
  declared_inputs.push_back(particles_);
  declared_inputs.push_back(renderer_);
  declared_inputs.push_back(modifiers_);
  // Has to follow the changes to declared_inputs, as the derived lists would otherwise miss the
  // three new pins and still name the deleted one.
  RebuildPinLists();

  // Built without injected code until the first rebuild.
  prepare_ = {kGeometryExtrudeRibbonTemplate, {{kPrepareEntry, "main"}}, nullptr, {}};
  render_ = {kGeometryExtrudeRibbonTemplate, {{kRenderEntry, "main"}}, nullptr, {}};
  // Both programs are handed over together here and again in each Step call, so they are built
  // from the same injected code.
  injection_.Build({&prepare_, &render_});
}

void geometryextruderibbonfx::OnInputConnected(int32_t pin) { InputChanged(pin); }
void geometryextruderibbonfx::OnInputDisconnected(int32_t pin) { InputChanged(pin); }
void geometryextruderibbonfx::InputsChanged() { injection_.Restart(); }

// Loaded values can change the attribute switches, so the mesh is recreated with the matching
// attribute list and the injection starts over.
void geometryextruderibbonfx::ApplyVariables() {
  RebuildOutput();
  injection_.Restart();
  (void)Params(nullptr, nullptr);  // reports the replaced values as the project loads
}

// Any link can open or close a cycle, so the output is rebuilt for every pin. Only a change on the
// modifier pin alters the injected code and restarts the injection.
void geometryextruderibbonfx::InputChanged(int32_t pin) {
  RebuildOutput();
  if (modifiers_ && pin == modifiers_->id) injection_.Restart();
}

void geometryextruderibbonfx::RebuildOutput() {
  // On a cycle the tube would be drawn from what its own mesh drives: no output.
  if (CheckCycle()) {
    ReplaceOutput(nullptr);
  } else {
    GeometryRebuildOutput(nullptr);
  }
  // Done after both branches, so the pin is also refreshed when the mesh has been dropped.
  if (output_) output_->value = &Published();
}

// The one source for both the CPU attribute list and the mask the kernels read, which keeps the
// two in agreement. Coordinates are included whatever the switches say.
int32_t geometryextruderibbonfx::AttributeMask() const {
  int32_t mask = 1 << VTX_COORDS;
  const struct {
    const Cvar* on;
    int32_t bit;
  } switches[] = {{&output_normal, VTX_NORMALS}, {&output_albedo, VTX_ALBEDO},   {&output_uv0, VTX_UV0},
                  {&output_uv1, VTX_UV1},        {&output_custom0, VTX_CUSTOM0}, {&output_custom1, VTX_CUSTOM1}};
  for (const auto& s : switches)
    if (s.on->IsOn()) mask |= 1 << s.bit;
  return mask;
}

// Creates the mesh with a single surface, which is why the passes bind surfaces[0] only. The
// attributes are appended in the order listed here, not in the order of the switches. If creation
// fails, a null mesh is passed on and Generate returns early.
void geometryextruderibbonfx::GeometryRebuildOutput(GeometryInformation*) {
  const int32_t mask = AttributeMask();
  AttributeList attributes;
  for (int32_t k : {VTX_COORDS, VTX_NORMALS, VTX_ALBEDO, VTX_UV0, VTX_UV1, VTX_CUSTOM0, VTX_CUSTOM1})
    if (mask & (1 << k)) attributes.push_back(BuiltinVertexAttributes[k]);
  GeometryInformation* mesh = geomCreateGPUAllocated(1, attributes);
  if (mesh) {
    // Set before the upload, so the upload already sees that the GPU fills in this header.
    mesh->gpu_written_header = true;
    geomUpload(mesh, 0, 0);
  }
  ReplaceOutput(mesh);
}

// Only the first connection counts. Null means that nothing is linked, the lookup failed, or the
// component is of another type; Generate then clears the header and extrudes nothing.
particlerendererribbonfx* geometryextruderibbonfx::LinkedRenderer() const {
  if (!renderer_ || renderer_->connections.empty()) return nullptr;
  auto* entity =
      static_cast<EntityResource*>(graph_output_resource(CurrentRoot, renderer_->connections.front(), PinTypeEntity));
  // An untyped output passes the lookup with whatever it forwards: the head decides.
  if (!entity || entity->type != PinTypeEntity || !entity->component) return nullptr;
  if (entity->component->type_index != kRibbonRendererRow) return nullptr;
  return dynamic_cast<particlerendererribbonfx*>(entity->component);
}

particlecontainerfx* geometryextruderibbonfx::LinkedContainer() const {
  if (!particles_ || particles_->connections.empty()) return nullptr;
  Resource* resource = graph_output_resource(CurrentRoot, particles_->connections.front(), PinTypeParticles);
  // The type is checked before the downcast below, because the cast itself verifies nothing.
  if (!resource || resource->type != PinTypeParticles) return nullptr;
  particlecontainerfx* container = static_cast<ParticleContainerOutput*>(resource)->container;
  return container && container->type_index == kContainerRow ? container : nullptr;
}

// Accepts null for either argument, as ApplyVariables passes it: the ribbon count then keeps its
// default and the segment count is derived from 2.
GeometryExtrudeRibbonParams geometryextruderibbonfx::Params(const particlerendererribbonfx* renderer,
                                                            const particlecontainerfx* container) const {
  GeometryExtrudeRibbonParams p;
  // The variable as the frame's count, never more than the particles the buffers hold
  // (a count beyond the device was cut to what fits there).
  if (container) {
    // Asking for 5000.7 particles when the buffers hold 4096 gives 5000 after truncation and 4096
    // after the minimum. A negative or NaN request gives 0, which Generate treats as nothing to
    // do.
    const int32_t asked = truncated_within(container->max_particles.value[0], 0, 2147483647);
    const uint64_t held = container->buffers.max_particles;
    p.ribbons = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(asked), held));
  }
  p.segments = ribbon_clamp_segments(renderer ? renderer->segments.value[0] : 2.0f);
  p.crossection_subdivisions = bounds_.Truncate(crossection_subdivisions, 3, kExtrudeRibbonMaxCrossectionSubdivisions);
  p.segment_subdivisions = bounds_.Truncate(segment_subdivisions, 1, kExtrudeRibbonMaxSegmentSubdivisions);
  p.attribute_mask = AttributeMask();
  p.export_factor = export_factor.IsOn() ? 1 : 0;
  p.close_start_cap = close_start_cap.IsOn() ? 1 : 0;
  p.close_end_cap = close_end_cap.IsOn() ? 1 : 0;
  // A tube wider than the view covers the whole target with each of its faces.
  p.crossection_diameter = bounds_.Clamp(crossection_diameter, 0.0f, kExtrudeRibbonMaxDiameter);
  return p;
}

void geometryextruderibbonfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometryextruderibbonfx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  if (pass != Renderer::Geometry) return;
  // Reset before the early exits, so the count does not keep an older frame's value when no pass
  // is recorded.
  last_groups = 0;
  GeometryInformation* output = OutputMesh();
  if (!output) return;
  particlerendererribbonfx* renderer = LinkedRenderer();
  particlecontainerfx* container = LinkedContainer();
  const GeometryExtrudeRibbonParams params = Params(renderer, container);
  if (!renderer || !container || params.ribbons < 1) {
    // The pool space this header named last is another mesh's now.
    gpubufferZero(output->header);
    return;
  }

  bool generated = false;
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    // Pending CPU-side changes are uploaded before the header is cleared, so the upload cannot
    // overwrite the zeros.
    if (output->HasDirtyBuffers()) geomUpload(output, 0, output->vertex_count);
    gpubufferZero(output->header);

    // Counted before the programs are looked at, so that a failed build is retried after
    // the next change.
    injection_.Step(this, *modifiers_, true, {&prepare_, &render_});
    ShaderProgram* finalize = finalize_program();
    // A program that is missing ends the frame quietly, while one that failed is reported with its
    // build log each time this point is reached. Either way the header has already been zeroed.
    if (!prepare_.program || !finalize || !render_.program) return;
    if (prepare_.program->failed || finalize->failed || render_.program->failed) {
      if (prepare_.program->failed) ReportMessage(2, prepare_.build_log);
      if (finalize->failed) ReportMessage(2, finalize_log());
      if (render_.program->failed) ReportMessage(2, render_.build_log);
      return;
    }

    const uint64_t work_bytes = extrude_ribbon_work_bytes(params.ribbons);
    // Tested before the size is narrowed to 32 bits for WorkBuffers.
    if (work_bytes > storage_range()) {
      LOG_ERROR("%s: %d ribbons need work buffers of %llu bytes, more than one storage binding holds; nothing is "
                "extruded",
                name.c_str(), params.ribbons, static_cast<unsigned long long>(work_bytes));
      return;
    }
    // Runs before the ribbon states are bound, so the bindings are gathered from the updated
    // container.
    container->UpdateForRendering(false);

    // One set of ribbon states for the barrier and all three passes.
    BufferBindingMap states;
    particlerendererribbonfx::BindRibbonStates(renderer, states, "{}");
    // No history (a renderer without a container, or refused by the device): no ribbons.
    if (states.empty()) return;

    // Lives until the end of this block, so both buffers remain reserved while all the passes are
    // recorded.
    WorkBuffers work(static_cast<uint32_t>(work_bytes));
    if (!work.first_faces || !work.first_vertices) return;
    generated = GeneratePasses(output, states, params, work.first_faces, work.first_vertices);
  }
  // Reached with the flag unset when no ribbon states or work buffers were available; generation
  // is then not marked as ended.
  if (generated) EndGeneration(matIdentity(), item);
}

bool geometryextruderibbonfx::GeneratePasses(GeometryInformation* output, const BufferBindingMap& states,
                                             const GeometryExtrudeRibbonParams& params, GpuBuffer* first_faces,
                                             GpuBuffer* first_vertices) {
  {
    // The passes' binds wait for these fills, and for the ribbon histories written
    // earlier in the frame, through the access tracking.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    // Cached buffers may hold another generation's data, so both are filled with zeros before
    // prepare uses them.
    for (GpuBuffer* buffer : {first_faces, first_vertices}) ctx.FillBuffer(buffer->id, 0, buffer->size, 0);
    ctx.EndRender();
  }

  const ModifierCodeBlock& code = injection_.Block();
  // Binds what the passes share. Finalize asks for the short form, without modifier bindings or
  // the index buffer, because its program has no injected code; it adds the two work buffers
  // itself.
  auto bind_pass = [&](BufferBindingMap& bindings, bool ribbon_buffers) {
    buffer_bindings_create(bindings);
    buffer_bindings_add_geometry_prefixed(output, bindings, "Out");
    // Passes the address of the caller's block, which Generate keeps alive across all three
    // passes.
    bindings[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
    if (!ribbon_buffers) return;
    buffer_bindings_add_modifier_bindings(bindings, &code);
    bindings[kExtrudeRibbonFirstFaceBinding] = BufferBinding::Whole(first_faces);
    bindings[kExtrudeRibbonFirstVertexBinding] = BufferBinding::Whole(first_vertices);
    bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[0]->index_buffer);
  };
  // Computed once, so prepare and render cover exactly the same groups.
  last_groups = extrude_ribbon_groups(params.ribbons, group_limit());
  auto per_ribbon_pass = [&](ShaderProgram* program, const char* step) {
    ComponentComputeStep recorder(program, kClassName, name, step);
    if (!recorder.IsOpen()) return;
    BufferBindingMap bindings;
    bind_pass(bindings, true);
    recorder.Dispatch({&bindings, &states}, nullptr, {last_groups});
  };

  // Prepare comes first because finalize reads the work buffers it shares with this pass, and
  // render needs both results.
  per_ribbon_pass(prepare_.program.get(), "Prepare");
  {
    ComponentComputeStep finalize(finalize_program(), kClassName, name, "");  // untimed
    BufferBindingMap bindings;
    bind_pass(bindings, false);
    bindings[kExtrudeRibbonFirstFaceBinding] = BufferBinding::Whole(first_faces);
    bindings[kExtrudeRibbonFirstVertexBinding] = BufferBinding::Whole(first_vertices);
    finalize.Dispatch({&bindings, &states}, nullptr, {});
  }
  // Sits between finalize and render: the allocation works from the header, and render needs the
  // pool space before it can write the mesh.
  GPUOnlyMemoryAllocator::Allocate(BufferBinding::Whole(output->header));
  per_ribbon_pass(render_.program.get(), "Render");
  return true;
}
