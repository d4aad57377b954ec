// The texture processors without a device: when an output image is made again, the
// format of each "Type", sizes and work groups at an input level, the sources an input
// accepts, the blocks, the pins and variables the factories make, the rename notes of
// the custom program and the log line of a build.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "../scene/scene_fixture.h"
#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/texproc_custom.h"
#include "components/image/texproc_merge.h"
#include "components/image/texture_processor.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "support/scratch_test.h"
#include "support/shader_scratch.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using GFXAPI::Texture;

// Each row compares a 64 x 32 RGBA8 handle with what is asked for now and departs in one point
// from the two rows where everything agrees. Export matters as a change: on before and on now
// keeps the image, on at one side alone asks for a new one. Without an image the answer is true,
// with both flags off as with both on.
TEST(TexprocRules, NewImageConditions) {
  Texture image;
  image.id = 7;
  image.width = 64;
  image.height = 32;
  image.type = GFXAPI::IMG_RGBA8;
  const struct {
    const char* what;
    const Texture* image;
    bool published;
    bool exported;
    uint32_t width, height;
    GFXAPI::ImageType type;
    bool expected;
  } rows[] = {
      {"no image", nullptr, false, false, 64, 32, GFXAPI::IMG_RGBA8, true},
      {"no image, exported", nullptr, true, true, 64, 32, GFXAPI::IMG_RGBA8, true},
      {"all the same, not exported", &image, false, false, 64, 32, GFXAPI::IMG_RGBA8, false},
      {"all the same, exported", &image, true, true, 64, 32, GFXAPI::IMG_RGBA8, false},
      {"export turned on", &image, false, true, 64, 32, GFXAPI::IMG_RGBA8, true},
      {"export turned off", &image, true, false, 64, 32, GFXAPI::IMG_RGBA8, true},
      {"other width", &image, false, false, 65, 32, GFXAPI::IMG_RGBA8, true},
      {"other height", &image, false, false, 64, 16, GFXAPI::IMG_RGBA8, true},
      {"other type", &image, false, false, 64, 32, GFXAPI::IMG_R16F, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(texproc_needs_new_image(row.image, row.published, row.exported, row.width, row.height, row.type),
              row.expected)
        << row.what;
  }
}

// Type is a float cut into steps of one: below 1, negatives included, the source's format is kept;
// from 1 it is RGBA8, from 2 RGBA16F, from 3 R8, from 4 R16F, from 5 R32F, and from 6 up RGBA8
// again. The rows at 0.99, 1.99 and 5.99 show that nothing is rounded: 1.99 still gives RGBA8,
// where rounding to 2 would give RGBA16F.
TEST(TexprocRules, TypeThresholdsChooseTheFormat) {
  const struct {
    float type;
    GFXAPI::ImageType source;
    GFXAPI::ImageType expected;
  } rows[] = {
      {0.0f, GFXAPI::IMG_R16F, GFXAPI::IMG_R16F},      {0.99f, GFXAPI::IMG_RGBA16F, GFXAPI::IMG_RGBA16F},
      {-3.0f, GFXAPI::IMG_R8, GFXAPI::IMG_R8},         {1.0f, GFXAPI::IMG_R16F, GFXAPI::IMG_RGBA8},
      {1.99f, GFXAPI::IMG_R16F, GFXAPI::IMG_RGBA8},    {2.0f, GFXAPI::IMG_R8, GFXAPI::IMG_RGBA16F},
      {3.0f, GFXAPI::IMG_RGBA8, GFXAPI::IMG_R8},       {4.0f, GFXAPI::IMG_RGBA8, GFXAPI::IMG_R16F},
      {5.0f, GFXAPI::IMG_RGBA8, GFXAPI::IMG_R32F},     {5.99f, GFXAPI::IMG_RGBA8, GFXAPI::IMG_R32F},
      {6.0f, GFXAPI::IMG_R32F, GFXAPI::IMG_RGBA8},     {40.0f, GFXAPI::IMG_R32F, GFXAPI::IMG_RGBA8},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(texproc_output_type(row.type, row.source), row.expected) << "Type " << row.type;
  }
}

// The level is cut to a whole number and held between 0 and 10, a level halves the side, and a
// side of n texels gets n / 8 groups, rounded down. At level 2 a height of 1080 becomes 270, and
// 270 / 8 gives 33 groups, which cover 264 rows. A side under 8 gets no group: 16 at level 3 is 2,
// which gives 0.
TEST(TexprocRules, InputLevelSizesAndGroups) {
  const struct {
    uint32_t width, height;
    float lod;
    uint32_t out_width, out_height, groups_x, groups_y;
  } rows[] = {
      {1920, 1080, 0.0f, 1920, 1080, 240, 135},
      {1920, 1080, 2.0f, 480, 270, 60, 33},
      {1920, 1080, 2.9f, 480, 270, 60, 33},  // truncated
      {1920, 1080, 10.0f, 1, 1, 0, 0},
      {1920, 1080, 14.0f, 1, 1, 0, 0},  // used as 10
      {1920, 1080, -1.0f, 1920, 1080, 240, 135},
      {100, 60, 0.0f, 100, 60, 12, 7},
      {4096, 16, 3.0f, 512, 2, 64, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + " at " + std::to_string(row.lod));
    const uint32_t lod = texproc_input_lod(row.lod);
    const uint32_t w = texproc_lod_side(row.width, lod);
    const uint32_t h = texproc_lod_side(row.height, lod);
    EXPECT_EQ(w, row.out_width);
    EXPECT_EQ(h, row.out_height);
    EXPECT_EQ(texproc_groups(w), row.groups_x);
    EXPECT_EQ(texproc_groups(h), row.groups_y);
  }
  // The 1 x 1 row at 14 would also pass if the level stayed 14 and the side were merely held at 1,
  // so the limit of the level is checked here on its own.
  EXPECT_EQ(texproc_input_lod(14.0f), 10u);
}

// Drives the processors from the CPU side: components come from the registered factories, links
// are written straight into the pins' connection lists, and the notifications a link or an edit
// would cause are called by hand. The shader sources are linked into the scratch folder so that
// program texts with includes can be built there.
class TexprocTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    image_components_init();
  }
  // Undoes SetUp in reverse: the project contexts, with the components the tests added to them, go
  // before the base takes down what it set up.
  void TearDown() override {
    project_contexts_reset_for_tests();
    SceneTest::TearDown();
  }

  // Makes a component through the factory registered for T's type index and hands it to the
  // current root, so the tests never delete it. The cast gives null when the factory made some
  // other class, which is why the factory test asserts the result before using it.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  // A texture output whose record holds a texture handle of that size (no image behind
  // it: the CPU side only reads the handle).
  PublisherComponent* Source(const std::string& name, Texture* texture, int32_t pin_type = PinTypeTexture) {
    PublisherComponent* publisher = MakePublisher(name, pin_type);
    // The cast holds just for the two pin types whose record is a TextureResource; for the others
    // the texture argument is ignored. The record keeps the bare pointer, so the caller's Texture
    // has to stay alive as long as the publisher is read.
    if (pin_type == PinTypeTexture || pin_type == PinTypeUntyped)
      static_cast<TextureResource*>(publisher->record())->texture = texture;
    return publisher;
  }
  // The id is a made-up number with no image behind it, but it must not be 0, because a handle
  // with id 0 does not count as a texture for texproc_linked_texture. Returned by value; the test
  // keeps it in a local and passes its address on.
  static Texture Handle(uint32_t width, uint32_t height, GFXAPI::ImageType type, bool flip_y = false) {
    Texture texture;
    texture.id = 1000;
    texture.width = width;
    texture.height = height;
    texture.type = type;
    texture.flip_y = flip_y;
    return texture;
  }
  // A log that does not exist yet reads as empty text, so a search in it fails as an ordinary
  // expectation instead of on a missing file.
  std::string Log() const {
    return fs::exists(dir_ / "app_log.txt") ? testsupport::read_file(dir_ / "app_log.txt") : "";
  }
};

