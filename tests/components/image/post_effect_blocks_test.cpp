// The parameter blocks of the depth of field, the displacement and the chromatic
// aberration, filled on the CPU from the components' own variables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "components/image/image_components.h"
#include "components/image/post_aberration.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/component_tags.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

// Reads a value at a raw byte offset, so the tests pin the layout the shader sees and not the
// names of the C++ fields. memcpy avoids alignment and aliasing trouble. T must be trivially
// copyable, the offset is not checked against the size of the block, and the caller has to pick
// the right type for the word.
template <typename T>
T word_at(const void* block, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof(T));
  return value;
}

// Registers the image components and a small tag table for each test, so effects can be made
// through the registry's factories and tag names have known bits.
class PostEffectBlocks : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
    // Maps a tag name to its bit number: "metal" has index 3, so its mask is 1 << 3 = 8. The gaps
    // between 0, 3 and 7 reveal code that uses a tag's position in the list instead of its index.
    TagIndexMap = {{"glass", 0}, {"metal", 3}, {"water", 7}};
  }
  void TearDown() override {
    // The map is global and would otherwise carry these tags into other tests.
    TagIndexMap.clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  template <typename T>
  std::unique_ptr<T> Make(const std::string& name) {
    // Goes through the factory, not the constructor, so the tests see the defaults a registered
    // component starts with. image_components_init() must have run, which SetUp() takes care of.
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    T* typed = dynamic_cast<T*>(made);
    EXPECT_NE(typed, nullptr) << name;
    return std::unique_ptr<T>(typed);
  }
};

TEST_F(PostEffectBlocks, DepthOfFieldDefaultsWithAFarPlaneOf10000) {
  auto dof = Make<postdepthoffieldfx>("D");
  Camera camera;
  camera.far_plane = 10000.0f;
  camera.near_plane = 0.5f;
  // The three timestep fields differ, so the 0.25 expected at offset 84 can only come from the
  // delta and not from the time of 3.
  const PostDepthOfFieldParams p = dof->FillParams(camera, 1920.0f, 1080.0f, Timestep{3.0f, 0.25f, false});
  EXPECT_EQ(word_at<float>(&p, 56), 10000.0f);
  EXPECT_FLOAT_EQ(word_at<float>(&p, 60), 100.0f);
  EXPECT_EQ(word_at<float>(&p, 64), 0.0f) << "0.1 is not above 0.5";
  EXPECT_EQ(word_at<int32_t>(&p, 68), 0);
  EXPECT_EQ(word_at<float>(&p, 72), 0.5f);
  // The default of Auto Focus Points, stored as an integer although the variable keeps its value
  // in a float.
  EXPECT_EQ(word_at<int32_t>(&p, 76), 3);
  EXPECT_EQ(word_at<float>(&p, 80), 0.5f);
  EXPECT_EQ(word_at<float>(&p, 84), 0.25f) << "the timestep's delta";
  EXPECT_EQ(word_at<float>(&p, 52), 0.0f);
  // Near and far terms: 0, far, near * far, far - near, then far again.
  EXPECT_EQ(word_at<float>(&p, 32), 0.0f);
  EXPECT_EQ(word_at<float>(&p, 36), 10000.0f);
  EXPECT_EQ(word_at<float>(&p, 40), 5000.0f);
  EXPECT_EQ(word_at<float>(&p, 44), 9999.5f);
  EXPECT_EQ(word_at<float>(&p, 48), 10000.0f);
}

TEST_F(PostEffectBlocks, DepthOfFieldSwitchesAndClampedPoints) {
  auto dof = Make<postdepthoffieldfx>("D");
  Camera camera;
  // The number of points is cut to a whole number and kept within 1 to 16: -3 and 0 give 1, 7.8
  // gives 7, 16.9 and 40 give 16. The switches turn on only above 0.5, so 0.5 itself is off and
  // 0.51 is on.
  struct Row {
    float points;
    float speed, tracking, debug;
    int32_t points_word;
    float speed_word;
    int32_t tracking_word;
    float debug_word;
  } rows[] = {
      {0.0f, 0.1f, 0.0f, 0.0f, 1, 0.0f, 0, 0.0f},    {-3.0f, 0.5f, 0.5f, 0.5f, 1, 0.0f, 0, 0.0f},
      {40.0f, 0.51f, 1.0f, 1.0f, 16, 1.0f, 1, 1.0f}, {16.9f, 1.0f, 0.6f, 0.0f, 16, 1.0f, 1, 0.0f},
      {7.8f, 0.0f, 0.0f, 0.7f, 7, 0.0f, 0, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "points " << row.points << " speed " << row.speed);
    dof->focus_points.value[0] = row.points;
    dof->adaptation_speed.value[0] = row.speed;
    dof->tracking.value[0] = row.tracking;
    dof->debug_blur_size.value[0] = row.debug;
    const PostDepthOfFieldParams p = dof->FillParams(camera, 64.0f, 32.0f, Timestep{});
    // The types matter here: the points and tracking words are integers, the speed and debug words
    // floats. A 1.0f read as an integer would be 1065353216, not 1.
    EXPECT_EQ(word_at<int32_t>(&p, 76), row.points_word);
    EXPECT_EQ(word_at<float>(&p, 64), row.speed_word);
    EXPECT_EQ(word_at<int32_t>(&p, 68), row.tracking_word);
    EXPECT_EQ(word_at<float>(&p, 52), row.debug_word);
  }
}

