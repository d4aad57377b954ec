// VoxelCurl over a scene the ray tracer and the voxelizer make themselves, on lavapipe
// with validation on: a mesh renderer's sphere (radius 0.5 at the origin) voxelized into
// the real 256^3 occupancy volume over a manual box 8 wide, and a stream of particles
// sent at it along +x. With VoxelCurl no particle ends inside the sphere and none is in
// its wake; with Curl in its place the stream runs through the sphere into the wake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/particle_modifiers.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/gpu_buffer_readback.h"
#include "support/test_components.h"
#include "support/traced_cube_scene.h"

namespace voxel_curl_traced {

constexpr float kRadius = 0.5f;
// 256 particles: an 8 x 8 square of lanes 0.1 apart across the sphere, four rows deep.
constexpr uint32_t kParticles = 256;
// The stream moves 0.01 a step, Curl's part at most a few thousandths: together less than
// the 0.8 voxel (0.025) by which the occupancy rises above VoxelCurl's solid level
// before a surface voxel's centre.
constexpr float kStreamSpeed = 0.1f;
constexpr float kStep = 0.1f;
constexpr int kSteps = 200;  // the first row ends 2 downstream of where it starts

// The traced cube's scene player, camera and ray tracer; a sphere voxelized in place of
// the cube; a voxelizer over a fixed box.
const char* const kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "cmr", "outputs": [12]}, {"name": "child", "outputs": [14, 41]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": -4}}]}},
  {"type": "Meshrenderer", "name": "sphere", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "sphere", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/sphere", "resource_type": 5}},
     {"name": "voxelize", "type": 9, "value": {"v": 1}}]}},
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108},
  {"type": "Voxelizer", "name": "vx", "id": 9, "uuid": 109,
   "variables": {"branch_name": "vx", "variables": [
     {"name": "Automatic Bounding Box", "type": 9, "value": {"v": 0}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": 0}},
     {"name": "Scale", "type": 5, "value": {"x": 8, "y": 8, "z": 8}}]}}]})";

// The icosphere of three subdivisions scaled to kRadius, as the resource "test/sphere"
// (registered with the component families, before the graph names it).
void register_sphere_and_particles() {
  particle_components_init();
  TriangleMesh* mesh = meshCreateIcoSphere(3);
  ASSERT_NE(mesh, nullptr);
  for (int32_t i = 0; i < 3 * mesh->point_count; ++i) mesh->positions[i] *= kRadius;
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
  meshDestroy(mesh);
  ASSERT_NE(geometry, nullptr);
  std::vector<Object*> objects{entCreateObject(geometry)};
  geomGetBounds(geometry, objects[0]->bounds);
  register_object_resource("test/sphere", objects);
}

// Births every dead slot id < kParticles on its lane, its row 0.1 further upstream per 64.
class Stream : public OneOutputComponent {
 public:
  Stream() : OneOutputComponent(114, "stream"), resource_("stream") {
    init_particle_modifier_resource(
        resource_, "stream",
        "\n{\n\tif (!prt_is_alive(p.state) && id < 256u)\n\t{\n\t\tp.pos = vec3(-1.0 - 0.1 * float(id / 64u), "
        "-0.35 + 0.1 * float(id % 8u), -0.35 + 0.1 * float((id / 8u) % 8u));\n\t\tp.state = prt_born(p.state, "
        "1000.0, vec4(1.0));\n\t}\n}\n",
        "", nullptr);
    Publish("modifier", PinTypeParticleModifier, &resource_);
  }

 private:
  ParticleModifierResource resource_;
};

