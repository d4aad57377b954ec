#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"

#include <tsl/robin_set.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/entity.h"
#include "engine/core/import/gltf_animation.h"
#include "engine/core/skinned_mesh.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/parameter_block_names.h"
#include "engine/renderer/buffer_bindings.h"
#include "system/log.h"

namespace {

// What the shader reads besides the geometry's own bindings (its attributes by name and
// "GeometryInformationBuffer", from the binding chain).
constexpr const char* kParams = kApplySkinningParamsBuffer;

constexpr const char* kProgramPath = "shaders/materials/geom_apply_skinning.comp";
constexpr uint32_t kGroupSize = 32;  // the shader's local size

// The parameter buffer's header; twin of the block in geom_apply_skinning.comp.
struct SkinningHeader {
  uint32_t vertex_count;
  int32_t card;
  // Joints uploaded: the shader ignores joint indices at or past it.
  uint32_t joint_count;
  uint32_t reserved;
};
static_assert(sizeof(SkinningHeader) == 16);
static_assert(sizeof(Matrix) == 64);
constexpr uint64_t kParamsBytes = sizeof(SkinningHeader) + sizeof(Matrix) * uint64_t{kMaxSkinningJoints};
static_assert(kParamsBytes == 65552);

struct PassState {
  std::unique_ptr<ShaderProgram> program;
  GpuBuffer* params = nullptr;
  // Skins already warned about for having too many joints: one warning each.
  tsl::robin_set<const GltfSkin*> clamp_warned;
};

PassState& state() {
  static PassState s;
  return s;
}

bool graphics_pass_rendering() {
  const GFXAPI::CommandContext* current = GFXAPI::CommandContext::Current();
  return current && current->IsOpen() && current->GetState() == GFXAPI::CommandContext::State::Graphics &&
         current->RenderingBegun();
}

}  // namespace

bool applySkinningSetup() {
  PassState& s = state();
  if (!s.program) s.program = shaderBuildCompute(kProgramPath, {});
  if (!s.params) s.params = gpubufferCreate(kApplySkinningParamsBuffer, kParamsBytes);
  GFXAPI::AddDeviceResetHook(applySkinningRelease);
  return s.program && !s.program->failed && s.params;
}

void applySkinningRelease() {
  PassState& s = state();
  s.program.reset();
  gpubufferRelease(s.params);
  s.params = nullptr;
  s.clamp_warned.clear();
}

GpuBuffer* applySkinningParamsBuffer() { return state().params; }

void applySkinningRecord(GFXAPI::CommandContext& ctx, const ApplySkinningInputs& in) {
  Object* object = in.object;
  const int32_t card = in.card;
  const float time = in.time;
  if (!object || !object->geometry || !object->skinned_mesh) return;
  SkinnedMesh& mesh = *object->skinned_mesh;
  if (mesh.skins.empty() || mesh.animations.empty()) return;
  // Before the first call's set-up too: creating the parameter buffer records its
  // clearing into the current context.
  if (graphics_pass_rendering()) {
    LOG_ERROR("Skinning of %s skipped: a graphics pass is drawing; skin before drawing", object->name.c_str());
    return;
  }
  PassState& s = state();
  applySkinningSetup();
  if (!s.params || !s.params->cpu_data) return;
  GeometryInformation* geometry = object->geometry;

  const GltfSkin* skin = mesh.skins.front().get();
  if (skin->joints.size() > kMaxSkinningJoints && s.clamp_warned.insert(skin).second) {
    LOG_WARNING("Skin %s has %zu joints: only the first %u are skinned", skin->name.c_str(), skin->joints.size(),
                kMaxSkinningJoints);
  }
  uint8_t* cpu = s.params->cpu_data.get();
  auto* joints = reinterpret_cast<Matrix*>(cpu + sizeof(SkinningHeader));
  const uint32_t joint_count = gltf_pose_first_skin(mesh, time, joints, kMaxSkinningJoints);

  // The program's own compute context, nested in ctx: a context runs one program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (!pass.BeginRenderCompute(s.program.get())) return;
  {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "ApplySkinning");
    BufferBindingMap storage;
    BufferBindingMap bindings =
        buffer_bindings_build(buffer_bindings_add_geometry(buffer_bindings_create(storage), geometry));
    bindings[kParams] = BufferBinding::Whole(s.params);

    const int32_t last_card = std::max(geometry->card_count, 1) - 1;
    const SkinningHeader header{geometry->vertex_count, std::clamp(card, 0, last_card), joint_count, 0};
    std::memcpy(cpu, &header, sizeof(header));
    gpubufferUpdateRange(pass, s.params, 0, sizeof(SkinningHeader) + sizeof(Matrix) * uint64_t{joint_count}, cpu);

    pass.BindBuffers(bindings);
    const uint32_t groups = static_cast<uint32_t>((uint64_t{geometry->vertex_count} + kGroupSize - 1) / kGroupSize);
    // Draws and the next skinning's upload wait for the vertices through the tracked accesses.
    if (groups > 0) pass.Dispatch(groups, 1, 1);
  }
  pass.EndRender();
}
