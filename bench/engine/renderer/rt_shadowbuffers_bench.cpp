// The ray-traced shadow buffer of one light at 1920 x 1080 (the classification and the
// trace, recorded, submitted and waited for) on a screen fully covered by geometry, and
// beside it, in the same run, the same screen with its top half sky. The camera looks
// straight down on a floor under a 16 x 16 grid of boxes (3,074 faces partitioned through
// the partitioning's own passes); a point light high above casts the boxes' shadows on
// the floor, so every floor ray walks the grid and many meet a box. The work follows the
// listed pixels: the target is the half-sky frame at most 0.6x the full one. On lavapipe
// the "GPU" is the CPU: read the ratio, not the absolute figures.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_rt_shadowbuffers
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_deferred.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kHeightAbove = 10.0f;  // the camera above the floor

// Normals up (surfaces) or the empty mark, rows from sky_rows on being surface.
constexpr const char* kNormalsSource = R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout(local_size_x = 8, local_size_y = 8) in;
layout(r32ui) uniform writeonly uimage2D imNormalMaterial;
layout(std140) uniform NormalsParams { int sky_rows; } params;
void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, imageSize(imNormalMaterial)))) return;
	uint word = p.y < params.sky_rows ? GBUFFER_EMPTY_NORMAL : gbuffer_pack_normal(vec3(0.0, 1.0, 0.0));
	imageStore(imNormalMaterial, p, uvec4(word));
}
)";

struct Mesh {
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  void Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const uint32_t base = static_cast<uint32_t>(positions.size() / 3);
    for (int i = 0; i < 8; ++i) {
      positions.push_back(i & 1 ? x1 : x0);
      positions.push_back(i & 2 ? y1 : y0);
      positions.push_back(i & 4 ? z1 : z0);
    }
    const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
      for (uint32_t k : f) triangles.push_back(base + k);
  }
};

struct Device {
  RenderTargets* layer = nullptr;
  RaytraceScene scene;
  Object object;
  std::unique_ptr<ShaderProgram> normals;
  Light* light = nullptr;

