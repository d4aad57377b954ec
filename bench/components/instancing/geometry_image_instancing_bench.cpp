// The geometry and image generators on the device, each beside its baseline in the same
// run (every run submitted and waited for):
// - BM_RandomFaceInstancing: one whole run of "Instancing: Geometry" (block, hash set
//   borrowed and given back, the random-face program) spawning 1,048,576 instances on a
//   100,000-triangle surface in the transformed-data layout of the ray-traced scene,
//   beside BM_FaceReadPass: a pass that reads one face (three indices, three vertices)
//   per instance and writes the instance bytes, nothing else. Target: within 3x.
// - BM_ImageGrid: one whole run of "Instancing: Image" over a 1024 x 1024 grid with five
//   1024 x 1024 images bound, beside BM_FiveTextureReads: a pass that reads the five
//   textures once per instance and writes the instance bytes. Target: within 2x.
// The baselines are the passes' reads and writes alone. Both generators pack their
// instances from slot 0 (faces below "min face size", eliminated duplicates and masked
// cells spawn nothing), which obliges one claim on the set's counter per instance: the
// ...WithClaim passes add that claim, the floors of the two runs.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_image_instancing
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_scene_hooks.h"
#include "components/instancing/instancing_geometry.h"
#include "components/instancing/instancing_image.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

// A power of two and a multiple of 64, the local size of both baseline shaders, so kInstances / 64
// is exactly 16,384 groups with no remainder.
constexpr uint32_t kInstances = 1u << 20;
// 250 x 200 is 50,000 quads, and each quad is split into two triangles.
constexpr uint32_t kQuadsX = 250, kQuadsZ = 200;  // 100,000 triangles
constexpr uint32_t kFaces = kQuadsX * kQuadsZ * 2;
// Used both as the side of the instance grid and as the side of each image, so cell i samples at
// (i + 0.5) / 1024, the centre of texel i. 1024 x 1024 equals kInstances, so the two groups of
// benchmarks handle the same number of instances.
constexpr uint32_t kGrid = 1024;

// Reads face h % faces of the surface (indices, then the three positions) per instance
// and writes the instance's transform, colour, hash and card. With CLAIM each instance's
// slot comes from one atomicAdd on the set's counter, as the generators pack their
// instances (the slot wraps at the set's size, so the counter is never reset).
constexpr const char* kFaceRead = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform FaceReadParamsBuffer { uint count; uint faces; } params;
struct Vertex { vec3 position; uint entry; vec3 normal; uint reserved; };
layout (std430) readonly buffer TransformedDataGeometryBuffer { Vertex vertices[]; };
layout (std430) readonly buffer TransformedDataIndexBuffer { uint indices[]; };
layout (std430) buffer InstanceTransformBuffer { vec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) buffer InstanceFlipbookCardBuffer { uint cards[]; };
#ifdef CLAIM
layout (std430) buffer InstanceParamsBuffer { int set_capacity; int set_stride; int set_indices; int claimed; };
#endif
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
#ifdef CLAIM
		uint at = uint(atomicAdd(claimed, 1)) % params.count;
#else
		uint at = id;
#endif
		uint h = id * 2654435761u;
		uint f = h % params.faces;
		vec3 a = vertices[indices[3u * f]].position;
		vec3 b = vertices[indices[3u * f + 1u]].position;
		vec3 c = vertices[indices[3u * f + 2u]].position;
		vec3 p = (a + b + c) * (1.0 / 3.0);
		rows[at * 3u] = vec4(1.0, 0.0, 0.0, p.x);
		rows[at * 3u + 1u] = vec4(0.0, 1.0, 0.0, p.y);
		rows[at * 3u + 2u] = vec4(0.0, 0.0, 1.0, p.z);
		colors[at] = uvec2(packHalf2x16(vec2(1.0)), packHalf2x16(vec2(1.0)));
		hashes[at] = h;
		cards[at] = 0u;
	}
}
)";

