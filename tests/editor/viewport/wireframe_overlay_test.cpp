// The viewport's wireframe overlay on the CPU: the overlay meshes, the size and placement
// of each kind of item, the line batch's ring, the keyframe path's frames and lines, and
// which items the frame's plan keeps (group gizmo switch, project, hierarchy).
#include "editor/viewport/wireframe_overlay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"
#include "timeline/sequencer.h"

namespace wireframe_overlay_test {

constexpr int kCameraType = 8;
constexpr int kLightType = 6;
constexpr int kOtherType = 114;

const float* positions(const GeometryInformation* geometry) {
  return reinterpret_cast<const float*>(geometry->attribute_buffers[0]->cpu_data.get());
}
const float* colours(const GeometryInformation* geometry) {
  return reinterpret_cast<const float*>(geometry->attribute_buffers[1]->cpu_data.get());
}

void transform(const Matrix& m, const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * p[0] + m.at(r, 1) * p[1] + m.at(r, 2) * p[2] + m.at(r, 3);
}

Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x, m.at(1, 3) = y, m.at(2, 3) = z;
  return m;
}

// A camera at the origin looking along +z, 90 degrees, square, near 1, far 100: its view
// volume is |x| <= z, |y| <= z, 1 <= z <= 100.
Matrix viewer_clip_from_world() {
  Matrix p{};
  p.at(0, 0) = 1.0f;
  p.at(1, 1) = 1.0f;
  p.at(2, 2) = 100.0f / 99.0f;
  p.at(2, 3) = -100.0f / 99.0f;
  p.at(3, 2) = 1.0f;
  return p;
}

// Inside that volume, allowing for the rounding of an end cut onto its boundary.
bool in_viewer_volume(const float* p) {
  const float slack = 1e-4f * std::fmax(1.0f, std::fabs(p[2]));
  return p[2] >= 1.0f - slack && p[2] <= 100.0f + slack && std::fabs(p[0]) <= p[2] + slack &&
         std::fabs(p[1]) <= p[2] + slack;
}

void expect_point(const float* got, float x, float y, float z, const std::string& what, float tolerance = 1e-4f) {
  EXPECT_NEAR(got[0], x, tolerance) << what << " x";
  EXPECT_NEAR(got[1], y, tolerance) << what << " y";
  EXPECT_NEAR(got[2], z, tolerance) << what << " z";
}

class WireframeOverlayTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    project_ = ProjectContext::Create("overlay");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    FrameItemList.clear();
    scene_hierarchy_clear();
    wireframe_overlay_create_meshes();
    ASSERT_TRUE(wireframe_line_batch().Init());
  }
  void TearDown() override {
    wireframe_overlay_release();
    FrameItemList.clear();
    scene_hierarchy_clear();
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  TestComponent* Add(const std::string& name, int type, ComponentGroup* group = nullptr) {
    auto* component = new TestComponent(name, type, true);
    (group ? group : CurrentRoot)->AddComponent(component);
    return component;
  }
  void Key(TestComponent* component, Cvar& variable, int frame, float x, float y, float z) {
    const float value[4] = {x, y, z, 0.0f};
    Sequencer::SetKeyframe(component, &variable, frame, value);
  }

  ProjectContext* project_ = nullptr;
};

