/*
 * Splits the source mesh with compute passes that are recorded while a render item runs. Process
 * only queues that item; its callback Generate asks the base class for the source and output
 * meshes, lets GenerateLabelled record the passes and closes the generation if they ran. The
 * passes share the edge map and the output header, so they must stay in the order prepare,
 * finalize, pool allocation, generate. Input and variable changes compile nothing themselves: they
 * restart a countdown in injection_, which GenerateLabelled steps on each generation.
 */
#include "components/geometry/geometry_subdivide.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "components/framework/evaluate_modifier_factor.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "system/log.h"

namespace {

constexpr const char* kParamsBinding = "GeometrySubdivideParamsBuffer";
constexpr const char* kPrepareEntry = "MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS";
constexpr const char* kFinalizeEntry = "MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE";
constexpr const char* kGenerateEntry = "MAIN_SUBDIVIDE_GEOMETRY";

// Shared by every instance: the finalize entry has no injected code.
ShaderProgram* finalize_program() {
  // The set is looked up once, on the first call. Every caller then asks it for the same template
  // and defines, which is how all components end up with one program.
  static ComponentProgramSet& set = component_program_set(geometrysubdividefx::kClassName);
  return set.Compute(kGeometrySubdivideTemplate,
                     {{kFinalizeEntry, "main"}, {"GPU_THREADS_COUNT", geometrysubdividefx::kThreads}});
}

// A null program and one whose build failed count the same, so callers need a single test before
// they dispatch.
bool usable(const ShaderProgram* program) { return program && !program->failed; }

}  // namespace

ShaderProgram* geometry_subdivide_finalize_program() { return finalize_program(); }

EngineComponent* geometrysubdividefx::Create(const std::string& name) { return new geometrysubdividefx(name); }

void geometry_subdivide_register_type() {
  ComponentTypeRegistry[geometrysubdividefx::kTypeIndex].factory = geometrysubdividefx::Create;
}

geometrysubdividefx::geometrysubdividefx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  // These two variables skip the register calls below, so their names and type have to be set by
  // hand.
  position.name = "Position";
  rotation.name = "Rotation";
  position.type = rotation.type = CvarTypeVec3;
  finalize_program();  // built with the first instance, for prewarming
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    RegisterObject();
    CvarTreeRegisterBool(&dense, "Dense Tesselation", 0.0f);
    CvarTreeRegisterBool(&copy_normal, "Copy Normal", 1.0f);
    CvarTreeRegisterBool(&copy_albedo, "Copy Albedo", 1.0f);
    CvarTreeRegisterBool(&copy_uv0, "Copy UV0", 1.0f);
    CvarTreeRegisterBool(&copy_uv1, "Copy UV1", 1.0f);
    CvarTreeRegisterBool(&copy_custom0, "Copy Custom0", 1.0f);
    CvarTreeRegisterBool(&copy_custom1, "Copy Custom1", 1.0f);
    CvarTreeRegisterBool(&copy_all, "Copy All Attributes", 1.0f);
    CvarTreeRegisterBool(&export_factor, "Export Factor As Custom0", 0.0f);
    RegisterGeometryText();
  }
  FinishSetup();
  factors_ = new InputPin("mf", {PinTypeModifierFactor}, true);
  declared_inputs.push_back(factors_);
  RebuildPinLists();

  // The map must exist before the first generation, which begins by clearing it. Its two buffers
  // belong to this component and are released one by one in the destructor.
  gpuhashmapCreate(edge_map_, kEdgeMapName);
  // Built from the standard template without injected code, whatever the variables say,
  // until the first rebuild.
  prepare_ = {kGeometrySubdivideTemplate, {{kPrepareEntry, "main"}, {"GPU_THREADS_COUNT", kThreads}}, nullptr};
  generate_ = {kGeometrySubdivideTemplate, {{kGenerateEntry, "main"}, {"GPU_THREADS_COUNT", kThreads}}, nullptr};
  injection_.Build({&generate_, &prepare_});
}

