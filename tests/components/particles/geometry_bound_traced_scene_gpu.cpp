// The geometry emitter and the geometry attractor over a ray-traced scene made by the
// ray tracer itself (a mesh renderer's cube, see support/traced_cube_scene.h), on
// lavapipe with validation on: after a rendered frame a container is run with the scene
// bound; births lie on the cube's surfaces at "surface distance", particles are pulled
// to the cube's nearest face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/particles/geometry_bound_emitters.h"
#include "components/particles/geometry_bound_modifiers.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gpu_buffer_readback.h"
#include "support/test_components.h"
#include "support/traced_cube_scene.h"

namespace geometry_bound_traced {

struct State {
  uint32_t word;
  float age;
  float lifetime;
  uint32_t color;
  bool alive() const { return (word & 0x80000000u) != 0; }
};

// Births every dead slot at the spot the text says (lifetime 1000).
class Birther : public OneOutputComponent {
 public:
  Birther(const std::string& name, const std::string& spot) : OneOutputComponent(114, name), resource_(name) {
    init_particle_modifier_resource(resource_, name,
                                    "\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tp.pos = " + spot +
                                        ";\n\t\tp.state = prt_born(p.state, 1000.0, vec4(1.0));\n\t}\n}\n",
                                    "", nullptr);
    Publish("modifier", PinTypeParticleModifier, &resource_);
  }

 private:
  ParticleModifierResource resource_;
};

class GeometryBoundOverTheTracedScene : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    TracedCubeScene::SetUp();
    if (HasFatalFailure()) return;
    particle_components_init();
    FrameNumber = 1;
    render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
    Idle();
    ASSERT_NE(tracer_->scene, nullptr);
    ASSERT_FALSE(cube_->GetSubItems().empty()) << "the cube was partitioned";
    ASSERT_NE(cube_->entity_pin, nullptr);
  }
  template <typename T>
  T* Make(const std::string& name) {
    auto* made = static_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    made->ApplyVariables();
    return made;
  }
  particlecontainerfx* Container(int max_particles) {
    auto* c = Make<particlecontainerfx>("C");
    c->max_particles.value[0] = static_cast<float>(max_particles);
    c->ApplyVariables();
    return c;
  }
  static void Link(particlecontainerfx* container, OutputPin* output) {
    container->modifier_input()->connections.push_back(output->id);
    container->InputChanged(container->modifier_input()->id);
  }
  // The producers and their items, then the container's step, outside the scene frame
  // (the scene's transformed data stays that of the rendered frame).
  void Step(particlecontainerfx* container, const std::vector<EngineComponent*>& producers, float delta) {
    time_ += delta;
    const Timestep step{time_, delta, false};
    FrameRenderLists lists;
    for (EngineComponent* c : producers) c->Process(&lists, step);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    container->Process(nullptr, step);
    container->UpdateForRendering(false);
    Idle();
  }
  static std::vector<State> States(const particlecontainerfx* c) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(c->buffers.states);
    std::vector<State> out(bytes.size() / sizeof(State));
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(State));
    return out;
  }
  static std::vector<float> Positions(const particlecontainerfx* c) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(c->buffers.positions);
    std::vector<float> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  // Unsigned distance from p to the cube's surface.
  static float DistanceToCube(const float* p) {
    float q[3], outside = 0.0f, inside = -1e30f;
    for (int k = 0; k < 3; ++k) {
      q[k] = std::fabs(p[k] - kCubeCentre[k]) - kCubeHalf;
      outside += std::max(q[k], 0.0f) * std::max(q[k], 0.0f);
      inside = std::max(inside, q[k]);
    }
    return inside > 0.0f ? std::sqrt(outside) : -inside;
  }

  float time_ = 1.0f;
};

TEST_F(GeometryBoundOverTheTracedScene, GeometryEmitterBirthsOnTheCube) {
  auto* container = Container(512);
  auto* emitter = Make<particleemittergeometryfx>("G");
  emitter->emission_rate.value[0] = 1000.0f;
  emitter->surface_distance.value[0] = 0.1f;
  Link(container, emitter->output());

  // Linked to nothing: no birth.
  Step(container, {emitter}, 0.2f);
  for (const State& s : States(container)) ASSERT_FALSE(s.alive());

  emitter->entity_input()->connections = {cube_->entity_pin->id};
  Step(container, {emitter}, 0.2f);
  const std::vector<State> states = States(container);
  const std::vector<float> pos = Positions(container);
  int alive = 0;
  int faces_seen[6] = {};
  for (size_t i = 0; i < 512; ++i) {
    if (!states[i].alive()) continue;
    ++alive;
    EXPECT_NEAR(DistanceToCube(&pos[3 * i]), 0.1f, 1e-3f) << i;
    // Which side of the cube the particle is on.
    for (int k = 0; k < 3; ++k) {
      const float d = pos[3 * i + k] - kCubeCentre[k];
      if (std::fabs(std::fabs(d) - (kCubeHalf + 0.1f)) < 1e-3f || std::fabs(std::fabs(d) - (kCubeHalf - 0.1f)) < 1e-3f)
        ++faces_seen[2 * k + (d > 0.0f ? 1 : 0)];
    }
  }
  EXPECT_EQ(alive, 200);
  for (int f = 0; f < 6; ++f) EXPECT_GT(faces_seen[f], 0) << "side " << f;
}

TEST_F(GeometryBoundOverTheTracedScene, AttractorPullsTowardsTheNearestFace) {
  auto* container = Container(4);
  auto* birther = new Birther("B", "vec3(0.1 * float(id), 5.0, 1.0)");
  CurrentRoot->AddComponent(birther);
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  attractor->entity_input()->connections = {cube_->entity_pin->id};
  attractor->min_distance.value[0] = 1.0f;
  attractor->strength.value[0] = 2.0f;
  attractor->reattach_probability.value[0] = 0.0f;
  Link(container, birther->out);
  Link(container, attractor->output());
  for (int f = 0; f < 4; ++f) Step(container, {birther, attractor}, 0.25f);
  const std::vector<State> states = States(container);
  const std::vector<float> pos = Positions(container);
  // Above the top face (y = 0.75): pulled by half of the excess each step, 4 steps.
  const float expected = 0.75f + 1.0f + (5.0f - 1.75f) / 16.0f;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(states[i].alive());
    EXPECT_NEAR(pos[3 * i + 1], expected, 1e-3f) << i;
    EXPECT_NEAR(pos[3 * i], 0.1f * static_cast<float>(i), 1e-4f) << i;
  }
}

}  // namespace geometry_bound_traced