TEST_F(WireframeOverlayTest, MeshesAreMadeOnceWithTheirChangesAndWhiteParameters) {
  Object* meshes[4];
  for (int s = 0; s < 4; ++s) {
    meshes[s] = wireframe_overlay_mesh(static_cast<WireframeShape>(s));
    ASSERT_NE(meshes[s], nullptr) << "shape " << s;
    ASSERT_NE(meshes[s]->geometry, nullptr) << "shape " << s;
    for (float parameter : meshes[s]->geometry->surfaces[0]->color) EXPECT_EQ(parameter, 1.0f) << "shape " << s;
  }
  wireframe_overlay_create_meshes();
  for (int s = 0; s < 4; ++s) EXPECT_EQ(wireframe_overlay_mesh(static_cast<WireframeShape>(s)), meshes[s]);

  // Pyramid: apex at the origin, base corners at (+-1, +-1, 2).
  const GeometryInformation* pyramid = meshes[static_cast<int>(WireframeShape::Pyramid)]->geometry;
  for (uint32_t v = 0; v < pyramid->vertex_count; ++v) {
    const float* p = positions(pyramid) + 3 * v;
    if (p[2] == 0.0f) {
      expect_point(p, 0, 0, 0, "pyramid apex");
    } else {
      EXPECT_EQ(std::fabs(p[0]), 1.0f) << "pyramid vertex " << v;
      EXPECT_EQ(std::fabs(p[1]), 1.0f) << "pyramid vertex " << v;
      EXPECT_EQ(p[2], 2.0f) << "pyramid vertex " << v;
    }
  }
  // Cone: the rim of the shared mesh (radius 0.5 at z = 1) doubled.
  const GeometryInformation* cone = meshes[static_cast<int>(WireframeShape::Cone)]->geometry;
  const float* rim = positions(cone);  // vertex 0 is on the rim
  EXPECT_NEAR(std::hypot(rim[0], rim[1]), 1.0f, 1e-5f);
  EXPECT_EQ(rim[2], 2.0f);
  // Box: every corner coordinate 0 or 1; not uploaded yet.
  const GeometryInformation* box = meshes[static_cast<int>(WireframeShape::Box)]->geometry;
  for (uint32_t i = 0; i < box->vertex_count * 3; ++i) {
    const float c = positions(box)[i];
    EXPECT_TRUE(c == 0.0f || c == 1.0f) << "box coordinate " << i << " = " << c;
  }
  EXPECT_TRUE(box->HasDirtyBuffers());
  EXPECT_FALSE(cone->HasDirtyBuffers());
  EXPECT_FALSE(pyramid->HasDirtyBuffers());
}

TEST_F(WireframeOverlayTest, EachRowOfThePlacementTableGivesItsMeshAndMatrix) {
  TestComponent* camera = Add("camera", kCameraType);
  TestComponent* light = Add("light", kLightType);
  TestComponent* mesh = Add("mesh", kOtherType);
  const Matrix hierarchy = translation(5, 6, 7);
  const Matrix world = translation(-1, 0, 2);
  const float min[3] = {1, 2, 3}, max[3] = {3, 5, 9};

  struct Row {
    const char* what;
    TestComponent* component;
    int32_t value;
    bool single_point;
    bool highlighted;
    WireframeShape shape;
    bool by_hierarchy;
    // A mesh vertex and where the model matrix must take it.
    std::array<float, 3> vertex, expected;
    bool drawn;
  };
  const Row rows[] = {
      // A camera's single-point bounds: the pyramid scaled by 100, base corner (1, 1, 2).
      {"camera", camera, 3, true, false, WireframeShape::Pyramid, true, {1, 1, 2}, {105, 106, 207}, true},
      // A box moved to the bounds' minimum and scaled by their extent (2, 3, 6).
      {"box", mesh, 0, false, true, WireframeShape::Box, false, {1, 1, 1}, {2, 5, 11}, true},
      {"unselected box", mesh, 0, false, false, WireframeShape::Box, false, {0, 0, 0}, {0, 2, 5}, false},
      {"light box", light, 0, false, false, WireframeShape::Box, false, {0, 0, 0}, {0, 2, 5}, true},
      // Sphere and cone scaled by the extent; single-point bounds scale by 1.
      {"sphere", light, 1, false, false, WireframeShape::Sphere, false, {1, 1, 1}, {1, 3, 8}, true},
      {"point sphere", light, 1, true, false, WireframeShape::Sphere, false, {1, 1, 1}, {0, 1, 3}, true},
      {"cone", light, 2, false, false, WireframeShape::Cone, true, {1, 1, 1}, {7, 9, 13}, true},
      // Any other kind: the pyramid as it is on the world matrix.
      {"other", mesh, 7, false, true, WireframeShape::Pyramid, false, {1, 1, 2}, {0, 1, 4}, true},
  };
  for (const Row& row : rows) {
    WireframeItem item;
    item.component = row.component;
    item.world = world;
    item.value = row.value;
    item.highlighted = row.highlighted;
    for (int i = 0; i < 3; ++i) {
      item.bounds[i] = row.single_point ? 4.0f : min[i];
      item.bounds[3 + i] = row.single_point ? 4.0f : max[i];
    }
    WireframePlacement placement;
    ASSERT_TRUE(wireframe_item_placement(item, &hierarchy, placement)) << row.what;
    EXPECT_EQ(placement.shape, row.shape) << row.what;
    EXPECT_EQ(placement.drawn, row.drawn) << row.what;
    float got[3];
    transform(placement.model, row.vertex.data(), got);
    expect_point(got, row.expected[0], row.expected[1], row.expected[2], row.what);

    // Rows placed by the scene hierarchy are skipped without a node; the others do not
    // need one.
    WireframePlacement without;
    EXPECT_EQ(wireframe_item_placement(item, nullptr, without), !row.by_hierarchy) << row.what;
  }
}