geometrysubdividefx::~geometrysubdividefx() {
  gpubufferRelease(edge_map_.keys);
  gpubufferRelease(edge_map_.values);
}

// Hands out pointers to the component's own members, so they are good only while it lives. Each
// out argument may be null when the caller has no use for it, and the null scale tells the caller
// that there is none to edit.
bool geometrysubdividefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = nullptr;
  return true;
}

void geometrysubdividefx::OnInputConnected(int32_t pin) { InputChanged(pin); }
void geometrysubdividefx::OnInputDisconnected(int32_t pin) { InputChanged(pin); }
void geometrysubdividefx::InputsChanged() { injection_.Restart(); }

void geometrysubdividefx::ApplyVariables() {
  RebuildFromSource();
  injection_.Restart();
}

// The copy switches and the factor export need no action here because Params reads them afresh for
// each dispatch. "Dense Tesselation" selects another template, which takes effect only when the
// programs are built again, hence the restart.
void geometrysubdividefx::VariableChanged(Cvar* variable) {
  if (variable == &object_) RebuildFromSource();
  if (variable == &dense) injection_.Restart(1);
}

// A change on any pin rebuilds the geometry, but only the factor pin brings new shader code, so
// only it restarts the countdown. factors_ is null until the constructor has made the pin.
void geometrysubdividefx::InputChanged(int32_t pin) {
  RebuildFromSource();
  if (factors_ && pin == factors_->id) injection_.Restart();
}

AttributeList geometrysubdividefx::OutputAttributes(const GeometryInformation& source) const {
  AttributeList attributes = GeometryOperatorComponent::OutputAttributes(source);
  // The factor export needs a Custom0 to write; listing it always keeps the flag from
  // changing the attribute list.
  bool has_custom0 = false;
  // Looks for the name first so that a source which already has a Custom0 does not get the
  // attribute twice. A source list without it grows by exactly one entry.
  for (const VertexAttribute& attribute : attributes) has_custom0 |= attribute.name == "VTXCustom0";
  if (!has_custom0) attributes.push_back(BuiltinVertexAttributes[VTX_CUSTOM0]);
  return attributes;
}

// With only Normal and Custom1 on, the result is 1 | 1 << 1 | 1 << 7 = 131. The value -1 has all
// 32 bits set, so the single switches no longer matter once "Copy All Attributes" is on.
int32_t geometrysubdividefx::CopyMask() const {
  if (copy_all.IsOn()) return -1;
  int32_t mask = 1;
  const struct {
    const Cvar* on;
    int32_t bit;
  } switches[] = {{&copy_normal, VTX_NORMALS}, {&copy_albedo, VTX_ALBEDO},   {&copy_uv0, VTX_UV0},
                  {&copy_uv1, VTX_UV1},        {&copy_custom0, VTX_CUSTOM0}, {&copy_custom1, VTX_CUSTOM1}};
  for (const auto& s : switches)
    if (s.on->IsOn()) mask |= 1 << s.bit;
  return mask;
}

GeometrySubdivideParams geometrysubdividefx::Params(int32_t surface_count, int32_t surface_index) const {
  GeometrySubdivideParams p{};
  p.triangle_capacity = -1;
  if (surface_index >= 0) {
    // The surface record's capacity word: the pool-allocated surfaces keep none (0).
    const GeometryInformation* output = OutputMesh();
    // An index past the output's surfaces gives capacity 0 instead of reading outside the vector.
    // The finalize call, for example Params(2, -1), skips this block and keeps the -1 set above.
    const bool known = output && surface_index < static_cast<int32_t>(output->surfaces.size());
    p.triangle_capacity = known ? static_cast<int32_t>(output->surfaces[surface_index]->triangle_capacity) : 0;
  }
  p.surface_count = surface_count;
  p.surface_index = surface_index;
  p.copy_mask = CopyMask();
  p.export_factor = export_factor.IsOn() ? 1 : 0;
  return p;
}

void geometrysubdividefx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists, modifierTransformMatrix(this)); }

