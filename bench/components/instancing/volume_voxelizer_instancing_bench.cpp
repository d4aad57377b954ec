// The volume and voxelizer generators on the device, each beside its baseline in the
// same run (every run submitted and waited for), over a lattice of 128^3 cells where
// every cell spawns:
// - BM_VolumeInstancing: one whole run of "Instancing: Volume" with nothing linked to
//   its inputs (the empty chain: factor 1 everywhere), beside BM_CellWritePass: a pass
//   that writes one instance per cell (its centre, white, the cell as hash), nothing
//   else. Target: within 2x.
// - BM_VoxelizerInstancing: one whole run of "Instancing: Voxelizer" over the voxel
//   grid's bounds with 256^3 volumes and their mips (every voxel full), at LOD 1, beside
//   BM_CellFourReads: the same write pass with the four voxel volume reads per cell
//   (exact and filtered occupancy and colour). Target: within 2x.
// Both generators pack their instances from slot 0 (cells that fail the threshold or the
// occupancy spawn nothing), which obliges one claim on the set's counter per instance:
// the ...WithClaim passes add that claim, the floors of the two runs.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_volume_voxelizer_instancing
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_scene_hooks.h"
#include "components/instancing/instancing_volume.h"
#include "components/instancing/instancing_voxelizer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kSide = 128;
constexpr uint32_t kCells = kSide * kSide * kSide;
constexpr uint32_t kVolume = 256;

// One instance per cell of the side^3 lattice over [0, side]^3: its centre, white, the
// cell as hash. With READS the four voxel volumes are read at the centre first (as the
// voxelizer reads them at LOD 1) and fold into the scale and colour. CLAIM as the
// generators pack: the slot from one atomicAdd on the set's counter (wrapping at the
// set's size, so the counter is never reset).
constexpr const char* kCellWrite = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform CellWriteParamsBuffer { uint count; uint side; } params;
layout (std430) buffer InstanceTransformBuffer { vec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) buffer InstanceFlipbookCardBuffer { uint cards[]; };
#ifdef CLAIM
layout (std430) buffer InstanceParamsBuffer { int set_capacity; int set_stride; int set_indices; int claimed; };
#endif
#ifdef READS
uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy;
uniform sampler3D s_voxel_occupancy_filtered;
#endif
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		uint plane = params.side * params.side;
		uvec3 ijk = uvec3(id % params.side, (id % plane) / params.side, id / plane);
		vec3 p = vec3(ijk) + 0.5;
		vec3 scale = vec3(1.0);
		vec3 colour = vec3(1.0);
#ifdef READS
		vec3 uvw = p / float(params.side);
		float occupancy = textureLod(s_voxel_occupancy, uvw, 0.0).r + textureLod(s_voxel_occupancy_filtered, uvw, 1.0).r;
		if (occupancy <= 0.0)
			continue;
		scale *= occupancy;
		colour = textureLod(s_voxel_colors, uvw, 0.0).rgb + textureLod(s_voxel_colors_filtered, uvw, 1.0).rgb;
#endif
#ifdef CLAIM
		uint at = uint(atomicAdd(claimed, 1)) % params.count;
#else
		uint at = id;
#endif
		rows[at * 3u] = vec4(scale.x, 0.0, 0.0, p.x);
		rows[at * 3u + 1u] = vec4(0.0, scale.y, 0.0, p.y);
		rows[at * 3u + 2u] = vec4(0.0, 0.0, scale.z, p.z);
		colors[at] = uvec2(packHalf2x16(colour.rg), packHalf2x16(vec2(colour.b, 1.0)));
		hashes[at] = id;
		cards[at] = 0u;
	}
}
)";

// A voxelizer component's stand-in: its registry row is all the generator looks for.
class VoxelizerStandIn : public EngineComponent {
 public:
  VoxelizerStandIn() : EngineComponent(kVoxelizerTypeIndex, "voxelizer"), node_("voxelizer", nullptr) {}
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

 private:
  CvarTreeNode node_;
};

struct Setup {
  RaytraceScene scene;  // the voxel volumes and the bounds only
  instancingvolumefx* volume = nullptr;
  instancingvoxelizerfx* voxelizer = nullptr;
  std::unique_ptr<ShaderProgram> write;
  std::unique_ptr<ShaderProgram> write_claim;
  std::unique_ptr<ShaderProgram> reads;
  std::unique_ptr<ShaderProgram> reads_claim;
  InstancingBuffers* set = nullptr;
};

Setup* g_setup = nullptr;
const RaytraceScene* bench_scene() { return &g_setup->scene; }

