#include "components/particles/primitive_emitters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/particle_templates.h"
#include "components/modifiers/modifier_block.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

const char* const kPrimitiveLabels[] = {"Sphere", "Cube", nullptr};

const SnippetTemplate& texts_of(const char* class_name) {
  static const SnippetTemplate kNone{};
  const SnippetTemplate* pair = particle_snippet_template(class_name);
  return pair ? *pair : kNone;
}

// The fields both emitters write (everything but perimeter_only and primitive).
void write_common(ModifierBlockWriter& w, const Matrix& matrix, const Cvar& color, const Cvar& size,
                  const Cvar& lifetime, const Cvar& randomness, const Cvar& seed, const EmissionBudget& budget) {
  using namespace primitive_block;
  w.Mat4(kMatrix, matrix);
  for (int c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  const float half[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
  w.Vec3(kHalfSize, half);
  w.Float(kLifetime, lifetime);
  w.Float(kLifetimeRandomness, randomness);
  w.Float(kEmissionCount, budget.emission_count);
  w.Float(kSeed, seed);
  w.Int(kPending, budget.pending);
}

void push_item(FrameRenderLists* lists, EngineComponent* owner, const Matrix& transform,
               std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback) {
  if (!lists) return;
  push_component_item(lists, owner, transform, std::move(callback));
}

}  // namespace

// --- Primitive ---------------------------------------------------------------------------

EngineComponent* particleemitterprimitivefx::Create(const std::string& name) {
  return particle_emitter_create<particleemitterprimitivefx>(name);
}

particleemitterprimitivefx::particleemitterprimitivefx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, primitive_block::kSize) {}

void particleemitterprimitivefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterVec3(&radius, "radius", one);
  CvarTreeRegisterVec3(&rotation, "rotation", zero);
  CvarTreeRegisterVec3(&position, "position", zero);
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterVec3(&size, "size", one);
  CvarTreeRegisterChoice(&primitive, "primitive", kPrimitiveLabels, 0);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&perimeter_only, "perimeter only", 0.0f);
  for (Cvar* v : {&radius, &rotation, &position, &emission_rate, &size}) Keyframable(*v);
  color.show_alpha = false;
}

bool particleemitterprimitivefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &radius;
  return true;
}

Matrix particleemitterprimitivefx::PrimitiveMatrix() const {
  Matrix r;
  matFromEulerDegrees(r, rotation.value[0], rotation.value[1], rotation.value[2]);
  Matrix m = matIdentity();
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m.at(row, col) = r.at(row, col) * radius.value[col];
    m.at(row, 3) = position.value[row];
  }
  return m;
}

void particleemitterprimitivefx::ApplyVariables() {
  const SnippetTemplate& texts = texts_of(kClassName);
  PublishTexts(texts.call, texts.params, true);
}

void particleemitterprimitivefx::Process(FrameRenderLists* lists, Timestep) {
  budget_due_ = true;
  push_item(lists, this, PrimitiveMatrix(),
            [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
              RenderCallback(camera, matrix, pass, step);
            });
  ApplyVariables();
}

void particleemitterprimitivefx::RenderCallback(Camera*, const Matrix& matrix, int32_t pass, Timestep timestep) {
  const bool cube = primitive.value[0] >= 1.0f;
  if (pass == Renderer::Geometry) {
    const float cube_bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
    frameitemPush(this, -1, nullptr, PrimitiveMatrix(), matrix, cube ? cube_bounds : no_bounds, cube ? 0 : 1);
  }
  if (budget_due_) {
    emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::AtLeastOne);
    budget_due_ = false;
  }
  GpuBuffer* buffer = params_buffer();
  if (!buffer || !buffer->cpu_data) return;
  ModifierBlockWriter w(buffer->cpu_data.get(), primitive_block::kSize);
  write_common(w, matrix, color, size, lifetime, lifetime_randomness, seed, budget_);
  w.Checkbox(primitive_block::kPerimeterOnly, perimeter_only);
  w.Choice(primitive_block::kPrimitive, primitive);
  UploadBlock();
}

// --- Screen ------------------------------------------------------------------------------

EngineComponent* particleemitterscreenfx::Create(const std::string& name) {
  return particle_emitter_create<particleemitterscreenfx>(name);
}

particleemitterscreenfx::particleemitterscreenfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, primitive_block::kSize) {}

void particleemitterscreenfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterVec3(&size, "size", one);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  color.show_alpha = false;
}

void particleemitterscreenfx::ApplyVariables() {
  const SnippetTemplate& texts = texts_of(kClassName);
  PublishTexts(texts.call, texts.params, true);
}

void particleemitterscreenfx::Process(FrameRenderLists* lists, Timestep) {
  budget_due_ = true;
  push_item(lists, this, matIdentity(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    RenderCallback(camera, matrix, pass, step);
  });
  ApplyVariables();
}

void particleemitterscreenfx::RenderCallback(Camera*, const Matrix& matrix, int32_t, Timestep timestep) {
  if (budget_due_) {
    emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated);
    budget_due_ = false;
  }
  GpuBuffer* buffer = params_buffer();
  if (!buffer || !buffer->cpu_data) return;
  ModifierBlockWriter w(buffer->cpu_data.get(), primitive_block::kSize);
  write_common(w, matrix, color, size, lifetime, lifetime_randomness, seed, budget_);
  UploadBlock();
}

// --- The twin of the emission functions ---------------------------------------------------

uint32_t particle_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

float particle_unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

ParticleBirth primitive_emitter_birth(const uint8_t* block, uint32_t id, uint32_t generation, bool screen) {
  using namespace primitive_block;
  auto f = [block](uint32_t at) {
    float v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  auto i = [block](uint32_t at) {
    int32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  const float seed = f(kSeed);
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x9e3779b9u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  float u[4];
  for (uint32_t k = 0; k < 4; ++k) {
    h = particle_hash(h + k * 0x27d4eb2fu);
    u[k] = particle_unit(h);
  }
  float q[3];
  const bool perimeter = i(kPerimeterOnly) != 0;
  if (!screen && i(kPrimitive) == 0) {
    const float z = 1.0f - 2.0f * u[0];
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = 6.28318530718f * u[1];
    const float d = perimeter ? 1.0f : std::pow(u[2], 1.0f / 3.0f);
    q[0] = r * std::cos(phi) * d;
    q[1] = r * std::sin(phi) * d;
    q[2] = z * d;
  } else {
    for (int a = 0; a < 3; ++a) q[a] = 2.0f * u[a] - 1.0f;
    if (!screen && perimeter) {
      const int axis = std::min(static_cast<int>(u[2] * 3.0f), 2);
      q[axis] = q[(axis + 1) % 3] >= 0.0f ? 1.0f : -1.0f;
    }
  }
  ParticleBirth birth;
  float local[3];
  for (int a = 0; a < 3; ++a) local[a] = q[a] * f(kHalfSize + 4 * a);
  for (int row = 0; row < 3; ++row) {
    float sum = f(kMatrix + 4 * (row * 4 + 3));
    for (int col = 0; col < 3; ++col) sum += f(kMatrix + 4 * (row * 4 + col)) * local[col];
    birth.position[row] = sum;
  }
  birth.lifetime = f(kLifetime) * (1.0f - f(kLifetimeRandomness) * u[3]);
  return birth;
}