void geometrysubdividefx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  // False means there is nothing to generate for this pass; otherwise source and output are set
  // for the steps below.
  if (!BeginGeneration(pass, source, output)) return;
  bool generated = false;
  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    generated = GenerateLabelled(source, output);
  }
  // Reached only after a full run, and after the scope above has closed the debug label. A run
  // stopped by an unusable program does not end the generation.
  if (generated) EndGeneration(modifierTransformMatrix(this), item);
}

bool geometrysubdividefx::GenerateLabelled(GeometryInformation* source, GeometryInformation* output) {
  // Edges of the previous run would otherwise still be in the map when the kernels look for shared
  // edge points.
  gpuhashmapClear(edge_map_);
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());
  if (surfaces > 1) LOG_WARNING_AT("render_frame", "%s", kGeometrySubdivideWarning);
  gpubufferZero(output->header);

  // Counted before the programs are looked at, so that a failed build is retried after
  // the next change; the template is the one the switch names at the rebuild.
  const char* wanted = dense.IsOn() ? kGeometrySubdivideDenseTemplate : kGeometrySubdivideTemplate;
  // Both entries move to the same template together: a prepare pass that counts 4 triangles per
  // split would not fit a generate pass that writes 16. Setting the path compiles nothing, it only
  // names the file for the next build.
  for (GeometryInjectedProgram* entry : {&generate_, &prepare_})
    if (entry->path != wanted) entry->path = wanted;
  injection_.Step(this, *factors_, OutputMesh() != nullptr, {&generate_, &prepare_});
  // All three programs are tested before the first dispatch, so the passes run completely or not
  // at all. On this return the output header stays zeroed.
  if (!usable(prepare_.program.get()) || !usable(finalize_program()) || !usable(generate_.program.get())) return false;

  // Taken after Step, which may have rebuilt the chain, so that the bindings belong to the code
  // now in the programs.
  const ModifierCodeBlock& code = injection_.Block();
  auto bind_common = [&](BufferBindingMap& bindings) {
    // Starting from an empty map keeps the index buffers and parameters of one surface from
    // staying bound for the next.
    bindings.clear();
    geometry_operator_bind_meshes(bindings, source, output);
    buffer_bindings_add_hashmap(bindings, &edge_map_, "Edge");
  };
  auto run_surfaces = [&](ShaderProgram* program, const char* step) {
    ComponentComputeStep recorder(program, kClassName, name, step);
    // Declared outside the callback because the binding is given its address: it still exists when
    // the callback returns. Each surface overwrites it.
    GeometrySubdivideParams params{};
    recorder.DispatchItems(static_cast<uint32_t>(surfaces), {kGroupsPerSurface},
                       [&](uint32_t i, BufferBindingMap& bindings) {
                         params = Params(surfaces, static_cast<int32_t>(i));
                         bind_common(bindings);
                         buffer_bindings_add_modifier_bindings(bindings, &code);
                         bindings[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
                         bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
                         bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
                       });
  };

  // Prepare has to finish for every surface before the finalize, which covers them all in one
  // dispatch. With 2 surfaces this gives 2 prepare dispatches, 1 finalize, 1 allocation and 2
  // generate dispatches.
  run_surfaces(prepare_.program.get(), "Prepare");
  {
    ComponentComputeStep finalize(finalize_program(), kClassName, name, "");  // untimed
    const GeometrySubdivideParams params = Params(surfaces, -1);
    BufferBindingMap bindings;
    bind_common(bindings);
    bindings[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
    finalize.Dispatch(bindings, {});
  }
  // Sits between the two stages because it works on the header that the finalize has filled, and
  // the generate pass writes its data to the place assigned here.
  GPUOnlyMemoryAllocator::Allocate(BufferBinding::Whole(output->header));
  run_surfaces(generate_.program.get(), "Render");
  // A chain with an error is what came before it: the export waits for a good one.
  if (export_factor.IsOn() && !code.error) EvaluateAndStoreModifierFactor(output, code);
  return true;
}