// Reads the five textures at the cell's uv per instance and writes the instance bytes;
// CLAIM as for the face pass.
constexpr const char* kFiveReads = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform FiveReadsParamsBuffer { uint count; uint columns; } params;
uniform sampler2D sColorImage;
uniform sampler2D sScaleImage;
uniform sampler2D sRotationImage;
uniform sampler2D sDisplacementImage;
uniform sampler2D sMaskImage;
layout (std430) buffer InstanceTransformBuffer { vec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) buffer InstanceFlipbookCardBuffer { uint cards[]; };
#ifdef CLAIM
layout (std430) buffer InstanceParamsBuffer { int set_capacity; int set_stride; int set_indices; int claimed; };
#endif
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	float n = float(params.columns);
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		vec2 uv = (vec2(float(id % params.columns), float(id / params.columns)) + 0.5) / n;
		vec4 c = textureLod(sColorImage, uv, 0.0);
		vec4 s = textureLod(sScaleImage, uv, 0.0);
		vec4 r = textureLod(sRotationImage, uv, 0.0);
		vec4 d = textureLod(sDisplacementImage, uv, 0.0);
		vec4 m = textureLod(sMaskImage, uv, 0.0);
		if (m.x <= 0.5)
			continue;
#ifdef CLAIM
		uint at = uint(atomicAdd(claimed, 1)) % params.count;
#else
		uint at = id;
#endif
		rows[at * 3u] = vec4(s.x, r.x, 0.0, uv.x);
		rows[at * 3u + 1u] = vec4(r.y, s.y, 0.0, uv.y);
		rows[at * 3u + 2u] = vec4(0.0, 0.0, s.z, d.x);
		colors[at] = uvec2(packHalf2x16(c.xy), packHalf2x16(c.zw));
		hashes[at] = id;
		cards[at] = 0u;
	}
}
)";

