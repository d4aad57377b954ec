// The four-point ramp, from-normals and custom generators on lavapipe with validation
// on: the ramp's uploaded floats against the CPU table, packed normals (a fixture named
// by "Packed Normals" and a lit scene's G-buffer) against a CPU reference and goldens in
// both spaces, and the custom generator's draws, failed builds and image rebuilds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/texgen_4point_ramp.h"
#include "components/image/texgen_custom.h"
#include "components/image/texgen_from_normal.h"
#include "components/image/texture_generator.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/gbuffer_normal.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/lit_scene.h"
#include "support/scene_layer_fixture.h"
#include "support/shader_scratch.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr uint32_t kWidth = 128;  // the render size: the from-normals image
constexpr uint32_t kHeight = 72;

template <typename T>
T* make_generator(const std::string& name) {
  EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
  EXPECT_NE(made, nullptr) << name;
  CurrentRoot->AddComponent(made);
  return dynamic_cast<T*>(made);
}

// A camera looking along +z from z = -2, turned so that its view space is not world
// space.
Camera turned_camera() {
  Camera camera;
  camera.fov = 60.0f;
  camera.near_plane = 0.1f;
  camera.far_plane = 100.0f;
  camera.aspect = static_cast<float>(kWidth) / kHeight;
  camera.position[2] = -2.0f;
  camera.rotation[0] = -25.0f;
  camera.rotation[1] = 40.0f;
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
  return camera;
}

// gbuffer_pack_normal of shaders/materials/gbuffer.glsl.
uint32_t pack_normal(float x, float y, float z) {
  float length = std::fabs(x) + std::fabs(y) + std::fabs(z);
  if (length <= 0.0f) x = 0.0f, y = 0.0f, z = 1.0f, length = 1.0f;
  x /= length, y /= length, z /= length;
  float ex = x, ey = y;
  if (z < 0.0f) {
    ex = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    ey = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
  }
  auto quantise = [](float e) {
    return static_cast<uint32_t>(std::lround(std::clamp(e * 0.5f + 0.5f, 0.0f, 1.0f) * 32767.0f));
  };
  return quantise(ex) | (quantise(ey) << 15);
}

// The colour the program gives a packed word: the normal (turned into the camera's view
// space unless world space is asked for) mapped to 0..255; empty texels 0.
std::array<double, 4> normal_colour(uint32_t packed, bool worldspace, const Camera& camera) {
  if (testsupport::gbuffer_pixel_is_empty(packed)) return {0, 0, 0, 0};
  std::array<double, 3> n = testsupport::decode_gbuffer_normal(packed);
  if (!worldspace) {
    std::array<double, 3> view{};
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 3; ++r) view[i] += camera.world.at(r, i) * n[r];
    const double length = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    for (double& c : view) c /= length;
    n = view;
  }
  return {(n[0] * 0.5 + 0.5) * 255.0, (n[1] * 0.5 + 0.5) * 255.0, (n[2] * 0.5 + 0.5) * 255.0, 255.0};
}

// Compares an rgba8 image of the output size with the colours of the source words read
// at each texel's centre (nearest); within 1.5 of 255 per channel.
void expect_normal_colours(const std::vector<uint8_t>& out, uint32_t width, uint32_t height,
                           const std::vector<uint32_t>& source, uint32_t source_width, uint32_t source_height,
                           bool worldspace, const Camera& camera) {
  ASSERT_EQ(out.size(), size_t{width} * height * 4);
  int wrong = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t sx = static_cast<uint32_t>((x + 0.5) / width * source_width);
      const uint32_t sy = static_cast<uint32_t>((y + 0.5) / height * source_height);
      const std::array<double, 4> expected = normal_colour(source[sy * source_width + sx], worldspace, camera);
      for (int c = 0; c < 4; ++c) {
        const uint8_t got = out[(size_t{y} * width + x) * 4 + c];
        if (std::fabs(got - expected[c]) > 1.5 && wrong++ < 5)
          ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": " << int(got) << ", expected "
                        << expected[c];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

class TexgenGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    saved_size_ = RenderSize;
    RenderSize = {static_cast<int>(kWidth), static_cast<int>(kHeight)};
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    layer_->camera = turned_camera();
  }
  void TearDown() override {
    Idle();
    project_contexts_reset_for_tests();
    for (Resource* record : resources_) delete record;
    for (Texture* texture : textures_) txtRelease(texture);
    CurrentRenderTargets = nullptr;
    deferredDestroyLayerTargets(layer_);
    RenderSize = saved_size_;
    GraphicsPasses::TearDown();
  }

  // A texture resource "name" in the current registry over a new texture of the type
  // holding the bytes.
  Texture* NamedTexture(const std::string& name, uint32_t width, uint32_t height, GFXAPI::ImageType type,
                        const void* bytes, size_t size) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, type);
    EXPECT_NE(texture, nullptr) << name;
    if (!texture) return nullptr;
    textures_.push_back(texture);
    texturetest::write_texels(texture->id, 0, 0, bytes, size);
    resources_.push_back(add_texture_resource(CurrentRegistry, name, texture));
    return texture;
  }

  static std::vector<uint8_t> Bytes(const Texture* texture) {
    Idle();
    return testsupport::read_texture(texture->id);
  }

  RenderTargets* layer_ = nullptr;
  std::vector<Resource*> resources_;
  std::vector<Texture*> textures_;
  RenderSizeInfo saved_size_;
};

