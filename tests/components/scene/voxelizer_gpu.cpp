// The voxelization passes and the voxelizer's stage on lavapipe with validation on, over
// a ray-traced scene made here: the 256^3 volumes and 64 MiB voxel buffers of the real
// scene, and small geometry, index and location buffers written from the CPU as the
// partitioning would leave them (world space, one location record per entry). The
// voxel box is [0, 256]^3, so one world unit is one voxel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/voxelizer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_registry.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace_scene.h"
#include "engine/renderer/rt_partition.h"
#include "engine/renderer/scene_driver.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/root_materials.h"
#include "support/shader_scratch_vulkan.h"
#include "engine/api/barrier_batch.h"
#include "engine/api/texture_transition.h"

namespace {

constexpr uint32_t kN = 256;
using V3 = std::array<float, 3>;
struct Tri {
  V3 a, b, c;
};

// rgb9e5 decoded as the sampler does.
V3 unpack_rgb9e5(uint32_t p) {
  const float scale = std::ldexp(1.0f, static_cast<int>(p >> 27) - 15 - 9);
  return {static_cast<float>(p & 0x1FF) * scale, static_cast<float>((p >> 9) & 0x1FF) * scale,
          static_cast<float>((p >> 18) & 0x1FF) * scale};
}

// Whether the triangle overlaps the cube of half size h centred at c (separating axes).
bool overlaps(const V3& c, const Tri& t, float h) {
  auto sub = [](const V3& a, const V3& b) { return V3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](const V3& a, const V3& b) {
    return V3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const V3 v[3] = {sub(t.a, c), sub(t.b, c), sub(t.c, c)};
  auto separated = [&](const V3& axis) {
    const float r = h * (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]));
    const float p0 = dot(v[0], axis), p1 = dot(v[1], axis), p2 = dot(v[2], axis);
    return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
  };
  const V3 e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
  for (int k = 0; k < 3; ++k) {
    V3 unit{0, 0, 0};
    unit[k] = 1;
    if (separated(unit)) return false;
    for (const V3& edge : e)
      if (separated(cross(unit, edge))) return false;
  }
  return !separated(cross(e[0], e[1]));
}

// Distance from p to the triangle (closest point by clamped barycentric search).
float distance_to(const V3& p, const Tri& t) {
  float best = 1e30f;
  const int steps = 64;
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; i + j <= steps; ++j) {
      const float u = static_cast<float>(i) / steps, w = static_cast<float>(j) / steps, s = 1 - u - w;
      float d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const float q = s * t.a[k] + u * t.b[k] + w * t.c[k] - p[k];
        d2 += q * q;
      }
      best = std::min(best, d2);
    }
  return std::sqrt(best);
}

std::vector<Tri> box_faces(const V3& lo, const V3& hi) {
  std::vector<Tri> out;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      V3 q[4];
      for (int k = 0; k < 4; ++k) {
        q[k][axis] = side ? hi[axis] : lo[axis];
        q[k][u] = (k & 1) ? hi[u] : lo[u];
        q[k][w] = (k & 2) ? hi[w] : lo[w];
      }
      out.push_back({q[0], q[1], q[3]});
      out.push_back({q[0], q[3], q[2]});
    }
  }
  return out;
}

// Fetches one mip of a volume into words: rgb9e5 packed again, or r8 as 0..255.
constexpr const char* kReaderSource = R"(#version 460
layout (local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
uniform sampler3D sVolume;
layout (std430) writeonly buffer VolumeWords { uint words[]; };
layout (std140) uniform ReadParams { ivec4 p; };
uint pack_rgb9e5(vec3 c)
{
	float largest = max(c.r, max(c.g, c.b));
	int e = clamp(max(-16, int(floor(log2(max(largest, 1e-30))))) + 1 + 15, 0, 31);
	float scale = exp2(float(e - 24));
	if (int(floor(largest / scale + 0.5)) == 512) { e += 1; scale *= 2.0; }
	uvec3 m = uvec3(floor(c / scale + 0.5)) & uvec3(0x1FFu);
	return m.r | (m.g << 9) | (m.b << 18) | (uint(e) << 27);
}
void main()
{
	ivec3 v = ivec3(gl_GlobalInvocationID);
	int side = p.y;
	if (any(greaterThanEqual(v, ivec3(side)))) return;
	vec4 t = texelFetch(sVolume, v, p.x);
	words[v.x + side * (v.y + side * v.z)] = p.z != 0 ? pack_rgb9e5(t.rgb) : uint(floor(t.r * 255.0 + 0.5));
}
)";

class VoxelizerGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
    ASSERT_TRUE(raytrace_draw_indirect_setup());
    ASSERT_TRUE(voxelization_build_programs());
    RaytraceScene& s = *scene_;
    s.voxel_colours = txtCreateWithMips3D("VoxelColors", kN, kN, kN, GFXAPI::IMG_RGB9E5, 9);
    s.voxel_occupancy = txtCreateWithMips3D("VoxelOccupancy", kN, kN, kN, GFXAPI::IMG_R8, 9);
    s.voxel_colours_buffer = gpubufferCreateGpuOnly("VoxelColorsBuffer", kRaytraceVoxelBufferBytes);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", kRaytraceVoxelBufferBytes);
    s.geometry_buffer = gpubufferCreateGpuOnly("GeometryRaytrace", 65536 * 32);
    s.index_buffer = gpubufferCreateIndex("TransformedDataIndices", 65536 * 12);
    s.faces_buffer = gpubufferCreateGpuOnly("TransformedDataFaces", 256);
    s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
    s.face_lists_buffer = gpubufferCreateGpuOnly("GeometryIndicesList", 256);
    s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails", 256);
    s.grid_marker_buffer = gpubufferCreateGpuOnly("GridMarkers[buff]", 4096);
    ASSERT_TRUE(s.voxel_colours && s.voxel_occupancy && s.voxel_colours_buffer && s.voxel_occlusion_buffer &&
                s.geometry_buffer && s.index_buffer && s.location_buffer && s.bbox_buffer);
    for (GpuBuffer* b : {s.voxel_colours_buffer, s.voxel_occlusion_buffer, s.location_buffer, s.bbox_buffer,
                         s.faces_buffer, s.face_lists_buffer, s.face_list_tails_buffer, s.grid_marker_buffer})
      testsupport::fill_gpu_buffer(b, 0);
    float box[8] = {0, 0, 0, 0, 256, 256, 256, 0};
    gpubufferUploadNow(s.bbox_buffer, 128, sizeof(box), box);
    framebuffer_ = fbCreate("voxelization");
    framebuffer_->width_limit = kRaytracePartitionLimit;
    framebuffer_->height_limit = kRaytracePartitionLimit;
    framebuffer_->dirty = false;
    environment_ = txtCreate("env", GFXAPI::TEXTURE_KIND_CUBE, 1, 1, GFXAPI::IMG_RGBA8);
    ASSERT_NE(environment_, nullptr);
    // The frame's tables: no lights, one material per test colour.
    frame_materials_begin_frame();
    deferredBuildLightList({});
  }
  void TearDown() override {
    RaytraceScene& s = *scene_;
    CurrentRaytracer = nullptr;
    SharedRaytraceScene = nullptr;
    if (voxelizer_) {
      delete voxelizer_;
      voxelizer_ = nullptr;
    }
    txtRelease(s.voxel_colours);
    txtRelease(s.voxel_occupancy);
    txtRelease(environment_);
    for (GpuBuffer* b : {s.voxel_colours_buffer, s.voxel_occlusion_buffer, s.geometry_buffer, s.index_buffer,
                         s.faces_buffer, s.location_buffer, s.bbox_buffer, s.face_lists_buffer,
                         s.face_list_tails_buffer, s.grid_marker_buffer})
      gpubufferRelease(b);
    framebuffer_.reset();
    reader_.reset();
    gpubufferRelease(reader_output_);
    voxelization_release();
    testsupport::release_root_materials();
    ShaderScratchVulkanTest::TearDown();
  }

  // A frame material of the given albedo and emission; its index.
  int32_t MaterialOf(const V3& diffuse, const V3& emissive) {
    MaterialParams p;
    std::memcpy(p.diffuse, diffuse.data(), 12);
    std::memcpy(p.emissive, emissive.data(), 12);
    p.emissive_factor = 1.0f;
    p.voxelize = true;
    return frame_materials_register(p, matIdentity());
  }

  // Appends an entry of the triangles (normals along their faces).
  void AddEntry(const std::vector<Tri>& tris, int32_t material, bool conservative, bool emissive) {
    RaytraceScene& s = *scene_;
    const uint32_t entry = s.entry_count;
    std::vector<float> words;
    std::vector<uint32_t> indices;
    for (const Tri& t : tris) {
      const V3 e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
      const V3 e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
      V3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float& x : n) x /= len;
      for (const V3* p : {&t.a, &t.b, &t.c}) {
        indices.push_back(static_cast<uint32_t>(indices.size()));
        const float vertex[8] = {(*p)[0], (*p)[1], (*p)[2], 0, n[0], n[1], n[2], 0};
        words.insert(words.end(), vertex, vertex + 8);
      }
    }
    const uint32_t vertex_count = static_cast<uint32_t>(indices.size());
    gpubufferUploadNow(s.geometry_buffer, uint64_t{next_vertex_} * 32, words.size() * 4, words.data());
    gpubufferUploadNow(s.index_buffer, uint64_t{next_index_} * 4, indices.size() * 4, indices.data());
    RaytraceLocationRecord r;
    r.first_vertex = next_vertex_;
    r.vertex_count = vertex_count;
    r.first_index = next_index_;
    r.index_count = vertex_count;
    r.flags = kRaytraceLocationVoxelize;
    r.material_index = static_cast<uint32_t>(material);
    gpubufferUploadNow(s.location_buffer, uint64_t{entry} * 64, 64, &r);
    next_vertex_ += vertex_count;
    next_index_ += vertex_count;
    s.entries[entry].value = rt_partition_entry_value(0, true, conservative, emissive, false);
    s.entries[entry].name = "entry " + std::to_string(entry);
    s.entry_count = entry + 1;
  }

  // Runs the passes inside a frame's recording and waits; the entries drawn.
  uint32_t Voxelize() {
    deferredUploadMaterials();
    uint32_t drawn = 0;
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      drawn = voxelization_record(framebuffer_.get(), *scene_, environment_, 0.0f);
      frame.EndRender();
    }
    GFXAPI::CommandContext idle;
    idle.BeginRender();
    idle.EndRenderFlush();
    return drawn;
  }

  // One whole mip of a volume, x fastest, then y, then z: packed rgb9e5 words for the
  // colour volume, bytes for the occupancy. Volumes are no copy sources: a compute pass
  // fetches the texels and packs them again (exactly, they are representable).
  std::vector<uint8_t> ReadVolume(GFXAPI::Texture* texture, uint32_t mip) {
    if (!reader_) {
      reader_ = shaderCreateComputeProgram(
          shaderBuildGenericFromString("voxel_volume_reader", kReaderSource, SHADER_STAGE_COMPUTE, {}));
      reader_output_ = gpubufferCreateGpuOnly("VolumeReadback", uint64_t{kN} * kN * kN * 4);
    }
    const uint32_t side = std::max(kN >> mip, 1u);
    const bool colour = texture->type == GFXAPI::IMG_RGB9E5;
    const int32_t params[4] = {static_cast<int32_t>(mip), static_cast<int32_t>(side), colour ? 1 : 0, 0};
    {
      GFXAPI::CommandContext ctx;
      EXPECT_TRUE(ctx.BeginRenderCompute(reader_.get()));
      TextureBindingMap textures;
      textures["sVolume"] = TextureBinding::SampledAllMips(texture, 4);
      BufferBindingMap buffers;
      buffers["VolumeWords"] = BufferBinding::Whole(reader_output_);
      buffers["ReadParams"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindTextures(textures);
      ctx.BindBuffers(buffers);
      const uint32_t groups = (side + 3) / 4;
      ctx.Dispatch(groups, groups, groups);
      ctx.BarrierBoundResources();
      ctx.EndRenderFlush();
    }
    const size_t count = size_t{side} * side * side;
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(reader_output_, 0, count * 4);
    if (colour) return bytes;
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = bytes[i * 4];
    return out;
  }

  static size_t At(uint32_t x, uint32_t y, uint32_t z, uint32_t side = kN) { return x + side * (y + size_t{side} * z); }

  std::unique_ptr<RaytraceScene> scene_ = std::make_unique<RaytraceScene>();
  std::unique_ptr<GFXAPI::Framebuffer> framebuffer_;
  GFXAPI::Texture* environment_ = nullptr;
  uint32_t next_vertex_ = 0, next_index_ = 0;
  voxelizationfx* voxelizer_ = nullptr;
  std::unique_ptr<ShaderProgram> reader_;
  GpuBuffer* reader_output_ = nullptr;
};

