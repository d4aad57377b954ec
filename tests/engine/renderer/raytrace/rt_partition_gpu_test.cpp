// The partitioning's GPU work on lavapipe with validation on, over a small ray-traced
// scene made here (the buffers the partitioning binds, at test sizes): the stage of a
// frame without submissions; the cell passes only while enabled; the location records,
// indices, faces and scene box of submitted surfaces; the frame's entry capacity. The
// fixture fails a test on any validation error.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/procedural_mesh.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "support/gpu_buffer_readback.h"
#include "support/root_materials.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fill_gpu_buffer;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;
using Words = std::vector<uint32_t>;

constexpr uint32_t kJunk = 0xEEEEEEEEu;
constexpr uint32_t kCells = 64 * 64 * 128;
constexpr uint32_t kNoList = 0xFFFFFFFFu;
constexpr uint32_t kVertexBytes = 32;      // RaytraceVertex
constexpr uint32_t kListWords = 1024;      // after the 8-word header

struct Vec3 {
  float x, y, z;
};

class RtPartitionGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    if (with_materials_) {
      testsupport::build_repository_root_materials(dir_);
    } else {
      testsupport::link_source_shaders(dir_);
    }
    ASSERT_TRUE(rtPartitionSetup());
    ASSERT_TRUE(raytraceDrawIndirectSetup());
    indirectBuildersSetup();
    RaytraceScene& s = scene_;
    s.geometry_buffer = gpubufferCreateGpuOnly("GeometryRaytrace", 1024 * kVertexBytes);
    s.index_buffer = gpubufferCreateIndex("TransformedDataIndices", 4096 * 4);
    s.faces_buffer = gpubufferCreateGpuOnly("TransformedDataFaces", 2048 * 4);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", 256);
    s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    s.location_readback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kRaytraceLocationBytes);
    s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
    s.bbox_readback = gpubufferCreateStaging("BBoxBufferReadback", kRaytraceBBoxBytes);
    s.face_lists_buffer = gpubufferCreateGpuOnly("GeometryIndicesList", 32 + list_words_ * 4);
    s.face_list_header_readback = gpubufferCreateStaging("FaceIndicesListHeaderBufferReadback", 32);
    s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails", kCells * 4);
    s.grid_marker_buffer = gpubufferCreateGpuOnly("GridMarkers[buff]", kRaytraceGridMarkerBytes);
    s.grid_marker_texture = txtCreateWithMips3D("GridMarkers[txt]", 64, 64, 128, GFXAPI::IMG_R32UI, 8);
    s.partition_framebuffer = fbCreate("raytracer_partitioning").release();
    s.partition_framebuffer->width_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->height_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->dirty = false;
    ASSERT_TRUE(s.geometry_buffer && s.index_buffer && s.faces_buffer && s.location_buffer && s.bbox_buffer &&
                s.face_lists_buffer && s.face_list_tails_buffer && s.grid_marker_buffer && s.grid_marker_texture);
    for (GpuBuffer* b : {s.geometry_buffer, s.index_buffer, s.faces_buffer, s.location_buffer, s.face_lists_buffer,
                         s.face_list_tails_buffer, s.grid_marker_buffer})
      fill_gpu_buffer(b, kJunk);
    const float bounds[4][3] = {{-1, -2, -3}, {4, 5, 6}, {-10, -10, -10}, {20, 30, 40}};
    std::memcpy(s.bounds, bounds, sizeof(bounds));
  }
  void TearDown() override {
    rt_partition_set_entry_capacity_for_tests(0);
    rt_partition_set_wide_face_room_for_tests(0);
    rt_partition_set_face_cells_room_for_tests(0);
    for (Object* o : objects_) {
      geomDestroy(o->geometry);
      delete o;
    }
    RaytraceScene& s = scene_;
    for (GpuBuffer* b : {s.geometry_buffer, s.index_buffer, s.faces_buffer, s.voxel_occlusion_buffer,
                         s.location_buffer, s.location_readback, s.bbox_buffer, s.bbox_readback, s.face_lists_buffer,
                         s.face_list_header_readback, s.face_list_tails_buffer, s.grid_marker_buffer})
      gpubufferRelease(b);
    txtRelease(s.grid_marker_texture);
    delete s.partition_framebuffer;
    if (with_materials_) testsupport::release_root_materials();
    ShaderScratchVulkanTest::TearDown();
  }

  // Runs the stage inside a frame's recording and waits for it.
  void Stage(bool enabled) {
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      RtPartitionStageSettings settings;
      settings.enabled = enabled;
      settings.conservative = conservative_;
      rtPartitionRecord(frame, {&scene_, settings});
      frame.EndRender();
    }
    GFXAPI::CommandContext idle;
    idle.BeginRender();
    idle.EndRenderFlush();
  }

  // An object of `vertices` vertices with positions and normals whose surfaces hold the
  // given triangles.
  Object* MakeObject(uint32_t vertices, const std::vector<std::vector<std::array<uint32_t, 3>>>& surfaces) {
    GeometryInformation* g =
        geomCreate(vertices, 1, 0, static_cast<uint32_t>(surfaces.size()),
                   {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]});
    for (size_t i = 0; i < surfaces.size(); ++i)
      for (const auto& t : surfaces[i]) g->surfaces[i]->AddTriangle(t[0], t[1], t[2]);
    geomUpload(g, 0, vertices);
    auto* object = new Object;
    object->geometry = g;
    objects_.push_back(object);
    return object;
  }

  // Writes positions into the transformed vertices from vertex `first` (standing in for
  // the world-space capture of the transform pass).
  void PutVertices(uint32_t first, const std::vector<Vec3>& positions) {
    std::vector<uint32_t> words(positions.size() * 8, 0);
    for (size_t i = 0; i < positions.size(); ++i) std::memcpy(&words[i * 8], &positions[i], 12);
    gpubufferUploadNow(scene_.geometry_buffer, first * kVertexBytes, words.size() * 4, words.data());
  }

  // Builds, transforms and submits every surface of the object as a frame's Geometry
  // pass does; the entries given.
  std::vector<int32_t> Submit(Object* object, const std::string& name, bool voxelize, bool reflect) {
    std::vector<int32_t> entries;
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    PartitionIndirectRanges ranges;
    rt_partition_build_indirect(ranges, *object, nullptr);
    rt_partition_transform_geometry(nullptr, ranges, BufferBindingMap{}, *object, scene_, nullptr);
    for (uint32_t i = 0; i < object->geometry->surfaces.size(); ++i)
      entries.push_back(rt_partition_submit_surface(*object, name + " SRF:" + std::to_string(i), ranges, i, scene_,
                                                    10 + i, nullptr, 0x5u, voxelize, reflect, false, false));
    frame.EndRender();
    return entries;
  }

  RaytraceLocationRecord Location(uint32_t entry) {
    RaytraceLocationRecord r;
    const std::vector<uint8_t> bytes = read_gpu_buffer(scene_.location_buffer, entry * 64, 64);
    std::memcpy(&r, bytes.data(), 64);
    return r;
  }

  bool with_materials_ = false;
  bool conservative_ = false;  // "voxelization_method" 2
  uint32_t list_words_ = kListWords;
  RaytraceScene scene_;
  std::vector<Object*> objects_;
};

