/*
 * Builds instance transforms on the CPU and hands them to the shared modifier pass. Process queues
 * a task that calls Run; Run rebuilds the pattern if a change has marked it due, then uploads the
 * CPU copies and runs the modifiers over the stored count. The three builders share one scheme:
 * limit the count to what storage can hold, open an InstanceSetWriter of that size, write one
 * matrix per instance, then call Finish. The pattern is kept between frames, so an unchanged
 * component pays only for the upload and the modifier pass.
 */
#include "components/instancing/replicator.h"

#include <algorithm>
#include <cmath>

#include "components/instancing/instance_set_writer.h"
#include "components/instancing/instancing_manual.h"
#include "engine/core/component_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"

namespace {

// The order must match the thresholds in BuildPattern, and the null ends the list.
const char* const kPatternNames[] = {"grid", "radial", "circular", nullptr};
constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};

// The product of the three axes' counts, saturated rather than wrapped.
uint64_t cell_count(uint64_t nx, uint64_t ny, uint64_t nz) {
  uint64_t cells = 0;
  // With wrapping, 2^32 x 2^32 x 1 would come out as 0 cells; saturating keeps the number huge so
  // that the storage clamp still takes effect.
  if (__builtin_mul_overflow(nx, ny, &cells) || __builtin_mul_overflow(cells, nz, &cells)) return UINT64_MAX;
  return cells;
}

// translation x rotation x scale, as matMul4x4 products (out := b * a).
Matrix compose(const Matrix& translation, const Matrix& rotation, const Matrix& scale) {
  Matrix out;
  // The first product is rotation x scale, the second puts the translation in front. The second
  // call uses out as both input and output, so matMul4x4 has to allow that.
  matMul4x4(scale, out, rotation);
  matMul4x4(out, out, translation);
  return out;
}

}  // namespace

EngineComponent* replicatorfx::Create(const std::string& name) { return new replicatorfx(name); }

replicatorfx::replicatorfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kProcessModifiersTemplate, InputVariant::FirstInputOnly, false, true}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterChoice(&type, "type", kPatternNames, 0);
    CvarTreeRegisterVec3(&position, "instance position", kZero);
    CvarTreeRegisterVec3(&scale, "instance scale", kOnes);
    CvarTreeRegisterVec3(&rotation, "instance rotation", kZero);
    CvarTreeRegisterVec3(&replicas, "replicas", kOnes);
    CvarTreeRegisterBool(&exterior, "exterior only", 0.0f);
    CvarTreeRegisterFloat(&radius, "radius", 0.0f, -1000.0f, 1000.0f);
  }
  for (Cvar* animated : {&position, &scale, &rotation, &replicas}) animated->keyframeable = true;
  // Reads the replica count, so it must follow the registration that gives the variable its
  // default.
  CreateFrame(static_cast<uint32_t>(instancing_replica_count(replicas.value[0])));  // 1: the default
}

void replicatorfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  // Captures this, so the component must still exist when the task runs.
  task.callback = [this](Camera*, Timestep) { Run(); };
  lists->tasks.push_back(std::move(task));
}

// Every change, typed or written by the timeline's keyframes, asks for a new pattern.
void replicatorfx::VariableChanged(Cvar*) { pattern_due = true; }

void replicatorfx::Run() {
  if (pattern_due) {
    // Cleared whatever BuildPattern returns: an unknown type is not retried each frame but waits
    // for the next change.
    pattern_due = false;
    BuildPattern();
  }
  instancing_upload_cpu_instances(set());
  const int32_t count = set() ? set()->params.instance_count : 0;
  // The signed count is floored at 0 before the cast, as a negative one would turn into a huge
  // unsigned number.
  RunListModifierPass(static_cast<uint32_t>(std::max(count, 0)));
}

bool replicatorfx::BuildPattern() {
  // The choice is stored as a float and compared by range: 1.5 is radial, and anything below 1,
  // negatives included, is the grid.
  const float v = type.value[0];
  if (v < 1.0f) {
    BuildGrid();
  } else if (v < 2.0f) {
    BuildRadial();
  } else if (v < 3.0f) {
    BuildCircular();
  } else {
    return false;  // beyond the table (or NaN): the previous instances stay
  }
  return true;
}