void make_voxels(Setup& s) {
  s.scene.voxel_colours = txtCreateWithMips3D("VoxelColors", kVolume, kVolume, kVolume, GFXAPI::IMG_RGB9E5, 9);
  s.scene.voxel_occupancy = txtCreateWithMips3D("VoxelOccupancy", kVolume, kVolume, kVolume, GFXAPI::IMG_R8, 9);
  const float colour[4] = {0.5f, 0.25f, 2.0f, 1.0f}, full[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    for (int32_t mip = 0; mip < 9; ++mip) {
      txtClear(ctx, s.scene.voxel_colours->id, mip, colour);
      txtClear(ctx, s.scene.voxel_occupancy->id, mip, full);
    }
    ctx.EndRender();
  }
  s.scene.bbox_buffer = gpubufferCreate("BBoxBuffer", kRaytraceBBoxBytes);
  const float bounds[8] = {0.0f, 0.0f, 0.0f, 0.0f, float(kVolume), float(kVolume), float(kVolume), 0.0f};
  gpubufferUploadNow(s.scene.bbox_buffer, 128, sizeof(bounds), bounds);
}

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "instancing").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-volume-voxelizer"));
    auto* s = new Setup();
    g_setup = s;
    make_voxels(*s);
    bench::fill_raytrace_scene_hook(bench_scene);
    CurrentRoot->AddComponent(new VoxelizerStandIn());

    s->volume = static_cast<instancingvolumefx*>(instancingvolumefx::Create("volume"));
    CurrentRoot->AddComponent(s->volume);
    s->voxelizer = static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::Create("voxelizer"));
    CurrentRoot->AddComponent(s->voxelizer);
    for (int i = 0; i < 3; ++i) {
      s->volume->boundary_position.value[i] = kSide * 0.5f;
      s->volume->boundary_dimensions.value[i] = static_cast<float>(kSide);
      s->volume->resolution.value[i] = static_cast<float>(kSide);
      s->voxelizer->resolution.value[i] = static_cast<float>(kSide);
    }
    s->volume->max_instances.value[0] = static_cast<float>(kCells);
    s->voxelizer->max_instances.value[0] = static_cast<float>(kCells);

    s->write = shaderBuildComputeFromString("cell_write", kCellWrite, ShaderDefines{});
    s->write_claim = shaderBuildComputeFromString("cell_write_claim", kCellWrite, ShaderDefines{{"CLAIM", "1"}});
    s->reads = shaderBuildComputeFromString("cell_reads", kCellWrite, ShaderDefines{{"READS", "1"}});
    s->reads_claim =
        shaderBuildComputeFromString("cell_reads_claim", kCellWrite, ShaderDefines{{"READS", "1"}, {"CLAIM", "1"}});
    s->set = instancing_create_buffers(kCells);
    if (s->volume->program()->failed || s->voxelizer->program()->failed || s->write->failed ||
        s->write_claim->failed || s->reads->failed || s->reads_claim->failed) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    return s;
  }();
  return *made;
}

void set_rate(benchmark::State& state) {
  state.counters["Mcells/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCells / 1e6, benchmark::Counter::kIsRate);
}

// The instances the last run produced (its block's word 3, read back).
uint32_t produced(const InstancingBuffers* set) {
  const GpuBufferAllocation* allocation = gpubufferGetAllocation(set->params_readback->id);
  if (!allocation || !allocation->mapped) return 0;
  InstanceParams copied;
  std::memcpy(&copied, allocation->mapped, sizeof(copied));
  return static_cast<uint32_t>(copied.instance_count);
}

void generator(benchmark::State& state, InstancingGenerator* g, int32_t pass) {
  bench::measure_recorded(state, [&] {
    if (pass == Renderer::Geometry) static_cast<instancingvolumefx*>(g)->Generate(nullptr, matIdentity(), pass);
    else static_cast<instancingvoxelizerfx*>(g)->Generate(nullptr, matIdentity(), pass);
  });
  if (g->code.program_failed) state.SkipWithError(g->code.status_text.c_str());
  state.counters["produced"] = produced(g->set());
  set_rate(state);
}

void BM_VolumeInstancing(benchmark::State& state) { generator(state, setup().volume, Renderer::Geometry); }
void BM_VoxelizerInstancing(benchmark::State& state) { generator(state, setup().voxelizer, Renderer::Deferred); }

void cell_pass(benchmark::State& state, ShaderProgram* program, bool reads) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program)) {
      BufferBindingMap bindings;
      instancing_bind_buffers(s.set, bindings, std::string());
      const uint32_t params[2] = {kCells, kSide};
      bindings["CellWriteParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      if (reads) {
        TextureBindingMap textures;
        textures["s_voxel_colors"] =
            TextureBinding::SampledAllMips(s.scene.voxel_colours, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["s_voxel_colors_filtered"] =
            TextureBinding::SampledAllMips(s.scene.voxel_colours, GFXAPI::SAMPLER_LINEAR_CLAMP);
        textures["s_voxel_occupancy"] =
            TextureBinding::SampledAllMips(s.scene.voxel_occupancy, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
        textures["s_voxel_occupancy_filtered"] =
            TextureBinding::SampledAllMips(s.scene.voxel_occupancy, GFXAPI::SAMPLER_LINEAR_CLAMP);
        ctx.BindTextures(textures);
      }
      ctx.Dispatch(std::min<uint32_t>(kCells / 64, instancing_max_dispatch_groups()), 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state);
}

void BM_CellWritePass(benchmark::State& state) { cell_pass(state, setup().write.get(), false); }
void BM_CellWritePassWithClaim(benchmark::State& state) { cell_pass(state, setup().write_claim.get(), false); }
void BM_CellFourReads(benchmark::State& state) { cell_pass(state, setup().reads.get(), true); }
void BM_CellFourReadsWithClaim(benchmark::State& state) { cell_pass(state, setup().reads_claim.get(), true); }

}  // namespace

BENCHMARK(BM_CellWritePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellWritePassWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeInstancing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellFourReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellFourReadsWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoxelizerInstancing)->Unit(benchmark::kMillisecond)->UseRealTime();