// A cube marks every voxel its faces surely cross and none farther than one voxel from
// them; the colour of a marked voxel is the entry's emission (no lights, no
// environment); mips 1 to 8 equal the reduction of the level below by the shaders' rule;
// both buffers are zero afterwards.
TEST_F(VoxelizerGpu, CubeMarksItsFacesAndMipsFollowTheRule) {
  const std::vector<Tri> faces = box_faces({100.3f, 90.6f, 110.2f}, {140.7f, 120.4f, 150.9f});
  const V3 emission{0.5f, 0.25f, 2.0f};
  AddEntry(faces, MaterialOf({0.0f, 0.0f, 0.0f}, emission), true, false);
  ASSERT_EQ(Voxelize(), 1u);

  const std::vector<uint8_t> occupancy = ReadVolume(scene_->voxel_occupancy, 0);
  const std::vector<uint8_t> colour_bytes = ReadVolume(scene_->voxel_colours, 0);
  std::vector<uint32_t> colour(colour_bytes.size() / 4);
  std::memcpy(colour.data(), colour_bytes.data(), colour_bytes.size());
  size_t marked = 0, missing = 0, far = 0, wrong_colour = 0;
  for (uint32_t z = 80; z < 170; ++z)
    for (uint32_t y = 80; y < 170; ++y)
      for (uint32_t x = 80; x < 170; ++x) {
        const V3 centre{x + 0.5f, y + 0.5f, z + 0.5f};
        const bool on = occupancy[At(x, y, z)] != 0;
        bool surely = false, near = false;
        for (const Tri& t : faces) {
          surely = surely || overlaps(centre, t, 0.45f);
          near = near || (on && overlaps(centre, t, 1.5f));
        }
        if (surely && !on) ++missing;
        if (on) {
          ++marked;
          if (!near) ++far;
          const V3 c = unpack_rgb9e5(colour[At(x, y, z)]);
          for (int k = 0; k < 3; ++k)
            if (std::fabs(c[k] - emission[k]) > emission[k] / 128.0f) ++wrong_colour;
        }
      }
  size_t total = 0;
  for (uint8_t o : occupancy) total += o != 0;
  EXPECT_GT(marked, 5000u);
  EXPECT_EQ(total, marked) << "voxels marked outside the cube's neighbourhood";
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(far, 0u);
  EXPECT_EQ(wrong_colour, 0u);

  // Each level from the one below as stored.
  std::vector<uint8_t> below_occ = occupancy;
  std::vector<uint32_t> below_col = colour;
  for (uint32_t mip = 1; mip <= 8; ++mip) {
    SCOPED_TRACE(mip);
    const uint32_t side = kN >> mip;
    const std::vector<uint8_t> occ = ReadVolume(scene_->voxel_occupancy, mip);
    const std::vector<uint8_t> col_bytes = ReadVolume(scene_->voxel_colours, mip);
    std::vector<uint32_t> col(col_bytes.size() / 4);
    std::memcpy(col.data(), col_bytes.data(), col_bytes.size());
    size_t bad_occ = 0, bad_col = 0;
    for (uint32_t z = 0; z < side; ++z)
      for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
          float o = 0;
          V3 c{0, 0, 0};
          for (int k = 0; k < 8; ++k) {
            const size_t i = At(2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + (k >> 2), side * 2);
            o += below_occ[i] / 255.0f;
            const V3 v = unpack_rgb9e5(below_col[i]);
            for (int a = 0; a < 3; ++a) c[a] += v[a];
          }
          const int expected_occ = static_cast<int>(std::floor(o / 8.0f * 255.0f + 0.5f));
          if (std::abs(expected_occ - occ[At(x, y, z, side)]) > 1) ++bad_occ;
          const V3 got = unpack_rgb9e5(col[At(x, y, z, side)]);
          const float largest = std::max({c[0], c[1], c[2]}) / 8.0f;
          for (int a = 0; a < 3; ++a)
            if (std::fabs(got[a] - c[a] / 8.0f) > largest / 128.0f + 1e-7f) ++bad_col;
        }
    EXPECT_EQ(bad_occ, 0u);
    EXPECT_EQ(bad_col, 0u);
    below_occ = occ;
    below_col = col;
  }

  for (const GpuBuffer* b : {scene_->voxel_colours_buffer, scene_->voxel_occlusion_buffer}) {
    const std::vector<uint32_t> words = testsupport::read_gpu_words(b);
    EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(words.size()));
  }
}