// ---- Four-point ramp ----

TEST_F(TexgenGpu, RampTexelsReadBackAsTheCpuTableBitForBit) {
  auto* ramp = make_generator<texgen4pointrampfx>("Ramp");
  ASSERT_NE(ramp, nullptr);
  ASSERT_NE(ramp->image(), nullptr);
  EXPECT_EQ(ramp->image()->type, GFXAPI::IMG_RGBA32F);
  EXPECT_EQ(ramp->image()->width, kRampTexels);
  EXPECT_EQ(ramp->image()->height, 1u);
  const struct {
    float type;
    float v[4];
  } rows[] = {{0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
              {3.0f, {0.2f, -1.0f, 1.0f, -0.6f}},
              {-1.0f, {-1.0f, -0.25f, 0.5f, 1.0f}},
              {1.9f, {0.0f, 1.0f, 1.0f, 1.0f}},
              {1.0f, {-0.3f, 0.7f, -0.9f, 0.1f}}};
  for (const auto& row : rows) {
    SCOPED_TRACE("Interpolation Type " + std::to_string(row.type));
    ramp->interpolation_type.value[0] = row.type;
    Cvar* values[4] = {&ramp->v0, &ramp->v1, &ramp->v2, &ramp->v3};
    for (int i = 0; i < 4; ++i) values[i]->value[0] = row.v[i];
    ramp->Generate(Timestep{});
    std::array<float, kRampTexels> table;
    texgen4pointramp_table(row.v, texgen4pointramp_mode(row.type), table);
    std::vector<float> expected;
    for (float value : table) expected.insert(expected.end(), 4, value);
    const std::vector<uint8_t> bytes = Bytes(ramp->image());
    ASSERT_EQ(bytes.size(), expected.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// ---- From normals, from a packed fixture ----

constexpr uint32_t kFixtureWidth = 16;
constexpr uint32_t kFixtureHeight = 9;

// Directions all round the sphere (both octahedral halves), one texel left empty.
std::vector<uint32_t> packed_fixture() {
  std::vector<uint32_t> words;
  for (uint32_t y = 0; y < kFixtureHeight; ++y) {
    for (uint32_t x = 0; x < kFixtureWidth; ++x) {
      const float a = (x + 0.5f) / kFixtureWidth * 6.2831853f;
      const float b = (y + 0.5f) / kFixtureHeight * 3.1415927f;
      words.push_back(pack_normal(std::cos(a) * std::sin(b), std::cos(b), std::sin(a) * std::sin(b)));
    }
  }
  words[3 * kFixtureWidth + 5] = 0x80000000u;
  return words;
}

TEST_F(TexgenGpu, PackedNormalsNamedByTheVariableInObjectAndWorldSpace) {
  const std::vector<uint32_t> words = packed_fixture();
  NamedTexture("fixture normals", kFixtureWidth, kFixtureHeight, GFXAPI::IMG_R32UI, words.data(),
               words.size() * 4);
  auto* generator = make_generator<texgenfromnormalfx>("Normals");
  ASSERT_NE(generator, nullptr);
  ASSERT_NE(generator->image(), nullptr);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_RGBA8);
  EXPECT_EQ(generator->image()->width, kWidth);
  EXPECT_EQ(generator->image()->height, kHeight);
  generator->packed_normals.text = "fixture normals";
  ASSERT_NE(generator->Source(), layer_->Texture(RT_NORMAL_ATTRIBUTE));

  // The switch is read at every generation: the same generator, frame after frame.
  for (bool worldspace : {false, true, false}) {
    SCOPED_TRACE(worldspace ? "world space" : "object space");
    generator->worldspace_normal.value[0] = worldspace ? 1.0f : 0.0f;
    generator->Generate(Timestep{});
    expect_normal_colours(Bytes(generator->image()), kWidth, kHeight, words, kFixtureWidth, kFixtureHeight,
                          worldspace, layer_->camera);
    EXPECT_GOLDEN(testsupport::read_golden_image(generator->image()->id),
                  worldspace ? "packed_world" : "packed_object");
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// ---- From normals, from a lit scene's G-buffer ----

class TexgenFromNormalLitScene : public testsupport::SceneLayerPasses {
 protected:
  // Multiples of 8: the generators' dispatch covers whole 8 x 8 groups only.
  static constexpr int kSceneWidth = 160;
  static constexpr int kSceneHeight = 96;

  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kSceneWidth, kSceneHeight, "lit scene");
    image_components_init();
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    project_contexts_reset_for_tests();  // the generators before the programs and textures
    for (Resource* record : resources_) delete record;
    for (Texture* texture : textures_) txtRelease(texture);
    SceneLayerPasses::TearDown();
  }

  std::unique_ptr<testsupport::LitScene> scene_;
  std::vector<Resource*> resources_;
  std::vector<Texture*> textures_;
};

// Texels that are drawn in both pictures and differ by more than 24 of 255 in a colour
// channel, and the count of texels drawn in both.
std::pair<int, int> differing_drawn_texels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int differing = 0, drawn = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    if (a[i + 3] == 0 || b[i + 3] == 0) continue;
    ++drawn;
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int{a[i + c]} - int{b[i + c]}) > 24) {
        ++differing;
        break;
      }
    }
  }
  return {differing, drawn};
}