// A renderer stand-in whose one transformed-geometry entry is entry 0.
class SurfaceSource : public EngineComponent {
 public:
  // The pin is added before RebuildPinLists() runs, and setup() needs its id to link the geometry
  // generator to this component.
  SurfaceSource() : EngineComponent(1, "surface"), node_("surface", nullptr) {
    out = AddOutputPin("entity", PinTypeEntity);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  // The single index 0 matches the one location record and the entry value 0 that make_surface()
  // writes into each vertex.
  std::vector<int32_t> GetSubItems() override { return {0}; }
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
};

// Everything the benchmarks share, built once by setup() and never freed. The two generators are
// linked into CurrentRoot as well, so the raw pointers here only give quick access to them.
struct Setup {
  RaytraceScene scene;  // only the transformed data: location, vertices, indices
  instancinggeometryfx* geometry = nullptr;
  instancingimagefx* image = nullptr;
  std::unique_ptr<ShaderProgram> face_read;
  std::unique_ptr<ShaderProgram> five_reads;
  std::unique_ptr<ShaderProgram> face_read_claim;
  std::unique_ptr<ShaderProgram> five_reads_claim;
  // The instance sets the baseline passes write into. The generators' results are read from their
  // own set() instead.
  InstancingBuffers* face_set = nullptr;
  InstancingBuffers* grid_set = nullptr;
  // Ordered colour, scale, rotation, displacement, mask. five_texture_reads() pairs index i with
  // kImageInstancingImages[i], so the two orders must agree.
  GFXAPI::Texture* images[5] = {};
  // Keeps the registered resources alive, since register_resource() is handed only a raw pointer
  // to each.
  std::vector<std::unique_ptr<TextureResource>> resources;
};

// Lets bench_scene(), a plain function without arguments, reach the setup. It has to be set before
// the hook can be called, because bench_scene() dereferences it without a null test.
Setup* g_setup = nullptr;
const RaytraceScene* bench_scene() { return &g_setup->scene; }

// Builds a wavy sheet of 251 x 201 = 50,451 vertices and 300,000 indices, then uploads it as the
// location, vertex and index buffers of the scene. The geometry generator gets the scene through
// the hook, while face_read_pass() binds the last two buffers directly.
void make_surface(Setup& s) {
  // 32 bytes, laid out as the std430 Vertex in kFaceRead: there a vec3 takes 12 bytes and the uint
  // after it fills the 16-byte slot. Changing one side without the other makes the shader read
  // positions from the wrong offsets.
  struct Vertex {
    float position[3];
    uint32_t entry;
    float normal[3];
    uint32_t reserved;
  };
  std::vector<Vertex> vertices;
  // Both loops include the upper bound, because a row of n quads needs n + 1 vertices.
  for (uint32_t z = 0; z <= kQuadsZ; ++z)
    for (uint32_t x = 0; x <= kQuadsX; ++x) {
      // A spacing of 0.04 makes the sheet 10 units by 8, with heights within 0.2 of zero.
      const float fx = static_cast<float>(x) * 0.04f, fz = static_cast<float>(z) * 0.04f;
      vertices.push_back({{fx, 0.2f * std::sin(fx * 3.0f) * std::cos(fz * 2.0f), fz}, 0, {0.0f, 1.0f, 0.0f}, 0});
    }
  std::vector<uint32_t> indices;
  for (uint32_t z = 0; z < kQuadsZ; ++z)
    for (uint32_t x = 0; x < kQuadsX; ++x) {
      // The quad's first corner. A row holds kQuadsX + 1 = 251 vertices, so quad x = 0, z = 1
      // starts at vertex 251.
      const uint32_t v = z * (kQuadsX + 1) + x;
      // Two triangles sharing the diagonal from v + 1 to v + 251, wound the same way. Quad 0 gives
      // (0, 251, 1) and (1, 251, 252), whose edge cross products point towards +y on a flat sheet,
      // as the vertex normals do.
      for (uint32_t i : {v, v + kQuadsX + 1, v + 1, v + 1, v + kQuadsX + 1, v + kQuadsX + 2}) indices.push_back(i);
    }
  RaytraceLocationRecord location;
  location.vertex_count = static_cast<uint32_t>(vertices.size());
  location.index_count = static_cast<uint32_t>(indices.size());
  // Must equal index_count / 3, here 300,000 / 3 = 100,000. The baseline shader takes its face
  // number modulo the same constant, so its index reads stay inside the buffer.
  location.face_count = kFaces;
  location.flags = kRaytraceLocationReflect;
  s.scene.location_buffer = gpubufferCreate("TransformedDataLocationBuffer", sizeof(location));
  gpubufferUploadNow(s.scene.location_buffer, 0, sizeof(location), &location);
  s.scene.geometry_buffer = gpubufferCreate("GeometryRaytrace", vertices.size() * sizeof(Vertex));
  gpubufferUploadNow(s.scene.geometry_buffer, 0, vertices.size() * sizeof(Vertex), vertices.data());
  s.scene.index_buffer = gpubufferCreate("TransformedDataIndices", indices.size() * 4);
  gpubufferUploadNow(s.scene.index_buffer, 0, indices.size() * 4, indices.data());
}

// Creates five single-colour images, registers each under its name and writes those names into the
// image generator. s.image must therefore exist before this runs.
void make_images(Setup& s) {
  const char* names[5] = {"bench color", "bench scale", "bench rotation", "bench displacement", "bench mask"};
  // The mask is 1.0 everywhere, above the 0.5 test in kFiveReads, so no cell is skipped there and
  // each of the 1,048,576 instances is written.
  const float values[5][4] = {{0.8f, 0.4f, 0.2f, 1.0f}, {0.5f, 0.7f, 0.9f, 1.0f}, {0.1f, 0.2f, 0.3f, 1.0f},
                              {0.6f, 0.6f, 0.6f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
  for (int i = 0; i < 5; ++i) {
    s.images[i] = txtCreate(names[i], GFXAPI::TEXTURE_KIND_2D, kGrid, kGrid, GFXAPI::IMG_RGBA8);
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    txtClear(ctx, s.images[i]->id, 0, values[i]);
    ctx.EndRender();
    auto resource = std::make_unique<TextureResource>();
    resource->type = PinTypeTexture;
    resource->name = names[i];
    resource->texture = s.images[i];
    register_resource(names[i], resource.get());
    // Moving the unique_ptr does not move the resource itself, so the pointer registered just
    // above stays valid.
    s.resources.push_back(std::move(resource));
  }
  // These must be the exact names registered in the loop, in the order of the names array.
  s.image->color_image.text = names[0];
  s.image->scale_image.text = names[1];
  s.image->rotation_image.text = names[2];
  s.image->displacement_image.text = names[3];
  s.image->mask_image.text = names[4];
}

// Builds the shared setup on the first call and returns the same object afterwards. The benchmarks
// call it before their measured loop, so the first one to run pays for the construction without it
// entering the timings.
Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "instancing").string();
    // The option naming the cache folder is stored before the folder is reset, and both happen
    // before the first program of this setup is built.
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-geometry-image"));
    auto* s = new Setup();
    // Assigned before the hook is installed and before the generators are created, so
    // bench_scene() cannot meet a null pointer.
    g_setup = s;
    make_surface(*s);
    bench::fill_raytrace_scene_hook(bench_scene);

    auto* source = new SurfaceSource();
    CurrentRoot->AddComponent(source);
    s->geometry = static_cast<instancinggeometryfx*>(instancinggeometryfx::Create("geometry"));
    CurrentRoot->AddComponent(s->geometry);
    // The cvar holds floats. 2^20 is below 2^24, so the count is represented exactly.
    s->geometry->replicas.value[0] = static_cast<float>(kInstances);
    // The link is written as the source pin's id, so the source component has to be created first.
    s->geometry->source_input()->connections = {source->out->id};

    s->image = static_cast<instancingimagefx*>(instancingimagefx::Create("image"));
    CurrentRoot->AddComponent(s->image);
    s->image->replicas.value[0] = s->image->replicas.value[1] = static_cast<float>(kGrid);
    make_images(*s);

    // Each source is built twice, and the CLAIM define alone separates a plain pass from its
    // claiming twin. Any change to a shader string therefore affects both.
    s->face_read = shaderBuildComputeFromString("face_read", kFaceRead, ShaderDefines{});
    s->five_reads = shaderBuildComputeFromString("five_reads", kFiveReads, ShaderDefines{});
    s->face_read_claim = shaderBuildComputeFromString("face_read_claim", kFaceRead, ShaderDefines{{"CLAIM", "1"}});
    s->five_reads_claim = shaderBuildComputeFromString("five_reads_claim", kFiveReads, ShaderDefines{{"CLAIM", "1"}});
    // Capacity equals the count passed to the shader. Slots are either the id itself or a claim
    // modulo that count, so writes stay within the set.
    s->face_set = instancing_create_buffers(kInstances);
    s->grid_set = instancing_create_buffers(kGrid * kGrid);
    // Stops the process before anything is measured, as a pass whose program failed would give a
    // meaningless time.
    if (s->geometry->program(0)->failed || s->image->program()->failed || s->face_read->failed ||
        s->five_reads->failed || s->face_read_claim->failed || s->five_reads_claim->failed) {
      std::fprintf(stderr, "A program did not build\n");
      std::exit(1);
    }
    return s;
  }();
  return *made;
}

