#pragma once
// "Geometry: Animation Baker" (row 101): bakes the skeletal animation of every object of
// its source list into 16 cards of a copy of the object's mesh, for flip-book materials
// and instancing to play.
// - Refresh (a link made, removed or changed, variables applied, "Object" changed): one
//   baked object per source object, in order: a CPU mesh (geomCreate, 16 cards) holding
//   the source's attribute buffers in card 0 and each surface's indices (gpubufferCopy,
//   on the CPU and the GPU), cards 1 to 15 zero.
//   A baked object whose mesh already has the layout of its source's bake (vertex count,
//   attributes, surfaces and triangle counts), or that has no mesh while its source
//   cannot be baked, is kept and refilled in place: the same content as a new one, with
//   no object, mesh or buffer made. Others are replaced.
//   A source object without a mesh, or whose data only the GPU holds, gets a baked
//   object without a mesh, so the two lists stay aligned. The published list is the
//   baked objects; replaced ones are retired with their meshes (entReleaseAfterFrame).
// - Every frame's Geometry pass, for each baked object with a mesh, inside the label
//   "geometryanimationbakerfx:{name}:EvaluateSkeletons": 16 skinning passes
//   (engine/renderer/passes/apply_skinning), card j at
//   geometry_animation_baker_times()[j]. The baked object borrows its source's
//   skinned_mesh for those calls only; a source without one leaves the copied pose. No
//   evaluation while the source list and the baked list differ in length (until the
//   next refresh).
// - "Replicas" is saved and shown, and read by nothing: there are always 16 cards.
// Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "components/geometry/geometry_operator.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;

inline constexpr int32_t kGeometryAnimationBakerRow = 101;
inline constexpr int32_t kAnimationBakerCards = 16;

// The evaluation time of each card: time + j x delta, wrapped into [0, repeat) when
// repeat is not 0 (t - floor(t / repeat) x repeat).
std::array<float, kAnimationBakerCards> geometry_animation_baker_times(float time, float repeat, float delta);

class geometryanimationbakerfx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryAnimationBakerRow;
  static constexpr const char* kClassName = "geometryanimationbakerfx";

  static EngineComponent* Create(const std::string& name);
  explicit geometryanimationbakerfx(const std::string& name);
  ~geometryanimationbakerfx() override;

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The render item's callback: the per-frame evaluation.
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;
  // The refresh (the source mesh argument is not used: every source object is baked).
  void GeometryRebuildOutput(GeometryInformation* source) override;

  const std::vector<Object*>& Baked() const { return baked_; }

  Cvar replicas, time, time_repeat, time_delta;

 private:
  void RetireBaked();
  static void Retire(Object* object);

  std::vector<Object*> baked_;
  // Per baked object: whether skinning may have written its cards on the GPU since they
  // were last zero.
  std::vector<bool> posed_;
};

void geometry_animation_baker_register_type();