TEST_F(WireframeOverlayTest, CameraWithSinglePointBoundsIsASquareFromMinus100To100AtDistance200) {
  TestComponent* camera = Add("camera", kCameraType);
  WireframeItem item;
  item.component = camera;
  item.value = 3;
  const std::array<float, 3> size = wireframe_item_size(item);
  EXPECT_EQ(size, (std::array<float, 3>{100, 100, 100}));
  const Matrix identity = matIdentity();
  WireframePlacement placement;
  ASSERT_TRUE(wireframe_item_placement(item, &identity, placement));
  const GeometryInformation* pyramid = wireframe_overlay_mesh(WireframeShape::Pyramid)->geometry;
  for (uint32_t v = 0; v < pyramid->vertex_count; ++v) {
    float p[3];
    transform(placement.model, positions(pyramid) + 3 * v, p);
    if (p[2] == 0.0f) continue;  // the apex
    EXPECT_EQ(std::fabs(p[0]), 100.0f) << "vertex " << v;
    EXPECT_EQ(std::fabs(p[1]), 100.0f) << "vertex " << v;
    EXPECT_EQ(p[2], 200.0f) << "vertex " << v;
  }
}

TEST_F(WireframeOverlayTest, BatchDropsSegmentsThatWouldReachTheCapacityAndEachFrameStartsAtZero) {
  WireframeLineBatch& batch = wireframe_line_batch();
  EXPECT_EQ(batch.capacity, 65536u);
  EXPECT_EQ(batch.geometry->vertex_count, 65536u);
  const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, grey[3] = {0.5f, 0.5f, 0.5f};

  batch.AddSegment(a, b, grey);
  EXPECT_EQ(batch.count, 2u);
  expect_point(positions(batch.geometry), 1, 2, 3, "first end");
  expect_point(positions(batch.geometry) + 3, 4, 5, 6, "second end");
  expect_point(colours(batch.geometry) + 3, 0.5f, 0.5f, 0.5f, "colour of the second end");

  // Runs follow one another to the end; none starts again at 0 within the frame, where
  // it would overwrite lines the frame draws.
  struct Row {
    uint32_t start, added, count_after, start_after_run;
  };
  const Row rows[] = {
      {100, 5, 10, 110},            // an ordinary run: the next starts after it
      {64506, 1000, 1028, 65534},   // fills to 65534: the last pair never fits
      {65530, 3, 4, 65534},         // 65530 + 4 + 2 reaches the capacity
      {65534, 1, 0, 65534},         // no room left: the frame's later runs are empty
  };
  for (const Row& row : rows) {
    batch.start = row.start;
    batch.count = 0;
    for (uint32_t i = 0; i < row.added; ++i) batch.AddSegment(a, b, grey);
    EXPECT_EQ(batch.count, row.count_after) << "start " << row.start;
    batch.EndRun();
    EXPECT_EQ(batch.start, row.start_after_run) << "start " << row.start;
    EXPECT_EQ(batch.count, 0u);
  }
  // The next frame has the whole batch again; Init keeps the frame's position.
  batch.BeginFrame(nullptr);
  EXPECT_EQ(batch.start, 0u);
  batch.start = 300;
  batch.count = 6;
  ASSERT_TRUE(batch.Init());
  EXPECT_EQ(batch.start, 300u);
  EXPECT_EQ(batch.count, 0u);
}

