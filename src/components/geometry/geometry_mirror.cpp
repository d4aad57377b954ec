/*
 * Mirrors a source mesh across a plane with two compute passes in each generated frame. The plane
 * is set by the position and rotation variables: Process packs them into a matrix that travels
 * with the render item, and geometry_mirror_params turns that matrix into a normal and a distance
 * for the kernels. Generate clears the output header, runs the prepare pass, lets the pool place
 * the output and then runs the main pass.
 */
#include "components/geometry/geometry_mirror.h"

#include <fmt/format.h>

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

namespace {

// The registration is passed no count, so the null entry marks the end of the names.
const char* const kMirroringTypes[] = {"Reflect", "Refract (not implemented)", nullptr};

ComponentProgramSet& mirror_programs() {
  static ComponentProgramSet& set = component_program_set(geometrymirrorfx::kClassName);
  return set;
}

ShaderProgram* mirror_prepare_program() {
  return mirror_programs().Compute(geometrymirrorfx::kProgramPath, {{"MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS", "main"}});
}

ShaderProgram* mirror_main_program() {
  return mirror_programs().Compute(geometrymirrorfx::kProgramPath, {{"MAIN_MIRROR_GEOMETRY", "main"}});
}

}  // namespace

GeometryMirrorParams geometry_mirror_params(const Matrix& item, int32_t surface_count, int32_t surface_index) {
  GeometryMirrorParams p{};
  // The normal is the item's local Y axis (second column), and the distance is its dot product
  // with the translation, so a point x is on the plane when dot(normal, x) equals distance. An
  // unrotated item at (5, 2, 0) gives normal (0, 1, 0) and distance 2. The column is not
  // normalised here, so the item must carry no scale.
  for (int r = 0; r < 3; ++r) p.normal[r] = item.at(r, 1);
  p.distance = p.normal[0] * item.at(0, 3) + p.normal[1] * item.at(1, 3) + p.normal[2] * item.at(2, 3);
  // The pool-allocated output has no CPU record of its capacity.
  p.surface_capacity = 0;
  p.vertex_capacity = 0;
  p.surface_count = surface_count;
  p.surface_index = surface_index;
  return p;
}

EngineComponent* geometrymirrorfx::Create(const std::string& name) { return new geometrymirrorfx(name); }

void geometry_mirror_register_type() {
  ComponentTypeRegistry[geometrymirrorfx::kTypeIndex].factory = geometrymirrorfx::Create;
}

geometrymirrorfx::geometrymirrorfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    CvarTreeRegisterChoice(&mirroring_type, "Mirroring Type", kMirroringTypes, 0);
    mirroring_type.outside_choice = 0;  // the generation always reflects
    RegisterExport();
    CvarTreeRegisterVec3(&position, "Position", zero);
    CvarTreeRegisterVec3(&rotation, "Rotation", zero);
    RegisterObject();
    RegisterGeometryText();
  }
  FinishSetup();
  // Built with the first instance, so that prewarming compiles them.
  mirror_prepare_program();
  mirror_main_program();
}

// Null out-pointers are skipped. Scale is reported as null because this component has no such
// variable, which also keeps the plane normal at unit length.
bool geometrymirrorfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = nullptr;
  return true;
}

Matrix geometrymirrorfx::MirrorTransform() const {
  Matrix m;
  matFromEulerDegrees(m, rotation.value[0], rotation.value[1], rotation.value[2]);
  // The position replaces the fourth column and the last row is set to 0, 0, 0, 1, so the result
  // is a plain rotation and translation whatever the Euler helper left in those cells.
  for (int r = 0; r < 3; ++r) m.at(r, 3) = position.value[r];
  for (int c = 0; c < 3; ++c) m.at(3, c) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

// The matrix is taken from the variables when the item is queued; the passes read the plane from
// that item and not from the variables.
void geometrymirrorfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists, MirrorTransform()); }

void geometrymirrorfx::Generate(Camera*, const Matrix& item, int32_t pass, Timestep) {
  GeometryInformation* source = nullptr;
  GeometryInformation* output = nullptr;
  if (!BeginGeneration(pass, source, output)) return;
  const int32_t surfaces = static_cast<int32_t>(source->surfaces.size());

  // Runs one program once per source surface, pairing source and output index buffers by index.
  // The parameter block lives outside the per-item callback because its address is bound, and it
  // is refilled for each item: 2 surfaces give indices 0 and 1 in both passes.
  auto run_pass = [&](ShaderProgram* program, const char* step) {
    ComponentComputeStep recorder(program, kClassName, name, step);
    GeometryMirrorParams params{};
    recorder.DispatchItems(static_cast<uint32_t>(surfaces), {kGroupsPerSurface},
                       [&](uint32_t i, BufferBindingMap& bindings) {
                         params = geometry_mirror_params(item, surfaces, static_cast<int32_t>(i));
                         geometry_operator_bind_meshes(bindings, source, output);
                         bindings["GeometryMirrorParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
                         bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
                         bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
                       });
  };

  {
    GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:Generate", name));
    // Cleared before any pass, so that a skipped prepare leaves zero counts to place.
    gpubufferZero(output->header);
    run_pass(mirror_prepare_program(), "Prepare");
    // Has to stand between the passes: it places the output by the counts that prepare left in the
    // header, and the main pass writes into that place.
    GPUOnlyMemoryAllocator::Allocate(BufferBinding::Whole(output->header));
    run_pass(mirror_main_program(), "Render");
  }
  EndGeneration(MirrorTransform(), item);
}