// Call it after the measured loop, when state.iterations() holds the final count. kIsRate divides
// by the elapsed time, which is wall time under UseRealTime: 10 iterations of 1,048,576 in 0.5 s
// show as about 20.97.
void set_rate(benchmark::State& state, uint32_t per_iteration) {
  state.counters["Minstances/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * per_iteration / 1e6, benchmark::Counter::kIsRate);
}

// The instances the last run produced (its block's word 3, read back).
uint32_t produced(const InstancingBuffers* set) {
  const GpuBufferAllocation* allocation = gpubufferGetAllocation(set->params_readback->id);
  // Without mapped readback memory the counter shows 0 rather than failing the benchmark.
  if (!allocation || !allocation->mapped) return 0;
  InstanceParams copied;
  std::memcpy(&copied, allocation->mapped, sizeof(copied));
  return static_cast<uint32_t>(copied.instance_count);
}

// The rate counts the instances requested, not those spawned. The "produced" counter shows how
// many the last run really made, so compare the two before reading the rate as throughput.
void BM_RandomFaceInstancing(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { s.geometry->Generate(); });
  // Checked after the loop, so a program failure during the runs is reported as an error instead
  // of as a timing.
  if (s.geometry->code.program_failed) state.SkipWithError(s.geometry->code.status_text.c_str());
  state.counters["produced"] = produced(s.geometry->set());
  set_rate(state, kInstances);
}