TEST_F(PostEffectBlocks, DepthOfFieldFrustumTermsComeFromFovAndDstSize) {
  auto dof = Make<postdepthoffieldfx>("D");
  Camera camera;
  // With 90 degrees the tangent of the half angle is 1, so the vertical extent is 2 and the
  // horizontal one 2 * 1920 / 1080, about 3.556.
  camera.fov = 90.0f;
  camera.projection.at(0, 2) = 0.125f;
  camera.projection.at(1, 2) = -0.25f;
  const PostDepthOfFieldParams p = dof->FillParams(camera, 1920.0f, 1080.0f, Timestep{});
  EXPECT_EQ(word_at<float>(&p, 0), 1920.0f);
  EXPECT_EQ(word_at<float>(&p, 4), 1080.0f);
  EXPECT_EQ(word_at<float>(&p, 8), 1.0f / 1920.0f);
  EXPECT_EQ(word_at<float>(&p, 12), 1.0f / 1080.0f);
  EXPECT_FLOAT_EQ(word_at<float>(&p, 20), 2.0f);
  EXPECT_FLOAT_EQ(word_at<float>(&p, 16), 2.0f * 1920.0f / 1080.0f);
  // Half the extent plus the off-centre term: 1.778 + 0.125 is about 1.903 across, and 1 - 0.25 =
  // 0.75 down. The tangent is rounded, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(word_at<float>(&p, 24), 1920.0f / 1080.0f + 0.125f);
  EXPECT_FLOAT_EQ(word_at<float>(&p, 28), 1.0f - 0.25f);
}

TEST_F(PostEffectBlocks, DepthOfFieldVariablesInOrderWithTheirFlags) {
  auto dof = Make<postdepthoffieldfx>("D");
  // Auto Focus Points has no range in this table (0 to 0); its limits of 1 to 16 are applied when
  // the block is filled.
  const VariableRow rows[] = {{"Focus Point", CvarTypeFloat, {1, 0, 0, 0}, 0, 3, true},
                              {"Focus Scale", CvarTypeFloat, {0.01f, 0, 0, 0}, 0, 0.2f, true},
                              {"Auto Focus Adaptation Speed", CvarTypeFloat, {0.1f, 0, 0, 0}, 0, 1, true},
                              {"Auto Focus Area", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 1, true},
                              {"Auto Focus Bias", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 1, true},
                              {"Auto Focus Points", CvarTypeInt, {3, 0, 0, 0}, 0, 0, false},
                              {"Auto Focus Tracking", CvarTypeBool, {0, 0, 0, 0}, 0, 0, true},
                              {"Debug Blur Size", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}};
  expect_variable_table(*dof->GetVariablesNode(), rows);
}