void replicatorfx::BuildGrid() {
  const float* p = position.value;
  const float* r = rotation.value;
  const uint64_t nx = instancing_replica_count(replicas.value[0]);
  const uint64_t ny = instancing_replica_count(replicas.value[1]);
  const uint64_t nz = instancing_replica_count(replicas.value[2]);
  // The clamp sees the full grid even when only the shell is wanted, so the writer's capacity can
  // exceed what the shell fills.
  const uint32_t most =
      instancing_clamp_storage_count(*this, cell_count(nx, ny, nz), instancing_count_text(replicas, 3), count_warned);
  const bool shell_only = exterior.IsOn();
  const Matrix s = instancing_scaling(scale.value);
  // Centring terms: the middle of the grid sits on the origin.
  const float last[3] = {static_cast<float>(nx - 1), static_cast<float>(ny - 1), static_cast<float>(nz - 1)};

  InstanceSetWriter out(*this, most);
  for (uint64_t k = 0; k < nz && !out.full(); ++k) {
    for (uint64_t j = 0; j < ny && !out.full(); ++j) {
      // A row strictly inside on j and k keeps only its two ends on i.
      const bool inner_row = shell_only && j > 0 && j + 1 < ny && k > 0 && k + 1 < nz;
      for (uint64_t i = 0; i < nx && !out.full(); ++i) {
        // Jumps from the first end of an inner row to the last: with nx = 5, i goes 0, then 1
        // becomes 4, and the row ends. A 3 x 3 x 3 shell therefore writes 26 instances, without
        // the middle one.
        if (inner_row && i > 0 && i + 1 < nx) i = nx - 1;
        const float fi = static_cast<float>(i), fj = static_cast<float>(j), fk = static_cast<float>(k);
        // With 3 cells and a spacing of 2, the offsets are -2, 0 and 2.
        const Matrix t = instancing_translation(p[0] * fi - p[0] * last[0] * 0.5f, p[1] * fj - p[1] * last[1] * 0.5f,
                                                p[2] * fk - p[2] * last[2] * 0.5f);
        Matrix rot;
        // Angles are centred like the positions: 3 cells with a step of 10 degrees get -10, 0 and
        // 10, so the middle cell is unrotated.
        matFromEulerDegrees(rot, r[0] * fi - last[0] * r[0] * 0.5f, r[1] * fj - last[1] * r[1] * 0.5f,
                            r[2] * fk - last[2] * r[2] * 0.5f);
        // Passes the running number of written instances rather than the cell index, so skipped
        // cells leave no gaps.
        out.Write(compose(t, rot, s), out.written());
      }
    }
  }
  out.Finish();
}

// Uses only the x replica count, the rotation and the scale. No translation is applied, so all
// replicas share the origin.
void replicatorfx::BuildRadial() {
  const float* r = rotation.value;
  const float* s = scale.value;
  const uint32_t n = instancing_clamp_storage_count(*this, instancing_replica_count(replicas.value[0]),
                                                    instancing_count_text(replicas, 1), count_warned);
  const float last = static_cast<float>(n - 1);
  InstanceSetWriter out(*this, n);
  for (uint32_t j = 0; j < n; ++j) {
    const float fj = static_cast<float>(j);
    Matrix rot;
    // The x angle is centred on the middle replica, while y and z build up from 0 at the first.
    matFromEulerDegrees(rot, r[0] * fj - last * r[0] * 0.5f, r[1] * fj, r[2] * fj);
    // Here the scale is growth per replica on top of 1: a value of 0.5 gives 1, 1.5, 2, and 0
    // keeps every replica at size 1.
    const float grown[3] = {1.0f + fj * s[0], 1.0f + fj * s[1], 1.0f + fj * s[2]};
    Matrix m;
    matMul4x4(instancing_scaling(grown), m, rot);
    out.Write(m, j);
  }
  out.Finish();
}

void replicatorfx::BuildCircular() {
  const uint32_t n = instancing_clamp_storage_count(*this, instancing_replica_count(replicas.value[0]),
                                                    instancing_count_text(replicas, 1), count_warned);
  // The count is at least 1, so the division is defined; 4 replicas give steps of 90 degrees.
  const float step = static_cast<float>(360.0 / static_cast<double>(n));
  Matrix rot;
  matFromEulerDegrees(rot, rotation.value[0], rotation.value[1], rotation.value[2]);
  // Shared by all replicas, so it is built once outside the loop.
  const Matrix base = compose(instancing_translation(position.value[0], position.value[1], position.value[2]), rot,
                              instancing_scaling(scale.value));
  const float ring = radius.value[0];
  InstanceSetWriter out(*this, n);
  for (uint32_t j = 0; j < n; ++j) {
    const float theta = static_cast<float>(j) * step;
    const float a = static_cast<float>(static_cast<double>(theta / 180.0f) * 3.141592653589793);
    Matrix turn;
    matFromEulerDegrees(turn, 0.0f, 0.0f, theta);
    // The base is applied first, then the turn, then the move onto the ring, so the instance
    // position offset turns with each replica. With 4 replicas and radius 10 the ring points are
    // (10, 0), (0, 10), (-10, 0) and (0, -10).
    out.Write(compose(instancing_translation(std::cos(a) * ring, std::sin(a) * ring, 0.0f), turn, base), j);
  }
  out.Finish();
}

void replicator_init() { ComponentTypeRegistry[replicatorfx::kTypeIndex].factory = replicatorfx::Create; }
