// The shadow-map capture on lavapipe with validation on, through whole project frames
// of a real scene player: a cube drawn into the capture's shadow map, its depth against
// a CPU projection with the capture's fov, near and far, the mask it makes against the
// depth and a golden, the edge a resolution that is not a multiple of 8 leaves
// unwritten, and two captures publishing their own outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/shadowmap_capture.h"
#include "engine/api/command_context.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_hooks.h"
#include "support/shadow_caster.h"
#include "support/scene_layer_fixture.h"
#include "support/test_components.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 32;
constexpr int kHeight = 16;

// Depth only: the cube's corners through the shadow view's matrices.
constexpr const char* kCubeVertex = R"(#version 460
layout(std430) readonly buffer Positions { vec4 positions[]; };
layout(std140, row_major) uniform CubeParams { mat4 mViewProjection; } cube_params;
void main() { gl_Position = cube_params.mViewProjection * positions[gl_VertexIndex]; }
)";
constexpr const char* kCubeFragment = R"(#version 460
void main() {}
)";

// An axis-aligned box: its centre and half extent.
struct Box {
  float centre[3];
  float half;
};

// The 36 corners of the box's 12 triangles.
std::vector<std::array<float, 4>> box_triangles(const Box& box) {
  static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::array<float, 4> corners[8];
  for (int i = 0; i < 8; ++i) {
    for (int a = 0; a < 3; ++a) corners[i][a] = box.centre[a] + ((i >> a) & 1 ? box.half : -box.half);
    corners[i][3] = 1.0f;
  }
  std::vector<std::array<float, 4>> out;
  for (const auto& f : kFaces) {
    for (int k : {0, 1, 2, 0, 2, 3}) out.push_back(corners[f[k]]);
  }
  return out;
}

// Where a ray first enters the box: its parameter, or -1 when it misses.
float ray_box_entry(const float origin[3], const float direction[3], const Box& box) {
  float t_near = -INFINITY, t_far = INFINITY;
  for (int a = 0; a < 3; ++a) {
    const float lo = box.centre[a] - box.half, hi = box.centre[a] + box.half;
    if (std::fabs(direction[a]) < 1e-12f) {
      if (origin[a] < lo || origin[a] > hi) return -1.0f;
      continue;
    }
    float t0 = (lo - origin[a]) / direction[a], t1 = (hi - origin[a]) / direction[a];
    if (t0 > t1) std::swap(t0, t1);
    t_near = std::max(t_near, t0);
    t_far = std::min(t_far, t1);
  }
  return t_near <= t_far && t_near > 0.0f ? t_near : -1.0f;
}

// The capture's depth at texel (x, y) of a size x size map, as the CPU projects it:
// the ray through the texel's point (u, v) in the capture's frustum (row 0 at the top),
// its first hit's view depth d, f / (f - n) * (1 - n / d); 1.0 where it hits nothing.
float cpu_depth(const shadowmapcapturefx& capture, const Box& box, uint32_t size, float x, float y) {
  const float t = std::tan(capture.fov.value[0] / 180.0f * static_cast<float>(M_PI) / 2.0f);
  const float ndc[2] = {x / size * 2.0f - 1.0f, 1.0f - y / size * 2.0f};
  const float view_direction[3] = {ndc[0] * t, ndc[1] * t, 1.0f};
  Matrix r;
  matFromEulerDegrees(r, capture.rotation.value[0], capture.rotation.value[1], capture.rotation.value[2]);
  float direction[3];
  for (int i = 0; i < 3; ++i)
    direction[i] = r.at(i, 0) * view_direction[0] + r.at(i, 1) * view_direction[1] + r.at(i, 2) * view_direction[2];
  const float d = ray_box_entry(capture.position.value, direction, box);
  if (d < 0.0f) return 1.0f;
  const float n = capture.near_plane.value[0], f = capture.far_plane.value[0];
  return f / (f - n) * (1.0f - n / d);
}

float depth_at(const std::vector<uint8_t>& texels, uint32_t size, uint32_t x, uint32_t y) {
  float v;
  std::memcpy(&v, &texels[(size_t{y} * size + x) * 4], 4);
  return v;
}

class ShadowmapCaptureGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "scene");
    scene_components_init();
    entReleaseRetired();
    player_ = static_cast<sceneplayerfx*>(ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory("sp"));
    CurrentRoot->AddComponent(player_);
    ShaderProgram* program = Program("cube", kCubeVertex, kCubeFragment);
    caster_ = new testsupport::ShadowCaster("cube", program, positions_, "CubeParams", 36);
    CurrentRoot->AddComponent(caster_);
  }
  // Lights the captures retired when the project's components went.
  void AfterProjectReset() override { entReleaseRetired(); }

  void Frame(int frame = 1) {
    FrameNumber = frame;
    entReleaseRetired();
    render_project_frame(Timestep{frame / 60.0f, 1.0f / 60.0f, false});
    Idle();
  }
  void SetBox(const Box& box) { Vertices(0, box_triangles(box)); }

  // A capture linked to the player, set up as a loaded project sets it up.
  shadowmapcapturefx* AddCapture(const std::string& name, uint32_t resolution, const float position[3],
                                 const float rotation[3]) {
    auto* capture =
        static_cast<shadowmapcapturefx*>(ComponentTypeRegistry[shadowmapcapturefx::kTypeIndex].factory(name));
    capture->AddChildPin();
    capture->AddEntityPin();
    CurrentRoot->AddComponent(capture);
    capture->resolution.value[0] = static_cast<float>(resolution);
    for (int i = 0; i < 3; ++i) {
      capture->position.value[i] = position[i];
      capture->rotation.value[i] = rotation[i];
    }
    capture->near_plane.value[0] = 0.5f;
    capture->far_plane.value[0] = 20.0f;
    capture->fov.value[0] = 60.0f;
    capture->ApplyVariables();
    player_->fx->connections.push_back(capture->all_outputs[0]->id);
    player_->OnInputConnected(player_->fx->id);
    return capture;
  }

  std::vector<uint8_t> DepthOf(shadowmapcapturefx* capture) {
    GFXAPI::Texture* depth = capture->depth_resource()->texture;
    EXPECT_NE(depth, nullptr) << capture->name;
    if (!depth) return {};
    return Read(depth, VK_IMAGE_ASPECT_DEPTH_BIT);
  }
  std::vector<uint8_t> MaskOf(shadowmapcapturefx* capture) {
    Idle();
    return testsupport::read_texture(capture->mask()->id);
  }

  sceneplayerfx* player_ = nullptr;
  testsupport::ShadowCaster* caster_ = nullptr;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// A spot capture at resolution 128 looking at a cube from the side and a little off
// its axis: every texel whose pixel lies wholly on one face, or wholly off the cube,
// holds the CPU projection's depth; the mask is 1 exactly where the depth is nearer
// than the far plane, and matches its golden.
TEST_F(ShadowmapCaptureGpu, SpotCaptureOfACube) {
  const Box box{{0.5f, 0.25f, 5.0f}, 1.0f};
  SetBox(box);
  const float position[3] = {0.0f, 0.5f, 0.0f}, rotation[3] = {5.0f, 12.0f, 0.0f};
  shadowmapcapturefx* capture = AddCapture("capture", 128, position, rotation);
  Frame(1);
  const std::vector<uint8_t> depth = DepthOf(capture);
  ASSERT_EQ(depth.size(), 128u * 128u * 4u);
  EXPECT_EQ(capture->light()->shadow_maps[0], nullptr) << "given back after the frame";

  int checked_hits = 0, checked_misses = 0;
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      // Texels near an edge of the cube's outline are left to the rasteriser.
      const float centre = cpu_depth(*capture, box, 128, x + 0.5f, y + 0.5f);
      bool uniform = true;
      for (float dx : {0.0f, 1.0f})
        for (float dy : {0.0f, 1.0f}) uniform &= (cpu_depth(*capture, box, 128, x + dx, y + dy) < 1.0f) == (centre < 1.0f);
      if (!uniform) continue;
      const float gpu = depth_at(depth, 128, x, y);
      if (centre < 1.0f) {
        // Inside the outline the depth is interpolated across a face; the hit of the
        // centre ray is the reference.
        if (std::fabs(gpu - centre) > 2e-4f) {
          ADD_FAILURE() << "texel (" << x << ", " << y << "): " << gpu << ", CPU " << centre;
          if (checked_hits > 8) return;
        }
        ++checked_hits;
      } else {
        EXPECT_EQ(gpu, 1.0f) << "texel (" << x << ", " << y << ")";
        ++checked_misses;
      }
    }
  }
  EXPECT_GT(checked_hits, 500);
  EXPECT_GT(checked_misses, 5000);

  const std::vector<uint8_t> mask = MaskOf(capture);
  ASSERT_EQ(mask.size(), 128u * 128u);
  int wrong = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    float v;
    std::memcpy(&v, &depth[i * 4], 4);
    wrong += mask[i] != (v < 1.0f ? 255 : 0);
  }
  EXPECT_EQ(wrong, 0) << "mask texels that do not follow the depth";
  EXPECT_GOLDEN(testsupport::read_golden_image(capture->mask()->id), "spot_cube_mask");
  EXPECT_EQ(get_by_name_type("shadowmapcapturefx/Texture/Mask", PinTypeTexture), capture->mask_resource());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// At resolution 12 the conversion covers the first 8 x 8 block only: with the cube