// Without submissions the stage still clears the grid markers, finalizes the box from
// the bounds (the first two with the automatic switch on, the manual third and fourth
// with it off), resets the face-list header, and reads back.
TEST_F(RtPartitionGpu, EmptyFrameClearsFinalizesAndInitializes) {
  struct Row {
    const char* what;
    uint8_t automatic;
    std::array<float, 3> min, max;
  } rows[] = {
      {"automatic box, nothing accumulated", 1, {-1, -2, -3}, {4, 5, 6}},
      {"manual box", 0, {-10, -10, -10}, {20, 30, 40}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    scene_.switches[1] = row.automatic;
    fill_gpu_buffer(scene_.grid_marker_buffer, kJunk);
    Stage(true);
    const RtPartitionReadback r = rt_partition_read_back(scene_);
    for (int a = 0; a < 3; ++a) {
      EXPECT_FLOAT_EQ(r.box_min[a], row.min[a]) << "axis " << a;
      EXPECT_FLOAT_EQ(r.box_max[a], row.max[a]) << "axis " << a;
    }
    EXPECT_EQ(read_gpu_words(scene_.grid_marker_buffer), Words(kRaytraceGridMarkerBytes / 4, 0u));
    // Fill cursors are started only for the cells given a list: none here.
    EXPECT_EQ(read_gpu_words(scene_.face_list_tails_buffer), Words(kCells, kJunk));
    EXPECT_EQ(r.list_words, 0u);
    EXPECT_EQ(r.list_overflow, 0u);
    EXPECT_EQ(r.list_capacity, kListWords);
    EXPECT_EQ(r.occupied_cells, 0u);
    const Words lists = read_gpu_words(scene_.face_lists_buffer);
    const Words header(lists.begin(), lists.begin() + 8);
    EXPECT_EQ(header, (Words{0, 0, 0, kListWords, 0, 0, 0, 0}));
  }
}

// "enabled" off: no allocation into cells (the cleared markers stay 0), while the box
// and the read-backs still come; on, the allocation visits every cell (none has faces
// counted, so none gets a list).
TEST_F(RtPartitionGpu, CellPassesOnlyWhileEnabled) {
  scene_.entry_count = 1;
  struct Row {
    bool enabled;
    uint32_t marker;
  } rows[] = {{false, 0u}, {true, kNoList}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.enabled ? "enabled" : "disabled");
    fill_gpu_buffer(scene_.bbox_readback, kJunk);
    Stage(row.enabled);
    const Words markers = read_gpu_words(scene_.grid_marker_buffer);
    EXPECT_EQ(Words(markers.begin(), markers.begin() + kCells), Words(kCells, row.marker));
    EXPECT_EQ(Words(markers.begin() + kCells, markers.end()), Words(markers.size() - kCells, 0u));
    EXPECT_FLOAT_EQ(rt_partition_read_back(scene_).box_max[2], 6.0f) << "the read-back ran";
  }
}