TEST_F(WireframeOverlayTest, PathFrameRangeFollowsTheCurrentFrameOrTheKeys) {
  struct Row {
    std::vector<int> keys;
    int current;
    int first, last;
  };
  const Row rows[] = {
      {{0}, 2345, 840, 3840},
      {{0}, 700, 0, 2200},           // not before frame 0
      {{3000}, 9, 0, 1500},          // rounded down to 10
      {{250, 1010}, 2345, 200, 1009},
      {{1010, 250, 600}, 0, 200, 1009},  // unsorted keys: the earliest and the latest
  };
  for (const Row& row : rows) {
    KeyframeTrack track;
    for (int frame : row.keys) {
      Keyframe key;
      key.frame = frame;
      track.keyframes.push_back(key);
    }
    const WireframePathRange range = wireframe_path_range(track, row.current);
    EXPECT_EQ(range.first, row.first) << "current " << row.current << ", " << row.keys.size() << " keys";
    EXPECT_EQ(range.last, row.last) << "current " << row.current << ", " << row.keys.size() << " keys";
  }
}

TEST_F(WireframeOverlayTest, PathIsSampledEveryTenFramesWithAxesAtEveryHundred) {
  TestComponent* c = Add("moving", kOtherType);
  WireframeLineBatch& batch = wireframe_line_batch();

  // One key at 0, the timeline at 2345: frames 840 to 3840, axes at 900 ... 3800.
  Key(c, c->position, 0, 1, 2, 3);
  Sequencer::GetSequence().currentFrame = 2345;
  wireframe_overlay_draw_keyframe_path(&c->position, &c->rotation, &batch, matIdentity());
  EXPECT_EQ(batch.count, 2u * (300 + 3 * 30));
  batch.EndRun();

  // Keys at 250 (x = 0) and 1010 (x = 760), linear: frames 200 to 1000, axes at 300 ...
  // 1000. The parent doubles and moves the path; the axes turn with the rotation alone.
  sequencer_reset_for_tests();
  Key(c, c->position, 250, 0, 0, 0);
  Key(c, c->position, 1010, 760, 0, 0);
  c->rotation.value[1] = 90.0f;
  Matrix parent = translation(1, 2, 3);
  parent.at(0, 0) = parent.at(1, 1) = parent.at(2, 2) = 2.0f;
  const uint32_t start = batch.start;
  wireframe_overlay_draw_keyframe_path(&c->position, &c->rotation, &batch, parent);
  EXPECT_EQ(batch.count, 2u * (80 + 3 * 8));
  const float* p = positions(batch.geometry) + 3 * start;
  const float* k = colours(batch.geometry) + 3 * start;
  // Segment 0: frame 200 (before the first key: x = 0) to frame 210.
  expect_point(p, 1, 2, 3, "frame 200");
  expect_point(p + 3, 1, 2, 3, "frame 210");
  expect_point(k, 0.7f, 0.7f, 0.7f, "path grey");
  // Segment 9: frames 290 to 300 (x 40 and 50, doubled); then the axes of frame 300,
  // 2.5 x 20 long: green along R's y, red along its x (-z after 90 degrees about y),
  // blue along its z (+x).
  expect_point(p + 3 * 18, 81, 2, 3, "frame 290");
  expect_point(p + 3 * 19, 101, 2, 3, "frame 300");
  expect_point(p + 3 * 20, 101, 2, 3, "green from frame 300");
  expect_point(p + 3 * 21, 101, 52, 3, "green axis end");
  expect_point(k + 3 * 21, 0.4f, 1.0f, 0.4f, "green");
  expect_point(p + 3 * 23, 101, 2, -47, "red axis end");
  expect_point(k + 3 * 23, 1.0f, 0.4f, 0.4f, "red");
  expect_point(p + 3 * 25, 151, 2, 3, "blue axis end");
  expect_point(k + 3 * 25, 0.4f, 0.4f, 1.0f, "blue");
  // The last grey segment ends at frame 1000 (x = 750).
  const uint32_t last_grey = batch.count - 8;  // followed by the axes of frame 1000
  expect_point(p + 3 * (last_grey + 1), 1501, 2, 3, "frame 1000");

  // Without keys nothing is drawn.
  batch.EndRun();
  sequencer_reset_for_tests();
  wireframe_overlay_draw_keyframe_path(&c->position, &c->rotation, &batch, parent);
  EXPECT_EQ(batch.count, 0u);
}