TEST_F(TexprocTest, FactoriesMakeTheirVariablesAndPins) {
  auto* merge = Make<texprocessmergefx>("Merge");
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->GetTypeName(), "TexProcessMerge");
  // Names and variables are matched by position: entry i here belongs to entry i of merge_vars.
  // The loop takes its length from the names, so a new name needs its variable at the same place
  // in the second list.
  const char* merge_names[] = {"Type",          "Export",              "Operation",      "Use Output As Source2",
                               "Source1 Factor", "Source1 Base",       "Source1 Image Scale", "Source2 Factor",
                               "Source2 Base",  "Source2 Image Scale"};
  Cvar* merge_vars[] = {&merge->type,           &merge->export_image,   &merge->operation,
                        &merge->output_as_source2, &merge->source1_factor, &merge->source1_base,
                        &merge->source1_image_scale, &merge->source2_factor, &merge->source2_base,
                        &merge->source2_image_scale};
  for (size_t i = 0; i < std::size(merge_names); ++i) {
    // Addresses are compared, not values: the node found by name must be the member itself, or an
    // edit in the variable tree would not reach the field that Params reads.
    EXPECT_EQ(CvarTreeFindVariable(merge_names[i], merge->GetVariablesNode()), merge_vars[i]) << merge_names[i];
  }
  EXPECT_EQ(merge->source1_image_scale.value[0], 1.0f);
  EXPECT_EQ(merge->source2_image_scale.value[1], 1.0f);
  ASSERT_EQ(merge->all_outputs.size(), 1u);
  EXPECT_EQ(merge->output->name, "txt color");
  EXPECT_EQ(merge->output->flags, 3u);
  // The output has a value only while the processor exports, so a new one with export off hands
  // out null.
  EXPECT_EQ(merge->output->value, nullptr);
  ASSERT_EQ(merge->all_inputs.size(), 2u);
  EXPECT_EQ(merge->all_inputs[0]->name, "txt color 1");
  EXPECT_EQ(merge->all_inputs[1]->name, "txt color 2");
  EXPECT_FALSE(merge->all_inputs[0]->several_links);
  EXPECT_EQ(merge->all_inputs[1]->accepted_types, std::vector<int32_t>{PinTypeTexture});
  EXPECT_EQ(merge->image(), nullptr);
  // The flag starts at 1, the value an edit of the program sets as well, so a new processor has
  // its first build pending.
  EXPECT_EQ(merge->rebuild_flag(), 1);
  EXPECT_TRUE(merge->IsOnDemand());

  auto* custom = Make<texprocesscustomfx>("Custom");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->GetTypeName(), "TexProcessCustom");
  EXPECT_EQ(custom->program_text.text, TexProcessCustomDefaultProgram);
  EXPECT_EQ(custom->param_color.value[3], 1.0f);
  // The four parameters can be animated over time, while the input level is checked below to be
  // fixed.
  for (Cvar* param : {&custom->param1, &custom->param2, &custom->param3, &custom->param4})
    EXPECT_TRUE(param->keyframeable);
  EXPECT_FALSE(custom->input_lod.keyframeable);
  ASSERT_EQ(custom->all_inputs.size(), 1u);
  EXPECT_EQ(custom->all_inputs[0]->name, "txt color");
  EXPECT_EQ(custom->output->name, "txt color");
  EXPECT_EQ(custom->output->flags, 3u);
  // On demand is the opposite of exported and follows the variable's value directly: no
  // VariableChanged call is needed for the answer to flip.
  custom->export_image.value[0] = 1.0f;
  EXPECT_FALSE(custom->IsOnDemand());
}