// Two objects of two and one surfaces: entries 0-1 and 2, their location records,
// scene indices and faces, and the scene box from the reflecting surfaces' vertices
// (a rotated, scaled cube; the voxelized-only object adds nothing with the automatic
// switch off).
TEST_F(RtPartitionGpu, SubmittedSurfacesGetLocationsIndicesFacesAndBox) {
  Object* cube = MakeObject(8, {{{0, 1, 2}, {2, 1, 3}}, {{4, 5, 6}}});
  Object* other = MakeObject(3, {{{0, 2, 1}}});
  // The cube's corners scaled by (1, 2, 3), turned 45 degrees about z, moved by (5, 0, -1).
  std::vector<Vec3> world;
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  const float c = std::sqrt(0.5f);
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1 ? 0.5f : -0.5f) * 1, y = (i & 2 ? 0.5f : -0.5f) * 2, z = (i & 4 ? 0.5f : -0.5f) * 3;
    const Vec3 p{c * x - c * y + 5, c * x + c * y, z - 1};
    world.push_back(p);
    const float v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
  }
  PutVertices(0, world);
  PutVertices(8, {{100, 100, 100}, {101, 100, 100}, {100, 101, 100}});
  scene_.switches[1] = 0;
  raytrace_scene_begin_frame(scene_);
  scene_.switches[1] = 1;
  EXPECT_EQ(Submit(cube, "Cube", false, true), (std::vector<int32_t>{0, 1}));
  scene_.switches[1] = 0;
  EXPECT_EQ(Submit(other, "Other", true, false), (std::vector<int32_t>{2}));
  scene_.switches[1] = 1;
  EXPECT_EQ(scene_.entries[2].name, "Other SRF:0");
  EXPECT_EQ(scene_.entries[0].value, rt_partition_entry_value(0x5u, false, false, false, true));

  struct Row {
    uint32_t first_vertex, vertex_count, first_index, index_count, flags, material;
  } rows[] = {
      {0, 8, 0, 6, kRaytraceLocationReflect, 10},
      {0, 8, 6, 3, kRaytraceLocationReflect, 11},
      {8, 3, 9, 3, kRaytraceLocationVoxelize, 10},
  };
  for (uint32_t e = 0; e < 3; ++e) {
    SCOPED_TRACE("entry " + std::to_string(e));
    const RaytraceLocationRecord r = Location(e);
    EXPECT_EQ(r.first_vertex, rows[e].first_vertex);
    EXPECT_EQ(r.vertex_count, rows[e].vertex_count);
    EXPECT_EQ(r.first_index, rows[e].first_index);
    EXPECT_EQ(r.index_count, rows[e].index_count);
    EXPECT_EQ(r.first_face, rows[e].first_index / 3);
    EXPECT_EQ(r.face_count, rows[e].index_count / 3);
    EXPECT_EQ(r.flags, rows[e].flags);
    EXPECT_EQ(r.material_index, rows[e].material);
  }
  const Words indices = read_gpu_words(scene_.index_buffer);
  EXPECT_EQ(Words(indices.begin(), indices.begin() + 13), (Words{0, 1, 2, 2, 1, 3, 4, 5, 6, 0, 2, 1, kJunk}));
  const Words faces = read_gpu_words(scene_.faces_buffer);
  EXPECT_EQ(Words(faces.begin(), faces.begin() + 5), (Words{0, 0, 1, 2, kJunk}));

  Stage(true);
  const RtPartitionReadback r = rt_partition_read_back(scene_);
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(r.box_min[a], lo[a]) << "axis " << a;
    EXPECT_FLOAT_EQ(r.box_max[a], hi[a]) << "axis " << a;
  }
}