TEST_F(WireframeOverlayTest, PathLongerThanTheRoomLeftLosesItsTailWithoutWritingPastTheBatch) {
  TestComponent* c = Add("moving", kOtherType);
  Key(c, c->position, 0, 0, 0, 0);
  Key(c, c->position, 3000, 3000, 0, 0);
  WireframeLineBatch& batch = wireframe_line_batch();
  // Marks on the last two vertices, which no segment may reach.
  float* p = reinterpret_cast<float*>(batch.geometry->attribute_buffers[0]->cpu_data.get());
  for (uint32_t i = 3 * (batch.capacity - 2); i < 3 * batch.capacity; ++i) p[i] = -7.0f;
  batch.start = batch.capacity - 500;
  wireframe_overlay_draw_keyframe_path(&c->position, &c->rotation, &batch, matIdentity());
  EXPECT_EQ(batch.count, 498u);  // of 2 x (299 + 3 x 29)
  // The head is kept: the first segment starts at frame 0.
  expect_point(p + 3 * batch.start, 0, 0, 0, "path start");
  for (uint32_t i = 3 * (batch.capacity - 2); i < 3 * batch.capacity; ++i) EXPECT_EQ(p[i], -7.0f) << i;
  batch.EndRun();
  EXPECT_EQ(batch.start, batch.capacity - 2);
}

TEST_F(WireframeOverlayTest, PlanKeepsOnlyShownItemsOfTheCurrentProjectAndSkipsMissingHierarchyNodes) {
  ComponentGroup* hidden_group = CurrentRoot->AddGroup("hidden");
  hidden_group->gizmo = false;
  ComponentGroup* shown_group = CurrentRoot->AddGroup("shown");
  TestComponent* hidden = Add("hidden", kOtherType, hidden_group);
  TestComponent* shown = Add("shown", kOtherType, shown_group);
  TestComponent* camera = Add("camera", kCameraType);
  TestComponent* unplaced = Add("unplaced", kCameraType);
  for (TestComponent* c : {hidden, shown}) {
    Key(c, c->position, 0, 0, 0, 0);
    Key(c, c->position, 500, 1, 0, 0);
  }
  Matrix camera_transform = translation(0, 0, -10);
  scene_hierarchy_get_node(camera).transform = &camera_transform;
  const float no_bounds[6] = {};
  const float bounds[6] = {0, 0, 0, 1, 1, 1};
  frameitemPush(hidden, -1, nullptr, matIdentity(), matIdentity(), bounds, 0);
  frameitemPush(shown, -1, nullptr, matIdentity(), matIdentity(), bounds, 0);
  frameitemPush(camera, -1, nullptr, matIdentity(), matIdentity(), no_bounds, 3);
  frameitemPush(unplaced, -1, nullptr, matIdentity(), matIdentity(), no_bounds, 3);
  // An item of another project.
  ProjectContext* other = ProjectContext::Create("other");
  ProjectList.push_back(other);
  FrameItem& foreign = frameitemPush(shown, -1, nullptr, matIdentity(), matIdentity(), bounds, 0);
  foreign.project = other;

  std::vector<WireframeItem> items;
  wireframe_collect_items(CurrentRoot, CurrentProject, items);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(wireframe_item_shown(CurrentRoot, hidden));
  EXPECT_TRUE(wireframe_item_shown(CurrentRoot, shown));

  WireframeLineBatch& batch = wireframe_line_batch();
  batch.start = 500;  // where an earlier frame ended
  std::vector<WireframeOverlayEntry> entries;
  WireframeClippedLines clipped;
  wireframe_overlay_plan(CurrentRoot, items, nullptr, batch, clipped, entries);
  ASSERT_EQ(entries.size(), 2u);
  // The shown component: its box is not drawn (not selected), but its path is.
  EXPECT_EQ(entries[0].component, shown);
  EXPECT_FALSE(entries[0].placement.drawn);
  EXPECT_TRUE(entries[0].path);
  EXPECT_EQ(entries[0].path_count, 2u * (49 + 3 * 4));
  EXPECT_EQ(entries[1].component, camera);
  EXPECT_TRUE(entries[1].placement.drawn);
  EXPECT_EQ(entries[1].path_count, 0u);
  // Only the shown component's path went into the batch, from the frame's vertex 0;
  // without a camera nothing is clipped.
  EXPECT_EQ(entries[0].path_start, 0u);
  EXPECT_EQ(batch.start, entries[0].path_count);
  EXPECT_FALSE(entries[1].shape_clipped);
  EXPECT_EQ(clipped.VertexCount(), 0u);
}