// Only an output of the texture pin type holding a texture is a source.
TEST_F(TexprocTest, SourcesComeOnlyFromTextureOutputsHoldingATexture) {
  Texture handle = Handle(64, 32, GFXAPI::IMG_RGBA8);
  Texture no_image = Handle(64, 32, GFXAPI::IMG_RGBA8);
  // Differs from the other handle in its id alone, so the row that uses it shows that the id is
  // what decides.
  no_image.id = 0;
  auto* merge = Make<texprocessmergefx>("Merge");
  const struct {
    const char* what;
    int32_t pin_type;
    Texture* texture;
    bool linked;
    bool source;
  } rows[] = {
      {"texture output with a texture", PinTypeTexture, &handle, true, true},
      {"no link", PinTypeTexture, &handle, false, false},
      {"texture output without texture", PinTypeTexture, nullptr, true, false},
      {"texture handle without image", PinTypeTexture, &no_image, true, false},
      {"untyped output", PinTypeUntyped, &handle, true, false},
      {"camera image output", PinTypeCameraImage, nullptr, true, false},
      {"camera output", PinTypeCamera, nullptr, true, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new publisher with a name of its own per row, since the earlier ones stay in the root
    // until the project is reset.
    PublisherComponent* publisher = Source("src" + std::to_string(n++), row.texture, row.pin_type);
    // The pin accumulates connections, so the last row's link has to go first; otherwise the row
    // without a link would still see the previous publisher.
    merge->source1_pin->connections.clear();
    if (row.linked) merge->source1_pin->connections.push_back(publisher->out->id);
    // The same pointer has to come back, not an equal handle. The untyped row is the telling one:
    // its record does hold the good texture, and the pin type alone rules it out.
    EXPECT_EQ(texproc_linked_texture(merge->source1_pin), row.source ? row.texture : nullptr);
  }
}

TEST_F(TexprocTest, ExportRegistersTheResourceAndARenameMovesIt) {
  // Without a device no image can be made; the publication does not depend on it.
  Texture handle = Handle(64, 32, GFXAPI::IMG_RGBA8);
  PublisherComponent* publisher = Source("src", &handle);
  auto* merge = Make<texprocessmergefx>("Merge");
  auto* custom = Make<texprocesscustomfx>("Custom");
  // Writing the connection list directly tells nobody about the link; OnInputConnected in the loop
  // below stands in for the notification.
  merge->source1_pin->connections.push_back(publisher->out->id);
  custom->source_pin->connections.push_back(publisher->out->id);
  struct Case {
    TextureProcessor* processor;
    const char* entry;
    const char* renamed;
  } cases[] = {{merge, "texprocessmergefx/Merge/Color", "texprocessmergefx/Blend/Color"},
               {custom, "texprocesscustomfx/Custom/Color", "texprocesscustomfx/Blend/Color"}};
  // A reference to the live map. Entries are looked for with count, because the index operator
  // would insert a missing name and spoil the next check; it is used below only after count has
  // shown the name to be there.
  auto& entries = CurrentRegistry->resources;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // A connected input by itself publishes nothing while export is off: there is neither an entry
    // nor an output value.
    c.processor->OnInputConnected(0);
    EXPECT_EQ(entries.count(c.entry), 0u);
    EXPECT_EQ(c.processor->output->value, nullptr);

    c.processor->export_image.value[0] = 1.0f;
    // Setting the value is not enough to publish; VariableChanged makes the resource, registers it
    // under class, component name and "Color", and puts it on the output.
    c.processor->VariableChanged(&c.processor->export_image);
    ASSERT_EQ(entries.count(c.entry), 1u);
    EXPECT_EQ(entries[c.entry], static_cast<Resource*>(c.processor->resource()));
    EXPECT_EQ(c.processor->output->value, static_cast<Resource*>(c.processor->resource()));
    EXPECT_EQ(c.processor->resource()->type, PinTypeTexture);

    // The field is written directly, so the entry is still under the old name until
    // GetResourceName works out the new one and moves it. The record is kept in step: its own name
    // changes along with the key.
    c.processor->name = "Blend";
    c.processor->GetResourceName();
    EXPECT_EQ(entries.count(c.entry), 0u);
    ASSERT_EQ(entries.count(c.renamed), 1u);
    EXPECT_EQ(c.processor->resource()->name, c.renamed);

    // Turning export off has to remove the entry under its present name, the renamed one, and drop
    // both the record and the output's pointer to it, so that consumers are not left with a
    // resource that is gone.
    c.processor->export_image.value[0] = 0.0f;
    c.processor->VariableChanged(&c.processor->export_image);
    EXPECT_EQ(entries.count(c.renamed), 0u);
    EXPECT_EQ(c.processor->resource(), nullptr);
    EXPECT_EQ(c.processor->output->value, nullptr);
  }
}