// The frame's capacity (lowered here to 2): the third surface answers -1 with its error
// and records nothing; the counts stay.
TEST_F(RtPartitionGpu, SubmissionPastTheCapacityIsRefused) {
  rt_partition_set_entry_capacity_for_tests(2);
  Object* mesh = MakeObject(3, {{{0, 1, 2}}, {{0, 1, 2}}, {{0, 1, 2}}});
  ++FrameNumber;
  raytrace_scene_begin_frame(scene_);
  EXPECT_EQ(Submit(mesh, "Mesh", false, true), (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(scene_.entry_count, 2u);
  EXPECT_EQ(Count(Log(), "more than 2 surfaces submitted this frame, \"Mesh SRF:2\""), 1) << Log();
  EXPECT_EQ(Location(2).index_count, 0u) << "nothing recorded for the refused surface";
}

// --- Face lists against a CPU reference binning.

// The cell test of the face sorting (raytrace_bin_faces.comp), in cell units, step by
// step as the shader takes it: set up once per face, then tried on a cell of the face's
// box of cells.
class FaceCellTest {
 public:
  using V = std::array<float, 3>;
  explicit FaceCellTest(const std::array<V, 3>& p) {
    const std::array<V, 3> e = {sub(p[1], p[0]), sub(p[2], p[1]), sub(p[0], p[2])};
    normal_ = cross(e[0], e[1]);
    plane_ = dot(normal_, p[0]);
    plane_radius_ = 0.5f * (std::fabs(normal_[0]) + std::fabs(normal_[1]) + std::fabs(normal_[2]));
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        V unit = {0, 0, 0};
        unit[k] = 1;
        const V axis = cross(unit, e[i]);
        const float q0 = dot(p[0], axis), q1 = dot(p[1], axis), q2 = dot(p[2], axis);
        axis_[3 * i + k] = axis;
        extent_[3 * i + k] = {std::min(q0, std::min(q1, q2)), std::max(q0, std::max(q1, q2)),
                              0.5f * (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]))};
      }
  }
  bool Overlaps(const V& centre) const {
    if (std::fabs(plane_ - dot(normal_, centre)) > plane_radius_) return false;
    for (int j = 0; j < 9; ++j) {
      const float c = dot(axis_[j], centre);
      if (extent_[j][0] - c > extent_[j][2] || extent_[j][1] - c < -extent_[j][2]) return false;
    }
    return true;
  }

 private:
  static V sub(const V& x, const V& y) { return {x[0] - y[0], x[1] - y[1], x[2] - y[2]}; }
  static V cross(const V& x, const V& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  }
  static float dot(const V& x, const V& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
  V normal_;
  float plane_, plane_radius_;
  std::array<V, 9> axis_, extent_;
};

using CellFaces = std::map<uint32_t, std::multiset<uint32_t>>;

class RtPartitionCells : public RtPartitionGpu {
 protected:
  RtPartitionCells() {
    with_materials_ = true;
    list_words_ = 1 << 16;
  }

  // The faces of one reflecting object of the triangles (world positions), submitted and
  // partitioned; the lists the stage made, by cell index.
  CellFaces Partition(const std::vector<std::array<Vec3, 3>>& triangles) {
    std::vector<std::array<uint32_t, 3>> indices;
    std::vector<Vec3> positions;
    for (const auto& t : triangles) {
      const uint32_t first = static_cast<uint32_t>(positions.size());
      positions.insert(positions.end(), t.begin(), t.end());
      indices.push_back({first, first + 1, first + 2});
    }
    Object* object = MakeObject(static_cast<uint32_t>(positions.size()), {indices});
    PutVertices(0, positions);
    ++FrameNumber;
    raytrace_scene_begin_frame(scene_);
    Submit(object, "Faces", false, true);
    Stage(true);
    const Words first = read_gpu_words(scene_.grid_marker_buffer);
    const Words written = read_gpu_words(scene_.face_list_tails_buffer);
    const Words lists = read_gpu_words(scene_.face_lists_buffer);
    CellFaces cells;
    for (uint32_t c = 0; c < kCells; ++c) {
      if (first[c] == kNoList) continue;
      for (uint32_t k = 0; k < written[c] && 8 + first[c] + k < lists.size(); ++k)
        cells[c].insert(lists[8 + first[c] + k]);
    }
    return cells;
  }

