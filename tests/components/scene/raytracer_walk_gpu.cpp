// The ray tracer's scene walk (rt_trace) over its own scene of one cube
// (support/traced_cube_scene.h) on lavapipe with validation on. The cube alone makes the
// scene box, so its faces lie on the six planes of the box the grid covers: rays aimed at
// a point of each face, straight on and slanted, must end on that face at that point,
// the upper planes (top, +x, far) as much as the lower ones.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/gpu_buffer_readback.h"
#include "support/traced_cube_scene.h"

namespace raytracer_walk {

using testsupport::read_gpu_buffer;

// One invocation per ray: the nearest hit of origin + t direction, t in [0, 4], with the
// hit point and the centroid of the face hit.
constexpr const char* kWalkProbe = R"(#version 460
#define RT_TRACE_SCENE 1
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
layout (local_size_x = 8) in;
struct ProbeRay { vec4 origin; vec4 direction; };
struct ProbeHit { vec4 point; vec4 face_centroid; uint found; uint face; uint corners_read; uint reserved; };
layout (std430) readonly buffer ProbeRays { ProbeRay rays[]; };
layout (std430) writeonly buffer ProbeHits { ProbeHit hits[]; };
void main()
{
	uint i = gl_GlobalInvocationID.x;
	if (i >= uint(rays.length()))
		return;
	vec3 origin = rays[i].origin.xyz;
	vec3 direction = rays[i].direction.xyz;
	RtHit hit;
	bool found = rt_trace(origin, direction, 0.0, 4.0, false, hit);
	vec3 a, b, c;
	bool corners = found && rt_face_corners(hit.face, a, b, c);
	hits[i].point = vec4(origin + hit.t * direction, hit.t);
	hits[i].face_centroid = vec4((a + b + c) / 3.0, 0.0);
	hits[i].found = found ? 1u : 0u;
	hits[i].face = hit.face;
	hits[i].corners_read = corners ? 1u : 0u;
	hits[i].reserved = 0u;
}
)";

struct ProbeRay {
  float origin[4];
  float direction[4];
};
struct ProbeHit {
  float point[4];
  float face_centroid[4];
  uint32_t found;
  uint32_t face;
  uint32_t corners_read;
  uint32_t reserved;
};
static_assert(sizeof(ProbeHit) == 48);

class RaytracerWalkOverTheTracedCube : public testsupport::TracedCubeScene {};