// Entries under a taken name stay the other owner's; removing ours never erases theirs.
TEST_F(TexprocTest, ATakenNameKeepsItsEntry) {
  Texture handle = Handle(8, 8, GFXAPI::IMG_RGBA8);
  PublisherComponent* publisher = Source("src", &handle);
  // Registered before the merge exists, under exactly the name the merge will want for its export.
  Resource* other = add_texture_resource(CurrentRegistry, "texprocessmergefx/Merge/Color", nullptr);
  auto* merge = Make<texprocessmergefx>("Merge");
  merge->source1_pin->connections.push_back(publisher->out->id);
  merge->export_image.value[0] = 1.0f;
  merge->VariableChanged(&merge->export_image);
  // Losing the name does not stop the export: the merge still has a record of its own and its
  // output hands that one out, so links work although a lookup by name finds the other.
  ASSERT_NE(merge->resource(), nullptr);
  EXPECT_EQ(CurrentRegistry->resources["texprocessmergefx/Merge/Color"], other);
  EXPECT_EQ(merge->output->value, static_cast<Resource*>(merge->resource()));
  // Withdrawing must compare the registered pointer with the merge's own record; erasing by name
  // alone would remove the other owner's entry here.
  merge->export_image.value[0] = 0.0f;
  merge->VariableChanged(&merge->export_image);
  EXPECT_EQ(CurrentRegistry->resources["texprocessmergefx/Merge/Color"], other);
  // The test made this record, so it takes it out of the registry and then deletes it; in the
  // other order the registry would hold a dangling pointer for a moment.
  remove_resource(other);
  delete other;
}