  // The reference: every face in every cell it overlaps, in the cell units the stage
  // derived from the scene box (read back from "BBoxBuffer").
  CellFaces Reference(const std::vector<std::array<Vec3, 3>>& triangles) {
    const std::vector<uint8_t> box = read_gpu_buffer(scene_.bbox_buffer);
    float box_min[3], inverse[3];
    std::memcpy(box_min, box.data() + 128, 12);
    std::memcpy(inverse, box.data() + 176, 12);
    const int size[3] = {64, 64, 128};
    CellFaces cells;
    for (uint32_t f = 0; f < triangles.size(); ++f) {
      std::array<std::array<float, 3>, 3> t;
      for (int i = 0; i < 3; ++i) {
        const float p[3] = {triangles[f][i].x, triangles[f][i].y, triangles[f][i].z};
        for (int a = 0; a < 3; ++a) {
          t[i][a] = (p[a] - box_min[a]) * inverse[a];
          // Corners on an upper plane of the grid (within a relative 1e-5) go just inside it.
          const float size_a = static_cast<float>(size[a]);
          if (t[i][a] <= size_a * (1.0f + 1.0e-5f)) t[i][a] = std::min(t[i][a], size_a * (1.0f - 1.0e-5f));
        }
      }
      int lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(0, int(std::floor(std::min({t[0][a], t[1][a], t[2][a]}))));
        hi[a] = std::min(size[a] - 1, int(std::floor(std::max({t[0][a], t[1][a], t[2][a]}))));
      }
      const FaceCellTest test(t);
      for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y)
          for (int x = lo[0]; x <= hi[0]; ++x)
            if (test.Overlaps({x + 0.5f, y + 0.5f, z + 0.5f}))
              cells[uint32_t(x + 64 * (y + 64 * z))].insert(f);
    }
    return cells;
  }
};

