// Mesh Proximity over a ray-traced scene made by the ray tracer itself, on lavapipe with
// validation on: a project of a scene player, its camera, one mesh renderer drawing a cube
// (partitioned for reflections) and a ray tracer renders a frame; a Mesh Proximity linked
// to the renderer's entity takes the renderer's entries, and the modifier probe, bound to
// the scene's transformed data, measures points at known distances from the moved cube.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/image/image_components.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "support/modifier_probe.h"
#include "support/traced_cube_scene.h"

namespace mesh_proximity_scene {

class MeshProximityOverTheTracedScene : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    TracedCubeScene::SetUp();
    if (HasFatalFailure()) return;
    modifier_components_init();
    testsupport::write_modifier_probe_template(dir_ / "assets");
  }
};

TEST_F(MeshProximityOverTheTracedScene, MeasuresToTheRenderersTransformedSurfaces) {
  FrameNumber = 1;
  render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
  Idle();
  ASSERT_NE(tracer_->scene, nullptr);
  const std::vector<int32_t> entries = cube_->GetSubItems();
  ASSERT_FALSE(entries.empty()) << "the cube was partitioned";

  auto* proximity = static_cast<modifierfactormeshproximityfx*>(
      ComponentTypeRegistry[modifierfactormeshproximityfx::kTypeIndex].factory("near"));
  CurrentRoot->AddComponent(proximity);
  proximity->ApplyVariables();
  ASSERT_NE(cube_->entity_pin, nullptr);
  proximity->entity_input()->connections = {cube_->entity_pin->id};
  proximity->modifier_function.value[0] = 1.0f;  // Override
  FrameRenderLists lists;
  proximity->Process(&lists, Timestep{});
  const std::vector<uint32_t> block = testsupport::read_gpu_words(proximity->params_buffer());
  ASSERT_EQ(block.size(), 7u);
  EXPECT_EQ(static_cast<int32_t>(block[1]), entries.front());
  EXPECT_EQ(static_cast<int32_t>(block[2]), static_cast<int32_t>(entries.size()));

  ModifierCodeBlock code;
  collect_modifier_factor_code(testsupport::probe_links({proximity->output()}), 0, code);
  ASSERT_FALSE(code.error) << code.error_text;
  testsupport::ProbeExtras extras;
  buffer_bindings_add_raytrace_scene(extras.bindings, tracer_->scene);

  // The cube spans x -0.5..0.5, y -0.25..0.75, z 0.5..1.5 in the world.
  const struct {
    float p[3];
    float distance;
  } rows[] = {{{0.0f, 0.25f, 3.0f}, 1.5f},  {{0.0f, 1.75f, 1.0f}, 1.0f}, {{1.5f, 0.25f, 1.0f}, 1.0f},
              {{1.5f, 1.75f, 2.5f}, std::sqrt(3.0f)}, {{0.0f, -2.25f, 0.5f}, 2.0f}, {{0.25f, 0.75f, 1.0f}, 0.0f}};
  std::vector<testsupport::ProbeElement> elements;
  for (const auto& row : rows) {
    testsupport::ProbeElement e;
    std::memcpy(e.position, row.p, 12);
    e.factor = 0.5f;
    elements.push_back(e);
  }
  const std::vector<testsupport::ProbeResult> got = testsupport::run_modifier_probe(
      code, elements, matIdentity(), matIdentity(), testsupport::ProbeStage::Compute, extras);
  ASSERT_EQ(got.size(), elements.size()) << Log();
  for (size_t i = 0; i < elements.size(); ++i) EXPECT_NEAR(got[i].factor, rows[i].distance, 1e-4f) << "point " << i;
}

}  // namespace mesh_proximity_scene