// Two merges linked to each other with no source between them: losing the source tells
// the other, which tells back once, and the chain ends.
TEST_F(TexprocTest, ACycleOfMergesEndsItsNotifications) {
  auto* a = Make<texprocessmergefx>("A");
  auto* b = Make<texprocessmergefx>("B");
  a->source1_pin->connections.push_back(b->output->id);
  b->source1_pin->connections.push_back(a->output->id);
  // The ring is entered once from either side and through both notifications, a new link and a
  // changed input. Both calls have to return, which they would not do if the two kept passing the
  // news on.
  a->OnInputConnected(a->source1_pin->id);
  b->InputChanged(b->source1_pin->id);
  EXPECT_EQ(a->image(), nullptr);
  EXPECT_EQ(b->image(), nullptr);
}

TEST_F(TexprocTest, MergeBlockFollowsTheVariables) {
  auto* merge = Make<texprocessmergefx>("Merge");
  // The operation is cut, so 2.7 gives 2, while the switch below it is not: 0.6 counts as on,
  // where cutting would give 0.
  merge->operation.value[0] = 2.7f;
  merge->output_as_source2.value[0] = 0.6f;
  merge->source1_factor.value[0] = -1.5f;
  merge->source2_factor.value[0] = 0.25f;
  merge->source1_base.value[0] = 3.0f;
  merge->source2_base.value[0] = -4.0f;
  merge->source1_image_scale.value[0] = 2.0f;
  merge->source1_image_scale.value[1] = 3.0f;
  merge->source2_image_scale.value[0] = 0.5f;
  merge->source2_image_scale.value[1] = 4.0f;
  Texture flipped = Handle(4, 4, GFXAPI::IMG_RGBA8, true);
  Texture upright = Handle(4, 4, GFXAPI::IMG_RGBA8, false);
  // The flipped handle is the second source and the upright one the first, so exchanged sources
  // would show in the two flip values.
  const TextureProcessMergeParams params = merge->Params(&upright, &flipped);
  EXPECT_EQ(params.operation, 2);
  EXPECT_EQ(params.output_as_source2, 1);
  EXPECT_EQ(params.source1_factor, -1.5f);
  EXPECT_EQ(params.source2_factor, 0.25f);
  EXPECT_EQ(params.source1_base, 3.0f);
  EXPECT_EQ(params.source2_base, -4.0f);
  EXPECT_EQ(params.source1_scale[1], 3.0f);
  EXPECT_EQ(params.source2_scale[0], 0.5f);
  EXPECT_EQ(params.source1.flip_y, 0);
  EXPECT_EQ(params.source2.flip_y, 1);
  EXPECT_EQ(params.source2.scale, 1.0f);
  EXPECT_EQ(merge->Params(&upright, nullptr).source2.flip_y, 0) << "the white texture is upright";
  // The offsets are part of the contract with the shader's block. Moving a member of the struct
  // still compiles but would shift what the shader reads, so a change here needs the same change
  // there. The two source blocks follow each other at 64 and 80, 16 bytes apart.
  EXPECT_EQ(offsetof(TextureProcessMergeParams, operation), 16u);
  EXPECT_EQ(offsetof(TextureProcessMergeParams, source1_scale), 48u);
  EXPECT_EQ(offsetof(TextureProcessMergeParams, source1), 64u);
  EXPECT_EQ(offsetof(TextureProcessMergeParams, source2), 80u);
  EXPECT_EQ(offsetof(TextureProcessCustomParams, param_color), 32u);
  EXPECT_EQ(offsetof(TextureProcessCustomParams, source), 48u);
  EXPECT_EQ(offsetof(TextureProcessCustomParams, lod), 64u);
}