// A few faces, among them a sliver far thinner than a cell crossing many cells, one
// inside a single cell, a large slanted one and small ones lying on the box's upper
// planes (in its last cells): the lists hold exactly the reference's faces per cell,
// and nothing was dropped. Wide faces are sorted by whole groups through
// a queue; with room for one only, the others are sorted in place while counting and all
// of them in place while filling, with the same lists.
TEST_F(RtPartitionCells, FaceListsEqualTheReferenceBinning) {
  const std::vector<std::array<Vec3, 3>> triangles = {
      {{{0.1f, 0.2f, 0.3f}, {9.7f, 4.1f, 6.3f}, {2.2f, 8.9f, 1.4f}}},          // large, slanted
      {{{0.5f, 0.5f, 9.5f}, {9.5f, 9.1f, 0.7f}, {9.5f, 9.1002f, 0.7003f}}},    // sliver
      {{{3.31f, 3.32f, 3.33f}, {3.36f, 3.32f, 3.33f}, {3.31f, 3.37f, 3.34f}}},  // inside one cell
      {{{0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f}, {10.0f, 0.0f, 10.0f}}},     // spans the box
      {{{5.0f, 5.0f, 5.0f}, {5.3f, 5.05f, 5.1f}, {5.05f, 5.3f, 5.15f}}},       // a few cells of a small box
      {{{10.0f, 4.0f, 4.0f}, {10.0f, 4.2f, 4.1f}, {10.0f, 4.1f, 4.25f}}},      // on the upper x plane
      {{{4.0f, 10.0f, 4.0f}, {4.2f, 10.0f, 4.1f}, {4.1f, 10.0f, 4.25f}}},      // on the upper y plane
      {{{4.0f, 4.0f, 10.0f}, {4.2f, 4.1f, 10.0f}, {4.1f, 4.25f, 10.0f}}},      // on the upper z plane
  };
  // The same lists whether or not conservative rasterization is asked for (lavapipe has
  // none: the pipeline leaves it off, validation-clean).
  // The filling reuses the cells the counting found for a face of a small box; with room
  // for one face's findings only, the others are tested again.
  struct Row {
    bool conservative;
    uint32_t wide_face_room;  // 0: the default room
    uint32_t face_cells_room;  // 0: the default room
  } rows[] = {{false, 0, 0}, {true, 0, 0}, {false, 1, 0}, {false, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.conservative ? "voxelization_method 2" : "voxelization_method 0") +
                 ", wide-face room " + std::to_string(row.wide_face_room) + ", face-cells room " +
                 std::to_string(row.face_cells_room));
    conservative_ = row.conservative;
    rt_partition_set_wide_face_room_for_tests(row.wide_face_room);
    rt_partition_set_face_cells_room_for_tests(row.face_cells_room);
    const CellFaces got = Partition(triangles);
    const CellFaces want = Reference(triangles);
    ASSERT_FALSE(want.empty());
    std::map<uint32_t, uint32_t> cells_per_face;
    for (const auto& [cell, faces] : want)
      for (uint32_t f : faces) ++cells_per_face[f];
    EXPECT_GT(cells_per_face[1], 20u) << "the sliver crosses many cells";
    EXPECT_EQ(cells_per_face[2], 1u);
    EXPECT_GT(cells_per_face[4], 2u) << "the small face crosses a few cells";
    for (uint32_t f = 5; f < 8; ++f) EXPECT_GT(cells_per_face[f], 0u) << "face " << f << " is in the last cells";
    EXPECT_EQ(got.size(), want.size());
    uint32_t differing = 0;
    for (const auto& [cell, faces] : want) {
      auto found = got.find(cell);
      if (found == got.end() || found->second != faces) {
        if (++differing <= 5) ADD_FAILURE() << "cell " << cell << " differs";
      }
    }
    EXPECT_EQ(differing, 0u);
    const RtPartitionReadback r = rt_partition_read_back(scene_);
    EXPECT_EQ(r.list_overflow, 0u);
    EXPECT_EQ(r.dropped_faces, 0u);
    EXPECT_EQ(r.occupied_cells, want.size());
    EXPECT_EQ(r.wide_faces, 3u) << "the large, the sliver and the spanning face are wide";
  }
}

// Over the manual box (y from -10 to 30): a face on its upper y plane, one past it by far
// less than a cell (as the rounding of the cell size may put a face on that plane) and one
// half a unit past it. The first two are in the last row of cells only, the third in none.
TEST_F(RtPartitionCells, FacesOnAManualBoxsUpperPlaneAreInItsLastRowOfCells) {
  scene_.switches[1] = 0;
  const std::vector<std::array<Vec3, 3>> triangles = {
      {{{0.0f, 30.0f, 0.0f}, {0.3f, 30.0f, 0.2f}, {0.1f, 30.0f, 0.4f}}},
      {{{5.0f, 30.0001f, 5.0f}, {5.3f, 30.0001f, 5.2f}, {5.1f, 30.0001f, 5.4f}}},
      {{{-5.0f, 30.5f, -5.0f}, {-4.7f, 30.5f, -4.8f}, {-4.9f, 30.5f, -4.6f}}},
  };
  const CellFaces got = Partition(triangles);
  std::map<uint32_t, std::set<uint32_t>> rows_of_face;  // the y of the cells holding each face
  for (const auto& [cell, faces] : got)
    for (uint32_t f : faces) rows_of_face[f].insert((cell / 64) % 64);
  EXPECT_EQ(rows_of_face[0], std::set<uint32_t>{63});
  EXPECT_EQ(rows_of_face[1], std::set<uint32_t>{63});
  EXPECT_TRUE(rows_of_face[2].empty());
  EXPECT_EQ(rt_partition_read_back(scene_).dropped_faces, 0u);
}

class RtPartitionSmallLists : public RtPartitionCells {
 protected:
  RtPartitionSmallLists() { list_words_ = 40; }
};

