// The ray tracer's parameter blocks and sizes without a device: "RTSetupBuffer" byte by
// byte for the three fillings, the ray tracer's transform block, the dispatch-element
// buffer's size, the compute trace's groups and the fragment sizes of the subsampling
// kinds. The device address of the grid markers is checked on lavapipe
// (raytracer_frame_gpu.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/raytracer.h"
#include "engine/core/entity.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/rt_setup.h"
#include "scene_fixture.h"
#include "support/root_materials.h"
#include "system/app_state.h"

namespace {

// Copies the value out with memcpy, so a block can be read at a raw byte offset with the type the
// shader would see there, whatever the C++ member is called. Nothing checks the range: offset +
// sizeof(T) must stay within RTSetup.
template <typename T>
T at(const RTSetup& s, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&s) + offset, sizeof(T));
  return value;
}

class RaytracerSetup : public SceneTest {
 protected:
  // The root materials are built before the factory runs, and the tracer joins CurrentRoot only
  // after the null check. A fatal failure here makes gtest skip the test body, so the tests use
  // tracer_ without checking it again.
  void SetUp() override {
    SceneTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
    tracer_ = dynamic_cast<raytracerfx*>(ComponentTypeRegistry[raytracerfx::kTypeIndex].factory("rt"));
    ASSERT_NE(tracer_, nullptr);
    CurrentRoot->AddComponent(tracer_);
    camera_.fov = 90.0f;
    camera_.near_plane = 0.5f;
    camera_.far_plane = 200.0f;
    camera_.world = matIdentity();
    // Column 3 holds the translation. The three values differ, so a swapped axis shows up at bytes
    // 128 to 136.
    camera_.world.at(0, 3) = 1.0f;
    camera_.world.at(1, 3) = 2.0f;
    camera_.world.at(2, 3) = -3.0f;
    camera_.view = matIdentity();
    camera_.projection = matIdentity();
    camera_.projection.at(0, 2) = 0.125f;  // off-centre terms
    camera_.projection.at(1, 2) = -0.25f;
  }
  // Undoes SetUp in reverse: the scene goes first, then what the ray tracers share, and the root
  // materials last.
  void TearDown() override {
    SceneTest::TearDown();
    raytracer_release_shared();
    testsupport::release_root_materials();
  }
  raytracerfx* tracer_ = nullptr;
  Camera camera_;
};

// The camera part, the variables and the three modes at their byte offsets.
TEST_F(RaytracerSetup, BytesOfTheThreeFillings) {
  // Four distinct values, none of them a default, so a filling that swaps the two ranges or
  // ignores the variables fails below.
  tracer_->primary_trace_range.value[0] = 800.0f;
  tracer_->secondary_trace_range.value[0] = 300.0f;
  tracer_->roughness_clamp.value[0] = 0.5f;
  tracer_->start_surface_distance.value[0] = 2.5f;
  struct Row {
    const char* what;
    std::function<void(RTSetup&, const raytracerfx&, const Camera&)> fill;
    int32_t mode;
    uint32_t reflection;
  };
  const Row rows[] = {
      {"rt_setup_fill", rt_setup_fill, -1, 0},
      {"rt_setup_fill_reflection", rt_setup_fill_reflection, 33, 1},
      {"rt_setup_fill_transparency", rt_setup_fill_transparency, 32, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RTSetup s;
    // A field that the filling leaves out keeps its 0xEE bytes and fails its check. With zeroed
    // memory the fields expected to be 0, such as bytes 160 and 236, would pass unwritten.
    std::memset(static_cast<void*>(&s), 0xEE, sizeof(s));
    row.fill(s, *tracer_, camera_);
    EXPECT_EQ(std::memcmp(&s, &camera_.projection, 64), 0) << "projection at 0";
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&s) + 64, &camera_.world, 64), 0) << "world at 64";
    EXPECT_FLOAT_EQ(at<float>(s, 128), 1.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 132), 2.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 136), -3.0f);
    // Read as an integer: a float 1.0 stored here would read as 0x3F800000 and fail.
    EXPECT_EQ(at<uint32_t>(s, 140), 1u);
    // fov 90 degrees: t = 1.
    EXPECT_FLOAT_EQ(at<float>(s, 144), 3.5555556f);
    // With t = tan(45 degrees) = 1 the height is 2 * t = 2 and the width 2 * 16/9 = 3.5555556. The
    // next two values are their halves, 1.7777778 and 1.
    EXPECT_FLOAT_EQ(at<float>(s, 148), 2.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 152), 1.7777778f);
    EXPECT_FLOAT_EQ(at<float>(s, 156), 1.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 160), 0.0f);
    // From near 0.5 and far 200: far itself, then far * near = 100, then far - near = 199.5.
    EXPECT_FLOAT_EQ(at<float>(s, 164), 200.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 168), 100.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 172), 199.5f);
    EXPECT_FLOAT_EQ(at<float>(s, 176), 0.125f);
    EXPECT_FLOAT_EQ(at<float>(s, 180), -0.25f);
    EXPECT_FLOAT_EQ(at<float>(s, 184), static_cast<float>(RenderSize.width));
    EXPECT_FLOAT_EQ(at<float>(s, 188), static_cast<float>(RenderSize.height));
    // An eight-byte value, so the floats go on at byte 200.
    EXPECT_EQ(at<uint64_t>(s, 192), 0u) << "no scene without a device";
    EXPECT_FLOAT_EQ(at<float>(s, 200), 800.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 204), 300.0f);
    EXPECT_FLOAT_EQ(at<float>(s, 208), 0.5f) << "roughness clamp as float bits";
    EXPECT_FLOAT_EQ(at<float>(s, 212), 1.0f) << "envmap intensity without a scene player";
    EXPECT_EQ(at<uint32_t>(s, 216), 0u) << "no lights listed";
    EXPECT_FLOAT_EQ(at<float>(s, 220), 2.5f);
    EXPECT_EQ(at<int32_t>(s, 224), row.mode);
    EXPECT_EQ(at<uint32_t>(s, 228), row.reflection);
    EXPECT_EQ(at<int32_t>(s, 232), -1) << "no \"Reflection Gradient\"";
    EXPECT_EQ(at<uint32_t>(s, 236), 0u);
  }
}