// Records the face pass with either variant of kFaceRead. If BeginRenderCompute() refuses the
// program, nothing is dispatched, but EndRender() still closes the context.
void face_read_pass(benchmark::State& state, ShaderProgram* program) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program)) {
      BufferBindingMap bindings;
      instancing_bind_buffers(s.face_set, bindings, std::string());
      // The keys are the block names declared in the shader, which differ from the names the
      // buffers were created with.
      bindings["TransformedDataGeometryBuffer"] = BufferBinding::Whole(s.scene.geometry_buffer);
      bindings["TransformedDataIndexBuffer"] = BufferBinding::Whole(s.scene.index_buffer);
      // Same order as the std140 block, count then faces, as two uints at offsets 0 and 4.
      const uint32_t params[2] = {kInstances, kFaces};
      bindings["FaceReadParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      // The device limit may allow fewer than 16,384 groups. The shader then strides by groups x
      // 64: with 8,192 groups the stride is 524,288 and each invocation handles two ids, so every
      // instance is still written.
      ctx.Dispatch(std::min<uint32_t>(kInstances / 64, instancing_max_dispatch_groups()), 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state, kInstances);
}

void BM_FaceReadPass(benchmark::State& state) { face_read_pass(state, setup().face_read.get()); }
// Each run claims 2^20 consecutive counter values, so it fills each slot once whatever value it
// starts from. This survives the 32-bit counter wrapping, because 2^32 is a multiple of 2^20; a
// count that is not a power of two would lose that.
void BM_FaceReadPassWithClaim(benchmark::State& state) { face_read_pass(state, setup().face_read_claim.get()); }

void BM_ImageGrid(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { s.image->Generate(); });
  if (s.image->code.program_failed) state.SkipWithError(s.image->code.status_text.c_str());
  state.counters["produced"] = produced(s.image->set());
  set_rate(state, kGrid * kGrid);
}

// The image counterpart of face_read_pass(), writing into grid_set.
void five_texture_reads(benchmark::State& state, ShaderProgram* program) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program)) {
      BufferBindingMap bindings;
      instancing_bind_buffers(s.grid_set, bindings, std::string());
      // The count, then the columns used to split an id into a cell. Id 1025 gives column 1, row
      // 1, and so samples at 1.5 / 1024 on both axes.
      const uint32_t params[2] = {kGrid * kGrid, kGrid};
      bindings["FiveReadsParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      TextureBindingMap textures;
      // The binding names come from the generator's own table, and they must match the sampler
      // names declared in kFiveReads.
      for (int i = 0; i < 5; ++i)
        textures[kImageInstancingImages[i].binding] =
            TextureBinding::SampledMip0(s.images[i], GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      ctx.BindTextures(textures);
      ctx.Dispatch(std::min<uint32_t>(kGrid * kGrid / 64, instancing_max_dispatch_groups()), 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state, kGrid * kGrid);
}

void BM_FiveTextureReads(benchmark::State& state) { five_texture_reads(state, setup().five_reads.get()); }
void BM_FiveTextureReadsWithClaim(benchmark::State& state) {
  five_texture_reads(state, setup().five_reads_claim.get());
}

}  // namespace

// Wall time is used because the calling thread mostly waits for the device, which its CPU time
// would not show. Each generator is registered after its two baselines, so the floors are printed
// just above it.
BENCHMARK(BM_FaceReadPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceReadPassWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomFaceInstancing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FiveTextureReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FiveTextureReadsWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