// Lists that do not fit: the cells that could not get one are dropped and counted, the
// header's overflow word is set, the CPU logs it once from the read-back, and no list
// word past the bound range is handed out.
TEST_F(RtPartitionSmallLists, AnOverflowingFaceListIsLoggedAndKeptInRange) {
  const std::vector<std::array<Vec3, 3>> triangles = {
      {{{0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f}, {10.0f, 0.0f, 10.0f}}},
  };
  const CellFaces got = Partition(triangles);
  const RtPartitionReadback r = rt_partition_read_back(scene_);
  EXPECT_EQ(r.list_overflow, 1u);
  EXPECT_GT(r.dropped_faces, 0u);
  EXPECT_EQ(r.list_capacity, 40u);
  uint32_t listed = 0;
  for (const auto& [cell, faces] : got) listed += static_cast<uint32_t>(faces.size());
  EXPECT_LE(listed, 40u);
  EXPECT_EQ(listed, r.occupied_cells);
  const Words first = read_gpu_words(scene_.grid_marker_buffer);
  for (uint32_t c = 0; c < kCells; ++c)
    if (first[c] != kNoList) { EXPECT_LT(first[c], 40u) << "cell " << c; }
  EXPECT_TRUE(rt_partition_report_overflow(scene_));
  EXPECT_TRUE(rt_partition_report_overflow(scene_));
  EXPECT_EQ(Count(Log(), "the per-cell face lists overflowed"), 1) << Log();
}