TEST_F(PostEffectBlocks, DisplacementFieldOrderAndFlipFlags) {
  auto displace = Make<postdisplacefx>("X");
  // Every component of the strengths gets its own value, so swapped fields or swapped axes cannot
  // pass.
  displace->radial_strength.value[0] = 1.5f;
  displace->radial_strength.value[1] = 2.5f;
  displace->offset_strength.value[0] = -0.5f;
  displace->offset_strength.value[1] = 0.75f;
  displace->color_separation.value[0] = 4.0f;
  // Tags are separated by line breaks, and their order here is not the order of their bits.
  displace->included_tags.text = "metal\nglass";

  GFXAPI::Texture flipped;
  flipped.flip_y = true;
  GFXAPI::Texture upright;
  // One texture is flipped at a time, which ties each flag to its own input. Only flip_y is read
  // from these textures, so they need no image.
  struct Row {
    const char* what;
    GFXAPI::Texture *image, *mask, *displacement;
    int32_t flags[3];
  } rows[] = {{"none flipped", &upright, &upright, &upright, {0, 0, 0}},
              {"image", &flipped, &upright, &upright, {1, 0, 0}},
              {"mask", &upright, &flipped, &upright, {0, 1, 0}},
              {"displacement", &upright, &upright, &flipped, {0, 0, 1}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PostDisplaceParams p = displace->FillParams(320.0f, 180.0f, {row.image, row.mask, row.displacement});
    EXPECT_EQ(word_at<float>(&p, 0), 320.0f);
    EXPECT_EQ(word_at<float>(&p, 4), 180.0f);
    EXPECT_EQ(word_at<float>(&p, 8), 1.0f / 320.0f);
    EXPECT_EQ(word_at<float>(&p, 12), 1.0f / 180.0f);
    EXPECT_EQ(word_at<float>(&p, 16), -0.5f) << "offset strength first";
    EXPECT_EQ(word_at<float>(&p, 20), 0.75f);
    EXPECT_EQ(word_at<float>(&p, 24), 1.5f) << "radial strength second";
    EXPECT_EQ(word_at<float>(&p, 28), 2.5f);
    EXPECT_EQ(word_at<float>(&p, 32), 4.0f);
    // "metal" gives 8 and "glass" gives 1, so the word is 9 whatever the order of the names.
    EXPECT_EQ(word_at<uint32_t>(&p, 36), (1u << 3) | (1u << 0));
    for (int i = 0; i < 3; ++i) {
      // The three texture records start at offset 48 and are 16 bytes apart: 48, 64 and 80. Each
      // holds the flip flag followed by the floats 0, 0 and 1.
      const size_t record = 48 + 16 * i;
      EXPECT_EQ(word_at<int32_t>(&p, record), row.flags[i]) << "record " << i;
      EXPECT_EQ(word_at<float>(&p, record + 4), 0.0f);
      EXPECT_EQ(word_at<float>(&p, record + 8), 0.0f);
      EXPECT_EQ(word_at<float>(&p, record + 12), 1.0f);
    }
  }
}

TEST_F(PostEffectBlocks, DisplacementResolvesNamedTexturesElseFallbacks) {
  auto displace = Make<postdisplacefx>("X");
  GFXAPI::Texture source;
  source.id = 11;
  GFXAPI::Texture named;
  named.id = 12;
  // Only the named texture is flipped, so a flag of 1 in the block also proves which texture was
  // resolved.
  named.flip_y = true;
  TextureResource texture;
  texture.type = PinTypeTexture;
  texture.texture = &named;
  TextureResource empty;
  empty.type = PinTypeTexture;
  CameraImageResource other_type;
  other_type.type = PinTypeCameraImage;
  CurrentRegistry->Insert("tex", &texture);
  CurrentRegistry->Insert("empty", &empty);
  CurrentRegistry->Insert("camera", &other_type);

  // The white fallback is made with the device; without one it is null here, which the
  // rows tell apart from the named texture and src all the same.
  GFXAPI::Texture* white = txtGetFallbackWhite();
  // The fallbacks differ: the displaced image falls back to the source handed in, the mask and the
  // displacement to white. The last row gives one bad name of each kind: no such resource, a
  // texture record without an image, and a resource of another type.
  struct Row {
    const char* mask;
    const char* displacement;
    const char* displaced;
    GFXAPI::Texture *image, *mask_bound, *displacement_bound;
  } rows[] = {
      {"", "", "", &source, white, white},
      {"tex", "", "", &source, &named, white},
      {"", "tex", "", &source, white, &named},
      {"", "", "tex", &named, white, white},
      {"missing", "empty", "camera", &source, white, white},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.mask << "|" << row.displacement << "|" << row.displaced);
    displace->mask.text = row.mask;
    displace->displacement_image.text = row.displacement;
    displace->displaced_image.text = row.displaced;
    const postdisplacefx::Inputs inputs = displace->ResolveInputs(&source);
    EXPECT_EQ(inputs.image, row.image);
    EXPECT_EQ(inputs.mask, row.mask_bound);
    EXPECT_EQ(inputs.displacement, row.displacement_bound);
    // The white entries may be null here, so filling the block has to treat a missing texture as
    // not flipped.
    const PostDisplaceParams p = displace->FillParams(8.0f, 4.0f, inputs);
    EXPECT_EQ(word_at<int32_t>(&p, 48), inputs.image == &named ? 1 : 0);
    EXPECT_EQ(word_at<int32_t>(&p, 64), inputs.mask == &named ? 1 : 0) << "0 for the white fallback";
    EXPECT_EQ(word_at<int32_t>(&p, 80), inputs.displacement == &named ? 1 : 0) << "0 for the white fallback";
  }
  // The registry holds pointers to locals of this test, so it is emptied before they go out of
  // scope and before TearDown() touches it.
  CurrentRegistry->resources.clear();
}