TEST_F(WireframeOverlayTest, PlanClipsShapesThatLeaveTheViewVolumeAndPathsToIt) {
  // Seen from the origin along +z: a camera at z = 10 turned to look back, whose pyramid
  // (100 x 100 x 200) reaches behind the viewer; a light's box at z = 20, wholly in view;
  // a path from z = 10 to z = -10, through the viewer's plane; a light's box behind.
  TestComponent* camera = Add("camera", kCameraType);
  TestComponent* light = Add("light", kLightType);
  TestComponent* behind = Add("light behind", kLightType);
  TestComponent* moving = new TestComponent("moving", kOtherType, true);
  CurrentRoot->AddComponent(moving);
  Matrix facing_back;
  matFromEulerDegrees(facing_back, 0, 180, 0);
  facing_back.at(2, 3) = 10.0f;
  scene_hierarchy_get_node(camera).transform = &facing_back;
  Key(moving, moving->position, 0, 0, 0, 10);
  Key(moving, moving->position, 100, 0, 0, -10);
  const float no_bounds[6] = {};
  const float box[6] = {-1, -1, 19, 1, 1, 21};
  frameitemPush(camera, -1, nullptr, matIdentity(), matIdentity(), no_bounds, 3);
  frameitemPush(light, -1, nullptr, matIdentity(), matIdentity(), box, 0);
  frameitemPush(moving, -1, nullptr, matIdentity(), matIdentity(), box, 0);
  const float box_behind[6] = {-1, -1, -21, 1, 1, -19};
  frameitemPush(behind, -1, nullptr, matIdentity(), matIdentity(), box_behind, 0);
  std::vector<WireframeItem> items;
  wireframe_collect_items(CurrentRoot, CurrentProject, items);
  ASSERT_EQ(items.size(), 4u);

  const Matrix clip = viewer_clip_from_world();
  WireframeLineBatch& batch = wireframe_line_batch();
  std::vector<WireframeOverlayEntry> entries;
  WireframeClippedLines clipped;
  wireframe_overlay_plan(CurrentRoot, items, &clip, batch, clipped, entries);
  ASSERT_EQ(entries.size(), 4u);

  // The pyramid: its four edges from the apex, each cut where it leaves the view (at
  // (+-10/3, +-10/3, 10/3), on the side planes, in front of the near plane); its base,
  // wholly behind the viewer, is gone. The lines stay in the mesh's space.
  ASSERT_TRUE(entries[0].shape_clipped);
  EXPECT_EQ(entries[0].shape_first, 0u);
  ASSERT_EQ(entries[0].shape_count, 8u);
  for (uint32_t v = 0; v < 8; ++v) {
    float p[3];
    transform(entries[0].placement.model, clipped.positions.data() + 3 * v, p);
    EXPECT_TRUE(in_viewer_volume(p)) << "pyramid vertex " << v;
    if (v % 2 == 0) {
      expect_point(p, 0, 0, 10, "apex");
    } else {
      expect_point(p, p[0] > 0 ? 10.0f / 3 : -10.0f / 3, p[1] > 0 ? 10.0f / 3 : -10.0f / 3, 10.0f / 3, "cut end");
    }
    expect_point(clipped.colours.data() + 3 * v, 1, 1, 1, "pyramid white");
  }
  // The light's box lies in view: drawn from its mesh.
  EXPECT_TRUE(entries[1].placement.drawn);
  EXPECT_FALSE(entries[1].shape_clipped);
  EXPECT_EQ(clipped.VertexCount(), 8u);
  // The path keeps what lies in front of the near plane, cut there.
  ASSERT_TRUE(entries[2].path);
  ASSERT_GT(entries[2].path_count, 0u);
  EXPECT_LT(entries[2].path_count, 2u * 9);
  float nearest = 100.0f;
  for (uint32_t v = entries[2].path_start; v < entries[2].path_start + entries[2].path_count; ++v) {
    const float* p = positions(batch.geometry) + 3 * v;
    EXPECT_TRUE(in_viewer_volume(p)) << "path vertex " << v;
    nearest = std::fmin(nearest, p[2]);
  }
  EXPECT_NEAR(nearest, 1.0f, 1e-4f) << "the path is cut at the near plane";
  // The box behind the viewer has nothing to draw.
  EXPECT_TRUE(entries[3].placement.drawn);
  EXPECT_TRUE(entries[3].shape_clipped);
  EXPECT_EQ(entries[3].shape_count, 0u);
}

}  // namespace wireframe_overlay_test
