/*
 * Checks an effect that combines a source framebuffer with a colour image and an alpha image.
 * Tests set variables on an effect, let Prepare fill a parameter block and a binding map, then
 * compare raw bytes and sampler types. Image names are looked up in CurrentRegistry, so a texture
 * has to be inserted before the block is built. The block is filled with a known pattern
 * beforehand, which lets tests tell fields Prepare wrote from fields it left alone.
 */
#include "components/image/post_simple_image_2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "components/image/image_components.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/core_fixture.h"

namespace {

class SimpleImage2DTest : public CoreTest {
 protected:
  // Contexts are reset here as well as in TearDown, so a test starts with its own current project
  // whatever ran before it. The source's 1280 by 720 comes back in the block's size fields.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
    src_ = fbCreate("src");
    src_->render_width = 1280;
    src_->render_height = 720;
  }
  // Runs while textures_ and records_ are still alive, because fixture members are destroyed only
  // after TearDown. The contexts are thus reset before the records that tests registered go away.
  void TearDown() override {
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Replaces the effect held by the fixture, so a pointer from an earlier call must not be used
  // afterwards.
  postsimpleimage2dfx* Make(const std::string& name) {
    component_.reset(ComponentTypeRegistry[postsimpleimage2dfx::kTypeIndex].factory(name));
    return dynamic_cast<postsimpleimage2dfx*>(component_.get());
  }
  // A texture record of that size (no image: the block reads only its size).
  GFXAPI::Texture* Texture(const std::string& name, uint32_t width, uint32_t height) {
    // Held through unique_ptr so that the texture's address stays put when the vector grows; the
    // record and the caller both keep that raw pointer.
    textures_.push_back(std::make_unique<GFXAPI::Texture>());
    GFXAPI::Texture* texture = textures_.back().get();
    texture->width = width;
    texture->height = height;
    texture->name = name;
    records_.push_back(std::make_unique<TextureResource>());
    // The lookup compares this type with the one the variable asks for; a record of another type
    // is rejected and logged, as the gradient case below shows.
    records_.back()->type = PinTypeTexture;
    records_.back()->texture = texture;
    CurrentRegistry->Insert(name, records_.back().get());
    return texture;
  }
  // Callers that don't care about bindings may omit the map; a local one then takes them and is
  // dropped on return.
  SimpleImage2DParams Block(postsimpleimage2dfx* effect, TextureBindingMap* bindings = nullptr) {
    SimpleImage2DParams block;
    // Any four bytes that Prepare doesn't write read back as 0xeeeeeeee. Zeros would not do, since
    // 0 is a valid value for the flags.
    std::memset(static_cast<void*>(&block), 0xee, sizeof(block));
    TextureBindingMap local;
    effect->Prepare(src_.get(), block, bindings ? *bindings : local);
    return block;
  }
  std::unique_ptr<EngineComponent> component_;
  std::unique_ptr<GFXAPI::Framebuffer> src_;
  // Declared before records_ and so destroyed after it, because the records point at these
  // textures.
  std::vector<std::unique_ptr<GFXAPI::Texture>> textures_;
  std::vector<std::unique_ptr<TextureResource>> records_;  // the registry does not own them
};

// Copies a field out by byte offset, so these tests fix the block's layout and not just its
// values.
template <typename T>
T at(const SimpleImage2DParams& block, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(&block) + offset, sizeof(T));
  return value;
}