TEST_F(PostEffectBlocks, AberrationJitterOfTheCameraHandedIn) {
  auto aberration = Make<postaberrationfx>("A");
  aberration->strength.value[0] = 2.5f;
  aberration->spread.value[0] = 0.75f;
  Camera jittered;
  jittered.projection.at(0, 2) = 0.001f;
  jittered.projection.at(1, 2) = -0.002f;
  jittered.projection.at(2, 0) = 9.0f;  // the transposed places must not be read
  jittered.projection.at(2, 1) = 9.0f;
  Camera steady;
  // A missing camera must give the same zero jitter as one whose projection has no off-centre
  // terms.
  struct Row {
    const char* what;
    const Camera* camera;
    float x, y;
  } rows[] = {{"jittered", &jittered, 0.001f, -0.002f}, {"steady", &steady, 0.0f, 0.0f}, {"none", nullptr, 0.0f, 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PostAberrationParams p = aberration->FillParams(row.camera, 64.0f, 32.0f);
    EXPECT_EQ(word_at<float>(&p, 0), 64.0f);
    EXPECT_EQ(word_at<float>(&p, 4), 32.0f);
    EXPECT_EQ(word_at<float>(&p, 8), 1.0f / 64.0f);
    EXPECT_EQ(word_at<float>(&p, 12), 1.0f / 32.0f);
    EXPECT_EQ(word_at<float>(&p, 16), row.x);
    EXPECT_EQ(word_at<float>(&p, 20), row.y);
    // Strength and spread start at offset 32, not straight after the jitter, which ends at 24.
    EXPECT_EQ(word_at<float>(&p, 32), 2.5f);
    EXPECT_EQ(word_at<float>(&p, 36), 0.75f);
  }
}

TEST_F(PostEffectBlocks, TagMasksOfBothEffects) {
  auto aberration = Make<postaberrationfx>("A");
  auto displace = Make<postdisplacefx>("X");
  // A name that is not in the tag map adds no bit and does not spoil the others: "nobody" with
  // "metal" still gives 8. "glass" with "water" gives 1 + 128 = 129, and an empty text gives 0.
  struct Row {
    const char* text;
    uint32_t mask;
  } rows[] = {{"", 0u}, {"metal", 1u << 3}, {"glass\nwater", (1u << 0) | (1u << 7)}, {"nobody\nmetal", 1u << 3},
              {"nobody", 0u}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    aberration->included_tags.text = row.text;
    displace->included_tags.text = row.text;
    // Tags do not depend on the camera, so none is passed. The mask sits at offset 40 in this
    // block and at 36 in the displacement block.
    const PostAberrationParams a = aberration->FillParams(nullptr, 8.0f, 4.0f);
    EXPECT_EQ(word_at<uint32_t>(&a, 40), row.mask);
    const PostDisplaceParams d = displace->FillParams(8.0f, 4.0f, postdisplacefx::Inputs{});
    EXPECT_EQ(word_at<uint32_t>(&d, 36), row.mask);
  }
}

TEST_F(PostEffectBlocks, EffectsAreRegisteredUnderTheirRows) {
  // The indices are written out instead of taken from kTypeIndex, so moving a component to another
  // row fails here even if its constant moves along.
  struct Row {
    const char* type;
    int32_t index;
  } rows[] = {{"PostAberration", 58}, {"PostDisplace", 59}, {"PostDepthOfField", 62}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(component_type_find(row.type), row.index);
    ASSERT_NE(ComponentTypeRegistry[row.index].factory, nullptr);
    std::unique_ptr<EngineComponent> made(ComponentTypeRegistry[row.index].factory("E"));
    auto* effect = dynamic_cast<PostEffect*>(made.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->post->type, PinTypePostEffect);
    // The effect's output resource points at the effect's own callbacks, so whoever receives the
    // resource can reach them without knowing the component's type.
    EXPECT_EQ(effect->post->value, effect->callbacks());
  }
}

}  // namespace
