// The partitioning's CPU tables: the parameter block's columns for the submission, the
// transform and the finalize; entry numbering over objects; the entry value; which
// surfaces add their box to the scene box; the frame's entry capacity.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/timestep.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "support/scratch_test.h"

namespace {

using Words = std::vector<uint32_t>;

Words words_of(const TransformGeometryParams& p) {
  Words w(sizeof(p) / 4);
  std::memcpy(w.data(), &p, sizeof(p));
  return w;
}
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A scene record without GPU objects (the tables read counts, bounds and switches).
std::unique_ptr<RaytraceScene> cpu_scene() { return std::make_unique<RaytraceScene>(); }

// Every column as the whole block: (offset, submission, transform, finalize) rows for
// a scene with 5 entries, 2 of them of the current object, automatic box on, and
// distinct bounds; the submission of a reflecting, non-voxelized surface of frame
// material 9 with normals.
TEST(RtPartitionTables, ParameterBlockColumns) {
  auto scene = cpu_scene();
  scene->entry_count = 5;
  scene->second_count = 2;
  scene->switches[1] = 1;
  for (int b = 0; b < 4; ++b)
    for (int k = 0; k < 3; ++k) scene->bounds[b][k] = float(b * 10 + k) + 0.5f;

  const Words submission = words_of(rt_partition_submission_params(*scene, 6, 9, true, false, true));
  const Words transform = words_of(rt_partition_transform_params(*scene, true));
  const Words finalize = words_of(rt_partition_finalize_params(*scene));

  struct Row {
    uint32_t offset, submission, transform, finalize;
  };
  std::vector<Row> rows = {
      {0, 3, 3, 0},   {4, 2, 2, 0},   {8, 2, 2, 0},   {12, 0, 0, 0},
      {16, 30000000, 30000000, 0},    {20, 50000000, 50000000, 0},
      {24, 0, 0, 0},  {28, 0, 0, 0},  {32, 5, 5, 5},  {36, 2, 0, 0},
      {40, 0, 0, 0},  {44, 1, 0, 0},  {48, 6, 0, 0},  {52, 0, 0, 0},
      {56, 9, 0, 0},  {60, 1, 1, 0},  {64, 0, 0, 1},  {68, 0, 0, 1},
      {72, 0, 0, 0},  {76, 1, 0, 0},
  };
  for (int b = 0; b < 4; ++b) {
    for (int k = 0; k < 3; ++k)
      rows.push_back({uint32_t(80 + 16 * b + 4 * k), 0, 0, float_bits(float(b * 10 + k) + 0.5f)});
    rows.push_back({uint32_t(80 + 16 * b + 12), 0, 0, 0});
  }
  ASSERT_EQ(rows.size(), 36u) << "every word of the block has a row";
  for (const Row& row : rows) {
    SCOPED_TRACE("offset " + std::to_string(row.offset));
    EXPECT_EQ(submission[row.offset / 4], row.submission);
    EXPECT_EQ(transform[row.offset / 4], row.transform);
    EXPECT_EQ(finalize[row.offset / 4], row.finalize);
  }
  // A mesh without normals and the automatic box off.
  scene->switches[1] = 0;
  EXPECT_EQ(rt_partition_submission_params(*scene, 0, 0, false, true, false).has_normals, 0u);
  EXPECT_EQ(rt_partition_finalize_params(*scene).auto_bounds, 0u);
}

// Two objects of three and two surfaces in one frame: entries 0-2 then 3-4, the second
// transform names entry 3, and each submission counts the object's earlier surfaces.
TEST(RtPartitionTables, EntriesNumberAcrossObjects) {
  auto scene = cpu_scene();
  scene->entry_count = 17;  // what a previous frame left
  scene->second_count = 4;
  raytrace_scene_begin_frame(*scene);
  Words transforms, offsets36, entries;
  for (uint32_t surfaces : {3u, 2u}) {
    transforms.push_back(rt_partition_transform_params(*scene, true).entry_index);
    EXPECT_EQ(rt_partition_transform_params(*scene, true).surface_index, 0u);
    rt_partition_object_transformed(*scene);
    for (uint32_t i = 0; i < surfaces; ++i) {
      const TransformGeometryParams p = rt_partition_submission_params(*scene, i, i, true, false, true);
      offsets36.push_back(p.surface_index);
      const int32_t entry = rt_partition_append_entry(*scene, "Mesh SRF:" + std::to_string(i), 0);
      EXPECT_EQ(uint32_t(entry), p.entry_index) << "the block names the entry the surface gets";
      entries.push_back(uint32_t(entry));
    }
  }
  EXPECT_EQ(transforms, (Words{0, 3}));
  EXPECT_EQ(offsets36, (Words{0, 1, 2, 0, 1}));
  EXPECT_EQ(entries, (Words{0, 1, 2, 3, 4}));
  EXPECT_EQ(scene->entry_count, 5u);
  EXPECT_EQ(scene->entries[4].name, "Mesh SRF:1");
}

TEST(RtPartitionTables, EntryValueBytes) {
  struct Row {
    const char* what;
    uint32_t tags;
    bool voxelize, conservative, emissive, reflect;
    uint64_t value;
  } rows[] = {
      {"nothing", 0, false, false, false, false, 0},
      {"tags only", 0x80000005u, false, false, false, false, 0x80000005ull},
      {"voxelize", 0, true, false, false, false, 0x0000000100000000ull},
      {"conservative", 0, false, true, false, false, 0x0000010000000000ull},
      {"emissive", 0, false, false, true, false, 0x0001000000000000ull},
      {"reflect", 0, false, false, false, true, 0x0100000000000000ull},
      {"all", 0xFFFFFFFFu, true, true, true, true, 0x01010101FFFFFFFFull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(rt_partition_entry_value(r.tags, r.voxelize, r.conservative, r.emissive, r.reflect), r.value);
  }
}

// The box is computed for reflecting surfaces, and for voxelized ones only while the
// automatic switch is on.
TEST(RtPartitionTables, WhichSurfacesComputeTheirBox) {
  struct Row {
    bool voxelize, reflect;
    uint8_t automatic;
    bool computed;
  } rows[] = {
      {false, false, 1, false}, {false, true, 0, true}, {false, true, 1, true}, {true, false, 1, true},
      {true, false, 0, false},  {true, true, 0, true},  {false, false, 0, false},
  };
  auto scene = cpu_scene();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    scene->switches[1] = r.automatic;
    EXPECT_EQ(rt_partition_computes_bounds(*scene, r.voxelize, r.reflect), r.computed);
    EXPECT_EQ(rt_partition_submission_params(*scene, 0, 0, true, r.voxelize, r.reflect).compute_bounds,
              r.computed ? 1u : 0u);
  }
}

// Past the capacity an append answers -1, leaves the counts, and logs once per frame.
class RtPartitionCapacity : public testsupport::ScratchTest {
 protected:
  int Count(const std::string& text) const {
    const std::string log = log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(RtPartitionCapacity, RefusesAndLogsOncePerFrame) {
  auto scene = cpu_scene();
  EXPECT_EQ(rt_partition_entry_capacity(), kRaytraceSceneEntryCount);
  for (uint32_t i = 0; i < kRaytraceSceneEntryCount; ++i)
    ASSERT_EQ(rt_partition_append_entry(*scene, "S", 0), int32_t(i));
  ++FrameNumber;
  EXPECT_EQ(rt_partition_append_entry(*scene, "Mesh SRF:8192", 0), -1) << "the 8193rd surface";
  EXPECT_EQ(rt_partition_append_entry(*scene, "Mesh SRF:8193", 0), -1);
  EXPECT_EQ(scene->entry_count, kRaytraceSceneEntryCount);
  EXPECT_EQ(Count("more than 8192 surfaces submitted this frame"), 1) << log_text();
  EXPECT_EQ(Count("\"Mesh SRF:8192\""), 1) << log_text();

  // A lowered capacity, next frame: refused again with one more line.
  rt_partition_set_entry_capacity_for_tests(2);
  raytrace_scene_begin_frame(*scene);
  ++FrameNumber;
  EXPECT_EQ(rt_partition_append_entry(*scene, "A", 0), 0);
  EXPECT_EQ(rt_partition_append_entry(*scene, "B", 0), 1);
  EXPECT_EQ(rt_partition_append_entry(*scene, "C", 0), -1);
  EXPECT_EQ(Count("more than 2 surfaces submitted this frame"), 1) << log_text();
  rt_partition_set_entry_capacity_for_tests(0);
  EXPECT_EQ(rt_partition_entry_capacity(), kRaytraceSceneEntryCount);
}

}  // namespace