TEST_F(TexgenFromNormalLitScene, WithoutPackedNormalsTheLayersGBufferInBothSpaces) {
  // Seen from above, to the left and turned towards the sphere, so the camera's view
  // space is far from world space and the two pictures cannot agree by chance.
  const float position[3] = {-2.5f, 2.5f, -3.5f};
  const float towards_sphere[3] = {2.5f, -2.0f, 4.0f};
  const float length = std::sqrt(towards_sphere[0] * towards_sphere[0] + towards_sphere[1] * towards_sphere[1] +
                                 towards_sphere[2] * towards_sphere[2]);
  for (int i = 0; i < 3; ++i) {
    scene_->camera.position[i] = position[i];
    scene_->camera_direction[i] = towards_sphere[i] / length;
  }
  scene_->Frame(Timestep{1.0f, 1.0f / 60.0f, false});
  Idle();
  auto* generator = make_generator<texgenfromnormalfx>("Normals");
  ASSERT_NE(generator, nullptr);
  ASSERT_NE(generator->image(), nullptr);
  Texture* gbuffer = layer_->Texture(RT_NORMAL_ATTRIBUTE);
  EXPECT_EQ(generator->Source(), gbuffer);

  // An rgba8 texture cannot be read as packed normals: it counts as none.
  std::vector<uint8_t> colours(4 * 4 * 4, 200);
  Texture* not_normals = txtCreate("not normals", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(not_normals, nullptr);
  textures_.push_back(not_normals);
  texturetest::write_texels(not_normals->id, 0, 0, colours.data(), colours.size());
  resources_.push_back(add_texture_resource(CurrentRegistry, "not normals", not_normals));

  Idle();
  const std::vector<uint8_t> packed_bytes = testsupport::read_texture(gbuffer->id);
  std::vector<uint32_t> words(packed_bytes.size() / 4);
  std::memcpy(words.data(), packed_bytes.data(), packed_bytes.size());
  ASSERT_EQ(words.size(), size_t{kSceneWidth} * kSceneHeight);

  std::vector<uint8_t> pictures[2];
  for (bool worldspace : {false, true}) {
    SCOPED_TRACE(worldspace ? "world space" : "object space");
    generator->worldspace_normal.value[0] = worldspace ? 1.0f : 0.0f;
    generator->packed_normals.text = "";
    generator->Generate(Timestep{});
    Idle();
    const std::vector<uint8_t> out = testsupport::read_texture(generator->image()->id);
    pictures[worldspace ? 1 : 0] = out;
    expect_normal_colours(out, kSceneWidth, kSceneHeight, words, kSceneWidth, kSceneHeight, worldspace,
                          layer_->camera);
    EXPECT_GOLDEN(testsupport::read_golden_image(generator->image()->id),
                  worldspace ? "gbuffer_world" : "gbuffer_object");

    generator->packed_normals.text = "not normals";
    generator->Generate(Timestep{});
    Idle();
    EXPECT_EQ(testsupport::read_texture(generator->image()->id), out) << "the rgba8 texture was read";
  }
  // The sphere and the floor fill a good part of the picture, and "Worldspace Normal"
  // changes the colour of most of what they cover.
  const auto [differing, drawn] = differing_drawn_texels(pictures[0], pictures[1]);
  EXPECT_GT(drawn, kSceneWidth * kSceneHeight / 4);
  EXPECT_GT(differing, drawn / 2) << differing << " of " << drawn << " drawn texels differ";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// ---- Custom ----

class TexgenCustomGpu : public TexgenGpu {
 protected:
  texgencustomfx* MakeCustom() {
    auto* generator = make_generator<texgencustomfx>("Custom");
    EXPECT_NE(generator, nullptr);
    return generator;
  }
  static void SetSize(texgencustomfx* generator, float width, float height, float type = 0.0f) {
    generator->width.value[0] = width;
    generator->height.value[0] = height;
    generator->type.value[0] = type;
    generator->VariableChanged(&generator->width);
  }
  static void Edit(texgencustomfx* generator, const std::string& text) {
    generator->program_text.text = text;
    generator->VariableChanged(&generator->program_text);
  }
  static void Frames(texgencustomfx* generator, int count) {
    for (int i = 0; i < count; ++i) generator->process_frame(Timestep{1.0f, 1.0f / 60.0f, false});
  }
  // Every texel of an rgba8 image equals the colour.
  static void ExpectEveryTexel(Texture* image, std::array<uint8_t, 4> colour) {
    const std::vector<uint8_t> bytes = Bytes(image);
    ASSERT_EQ(bytes.size(), size_t{image->width} * image->height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
      ASSERT_TRUE(std::equal(colour.begin(), colour.end(), bytes.begin() + i))
          << "texel " << i / 4 << ": " << int(bytes[i]) << ", " << int(bytes[i + 1]) << ", " << int(bytes[i + 2])
          << ", " << int(bytes[i + 3]);
  }
};

TEST_F(TexgenCustomGpu, TheDefaultProgramFillsItsColourFromTheFirstFrame) {
  texgencustomfx* generator = MakeCustom();
  ASSERT_NE(generator->image(), nullptr);
  EXPECT_EQ(generator->image()->width, 256u);
  EXPECT_EQ(generator->image()->height, 256u);
  EXPECT_EQ(generator->image()->type, GFXAPI::IMG_RGBA8);
  Frames(generator, 1);
  ExpectEveryTexel(generator->image(), {255, 0, 128, 255});
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The texture coordinate and the parameters, at 128 x 72: the golden fixes which corner
// of the image the quad's coordinates start at.
TEST_F(TexgenCustomGpu, CoordinatesAndParamsGolden) {
  texgencustomfx* generator = MakeCustom();
  SetSize(generator, 128.0f, 72.0f);
  generator->param1.value[0] = 50.0f;
  generator->param2.value[0] = 16.0f;
  std::string program = TexGenCustomDefaultProgram;
  const std::string body = "\toutColor = base_color;\n";
  program.replace(program.find(body), body.size(),
                  "\tvec2 texel = vTexcoord0 * params.resolution;\n"
                  "\tfloat checker = mod(floor(texel.x / params.param2) + floor(texel.y / params.param2), 2.0);\n"
                  "\toutColor = vec4(vTexcoord0.x, vTexcoord0.y, checker * params.param1 / 100.0, 1.0);\n");
  generator->program_text.text = program;
  Frames(generator, 1);
  ASSERT_NE(generator->program(), nullptr);
  ASSERT_EQ(generator->program()->failed, 0u) << Log();
  ASSERT_NE(generator->image(), nullptr);
  const std::vector<uint8_t> bytes = Bytes(generator->image());
  ASSERT_EQ(bytes.size(), 128u * 72u * 4u);
  // Red grows to the right.
  EXPECT_LT(bytes[(36 * 128 + 2) * 4], bytes[(36 * 128 + 125) * 4]);
  EXPECT_GOLDEN(testsupport::read_golden_image(generator->image()->id), "coordinates_params");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(TexgenCustomGpu, ABrokenEditKeepsThePreviousImageUntilAGoodBuild) {
  texgencustomfx* generator = MakeCustom();
  SetSize(generator, 16.0f, 16.0f);
  Frames(generator, 1);
  ExpectEveryTexel(generator->image(), {255, 0, 128, 255});

  Edit(generator, std::string(TexGenCustomDefaultProgram) + "this does not compile\n");
  Frames(generator, 49);  // the old program still draws
  ExpectEveryTexel(generator->image(), {255, 0, 128, 255});
  const VkClearColorValue marker{{0.0f, 1.0f, 0.0f, 1.0f}};
  ClearColour(generator->image(), marker);
  Frames(generator, 1);  // the 50th: the failed build replaces the program, nothing draws
  ASSERT_NE(generator->program(), nullptr);
  EXPECT_NE(generator->program()->failed, 0u);
  Frames(generator, 3);
  ExpectEveryTexel(generator->image(), {0, 255, 0, 255});

  std::string blue = TexGenCustomDefaultProgram;
  blue.replace(blue.find("vec4(1.0, 0.0, 0.5, 1.0)"), 24, "vec4(0.0, 0.0, 1.0, 1.0)");
  Edit(generator, blue);
  Frames(generator, 50);
  EXPECT_EQ(generator->program()->failed, 0u);
  ExpectEveryTexel(generator->image(), {0, 0, 255, 255});
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

// "Type", "Width" and "Height" make a new image of that size and format, drawn over whole.
TEST_F(TexgenCustomGpu, SizeAndTypeMakeTheImage) {
  texgencustomfx* generator = MakeCustom();
  const struct {
    float type;
    GFXAPI::ImageType format;
  } rows[] = {{0.0f, GFXAPI::IMG_RGBA8}, {3.0f, GFXAPI::IMG_R16F}, {4.0f, GFXAPI::IMG_R32F}, {6.0f, GFXAPI::IMG_RGBA8}};
  for (const auto& row : rows) {
    SCOPED_TRACE("Type " + std::to_string(row.type));
    SetSize(generator, 300.0f, 200.0f, row.type);
    ASSERT_NE(generator->image(), nullptr);
    EXPECT_EQ(generator->image()->width, 300u);
    EXPECT_EQ(generator->image()->height, 200u);
    EXPECT_EQ(generator->image()->type, row.format);
    EXPECT_EQ(generator->Params().resolution[0], 300.0f);
    EXPECT_EQ(generator->Params().resolution[1], 200.0f);
    Frames(generator, 1);
    const std::vector<uint8_t> bytes = Bytes(generator->image());
    std::vector<float> red;
    if (row.format == GFXAPI::IMG_R16F) {
      red = testsupport::half_floats(bytes);
    } else if (row.format == GFXAPI::IMG_R32F) {
      red.resize(bytes.size() / 4);
      std::memcpy(red.data(), bytes.data(), bytes.size());
    } else {
      for (size_t i = 0; i < bytes.size(); i += 4) red.push_back(bytes[i] / 255.0f);
    }
    ASSERT_EQ(red.size(), 300u * 200u);
    for (size_t i = 0; i < red.size(); ++i) ASSERT_EQ(red[i], 1.0f) << "texel " << i;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A size the device cannot make: no image, nothing drawn, the frame goes on; the next
// size it can make gives an image again.
TEST_F(TexgenCustomGpu, ASizeTheDeviceRefusesLeavesNoImageUntilAValidOne) {
  texgencustomfx* generator = MakeCustom();
  Frames(generator, 1);
  const int errors_before = ErrorLines();
  SetSize(generator, 100000.0f, 8.0f);
  EXPECT_EQ(generator->image(), nullptr);
  EXPECT_EQ(ErrorLines(), errors_before + 1) << Log();
  Frames(generator, 2);
  EXPECT_EQ(generator->resource()->texture, nullptr);

  SetSize(generator, 24.0f, 8.0f);
  ASSERT_NE(generator->image(), nullptr);
  EXPECT_EQ(generator->resource()->texture, generator->image());
  EXPECT_EQ(generator->image()->width, 24u);
  Frames(generator, 1);
  ExpectEveryTexel(generator->image(), {255, 0, 128, 255});
  EXPECT_EQ(ErrorLines(), errors_before + 1) << Log();
  EXPECT_EQ(Count(Log(), "VUID"), 0) << Log();
}

}  // namespace