// Each face of the cube, straight on and slanted: the ray starts two units out along the
// face's normal (plus a sideways offset when slanted) and is aimed at a point of the face
// off its diagonal, so the expected distance is exactly one direction length.
TEST_F(RaytracerWalkOverTheTracedCube, RaysAimedAtEachFaceEndOnItAtTheAimedPoint) {
  FrameNumber = 1;
  render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
  Idle();
  RaytraceScene* scene = tracer_->scene;
  ASSERT_NE(scene, nullptr);
  ASSERT_GT(scene->entry_count, 0u) << "the cube was partitioned";
  {
    // The faces lie on the planes of the scene box: the cube is all the box holds.
    const std::vector<uint8_t> box = read_gpu_buffer(scene->bbox_buffer);
    ASSERT_GE(box.size(), 156u);
    float lo[3], hi[3];
    std::memcpy(lo, box.data() + 128, 12);
    std::memcpy(hi, box.data() + 144, 12);
    for (int a = 0; a < 3; ++a) {
      EXPECT_FLOAT_EQ(lo[a], kCubeCentre[a] - kCubeHalf) << "axis " << a;
      EXPECT_FLOAT_EQ(hi[a], kCubeCentre[a] + kCubeHalf) << "axis " << a;
    }
  }

  struct Case {
    const char* name;
    int axis;    // the face's normal axis
    float side;  // +1: the face on the box's upper plane, -1: on its lower plane
    bool slanted;
  };
  const Case cases[] = {
      {"-x straight", 0, -1.0f, false}, {"+x straight", 0, 1.0f, false}, {"-y straight", 1, -1.0f, false},
      {"+y straight", 1, 1.0f, false},  {"-z straight", 2, -1.0f, false}, {"+z straight", 2, 1.0f, false},
      {"-x slanted", 0, -1.0f, true},   {"+x slanted", 0, 1.0f, true},   {"-y slanted", 1, -1.0f, true},
      {"+y slanted", 1, 1.0f, true},    {"-z slanted", 2, -1.0f, true},  {"+z slanted", 2, 1.0f, true},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
  std::vector<ProbeRay> rays(kCases);
  std::vector<std::array<float, 3>> aimed(kCases);
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const int u = (c.axis + 1) % 3, v = (c.axis + 2) % 3;
    std::array<float, 3> point{kCubeCentre[0], kCubeCentre[1], kCubeCentre[2]};
    point[c.axis] += c.side * kCubeHalf;
    point[u] += 0.2f;
    point[v] -= 0.15f;
    float origin[3] = {point[0], point[1], point[2]};
    origin[c.axis] += c.side * 2.0f;
    if (c.slanted) {
      origin[u] += 0.3f;
      origin[v] += 0.25f;
    }
    for (int a = 0; a < 3; ++a) {
      rays[i].origin[a] = origin[a];
      rays[i].direction[a] = point[a] - origin[a];
    }
    rays[i].origin[3] = rays[i].direction[3] = 0.0f;
    aimed[i] = point;
  }

  std::unique_ptr<ShaderProgram> probe =
      shaderCreateComputeProgram(shaderBuildGenericFromString("walk_probe", kWalkProbe, SHADER_STAGE_COMPUTE, {}));
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(probe->failed, 0u) << Log();
  GpuBuffer* ray_buffer = gpubufferCreate("ProbeRays", rays.size() * sizeof(ProbeRay));
  GpuBuffer* hit_buffer = gpubufferCreate("ProbeHits", kCases * sizeof(ProbeHit));
  ASSERT_NE(ray_buffer, nullptr);
  ASSERT_NE(hit_buffer, nullptr);
  gpubufferUploadNow(ray_buffer, 0, rays.size() * sizeof(ProbeRay), rays.data());
  {
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(probe.get()));
    BufferBindingMap buffers;
    buffer_bindings_add_raytrace_scene(buffers, scene);
    buffers["buff_grid_marker"] = BufferBinding::Whole(scene->grid_marker_buffer);
    buffers["ProbeRays"] = BufferBinding::Whole(ray_buffer);
    buffers["ProbeHits"] = BufferBinding::Whole(hit_buffer);
    TextureBindingMap textures;
    textures["s_grid_marker"] = TextureBinding::SampledAllMips(scene->grid_marker_texture, GFXAPI::SAMPLER_NEAREST_BORDER);
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    ctx.Dispatch(static_cast<uint32_t>((kCases + 7) / 8), 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  Idle();
  const std::vector<uint8_t> bytes = read_gpu_buffer(hit_buffer);
  ASSERT_EQ(bytes.size(), kCases * sizeof(ProbeHit));
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ProbeHit hit;
    std::memcpy(&hit, bytes.data() + i * sizeof(ProbeHit), sizeof(hit));
    ASSERT_EQ(hit.found, 1u) << "the ray found a face";
    EXPECT_EQ(hit.corners_read, 1u);
    EXPECT_NEAR(hit.point[3], 1.0f, 1e-4f) << "distance in direction lengths";
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(hit.point[a], aimed[i][a], 1e-4f) << "hit point, axis " << a;
    const float plane = kCubeCentre[c.axis] + c.side * kCubeHalf;
    EXPECT_NEAR(hit.face_centroid[c.axis], plane, 1e-5f) << "the face hit lies on the aimed face";
  }
  gpubufferRelease(hit_buffer);
  gpubufferRelease(ray_buffer);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace raytracer_walk