TEST_F(SimpleImage2DTest, ScaleVariablesExistTwiceInDifferentBranches) {
  postsimpleimage2dfx* effect = Make("S");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(ComponentTypeRegistry[postsimpleimage2dfx::kTypeIndex].type_name, "PostSimpleImage2D");
  EXPECT_EQ(ComponentTypeRegistry[postsimpleimage2dfx::kTypeIndex].display_name, "Post: SimpleImage2D");
  EXPECT_EQ(ComponentTypeRegistry[postsimpleimage2dfx::kTypeIndex].category, 3);
  CvarTreeNode* branch = effect->GetVariablesNode();
  // Compared by index, so the order of registration matters as well as the names.
  const char* component_names[] = {"Operation",   "Color Texture", "Alpha Texture", "Color As Alpha",
                                   "Color Repeat", "Alpha Repeat", "Color Scale",   "Color Base",
                                   "Alpha Scale", "Alpha Base",    "Saturation"};
  // A fatal check, because the loop below indexes the vector up to the expected count.
  ASSERT_EQ(branch->variables.size(), std::size(component_names));
  for (size_t i = 0; i < std::size(component_names); ++i) EXPECT_EQ(branch->variables[i]->name, component_names[i]);
  ASSERT_EQ(branch->children.size(), 1u);
  CvarTreeNode* transform = branch->children[0];
  EXPECT_EQ(transform->name, "Transform");
  const char* transform_names[] = {"Color Rotation", "Color Scale",       "Color Translation",
                                   "Alpha Rotation", "Alpha Scale",       "Alpha Translation",
                                   "Link Alpha To Color Transform"};
  ASSERT_EQ(transform->variables.size(), std::size(transform_names));
  for (size_t i = 0; i < std::size(transform_names); ++i) EXPECT_EQ(transform->variables[i]->name, transform_names[i]);

  // The name alone is ambiguous, so the starting node decides. A search from the branch returns
  // its own float variable even though the child has one of the same name; a search from Transform
  // returns the two-component one.
  Cvar* value_scale = CvarTreeFindVariable("Color Scale", branch);
  Cvar* image_scale = CvarTreeFindVariable("Color Scale", transform);
  EXPECT_EQ(value_scale, &effect->color_value_scale);
  EXPECT_EQ(image_scale, &effect->color_scale);
  EXPECT_EQ(value_scale->type, CvarTypeFloat);
  EXPECT_EQ(image_scale->type, CvarTypeVec2);
  EXPECT_TRUE(value_scale->keyframeable);
  EXPECT_FALSE(value_scale->fine_step);
  EXPECT_TRUE(image_scale->keyframeable && image_scale->fine_step);
  EXPECT_EQ(CvarTreeFindVariable("Alpha Scale", transform)->type, CvarTypeVec2);
  EXPECT_EQ(effect->color_texture.resource_type, PinTypeTexture);
  // Linking is on by default, so an alpha transform has no effect until the switch is turned off.
  EXPECT_EQ(effect->link_alpha.value[0], 1.0f);
  EXPECT_FALSE(effect->link_alpha.keyframeable);
}

TEST_F(SimpleImage2DTest, EmptyNamesGiveTheWhiteTextureRepeatingAndUnitAspects) {
  postsimpleimage2dfx* effect = Make("S");
  TextureBindingMap bindings;
  const SimpleImage2DParams block = Block(effect, &bindings);
  // Without an image both slots are still bound, so neither sampler is left empty. This fallback
  // uses the repeating sampler whatever the repeat switches say; the source uses the border
  // sampler.
  for (const char* name : {"sImageColor", "sImageAlpha"}) {
    ASSERT_TRUE(bindings.count(name)) << name;
    EXPECT_EQ(bindings.at(name).sampler_type, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0) << name;
  }
  ASSERT_TRUE(bindings.count("sImageSource"));
  EXPECT_EQ(bindings.at("sImageSource").sampler_type, GFXAPI::SAMPLER_LINEAR_BORDER_MIP0);
  // Offsets 40 and 44 say whether a colour and an alpha image were found; 48 and 52 hold their
  // aspects, which fall back to 1.
  EXPECT_EQ(at<int32_t>(block, 40), 0);
  EXPECT_EQ(at<int32_t>(block, 44), 0);
  EXPECT_EQ(at<float>(block, 48), 1.0f);
  EXPECT_EQ(at<float>(block, 52), 1.0f);
  // The flip flags are not written without an image.
  EXPECT_EQ(at<uint32_t>(block, 56), 0xeeeeeeeeu);
  EXPECT_EQ(at<uint32_t>(block, 60), 0xeeeeeeeeu);
  // The source's size, the saturation, and the identity rotations.
  EXPECT_EQ(at<float>(block, 224), 1280.0f);
  EXPECT_EQ(at<float>(block, 228), 720.0f);
  EXPECT_EQ(at<float>(block, 232), 1.0f / 1280.0f);
  EXPECT_EQ(at<float>(block, 236), 1.0f / 720.0f);
  EXPECT_EQ(at<float>(block, 240), 1.0f);
  // Two 4x4 matrices of 64 bytes each, at 96 and 160. Indices 0, 5, 10 and 15 form the diagonal,
  // which are the multiples of 5.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(at<float>(block, 96 + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(at<float>(block, 160 + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << i;
  }
  // The four bytes after the saturation keep the fill pattern, so Prepare does not write them.
  EXPECT_EQ(at<uint32_t>(block, 244), 0xeeeeeeeeu);
}

