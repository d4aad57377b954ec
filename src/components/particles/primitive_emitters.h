#pragma once
// The two emitters that need no input: the primitive emitter (births in or on a sphere or
// a cube placed by its position, rotation and radius, under the scene hierarchy) and the
// screen emitter (births within its extents, identity placement). Both share one
// 128-byte block, ParticleEmitterPrimitive_Params of
// shaders/emitters/primitive_emitter_inl.comp, written and uploaded by the render item
// their Process registers, each time the scene driver calls it, with the matrix handed
// to the item. The birth budget is computed at the first call after Process; later
// calls of the frame write the same value. Main thread only.
#include <cstdint>
#include <string>

#include "components/particles/particle_emitter.h"

struct Camera;

// Block offsets (std140).
namespace primitive_block {
inline constexpr uint32_t kSize = 128;
inline constexpr uint32_t kMatrix = 0;
inline constexpr uint32_t kColor = 64;
inline constexpr uint32_t kHalfSize = 80;
inline constexpr uint32_t kPerimeterOnly = 92;
inline constexpr uint32_t kPrimitive = 96;
inline constexpr uint32_t kLifetime = 100;
inline constexpr uint32_t kLifetimeRandomness = 104;
inline constexpr uint32_t kEmissionCount = 108;
inline constexpr uint32_t kSeed = 112;
inline constexpr uint32_t kPending = 116;
}  // namespace primitive_block

class particleemitterprimitivefx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 14;
  static constexpr const char* kClassName = "particleemitterprimitivefx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemitterprimitivefx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // What the render item does in one call (also what tests drive).
  void RenderCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // T x R x S of "position", "rotation" (degrees) and "radius".
  Matrix PrimitiveMatrix() const;
  const EmissionBudget& budget() const { return budget_; }

  Cvar radius, rotation, position, emission_rate, size, primitive, lifetime, lifetime_randomness, color, seed,
      perimeter_only;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

 private:
  EmissionBudget budget_;
  bool budget_due_ = true;
};

class particleemitterscreenfx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 17;
  static constexpr const char* kClassName = "particleemitterscreenfx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemitterscreenfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;

  void RenderCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  const EmissionBudget& budget() const { return budget_; }

  Cvar emission_rate, size, lifetime, lifetime_randomness, color, seed;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

 private:
  EmissionBudget budget_;
  bool budget_due_ = true;
};