  Device() {
    layer = bench::open_deferred_layer("rt_shadowbuffers", kWidth, kHeight);
    materialsBuildRoots();
    rtPartitionSetup();
    indirectBuildersSetup();
    if (!rtShadowbuffersSetup()) std::exit(1);

    // The camera straight down on the floor: view +z is world -y, view +y world +z.
    Camera& camera = layer->camera;
    camera.fov = 60.0f;
    camera.near_plane = 0.1f;
    camera.far_plane = 100.0f;
    camera.aspect = static_cast<float>(kWidth) / kHeight;
    entSetupTransformation(&camera);
    float* w = camera.world.m;
    std::memset(w, 0, sizeof(camera.world.m));
    w[0] = 1.0f;
    w[9] = 1.0f;
    w[6] = -1.0f;
    w[7] = kHeightAbove;
    w[15] = 1.0f;
    camera.position[0] = 0.0f;
    camera.position[1] = kHeightAbove;
    camera.position[2] = 0.0f;

    Mesh mesh;
    mesh.positions = {-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20};
    mesh.triangles = {0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 16; ++k) {
        const float x = -9.0f + 1.2f * i, z = -9.0f + 1.2f * k;
        mesh.Box(x, 1.0f, z, x + 0.5f, 1.6f, z + 0.5f);
      }
    const uint32_t vertices = static_cast<uint32_t>(mesh.positions.size() / 3);
    GeometryInformation* g = geomCreate(vertices, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS],
                                                            BuiltinVertexAttributes[VTX_NORMALS]});
    for (size_t t = 0; t < mesh.triangles.size(); t += 3)
      g->surfaces[0]->AddTriangle(mesh.triangles[t], mesh.triangles[t + 1], mesh.triangles[t + 2]);
    geomUpload(g, 0, vertices);
    object.geometry = g;

    RaytraceScene& s = scene;
    s.geometry_buffer = gpubufferCreateGpuOnly("GeometryRaytrace", vertices * 32ull);
    s.index_buffer = gpubufferCreateIndex("TransformedDataIndices", mesh.triangles.size() * 4);
    s.faces_buffer = gpubufferCreateGpuOnly("TransformedDataFaces", mesh.triangles.size() / 3 * 4);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", 256);
    s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    s.location_readback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kRaytraceLocationBytes);
    s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
    s.bbox_readback = gpubufferCreateStaging("BBoxBufferReadback", kRaytraceBBoxBytes);
    s.face_lists_buffer = gpubufferCreateGpuOnly("GeometryIndicesList", 32 + (1ull << 22) * 4);
    s.face_list_header_readback = gpubufferCreateStaging("FaceIndicesListHeaderBufferReadback", 32);
    s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails", 64 * 64 * 128 * 4);
    s.grid_marker_buffer = gpubufferCreateGpuOnly("GridMarkers[buff]", kRaytraceGridMarkerBytes);
    s.grid_marker_texture = txtCreateWithMips3D("GridMarkers[txt]", 64, 64, 128, GFXAPI::IMG_R32UI, 8);
    s.partition_framebuffer = fbCreate("raytracer_partitioning").release();
    s.partition_framebuffer->width_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->height_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->dirty = false;
    std::vector<uint32_t> words(vertices * 8, 0);
    for (uint32_t v = 0; v < vertices; ++v) std::memcpy(&words[v * 8], &mesh.positions[v * 3], 12);
    gpubufferUploadNow(s.geometry_buffer, 0, words.size() * 4, words.data());
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      PartitionIndirectRanges ranges;
      rt_partition_build_indirect(ranges, object, nullptr);
      rt_partition_transform_geometry(nullptr, ranges, BufferBindingMap{}, object, s, nullptr);
      rt_partition_submit_surface(object, "boxes", ranges, 0, s, 0, nullptr, 0, false, true, false, false);
      rtPartitionRecord(ctx, {&s, RtPartitionStageSettings{}});
      ctx.EndRender();
    }
    vkDeviceWaitIdle(vulkanState().device->logical_device);

    light = entCreateLightPoint(100.0f, true, true, 16, 16);
    light->direct = true;
    light->intensity = 1.0f;
    light->position[0] = 3.0f;
    light->position[1] = 30.0f;
    light->position[2] = 2.0f;
    entSetupTransformation(light);
    light->raytraced_shadow_buffer = txtCreate("shadow buffer", GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight,
                                               GFXAPI::IMG_R8);
    normals = shaderCreateComputeProgram(
        shaderBuildGenericFromString("rt_shadow_normals", kNormalsSource, SHADER_STAGE_COMPUTE, {}));
  }

  // The G-buffer: the floor's depth everywhere, normals up below sky_rows, material 0.
  void GBuffer(int32_t sky_rows) {
    const float depth =
        (camera().far_plane - camera().near_plane * camera().far_plane / kHeightAbove) /
        (camera().far_plane - camera().near_plane);
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    const uint32_t tags[4] = {0, 0, 0, 0};
    txtClearInteger(ctx, layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, tags);
    txtClearDepthAttachments(ctx, {layer->Current(RT_DEPTH0)->id}, depth);
    ctx.EndRender();
    GFXAPI::CommandContext pass;
    if (pass.BeginRenderCompute(normals.get())) {
      TextureBindingMap textures;
      textures["imNormalMaterial"] = TextureBinding::StorageImage(layer->Texture(RT_NORMAL_ATTRIBUTE), 0);
      BufferBindingMap buffers;
      buffers["NormalsParams"] = BufferBinding::CpuData(&sky_rows, sizeof(sky_rows));
      pass.BindTextures(textures);
      pass.BindBuffers(buffers);
      pass.Dispatch((kWidth + 7) / 8, (kHeight + 7) / 8, 1);
      pass.BarrierBoundResources();
    }
    pass.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }

  const Camera& camera() const { return layer->camera; }

  // The frame tables and one light's two passes.
  void Shadow() {
    frame_materials_register(MaterialParams{}, matIdentity());
    deferredUploadMaterials();
    deferredBuildLightList({light});
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    RenderRTShadowbuffer(frame, scene, layer->camera, 0);
    frame.EndRender();
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device d;
  return d;
}

// sky_rows: the rows at the top that hold no surface.
void run(benchmark::State& state, int32_t sky_rows) {
  Device& dev = device();
  dev.GBuffer(sky_rows);
  dev.Shadow();  // the pipelines are made here, outside the timing
  GFXAPI::GetDeviceContext()->BeginFrame();
  for (auto _ : state) {
    dev.Shadow();
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth *
                                                      (kHeight - sky_rows) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_ShadowbufferFullyCovered(benchmark::State& state) { run(state, 0); }
void BM_ShadowbufferHalfSky(benchmark::State& state) { run(state, kHeight / 2); }

BENCHMARK(BM_ShadowbufferFullyCovered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ShadowbufferHalfSky)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