// The transform through a slot material's Geometry-pass program: a cube turned about
// two axes, scaled unevenly and moved, submitted as a reflecting mesh, once with the
// default instance and once with two instances moved apart. The scene box in
// "BBoxBufferReadback" (minimum at byte 128, maximum at 144) is the world box of every
// instance; instance i's vertex k (record i x vertex count + k) holds the vertex's world
// position in that instance, its world normal and the entry 0.
TEST_F(RtPartitionCells, TransformedCubeBoxIsItsWorldBox) {
  GeometryInformation* cube_geometry =
      geomCreateCube({BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]}, 1.0f, 1);
  ASSERT_NE(cube_geometry, nullptr);
  geomUpload(cube_geometry, 0, cube_geometry->vertex_count);
  auto* cube = new Object;
  cube->geometry = cube_geometry;
  objects_.push_back(cube);
  std::unique_ptr<Material> flat = Material::CloneFromRoot(findRootMaterial("flat"));
  ASSERT_TRUE(flat);
  ShaderProgram* program = flat->GetProgram(Renderer::Geometry);
  ASSERT_NE(program, nullptr);

  // item = translate(3, -2, 7) * rotate_z(30 deg) * rotate_x(60 deg) * scale(2, 0.5, 3), row by row.
  const float cz = std::cos(0.5235988f), sz = std::sin(0.5235988f), cx = std::cos(1.0471976f), sx = std::sin(1.0471976f);
  const float rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  const float rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  const float scale[3] = {2.0f, 0.5f, 3.0f}, move[3] = {3.0f, -2.0f, 7.0f};
  float m[3][3] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += rz[r][k] * rx[k][c];
  float item[16] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) item[4 * r + c] = m[r][c] * scale[c];
    item[4 * r + 3] = move[r];
  }
  item[15] = 1;
  // The Geometry column: item, identity view and projection, camera at the origin.
  float transform[136] = {};
  for (uint32_t matrix : {0u, 64u, 128u, 192u, 256u, 320u, 384u, 448u})
    for (int i = 0; i < 4; ++i) transform[matrix / 4 + 5 * i] = 1.0f;
  std::memcpy(transform, item, sizeof(item));
  std::memcpy(transform + 48, item, sizeof(item));

  // Vertex k in world space from its local position and normal (the CPU copies): the
  // item applied to the position; the normal through the inverse transpose of
  // rotation x scale, which is the rotation of (normal / scale).
  const uint32_t vertex_count = cube_geometry->vertex_count;
  std::vector<Vec3> positions, normals;
  for (uint32_t k = 0; k < vertex_count; ++k) {
    const auto* local = static_cast<const float*>(geomGetAttributeData(cube_geometry, VTX_COORDS, k));
    const auto* local_normal = static_cast<const float*>(geomGetAttributeData(cube_geometry, VTX_NORMALS, k));
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local_normal, nullptr);
    float w[3], n[3];
    for (int r = 0; r < 3; ++r) {
      w[r] = item[4 * r] * local[0] + item[4 * r + 1] * local[1] + item[4 * r + 2] * local[2] + item[4 * r + 3];
      n[r] = 0.0f;
      for (int c = 0; c < 3; ++c) n[r] += m[r][c] * local_normal[c] / scale[c];
    }
    positions.push_back({w[0], w[1], w[2]});
    normals.push_back({n[0], n[1], n[2]});
  }
  auto near = [](const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
  };

  struct Case {
    const char* name;
    std::vector<Vec3> offsets;  // per instance; none: the default instance
  };
  const Case cases[] = {{"default instance", {}}, {"two instances", {{10.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -20.0f}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstancingBuffers* set = nullptr;
    std::vector<Vec3> offsets = c.offsets;
    if (!offsets.empty()) {
      const uint32_t n = static_cast<uint32_t>(offsets.size());
      set = instancing_create_buffers(n);
      ASSERT_NE(set, nullptr);
      std::vector<InstanceTransform> transforms(n);
      std::vector<uint16_t> colours(4 * n, 0x3C00);  // half-float 1.0
      std::vector<uint32_t> cards(n, 0u);
      for (uint32_t i = 0; i < n; ++i)
        transforms[i] = InstanceTransform{{1, 0, 0, offsets[i].x}, {0, 1, 0, offsets[i].y}, {0, 0, 1, offsets[i].z}};
      gpubufferUploadNow(set->transforms, 0, n * sizeof(InstanceTransform), transforms.data());
      gpubufferUploadNow(set->colors, 0, n * kInstanceColorBytes, colours.data());
      gpubufferUploadNow(set->flipbook_card, 0, n * kInstanceCardBytes, cards.data());
      set->params.instance_count = static_cast<int32_t>(n);
      gpubufferUploadNow(set->params_buffer, 0, sizeof(InstanceParams), &set->params);
    } else {
      offsets.push_back({0.0f, 0.0f, 0.0f});
    }
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const Vec3& o : offsets)
      for (const Vec3& p : positions) {
        const float w[3] = {p.x + o.x, p.y + o.y, p.z + o.z};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], w[a]);
          hi[a] = std::max(hi[a], w[a]);
        }
      }

    ++FrameNumber;
    raytrace_scene_begin_frame(scene_);
    {
      GFXAPI::CommandContext frame;
      frame.BeginRender();
      deferredUploadMaterials();
      PartitionIndirectRanges ranges;
      rt_partition_build_indirect(ranges, *cube, set);
      BufferBindingMap bindings;
      buffer_bindings_add_geometry_prefixed(cube_geometry, buffer_bindings_create(bindings), "");
      if (set)
        instancing_bind_buffers(set, bindings, "");
      else
        instancing_bind_default_buffers(bindings, "");
      bindings["TransformParamsBuffer"] = BufferBinding::CpuData(transform, sizeof(transform));
      rt_partition_transform_geometry(program, ranges, bindings, *cube, scene_, set);
      for (uint32_t i = 0; i < cube_geometry->surfaces.size(); ++i)
        EXPECT_EQ(rt_partition_submit_surface(*cube, "Cube SRF:" + std::to_string(i), ranges, i, scene_, 0, set, 0,
                                              false, true, false, false),
                  int32_t(i));
      frame.EndRender();
    }
    Stage(true);
    const RtPartitionReadback r = rt_partition_read_back(scene_);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r.box_min[a], lo[a], 1e-4f) << "axis " << a;
      EXPECT_NEAR(r.box_max[a], hi[a], 1e-4f) << "axis " << a;
    }
    const RaytraceLocationRecord first = Location(0);
    EXPECT_EQ(first.first_vertex, 0u);
    EXPECT_EQ(first.vertex_count, vertex_count * offsets.size());
    const Words words = read_gpu_words(scene_.geometry_buffer);
    for (uint32_t i = 0; i < offsets.size(); ++i)
      for (uint32_t k = 0; k < vertex_count; ++k) {
        const uint32_t at = (i * vertex_count + k) * (kVertexBytes / 4);
        ASSERT_LT(at + 7, words.size());
        Vec3 position, normal;
        std::memcpy(&position, &words[at], sizeof(position));
        std::memcpy(&normal, &words[at + 4], sizeof(normal));
        const Vec3 want = {positions[k].x + offsets[i].x, positions[k].y + offsets[i].y, positions[k].z + offsets[i].z};
        EXPECT_TRUE(near(position, want)) << "instance " << i << " vertex " << k;
        EXPECT_TRUE(near(normal, normals[k])) << "instance " << i << " vertex " << k;
        EXPECT_EQ(words[at + 3], 0u) << "instance " << i << " vertex " << k;
      }
    if (set) instancing_destroy_buffers(set);
  }
  flat.reset();
}

}  // namespace