TEST_F(TexprocTest, CustomBlockClampsTheLevelAndCarriesTheFlip) {
  auto* custom = Make<texprocesscustomfx>("Custom");
  // The first and the last parameter get different values, which ties param1 to index 0 and param4
  // to index 3. The -100 also shows that parameters pass through without a limit, unlike the
  // level.
  custom->param1.value[0] = 1.0f;
  custom->param4.value[0] = -100.0f;
  custom->param_color.value[1] = 0.25f;
  Texture flipped = Handle(4, 4, GFXAPI::IMG_RGBA8, true);
  // The block holds the level to the same range as the image size does: 14 becomes 10, 2.5 is cut
  // to 2 and -3 becomes 0.
  for (const auto& [lod, expected] : {std::pair{14.0f, 10}, {2.5f, 2}, {-3.0f, 0}}) {
    custom->input_lod.value[0] = lod;
    const TextureProcessCustomParams params = custom->Params(&flipped);
    EXPECT_EQ(params.lod, expected) << lod;
    EXPECT_EQ(params.param[0], 1.0f);
    EXPECT_EQ(params.param[3], -100.0f);
    EXPECT_EQ(params.param_color[1], 0.25f);
    EXPECT_EQ(params.source.flip_y, 1);
  }
}

// A program with the default text plus lines after its include line.
std::string texproc_with_lines(const std::string& lines) {
  std::string text = TexProcessCustomDefaultProgram;
  // Has to match the line in the default program to the letter, line break included. If it were
  // not found, find would return npos and adding the length would wrap round to a small position,
  // putting the lines in the wrong place.
  const std::string include = "#include <shaders/materials/commons.glsl>\n";
  text.insert(text.find(include) + include.size(), lines);
  return text;
}