// Entries with the emissive switch are drawn after all others, whatever their index: the
// voxels they share with a brighter ordinary entry take the emissive entry's colour.
TEST_F(VoxelizerGpu, EmissiveEntriesLandLast) {
  const std::vector<Tri> quad = {{{50.5f, 60.5f, 70.5f}, {90.5f, 60.5f, 70.5f}, {90.5f, 100.5f, 70.5f}},
                                 {{50.5f, 60.5f, 70.5f}, {90.5f, 100.5f, 70.5f}, {50.5f, 100.5f, 70.5f}}};
  const V3 glow_albedo{0.25f, 0.5f, 0.125f};
  for (bool emissive_first : {true, false}) {
    SCOPED_TRACE(emissive_first);
    scene_->entry_count = 0;
    next_vertex_ = next_index_ = 0;
    frame_materials_begin_frame();
    const int32_t glow = MaterialOf(glow_albedo, {0, 0, 0});
    const int32_t bright = MaterialOf({0, 0, 0}, {40.0f, 40.0f, 40.0f});
    if (emissive_first) AddEntry(quad, glow, true, true);
    AddEntry(quad, bright, true, false);
    if (!emissive_first) AddEntry(quad, glow, true, true);
    ASSERT_EQ(Voxelize(), 2u);
    const std::vector<uint8_t> bytes = ReadVolume(scene_->voxel_colours, 0);
    uint32_t packed;
    std::memcpy(&packed, bytes.data() + At(70, 80, 70) * 4, 4);
    const V3 c = unpack_rgb9e5(packed);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], glow_albedo[k], 1.0f / 128.0f) << k;
  }
}

