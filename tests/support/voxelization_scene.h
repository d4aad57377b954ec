#pragma once
// A ray-traced scene for tests of the voxelization passes, made here instead of by the
// ray tracer: the real 256^3 colour (rgb9e5) and occupancy (r8) volumes with their nine
// mips, the two 64 MiB voxel buffers, and small geometry, index and location buffers
// that a test fills from the CPU the way the partitioning leaves them (world-space
// vertices, one location record per entry, the entry's value with its switches).
// - The voxel box is given at construction ("BBoxBuffer", minimum at byte 128, maximum
//   at byte 144); the attachment-less 256 x 256 framebuffer "voxelization" comes along.
// - AddEntry appends one entry of triangles (three corners each, with normals); an
//   entry added while the scene counts none starts the buffers over.
// - Voxelize records the passes inside a frame's recording and waits for the device.
// - ReadVolume fetches one whole mip of a volume (volumes are no copy sources: a compute
//   pass fetches the texels and packs them again, exactly).
// Needs a device and the "voxelization_partitioning" root material; main thread only.
// Release everything (the destructor) before the device goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/api/texture.h"
#include "engine/core/math.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "support/gpu_buffer_readback.h"

namespace testsupport {

using VoxelVector = std::array<float, 3>;

// One corner of a voxelized triangle: world position and normal.
struct VoxelCorner {
  VoxelVector position;
  VoxelVector normal;
};

// rgb9e5 decoded as the sampler does.
inline VoxelVector voxel_unpack_rgb9e5(uint32_t p) {
  const float scale = std::ldexp(1.0f, static_cast<int>(p >> 27) - 15 - 9);
  return {static_cast<float>(p & 0x1FF) * scale, static_cast<float>((p >> 9) & 0x1FF) * scale,
          static_cast<float>((p >> 18) & 0x1FF) * scale};
}

// The corners of triangles given by their three points, each with its face's normal
// (counter-clockwise faces point to the viewer).
template <typename Triangle>
std::vector<VoxelCorner> voxel_corners_with_face_normals(const std::vector<Triangle>& triangles) {
  std::vector<VoxelCorner> out;
  for (const Triangle& t : triangles) {
    const VoxelVector e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
    const VoxelVector e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
    VoxelVector n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n) x /= length;
    for (const VoxelVector* p : {&t.a, &t.b, &t.c}) out.push_back({*p, n});
  }
  return out;
}

// Fetches one mip of a volume into words: rgb9e5 packed again, or r8 as 0..255.
inline constexpr const char* kVoxelVolumeReaderSource = R"(#version 460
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

class VoxelizationScene {
 public:
  static constexpr uint32_t kSize = 256;

  VoxelizationScene(RaytraceScene& scene, const VoxelVector& box_min, const VoxelVector& box_max) : scene_(scene) {
    RaytraceScene& s = scene_;
    s.voxel_colours = txtCreateWithMips3D("VoxelColors", kSize, kSize, kSize, GFXAPI::IMG_RGB9E5, 9);
    s.voxel_occupancy = txtCreateWithMips3D("VoxelOccupancy", kSize, kSize, kSize, GFXAPI::IMG_R8, 9);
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
    if (!Ready()) return;
    for (GpuBuffer* b : {s.voxel_colours_buffer, s.voxel_occlusion_buffer, s.location_buffer, s.bbox_buffer,
                         s.faces_buffer, s.face_lists_buffer, s.face_list_tails_buffer, s.grid_marker_buffer})
      fill_gpu_buffer(b, 0);
    const float box[8] = {box_min[0], box_min[1], box_min[2], 0.0f, box_max[0], box_max[1], box_max[2], 0.0f};
    gpubufferUploadNow(s.bbox_buffer, 128, sizeof(box), box);
    framebuffer_ = fbCreate("voxelization");
    framebuffer_->width_limit = kRaytracePartitionLimit;
    framebuffer_->height_limit = kRaytracePartitionLimit;
    framebuffer_->dirty = false;
  }
  ~VoxelizationScene() {
    RaytraceScene& s = scene_;
    txtRelease(s.voxel_colours);
    txtRelease(s.voxel_occupancy);
    for (GpuBuffer* b : {s.voxel_colours_buffer, s.voxel_occlusion_buffer, s.geometry_buffer, s.index_buffer,
                         s.faces_buffer, s.location_buffer, s.bbox_buffer, s.face_lists_buffer,
                         s.face_list_tails_buffer, s.grid_marker_buffer})
      gpubufferRelease(b);
    s.voxel_colours = s.voxel_occupancy = nullptr;
    framebuffer_.reset();
    reader_.reset();
    gpubufferRelease(reader_output_);
  }
  VoxelizationScene(const VoxelizationScene&) = delete;
  VoxelizationScene& operator=(const VoxelizationScene&) = delete;