// The rows depend on their order: they run on one component, and labels stay from row to row until
// a build fails. That is why "Blur Radius" is expected in the rows after the first. The variable
// name is matched without regard to case, and what follows it, inner spaces included, becomes the
// label.
TEST_F(TexprocTest, RenameNotesRelabelAndAFailedBuildClearsAllFour) {
  auto* custom = Make<texprocesscustomfx>("Custom");
  const struct {
    const char* what;
    std::string program;
    bool fails;
    const char* labels[4];
  } rows[] = {
      {"rename with an inner space", texproc_with_lines("#note rename Param2 Blur Radius\n"), false,
       {"", "Blur Radius", "", ""}},
      {"lower-case name", texproc_with_lines("#note rename param4 Gain\n"), false, {"", "Blur Radius", "", "Gain"}},
      {"two pieces: nothing", texproc_with_lines("#note rename Param2\n"), false, {"", "Blur Radius", "", "Gain"}},
      {"another verb: nothing", texproc_with_lines("#note label Param1 X\n"), false, {"", "Blur Radius", "", "Gain"}},
      {"no such variable: nothing", texproc_with_lines("#note rename Param7 X\n"), false, {"", "Blur Radius", "", "Gain"}},
      {"a failed build clears all four", texproc_with_lines("#note rename Param1 Kept?\nnot glsl\n"), true,
       {"", "", "", ""}},
      {"a later build relabels", texproc_with_lines("#note rename PARAM3 Back\n"), false, {"", "", "Back", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    custom->program_text.text = row.program;
    custom->BuildProgram("rgba8");
    // A failed build still leaves a program object, marked as failed, so the pointer is checked
    // apart from the outcome. The failing text carries a valid note for Param1, which must not
    // leave a label either.
    ASSERT_NE(custom->program(), nullptr);
    EXPECT_EQ(custom->program()->failed != 0, row.fails);
    Cvar* params[] = {&custom->param1, &custom->param2, &custom->param3, &custom->param4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(params[i]->label, row.labels[i]) << "Param" << i + 1;
  }
}

TEST_F(TexprocTest, EveryBuildLogsTheProgramAsAnArgumentAndEditsScheduleABuild) {
  auto* custom = Make<texprocesscustomfx>("Percent");
  // Used as a format string, this text would change on its way to the log: "%%" would shrink to
  // "%" and "%s" would read an argument that is not there. It has to arrive letter for letter.
  const std::string text = texproc_with_lines("// 100% sure: %s %d %n %%\n");
  custom->program_text.text = text;
  custom->BuildProgram("rgba8");
  // The build takes back the pending flag that a new processor starts with.
  EXPECT_EQ(custom->rebuild_flag(), 0);
  EXPECT_NE(Log().find("[process_frame"), std::string::npos) << Log();
  EXPECT_NE(Log().find("\"Compiled shader from:<" + text + ">\""), std::string::npos) << Log();
  // "<unsupported>" is no storage format: the build fails and is logged the same way.
  custom->program_text.text = TexProcessCustomDefaultProgram;
  custom->BuildProgram("<unsupported>");
  EXPECT_NE(custom->program()->failed, 0u);

  // The program text and the type ask for a build, the type because the storage format is part of
  // what gets built. Parameters and the level travel in the block, and export concerns the
  // publication, so those edits leave the program alone.
  const struct {
    Cvar* variable;
    int32_t flag;
  } rows[] = {{&custom->program_text, 1}, {&custom->type, 1}, {&custom->param1, 0},
              {&custom->input_lod, 0},    {&custom->export_image, 0}};
  for (const auto& row : rows) {
    // Puts the flag back to 0 first, so a 1 left by the row before cannot pass for this row's
    // result.
    custom->BuildProgram("rgba8");
    custom->VariableChanged(row.variable);
    EXPECT_EQ(custom->rebuild_flag(), row.flag) << row.variable->name;
  }
  custom->BuildProgram("rgba8");
  // Applying the variables as a whole does not tell which one changed, and a build is scheduled in
  // any case.
  custom->ApplyVariables();
  EXPECT_EQ(custom->rebuild_flag(), 1);
}

// Exported: a root of the frame, processed every frame. Not exported: processed only when
// something processed consumes its output, before that consumer.
TEST_F(TexprocTest, OnlyExportedProcessorsAreRootsOfTheFrame) {
  Texture handle = Handle(16, 16, GFXAPI::IMG_RGBA8);
  PublisherComponent* publisher = Source("src", &handle);
  auto* merge = Make<texprocessmergefx>("Merge");
  auto* custom = Make<texprocesscustomfx>("Custom");
  // The chain runs from the publisher through the merge to the custom processor, so the custom one
  // is the consumer that can pull the merge into the frame.
  merge->source1_pin->connections.push_back(publisher->out->id);
  custom->source_pin->connections.push_back(merge->output->id);
  // Counts tasks instead of looking for one: with both exported, the merge is a root and is also
  // pulled by its consumer, and it must still be processed once.
  auto tasks_of = [](const FrameRenderLists& lists, EngineComponent* owner) {
    int n = 0;
    for (const RenderTask& task : lists.tasks) n += task.owner == owner ? 1 : 0;
    return n;
  };
  auto index_of = [](const FrameRenderLists& lists, EngineComponent* owner) {
    for (size_t i = 0; i < lists.tasks.size(); ++i)
      if (lists.tasks[i].owner == owner) return static_cast<int>(i);
    return -1;
  };
  const struct {
    const char* what;
    bool merge_exported, custom_exported;
    int merge_tasks, custom_tasks;
  } rows[] = {
      {"neither exported", false, false, 0, 0},
      {"merge exported", true, false, 1, 0},
      {"the consumer exported pulls the merge", false, true, 1, 1},
      {"both exported", true, true, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    merge->export_image.value[0] = row.merge_exported ? 1.0f : 0.0f;
    custom->export_image.value[0] = row.custom_exported ? 1.0f : 0.0f;
    // A new list per row, so tasks of an earlier row are not counted again.
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    EXPECT_EQ(tasks_of(lists, merge), row.merge_tasks);
    EXPECT_EQ(tasks_of(lists, custom), row.custom_tasks);
    // The order is compared when both have a task; for an absent one index_of gives -1, which
    // would pass as earlier than anything.
    if (row.merge_tasks && row.custom_tasks) {
      EXPECT_LT(index_of(lists, merge), index_of(lists, custom));
    }
  }
}

}  // namespace