class VoxelCurlOverTheTracedSphere : public testsupport::TracedCubeScene {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    LoadCubeProject(64, 36, "voxel-curl-sphere", kGraph, register_sphere_and_particles);
    if (HasFatalFailure()) return;
    // Two frames: the second partitions and voxelizes with the box the first set.
    for (FrameNumber = 1; FrameNumber <= 2; ++FrameNumber) {
      render_project_frame(Timestep{FrameNumber / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
    ASSERT_NE(SharedRaytraceScene, nullptr);
    ASSERT_GT(SharedRaytraceScene->voxelized_geometry_count, 0u) << "the sphere was voxelized";
  }
  template <typename T>
  T* Make(const std::string& name) {
    auto* made = static_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    made->ApplyVariables();
    return made;
  }
  static void Link(particlecontainerfx* container, OutputPin* output) {
    container->modifier_input()->connections.push_back(output->id);
    container->InputChanged(container->modifier_input()->id);
  }

  // A container of the stream, a Velocity along +x and the field under test.
  template <typename Field>
  particlecontainerfx* Chain(const std::string& name, std::vector<EngineComponent*>& producers) {
    auto* container = Make<particlecontainerfx>(name);
    container->max_particles.value[0] = static_cast<float>(kParticles);
    container->max_lifetime.value[0] = 1000.0f;  // the stream's particles live the whole test
    container->ApplyVariables();
    auto* stream = new Stream();
    CurrentRoot->AddComponent(stream);
    auto* velocity = Make<particlemodifiervelocityfx>(name + " velocity");
    velocity->velocity.value[0] = kStreamSpeed;
    auto* field = Make<Field>(name + " field");
    for (int a = 0; a < 3; ++a) {
      field->radius.value[a] = 3.0f;
      field->noise_scale.value[a] = 2.0f;
      field->strength.value[a] = 0.01f;
    }
    field->ApplyVariables();
    for (OutputPin* out : {stream->out, velocity->output(), field->output()}) Link(container, out);
    producers.insert(producers.end(), {stream, velocity, field});
    return container;
  }

  // One step outside the scene frame, as the frame runs it: the producers' Process and
  // items, the material table uploaded, then each container's lifecycle.
  void Step(const std::vector<particlecontainerfx*>& containers, const std::vector<EngineComponent*>& producers) {
    time_ += kStep;
    const Timestep step{time_, kStep, false};
    FrameRenderLists lists;
    frame_materials_begin_frame();
    for (EngineComponent* c : producers) c->Process(&lists, step);
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    deferredUploadMaterials();
    for (particlecontainerfx* c : containers) {
      c->Process(nullptr, step);
      c->UpdateForRendering(false);
    }
    Idle();
  }

  struct Particle {
    float pos[3];
    bool alive;
    float Distance() const { return std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]); }
    // Behind the sphere, in its shadow: downstream of its centre plane by more than its
    // radius and within its radius of the axis (less a voxel and a lane's width of slack).
    bool InTheWake() const {
      return pos[0] > kRadius && std::sqrt(pos[1] * pos[1] + pos[2] * pos[2]) < kRadius - 0.1f;
    }
  };
  static std::vector<Particle> Read(const particlecontainerfx* c) {
    const std::vector<uint8_t> states = testsupport::read_gpu_buffer(c->buffers.states);
    const std::vector<uint8_t> positions = testsupport::read_gpu_buffer(c->buffers.positions);
    std::vector<Particle> out(kParticles);
    for (uint32_t i = 0; i < kParticles; ++i) {
      uint32_t word;
      std::memcpy(out[i].pos, positions.data() + 12 * i, 12);
      std::memcpy(&word, states.data() + 16 * i, 4);
      out[i].alive = (word & 0x80000000u) != 0;
    }
    return out;
  }

  float time_ = 1.0f;
};

TEST_F(VoxelCurlOverTheTracedSphere, TheStreamFlowsAroundTheSphere) {
  std::vector<EngineComponent*> producers;
  particlecontainerfx* around = Chain<particlemodifiervoxelcurlfx>("around", producers);
  particlecontainerfx* through = Chain<particlemodifiercurlfx>("through", producers);
  auto* voxel = static_cast<particlemodifiervoxelcurlfx*>(producers[2]);
  for (int step = 0; step < kSteps; ++step) {
    Step({around, through}, producers);
    ASSERT_GE(voxel->voxel_material_index(), 1) << "the scene's occupancy is the field's";
    if (step % 50 != 49) continue;
    SCOPED_TRACE(step);
    for (const Particle& p : Read(around)) {
      if (!p.alive) continue;
      ASSERT_GT(p.Distance(), kRadius) << p.pos[0] << " " << p.pos[1] << " " << p.pos[2];
    }
  }
  ASSERT_NE(around->program(), nullptr);
  ASSERT_EQ(around->program()->failed, 0u) << Log();
  ASSERT_NE(around->program()->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK").find("particle_modifier_voxel_curl("),
            std::string::npos);

  const std::vector<Particle> flowed = Read(around), passed = Read(through);
  int in_wake[2] = {}, alive[2] = {}, upstream = 0, passed_by = 0;
  for (uint32_t i = 0; i < kParticles; ++i) {
    alive[0] += flowed[i].alive ? 1 : 0;
    alive[1] += passed[i].alive ? 1 : 0;
    in_wake[0] += flowed[i].InTheWake() ? 1 : 0;
    in_wake[1] += passed[i].InTheWake() ? 1 : 0;
    upstream += flowed[i].pos[0] < 0.0f ? 1 : 0;
    passed_by += flowed[i].pos[0] > kRadius ? 1 : 0;
  }
  EXPECT_EQ(alive[0], static_cast<int>(kParticles));
  EXPECT_EQ(alive[1], static_cast<int>(kParticles));
  // Curl lets the stream through: most lanes cross the sphere into its wake.
  EXPECT_GT(in_wake[1], static_cast<int>(kParticles) / 4) << "Curl alone";
  // VoxelCurl holds the lanes that meet the sphere on its upstream side or turns them
  // round it; those that pass by do so outside its shadow.
  EXPECT_EQ(in_wake[0], 0);
  EXPECT_GT(upstream, 0);
  EXPECT_GT(passed_by, 0);
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

}  // namespace voxel_curl_traced
