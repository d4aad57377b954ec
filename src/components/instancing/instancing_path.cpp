/*
 * Spreads replicas along the component's own keyframed motion: each one is the component's
 * position, rotation and scale sampled at a different time and turned towards where the path goes
 * next. Process queues a Geometry item whose callback is Run. Run samples the keyframes, writes
 * one matrix per replica through an InstanceSetWriter, uploads the set and then hands the written
 * count to the modifier pass.
 */
#include "components/instancing/instancing_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/fx_transform.h"
#include "components/framework/hooks.h"
#include "components/instancing/instance_set_writer.h"
#include "components/instancing/instancing_manual.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
constexpr float kUnitScale[3] = {1.0f, 1.0f, 1.0f};
// The editor picks and frames the component by a unit cube around it.
constexpr float kItemBounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
// How far ahead (seconds) a replica looks to find the way the path goes.
constexpr float kLookAhead = 0.05f;
// Converts seconds to the frame numbers the keyframe hook takes: 0.5 s is frame 50.
constexpr float kFramesPerSecond = 100.0f;


}  // namespace

Matrix instancing_path_frame(const float d[3], float roll_degrees) {
  Matrix frame = matIdentity();
  // Too short a step gives no usable direction, so the replica stays unturned. Over the 0.05 s
  // look-ahead, 0.01 units means that anything slower than 0.2 units per second counts as standing
  // still. The negated test catches NaN too.
  if (!(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > 0.01f)) return frame;
  Matrix look;
  matLookAtRoll(look, kOrigin, d, roll_degrees);
  // A look-at matrix takes the world into the viewer's space; its inverse turns an object to face
  // along d.
  matInverseAffine(look, frame);
  return frame;
}

EngineComponent* instancingpathfx::Create(const std::string& name) { return new instancingpathfx(name); }

instancingpathfx::instancingpathfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kProcessModifiersTemplate, InputVariant::FirstInputOnly, false, true}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterVec3(&position, "Position", kOrigin);
    CvarTreeRegisterVec3(&rotation, "Rotation", kOrigin);
    CvarTreeRegisterVec3(&scale, "Scale", kUnitScale);
    CvarTreeRegisterInt(&replicas, "Replicas", 10);
    CvarTreeRegisterFloat(&time_base, "Time Base", 0.0f, 0.0f, 500.0f);
    CvarTreeRegisterFloat(&time_step, "Time Step", 0.1f, 0.0f, 5.0f);
  }
  // Run samples the first three at each replica's own time, but reads the count and the two time
  // variables once per run, at their current value.
  for (Cvar* animated : {&position, &rotation, &scale, &replicas, &time_base, &time_step})
    animated->keyframeable = true;
  CreateFrame(static_cast<uint32_t>(instancing_replica_count(replicas.value[0])));  // 10: the default
}

bool instancingpathfx::GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) {
  if (p) *p = &position;
  if (r) *r = &rotation;
  if (s) *s = &scale;
  return true;
}

Matrix instancingpathfx::CurrentTransform() const { return fx_local_transform(position, rotation, scale); }

void instancingpathfx::Process(FrameRenderLists* lists, Timestep) {
  // The Geometry pass comes before the renderers that draw the set.
  push_pass_item(lists, this, CurrentTransform(), Renderer::Geometry,
                 [this](Camera* camera, const Matrix& world, Timestep) { Run(camera, world); });
}

void instancingpathfx::Run(Camera* camera, const Matrix& world) {
  // One item for the component as a whole, under index -1; the replicas get none of their own.
  frameitemPush(this, -1, camera, CurrentTransform(), world, kItemBounds, 0);

  const auto evaluate = FrameworkHooks().evaluate_keyframes;
  // Without a keyframe hook each sample is the variable's current value, whatever the time. The
  // replicas then share one place, and their direction is zero, which instancing_path_frame
  // answers with the identity.
  auto sample = [evaluate](float out[4], const Cvar& variable, float frame) {
    if (evaluate) {
      evaluate(out, &variable, frame);
    } else {
      std::memcpy(out, variable.value, sizeof(variable.value));
    }
  };

  // At least one replica (a fraction, zero or less counts as one), at most what one
  // storage binding of instances holds.
  const uint32_t n = BoundedCount(replicas, 1, instancing_max_storage_count());
  const float base = time_base.value[0];
  const float step = time_step.value[0];
  InstanceSetWriter out(*this, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Multiplying instead of adding up steps keeps rounding errors from growing along the path.
    // With base 1 and step 0.5, replica 3 sits at 2.5 s, frame 250.
    const float t = static_cast<float>(i) * step + base;
    // Times before the start give no replica: with base -1 and step 0.5, replicas 0 and 1 are
    // skipped and 2 is the first written, still under its own index.
    if (t < 0.0f) continue;
    float p[4], a[4], s[4], ahead[4];
    sample(p, position, t * kFramesPerSecond);
    sample(a, rotation, t * kFramesPerSecond);
    sample(s, scale, t * kFramesPerSecond);
    sample(ahead, position, (t + kLookAhead) * kFramesPerSecond);
    const float d[3] = {ahead[0] - p[0], ahead[1] - p[1], ahead[2] - p[2]};

    // translation(P) x rotation(A) x L x scale(S), as matMul4x4 products (out := b * a).
    Matrix rot;
    matFromEulerDegrees(rot, a[0], a[1], a[2]);
    Matrix m;
    // Each product puts the next factor on the left, so the scale acts first, along the replica's
    // own axes, and the translation last. Another order would stretch or swing the position
    // itself.
    matMul4x4(instancing_scaling(s), m, instancing_path_frame(d, a[2]));
    matMul4x4(m, m, rot);
    matMul4x4(m, m, instancing_translation(p[0], p[1], p[2]));
    out.Write(m, i);
  }
  // May be less than n because of skipped times, so the modifier pass gets this count. The upload
  // has to come between the two, or the modifiers would work on old data.
  const uint32_t count = out.Finish();
  instancing_upload_cpu_instances(set());
  RunListModifierPass(count);
}

// Files the factory under the type's index in the registry, through which components of this type
// can be made.
void instancing_path_init() { ComponentTypeRegistry[instancingpathfx::kTypeIndex].factory = instancingpathfx::Create; }
