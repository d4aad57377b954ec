// GPU skinning of 100,000 vertices by a 64-joint skeleton (applySkinningRecord:
// CPU pose, upload, dispatch, submitted and waited for) against the baseline of the same
// memory traffic in the same run: a program of this file's own (kCopyBindPose) that copies
// the bind-pose copies into the outputs as the skinning writes them, without blending,
// over the same bindings. Beside them the CPU
// pose alone (sampling, world and joint matrices of the 64 joints). On lavapipe the GPU
// is the CPU too: read the ratio of the two GPU figures. Target: skinning at most 4x the
// copy. "Mvertex/s" counts vertices written per second.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_skinning
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/entity.h"
#include "engine/core/import/gltf_animation.h"
#include "engine/core/skinned_mesh.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kVertices = 100000;
constexpr uint32_t kJoints = 64;

// The baseline: the skinning shader's reads of the bind pose and its writes into the
// card, with the blend left out (same blocks, same group size, same placement).
constexpr const char* kCopyBindPose = R"(#version 460
#include <shaders/materials/commons.glsl>

layout (local_size_x = 32) in;

layout (std430) readonly buffer VTXCoordsCopy { float coords_copy[]; };
layout (std430) readonly buffer VTXNormalsCopy { float normals_copy[]; };
layout (std430) writeonly buffer VTXCoords { float coords_out[]; };
layout (std430) writeonly buffer VTXNormals { float normals_out[]; };

layout (std430) readonly buffer ApplySkinningParamsBuffer
{
	uint skinning_vertex_count;
	int  skinning_card;
	uint skinning_joint_count;
	uint skinning_reserved;
	vec4 skinning_joint_rows[4 * 1024];
};

void main()
{
	uint v = gl_GlobalInvocationID.x;
	if (v >= skinning_vertex_count)
		return;
	vec3 position = vec3(coords_copy[3u * v], coords_copy[3u * v + 1u], coords_copy[3u * v + 2u]);
	vec3 normal = vec3(normals_copy[3u * v], normals_copy[3u * v + 1u], normals_copy[3u * v + 2u]);
	uint element = uint(skinning_card) * skinning_vertex_count + v;
	GeometryAttributeInfo coords = geometry_information.builtin_attributes[VTX_ATTRIBUTE_COORDS];
	if (coords.stride >= 3u)
	{
		uint w = coords.offset + element * coords.stride;
		coords_out[w] = position.x;
		coords_out[w + 1u] = position.y;
		coords_out[w + 2u] = position.z;
	}
	GeometryAttributeInfo normals = geometry_information.builtin_attributes[VTX_ATTRIBUTE_NORMALS];
	if (normals.stride >= 3u)
	{
		uint w = normals.offset + element * normals.stride;
		normals_out[w] = normal.x;
		normals_out[w + 1u] = normal.y;
		normals_out[w + 2u] = normal.z;
	}
}
)";

VertexAttribute copy_attribute(const char* name) {
  VertexAttribute attribute;
  attribute.builtin_id = VTX_CUSTOM_ATTRIBUTE;
  attribute.component_type = 0;
  attribute.component_count = 3;
  attribute.name = name;
  return attribute;
}

// A chain of 64 joints, each 1 up from its parent and swaying about z over 2 seconds.
std::unique_ptr<SkinnedMesh> skeleton() {
  auto mesh = std::make_unique<SkinnedMesh>();
  auto animation = std::make_unique<GltfAnimation>();
  auto skin = std::make_unique<GltfSkin>();
  GltfNode* parent = nullptr;
  for (uint32_t j = 0; j < kJoints; ++j) {
    auto node = std::make_unique<GltfNode>();
    node->translation[1] = parent ? 1.0f : 0.0f;
    node->rest = matIdentity();
    node->rest.at(1, 3) = node->translation[1];
    node->current = node->rest;
    node->parent = parent;
    if (parent) parent->children.push_back(node.get());
    else mesh->roots.push_back(node.get());
    Matrix bind = matIdentity();
    bind.at(1, 3) = -static_cast<float>(j);
    skin->joints.push_back(node.get());
    skin->inverse_bind_matrices.push_back(bind);
    GltfChannel channel;
    channel.target = node.get();
    channel.path = kGltfRotation;
    channel.interpolation = kGltfLinear;
    channel.keys.floats_per_key = 4;
    channel.keys.times = {0.0f, 1.0f, 2.0f};
    const float s = std::sin(0.05f), c = std::cos(0.05f);
    channel.values = {0, 0, 0, 1, 0, 0, s, c, 0, 0, 0, 1};
    animation->channels.push_back(std::move(channel));
    animation->targets.push_back(node.get());
    parent = node.get();
    mesh->nodes.push_back(std::move(node));
  }
  animation->duration = 2.0f;
  mesh->animations.push_back(std::move(animation));
  mesh->skins.push_back(std::move(skin));
  return mesh;
}

// The skinning pass as its callers record it: in a plain context of its own.
void Skin(Object* object, float time) {
  GFXAPI::ScopedPlainContext ctx;
  applySkinningRecord(ctx, {object, 0, time});
}