// A slanted plane voxelizes without holes: every column under it holds a marked voxel;
// without the conservative switch exactly one (a shell one voxel thick).
TEST_F(VoxelizerGpu, SlantedPlaneLeavesNoHoles) {
  auto height = [](float x, float y) { return 0.3f * x + 0.2f * y + 40.37f; };
  const float lo = 20.2f, hi = 200.7f;
  const std::vector<Tri> plane = {{{lo, lo, height(lo, lo)}, {hi, lo, height(hi, lo)}, {hi, hi, height(hi, hi)}},
                                  {{lo, lo, height(lo, lo)}, {hi, hi, height(hi, hi)}, {lo, hi, height(lo, hi)}}};
  for (bool conservative : {true, false}) {
    SCOPED_TRACE(conservative);
    scene_->entry_count = 0;
    next_vertex_ = next_index_ = 0;
    frame_materials_begin_frame();
    AddEntry(plane, MaterialOf({0, 0, 0}, {1, 1, 1}), conservative, false);
    ASSERT_EQ(Voxelize(), 1u);
    const std::vector<uint8_t> occupancy = ReadVolume(scene_->voxel_occupancy, 0);
    size_t holes = 0, thick = 0;
    for (uint32_t y = 22; y < 199; ++y)
      for (uint32_t x = 22; x < 199; ++x) {
        uint32_t count = 0;
        for (uint32_t z = 0; z < kN; ++z) count += occupancy[At(x, y, z)] != 0;
        if (count == 0) ++holes;
        if (!conservative && count != 1) ++thick;
      }
    EXPECT_EQ(holes, 0u);
    EXPECT_EQ(thick, 0u);
  }
}

// The stage body through the component: with "enabled" off nothing is drawn, the block's
// byte is 0 and the scene counts no voxelized geometry; on, the entries are drawn and
// counted and the byte is 1. Without a scene the byte stays 0.
TEST_F(VoxelizerGpu, StageFollowsEnabled) {
  scene_components_init();
  EngineComponent* made = ComponentTypeRegistry[voxelizationfx::kTypeIndex].factory("vx");
  voxelizer_ = dynamic_cast<voxelizationfx*>(made);
  ASSERT_NE(voxelizer_, nullptr);
  AddEntry(box_faces({10.5f, 10.5f, 10.5f}, {20.5f, 20.5f, 20.5f}), MaterialOf({0, 0, 0}, {1, 1, 1}), true, false);
  deferredUploadMaterials();
  struct Row {
    float enabled;
    bool with_scene;
    uint8_t byte;
    uint32_t count;
  } rows[] = {{0.0f, true, 0, 0}, {1.0f, true, 1, 1}, {1.0f, false, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.enabled << row.with_scene);
    voxelizer_->enabled.value[0] = row.enabled;
    scene_->voxelized_geometry_count = 77;
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      voxelizer_->RenderStage("no such envmap", 1.0f, row.with_scene ? scene_.get() : nullptr);
      frame.EndRender();
    }
    GFXAPI::CommandContext idle;
    idle.BeginRender();
    idle.EndRenderFlush();
    EXPECT_EQ(voxelizer_->block.enabled, row.byte);
    EXPECT_EQ(scene_->voxelized_geometry_count, row.with_scene ? row.count : 77u);
  }
}

}  // namespace