// A "Reflection Gradient" naming no gradient resource writes -1 as well.
TEST_F(RaytracerSetup, MissingGradientGivesRowMinusOne) {
  tracer_->reflection_gradient.text = "no such gradient";
  RTSetup s;
  rt_setup_fill(s, *tracer_, camera_);
  EXPECT_EQ(s.gradient_row, -1);
}

TEST_F(RaytracerSetup, TransformBlockOfTheCamera) {
  // Makes the view differ from the identity, otherwise a view written into an identity slot, or
  // the reverse, would go unnoticed.
  camera_.view.at(0, 3) = 7.0f;
  TransformParams x;
  std::memset(static_cast<void*>(&x), 0xEE, sizeof(x));
  raytracer_transform_fill(x, camera_);
  const Matrix identity = matIdentity();
  const Matrix zero{};
  // Eight matrices of 64 bytes each cover bytes 0 to 511 without a gap; the tail check takes over
  // at 512.
  struct Row {
    size_t offset;
    const Matrix* expected;
  } rows[] = {{0, &identity},   {64, &camera_.view},         {128, &identity}, {192, &camera_.view},
              {256, &identity}, {320, &camera_.projection}, {384, &zero},     {448, &camera_.world}};
  for (const Row& row : rows)
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&x) + row.offset, row.expected, 64), 0)
        << "matrix at byte " << row.offset;
  // Four zeros, then the camera position from column 3 of its world matrix, and a closing 0. The
  // comparison is bytewise, so a negative zero would fail too.
  const float tail[8] = {0, 0, 0, 0, 1, 2, -3, 0};
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&x) + 512, tail, sizeof(tail)), 0);
}

// The size is four bytes for each 64 x 64 tile plus four for each pixel, with tile counts rounded
// up per axis. 100 x 100 gives 4 * (2 * 2 + 10000) = 40016, and 65 x 1 needs a second tile for one
// pixel column: 4 * (2 * 1 + 65) = 268.
TEST(RaytracerSizes, DispatchElementBytes) {
  struct Row {
    uint32_t w, h, bytes;
  } rows[] = {{100, 100, 40016}, {64, 64, 16388}, {65, 1, 268}, {128, 72, 4 * (2 * 2 + 128 * 72)},
              {1920, 1080, 4 * (30 * 17 + 1920 * 1080)}};
  for (const Row& row : rows)
    EXPECT_EQ(rt_dispatch_elements_bytes(row.w, row.h), row.bytes) << row.w << " x " << row.h;
  EXPECT_EQ(rt_dispatch_tiles(100), 2u);
}

// Kind 1 doubles the width, 2 the height and 3 both. Values outside 0 to 3, negative ones
// included, fall back to 1 x 1.
TEST(RaytracerSizes, SubsamplingKinds) {
  struct Row {
    int32_t kind;
    uint32_t w, h;
  } rows[] = {{0, 1, 1}, {1, 2, 1}, {2, 1, 2}, {3, 2, 2}, {4, 1, 1}, {5, 1, 1}, {-1, 1, 1}};
  for (const Row& row : rows) {
    const ShadingRate rate = rt_subsampling_shading_rate(row.kind);
    EXPECT_EQ(rate.width, row.w) << "kind " << row.kind;
    EXPECT_EQ(rate.height, row.h) << "kind " << row.kind;
  }
}

}  // namespace