TEST_F(SimpleImage2DTest, NamedTexturesSetTheirFlagsAspectsAndSamplers) {
  // Aspect is width over height: 512 / 256 gives 2 and 100 / 400 gives 0.25, both exact in float.
  Texture("wide", 512, 256);
  Texture("tall", 100, 400)->flip_y = true;  // stored bottom-up
  // A registered record of the right type but with no texture behind it, which must act like no
  // image at all.
  TextureResource empty;
  empty.type = PinTypeTexture;
  CurrentRegistry->Insert("empty", &empty);
  GradientResource gradient;
  gradient.type = PinTypeGradient;
  CurrentRegistry->Insert("ramp", &gradient);

  // The last three rows fail in different ways, by missing image, unknown name and wrong type, yet
  // expect the same fallback: flags 0, aspects 1 and repeating samplers.
  struct Row {
    const char* what;
    const char* colour;
    const char* alpha;
    bool colour_repeat;
    int32_t has_colour, has_alpha;
    float colour_aspect, alpha_aspect;
    int32_t colour_sampler, alpha_sampler;
  } rows[] = {
      {"wide colour", "wide", "", false, 1, 0, 2.0f, 1.0f, GFXAPI::SAMPLER_LINEAR_BORDER_MIP0,
       GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0},
      {"repeating colour", "wide", "tall", true, 1, 1, 2.0f, 0.25f, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0,
       GFXAPI::SAMPLER_LINEAR_BORDER_MIP0},
      {"resource without image", "empty", "", false, 0, 0, 1.0f, 1.0f, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0,
       GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0},
      {"unknown name", "missing", "", false, 0, 0, 1.0f, 1.0f, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0,
       GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0},
      {"another type", "ramp", "", false, 0, 0, 1.0f, 1.0f, GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0,
       GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0},
  };
  for (const Row& row : rows) {
    // A new effect for each row, so names and switches from the previous row can't carry over.
    postsimpleimage2dfx* effect = Make("S");
    effect->color_texture.text = row.colour;
    effect->alpha_texture.text = row.alpha;
    effect->color_repeat.value[0] = row.colour_repeat ? 1.0f : 0.0f;
    TextureBindingMap bindings;
    const SimpleImage2DParams block = Block(effect, &bindings);
    EXPECT_EQ(at<int32_t>(block, 40), row.has_colour) << row.what;
    EXPECT_EQ(at<int32_t>(block, 44), row.has_alpha) << row.what;
    EXPECT_EQ(at<float>(block, 48), row.colour_aspect) << row.what;
    EXPECT_EQ(at<float>(block, 52), row.alpha_aspect) << row.what;
    EXPECT_EQ(at<int32_t>(block, 24), row.colour_repeat ? 1 : 0) << row.what;
    // The flip flag is written only when an image was found; otherwise it still holds the fill
    // pattern and can't be compared.
    if (row.has_colour) {
      EXPECT_EQ(at<int32_t>(block, 56), 0) << row.what;
    }
    if (row.has_alpha) {
      EXPECT_EQ(at<int32_t>(block, 60), 1) << row.what << ": the flipped image's flag";
    }
    EXPECT_EQ(bindings.at("sImageColor").sampler_type, row.colour_sampler) << row.what;
    EXPECT_EQ(bindings.at("sImageAlpha").sampler_type, row.alpha_sampler) << row.what;
  }
  // A type mismatch is reported in the log, while a texture record without an image falls back
  // silently.
  EXPECT_TRUE(logged("Resource <ramp> found but with different type")) << log_text();
  EXPECT_FALSE(logged("<empty>")) << log_text();
  // Both records are locals of this test and the registry holds only their addresses, so the
  // entries must go before the function returns. TearDown would be too late.
  CurrentRegistry->resources.erase("empty");
  CurrentRegistry->resources.erase("ramp");
}