// filling the whole view, that block reads 1 and the rest keeps the mask's clear value.
TEST_F(ShadowmapCaptureGpu, UnwrittenEdgeOfAPartialBlockReadsZero) {
  SetBox(Box{{0.0f, 0.0f, 3.0f}, 2.0f});
  const float position[3] = {0.0f, 0.0f, 0.0f}, rotation[3] = {0.0f, 0.0f, 0.0f};
  shadowmapcapturefx* capture = AddCapture("capture", 12, position, rotation);
  Frame(1);
  const std::vector<uint8_t> depth = DepthOf(capture);
  ASSERT_EQ(depth.size(), 12u * 12u * 4u);
  for (uint32_t i = 0; i < 12u * 12u; ++i) ASSERT_LT(depth_at(depth, 12, i % 12, i / 12), 1.0f) << "texel " << i;
  const std::vector<uint8_t> mask = MaskOf(capture);
  ASSERT_EQ(mask.size(), 12u * 12u);
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 12; ++x) {
      const bool written = x < 8 && y < 8;
      EXPECT_EQ(mask[y * 12 + x], written ? 255 : 0) << "texel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Two captures, one facing the cube and one facing away, at different sizes: each
// publishes its own shadow map and a mask made from it.
TEST_F(ShadowmapCaptureGpu, TwoCapturesPublishTheirOwnOutputs) {
  SetBox(Box{{0.0f, 0.0f, 5.0f}, 1.0f});
  const float position[3] = {0.0f, 0.0f, 0.0f};
  const float towards[3] = {0.0f, 0.0f, 0.0f}, away[3] = {0.0f, 180.0f, 0.0f};
  shadowmapcapturefx* facing = AddCapture("facing", 64, position, towards);
  shadowmapcapturefx* turned = AddCapture("turned", 32, position, away);
  Frame(1);
  ASSERT_NE(facing->depth_resource()->texture, nullptr);
  ASSERT_NE(turned->depth_resource()->texture, nullptr);
  EXPECT_NE(facing->depth_resource()->texture, turned->depth_resource()->texture);
  struct Row {
    shadowmapcapturefx* capture;
    uint32_t size;
    bool sees_the_cube;
  } rows[] = {{facing, 64, true}, {turned, 32, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.capture->name);
    EXPECT_EQ(row.capture->all_outputs[1]->value, row.capture->depth_resource());
    EXPECT_EQ(row.capture->all_outputs[2]->value, row.capture->mask_resource());
    EXPECT_EQ(row.capture->depth_resource()->texture->width, row.size);
    const std::vector<uint8_t> depth = DepthOf(row.capture);
    const std::vector<uint8_t> mask = MaskOf(row.capture);
    ASSERT_EQ(mask.size(), size_t{row.size} * row.size);
    ASSERT_EQ(depth.size(), mask.size() * 4);
    int covered = 0, wrong = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      float v;
      std::memcpy(&v, &depth[i * 4], 4);
      covered += v < 1.0f;
      wrong += mask[i] != (v < 1.0f ? 255 : 0);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(covered > 0, row.sees_the_cube) << covered;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