  bool Ready() const {
    const RaytraceScene& s = scene_;
    return s.voxel_colours && s.voxel_occupancy && s.voxel_colours_buffer && s.voxel_occlusion_buffer &&
           s.geometry_buffer && s.index_buffer && s.location_buffer && s.bbox_buffer;
  }
  GFXAPI::Framebuffer* Framebuffer() const { return framebuffer_.get(); }

  // A frame material of the given albedo and emission (factor 1); its index.
  static int32_t Material(const VoxelVector& diffuse, const VoxelVector& emissive) {
    MaterialParams p;
    std::memcpy(p.diffuse, diffuse.data(), 12);
    std::memcpy(p.emissive, emissive.data(), 12);
    p.emissive_factor = 1.0f;
    p.voxelize = true;
    return frame_materials_register(p, matIdentity());
  }

  // Appends an entry of the triangles (three corners each), drawn with the frame
  // material's record; its tag mask opens the entry's value.
  void AddEntry(const std::vector<VoxelCorner>& corners, int32_t material, bool conservative, bool emissive,
                uint32_t tag_mask = 0) {
    RaytraceScene& s = scene_;
    if (s.entry_count == 0) next_vertex_ = next_index_ = 0;
    const uint32_t entry = s.entry_count;
    std::vector<float> words;
    std::vector<uint32_t> indices;
    for (const VoxelCorner& c : corners) {
      indices.push_back(static_cast<uint32_t>(indices.size()));
      const float vertex[8] = {c.position[0], c.position[1], c.position[2], 0, c.normal[0], c.normal[1], c.normal[2],
                               0};
      words.insert(words.end(), vertex, vertex + 8);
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
    s.entries[entry].value = rt_partition_entry_value(tag_mask, true, conservative, emissive, false);
    s.entries[entry].name = "entry " + std::to_string(entry);
    s.entry_count = entry + 1;
  }

  // Uploads the frame's materials, runs the passes inside a frame's recording and waits;
  // the entries drawn.
  uint32_t Voxelize(const GFXAPI::Texture* environment, float envmap_intensity) {
    deferredUploadMaterials();
    uint32_t drawn = 0;
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      voxelizationRecord(frame, {framebuffer_.get(), &scene_, environment, envmap_intensity, &drawn});
      frame.EndRender();
    }
    GFXAPI::CommandContext idle;
    idle.BeginRender();
    idle.EndRenderFlush();
    return drawn;
  }

  // One whole mip of a volume, x fastest, then y, then z: packed rgb9e5 words for the
  // colour volume, bytes for the occupancy.
  std::vector<uint8_t> ReadVolume(GFXAPI::Texture* texture, uint32_t mip) {
    if (!reader_) {
      reader_ = shaderCreateComputeProgram(
          shaderBuildGenericFromString("voxel_volume_reader", kVoxelVolumeReaderSource, SHADER_STAGE_COMPUTE, {}));
      reader_output_ = gpubufferCreateGpuOnly("VolumeReadback", uint64_t{kSize} * kSize * kSize * 4);
    }
    const uint32_t side = std::max(kSize >> mip, 1u);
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
    const std::vector<uint8_t> bytes = read_gpu_buffer(reader_output_, 0, count * 4);
    if (colour) return bytes;
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = bytes[i * 4];
    return out;
  }

 private:
  RaytraceScene& scene_;
  std::unique_ptr<GFXAPI::Framebuffer> framebuffer_;
  uint32_t next_vertex_ = 0, next_index_ = 0;
  std::unique_ptr<ShaderProgram> reader_;
  GpuBuffer* reader_output_ = nullptr;
};

}  // namespace testsupport