TEST_F(SimpleImage2DTest, TheLinkSwitchGivesTheAlphaImageTheColourTransform) {
  struct Row {
    const char* what;
    bool linked;
  } rows[] = {{"linked", true}, {"unlinked", false}};
  for (const Row& row : rows) {
    postsimpleimage2dfx* effect = Make("S");
    effect->link_alpha.value[0] = row.linked ? 1.0f : 0.0f;
    // Colour and alpha get different values in every field, so a value taken from the wrong
    // transform shows up in either row.
    effect->color_rotation.value[0] = 90.0f;
    effect->color_scale.value[0] = 2.0f;
    effect->color_scale.value[1] = 3.0f;
    effect->color_translation.value[0] = 0.1f;
    effect->color_translation.value[1] = 0.2f;
    effect->alpha_rotation.value[0] = 30.0f;
    effect->alpha_scale.value[0] = 4.0f;
    effect->alpha_scale.value[1] = 5.0f;
    effect->alpha_translation.value[0] = -0.3f;
    effect->alpha_translation.value[1] = -0.4f;
    const SimpleImage2DParams block = Block(effect);
    // The angle is stored in degrees here, in addition to the matrix built from it further on.
    EXPECT_EQ(at<float>(block, 32), 90.0f) << row.what;
    EXPECT_EQ(at<float>(block, 64), 0.1f) << row.what;
    EXPECT_EQ(at<float>(block, 68), 0.2f) << row.what;
    EXPECT_EQ(at<float>(block, 72), 2.0f) << row.what;
    EXPECT_EQ(at<float>(block, 76), 3.0f) << row.what;
    // When linked, the alpha rotation, translation and scale all come from the colour variables;
    // the alpha variables keep their values but are ignored.
    const float alpha_angle = row.linked ? 90.0f : 30.0f;
    EXPECT_EQ(at<float>(block, 36), alpha_angle) << row.what;
    EXPECT_EQ(at<float>(block, 80), row.linked ? 0.1f : -0.3f) << row.what;
    EXPECT_EQ(at<float>(block, 84), row.linked ? 0.2f : -0.4f) << row.what;
    EXPECT_EQ(at<float>(block, 88), row.linked ? 2.0f : 4.0f) << row.what;
    EXPECT_EQ(at<float>(block, 92), row.linked ? 3.0f : 5.0f) << row.what;
    // Memory order: cos a, -sin a, 0, 0, sin a, cos a, 0, 0, then the z and w rows.
    struct Matrix {
      size_t offset;
      float degrees;
    } matrices[] = {{96, 90.0f}, {160, alpha_angle}};
    for (const Matrix& m : matrices) {
      // Degrees to radians. At 90 the first row is about 0, -1, 0, 0; at 30 it is about 0.866,
      // -0.5, 0, 0. Cosine of the rounded angle isn't exactly 0, hence the tolerance.
      const float a = m.degrees * 0.017453292f;
      const float expected[16] = {std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0,
                                  0,           0,            1, 0, 0,           0,           0, 1};
      for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(at<float>(block, m.offset + 4 * i), expected[i], 1e-6) << row.what << " " << m.offset << " " << i;
    }
  }
}

TEST_F(SimpleImage2DTest, ValueFieldsAndTheOperation) {
  postsimpleimage2dfx* effect = Make("S");
  // A choice is kept as a float index and written to the block as an integer.
  effect->operation.value[0] = 4.0f;  // "Negative"
  // Must arrive as 1; plain truncation, as used for a choice, would give 0.
  effect->color_as_alpha.value[0] = 0.6f;
  // Negative scales and bases reach the block unchanged, without clamping to zero.
  effect->color_value_scale.value[0] = -2.0f;
  effect->color_value_base.value[0] = 0.5f;
  effect->alpha_value_scale.value[0] = 3.0f;
  effect->alpha_value_base.value[0] = -1.0f;
  effect->alpha_repeat.value[0] = 1.0f;
  effect->saturation.value[0] = 2.5f;
  const SimpleImage2DParams block = Block(effect);
  EXPECT_EQ(at<int32_t>(block, 0), 4);
  EXPECT_EQ(at<int32_t>(block, 4), 1);
  EXPECT_EQ(at<float>(block, 8), -2.0f);
  EXPECT_EQ(at<float>(block, 12), 0.5f);
  EXPECT_EQ(at<float>(block, 16), 3.0f);
  EXPECT_EQ(at<float>(block, 20), -1.0f);
  // The colour switch was left at its default, so only the alpha flag at 28 may be set; this
  // catches the two being swapped.
  EXPECT_EQ(at<int32_t>(block, 24), 0);
  EXPECT_EQ(at<int32_t>(block, 28), 1);
  EXPECT_EQ(at<float>(block, 240), 2.5f);
}

}  // namespace