struct Device {
  std::unique_ptr<SkinnedMesh> mesh = skeleton();
  Object object;
  std::unique_ptr<ShaderProgram> copy_program;

  Device() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "skinning").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();

    const AttributeList attributes = {BuiltinVertexAttributes[VTX_NORMALS], BuiltinVertexAttributes[VTX_COORDS],
                                      BuiltinVertexAttributes[VTX_BONES_WEIGHTS], copy_attribute("VTXCoordsCopy"),
                                      copy_attribute("VTXNormalsCopy")};
    GeometryInformation* geometry = geomCreate(kVertices, 1, 0, 1, attributes);
    auto* coords = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXCoordsCopy"));
    auto* normals = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXNormalsCopy"));
    auto* bones = static_cast<uint16_t*>(geometry_find_attribute_data(geometry, "VTXBonesWeights"));
    for (uint32_t v = 0; v < kVertices; ++v) {
      const float height = static_cast<float>(v) * kJoints / kVertices;
      const float p[3] = {std::cos(static_cast<float>(v)), height, std::sin(static_cast<float>(v))};
      std::memcpy(coords + 3 * v, p, sizeof(p));
      normals[3 * v] = p[0], normals[3 * v + 1] = 0.0f, normals[3 * v + 2] = p[2];
      // Four joints around the vertex's height, weights 0.4, 0.3, 0.2, 0.1.
      const uint16_t base = static_cast<uint16_t>(std::min<uint32_t>(static_cast<uint32_t>(height), kJoints - 4));
      const uint16_t weights[4] = {26214, 19661, 13107, 6553};
      for (int k = 0; k < 4; ++k) {
        bones[8 * v + 2 * k] = static_cast<uint16_t>(base + k);
        bones[8 * v + 2 * k + 1] = weights[k];
      }
    }
    for (GpuBuffer* buffer : geometry->attribute_buffers)
      if (buffer) buffer->dirty = true;
    geomUpload(geometry, 0, kVertices);
    object.geometry = geometry;
    object.skinned_mesh = mesh.get();
    copy_program = shaderBuildComputeFromString("skinning_bench_copy_bind_pose", kCopyBindPose, {});
    // Programs, pipelines and the parameter header outside the timing.
    Skin(&object, 10.0f);
    CopyPass();
    bench::next_frame();
  }

  void CopyPass() {
    GFXAPI::CommandContext ctx;
    if (!ctx.BeginRenderCompute(copy_program.get())) return;
    BufferBindingMap storage;
    BufferBindingMap bindings =
        buffer_bindings_build(buffer_bindings_add_geometry(buffer_bindings_create(storage), object.geometry));
    bindings["ApplySkinningParamsBuffer"] = BufferBinding::Whole(applySkinningParamsBuffer());
    ctx.BindBuffers(bindings);
    ctx.Dispatch((kVertices + 31) / 32, 1, 1);
    ctx.BarrierBoundBuffers();
    ctx.EndRender();
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void set_rate(benchmark::State& state) {
  state.counters["Mvertex/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kVertices / 1e6,
                                                   benchmark::Counter::kIsRate);
}

void BM_CopyBindPoseBaseline(benchmark::State& state) {
  Device& dev = device();
  for (auto _ : state) {
    dev.CopyPass();
    bench::next_frame();
  }
  set_rate(state);
}

void BM_ApplySkinning(benchmark::State& state) {
  Device& dev = device();
  float time = 0.0f;
  for (auto _ : state) {
    Skin(&dev.object, time);
    bench::next_frame();
    time += 1.7f;
  }
  set_rate(state);
}

// The two passes taking turns, each timed on its own: on a shared machine the load
// changes from second to second, and turns see the same load. "ratio" is the skinning
// time over the copy time.
void BM_SkinningOverCopyInTurns(benchmark::State& state) {
  Device& dev = device();
  using Clock = std::chrono::steady_clock;
  double copy = 0.0, skin = 0.0;
  float time = 0.0f;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    dev.CopyPass();
    bench::next_frame();
    const Clock::time_point t1 = Clock::now();
    Skin(&dev.object, time);
    bench::next_frame();
    const Clock::time_point t2 = Clock::now();
    copy += std::chrono::duration<double, std::milli>(t1 - t0).count();
    skin += std::chrono::duration<double, std::milli>(t2 - t1).count();
    time += 1.7f;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_ms"] = copy / n;
  state.counters["skin_ms"] = skin / n;
  state.counters["ratio"] = copy > 0.0 ? skin / copy : 0.0;
}

void BM_CpuPose64Joints(benchmark::State& state) {
  std::unique_ptr<SkinnedMesh> mesh = skeleton();
  std::vector<Matrix> joints(kJoints);
  float time = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gltf_pose_first_skin(*mesh, time, joints.data(), kJoints));
    benchmark::ClobberMemory();
    time += 1.7f;
  }
}

BENCHMARK(BM_CopyBindPoseBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplySkinning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinningOverCopyInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CpuPose64Joints)->Unit(benchmark::kMicrosecond);

}  // namespace
