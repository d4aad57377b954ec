// The custom post effects on the CPU: when PostCustom builds its program, what both
// effects put in their parameter blocks (checked against the compiled shaders' own
// layouts), how PostCustomExternal follows its "path", and their variables.
#include "components/image/post_custom.h"
#include "components/image/post_custom_external.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/core_fixture.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "support/variable_table.h"
#include "system/event_log.h"
#include "system/file_watch.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with scratch shader folders, a fresh project context, an empty resource
// registry and an empty log. A test body can therefore add resources under any name and search the
// log without meeting leftovers from an earlier test.
class PostCustomTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    resResetForTests();
    // Comes last in the setup, so log lines written by the steps above cannot satisfy a logged()
    // check in a test body.
    EventLog::Clear();
  }
  // Undoes the process-wide state in place before the base class tears down. The fixture's members
  // are destroyed only after this has run, so the registry never holds pointers to freed records
  // while the contexts are being reset.
  void TearDown() override {
    project_contexts_reset_for_tests();
    resResetForTests();
    // Leaves a command line with nothing but the program name, so no option a test stored reaches
    // the next one.
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    CoreTest::TearDown();
  }

  // A framebuffer that reports the given size without any image behind it.
  static std::unique_ptr<GFXAPI::Framebuffer> Sized(uint32_t width, uint32_t height) {
    // Params() reads only the render size from the framebuffer, so setting these two fields is
    // enough for the block test and no attachment is needed.
    auto fb = fbCreate("sized");
    fb->render_width = static_cast<int32_t>(width);
    fb->render_height = static_cast<int32_t>(height);
    fb->dirty = false;
    return fb;
  }

  // A texture resource in the current registry whose handle carries only the flip flag.
  GFXAPI::Texture* AddTexture(const std::string& name, bool flip_y) {
    // The fixture owns both the texture and its record; the registry gets a bare pointer. Holding
    // the texture through a unique_ptr keeps its address stable when the vector grows, so pointers
    // returned by earlier calls stay valid.
    textures_.push_back(std::make_unique<GFXAPI::Texture>());
    textures_.back()->flip_y = flip_y;
    auto record = std::make_unique<TextureResource>();
    record->type = PinTypeTexture;
    record->name = name;
    record->texture = textures_.back().get();
    // Must come before the move below, because record is null once it has gone into records_.
    CurrentRegistry->Insert(name, record.get());
    records_.push_back(std::move(record));
    return textures_.back().get();
  }

  // Declared before records_ so that it is destroyed after it: a record never outlives the texture
  // it points to.
  std::vector<std::unique_ptr<GFXAPI::Texture>> textures_;
  std::vector<std::unique_ptr<Resource>> records_;
};

// Counts the builds of an effect by the program ids it goes through.
struct BuildCounter {
  // 0 stands for "no program yet", the value Look() uses when program() is null. Only a change of
  // id counts, so ids seen as 0, 5, 5, 9 give two builds. Two builds between two looks would count
  // as one, which is why the tests call Look() after each single prepare.
  int32_t last_id = 0;
  int builds = 0;
  void Look(const postcustomfx& effect) {
    const int32_t id = effect.program() ? effect.program()->id : 0;
    if (id != last_id) ++builds;
    last_id = id;
  }
};

// Drives the countdown by hand: prepare is called through the effect's callbacks with no
// framebuffer, one call standing for one step of the count.
TEST_F(PostCustomTest, BuildsAtTheFirstPrepareThenFiftyPreparesAfterTheLastEdit) {
  postcustomfx effect("custom");
  EXPECT_EQ(effect.program(), nullptr) << "the factory builds nothing";
  // A count of 1 makes the very next prepare the one that builds, so a new component does not sit
  // through the delay that follows an edit.
  EXPECT_EQ(effect.rebuild_countdown(), 1);
  BuildCounter counter;

  effect.callbacks()->prepare(nullptr, Timestep{});
  counter.Look(effect);
  ASSERT_EQ(counter.builds, 1) << "a new component builds at its first prepare";
  EXPECT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  EXPECT_EQ(effect.rebuild_countdown(), 0);
  // 60 is more than the delay of 50, so an effect that built again every 50 prepares would be
  // caught here.
  for (int i = 0; i < 60; ++i) {
    effect.callbacks()->prepare(nullptr, Timestep{});
    counter.Look(effect);
  }
  EXPECT_EQ(counter.builds, 1) << "nothing to build between edits";
  EXPECT_EQ(effect.rebuild_countdown(), 0) << "the count never runs below 0";

  // Typing: three keystrokes 10 prepares apart, then 50 quiet prepares.
  const char* keystrokes[] = {"\n{\n    outColor *= params.param1 * 0.5;\n}\n",
                              "\n{\n    outColor *= params.param1 * 0.25;\n}\n",
                              "\n{\n    outColor *= params.param2;\n}\n"};
  // Each edit puts the count back to 50 instead of adding to it or letting it run on. It goes 50,
  // down to 40 after ten prepares, then back to 50. Thirty prepares pass in all without a build.
  for (const char* text : keystrokes) {
    effect.program_text.text = text;
    // The effect recognises the variable by its address, so the member itself has to be passed,
    // not a copy.
    effect.VariableChanged(&effect.program_text);
    EXPECT_EQ(effect.rebuild_countdown(), 50);
    for (int i = 0; i < 10; ++i) {
      effect.callbacks()->prepare(nullptr, Timestep{});
      counter.Look(effect);
    }
    EXPECT_EQ(counter.builds, 1) << "no build while typing";
  }
  // 10 prepares ran since the last edit: the build comes on the 50th.
  for (int prepare = 11; prepare <= 50; ++prepare) {
    effect.callbacks()->prepare(nullptr, Timestep{});
    counter.Look(effect);
    ASSERT_EQ(counter.builds, prepare == 50 ? 2 : 1) << "prepare " << prepare << " after the edit";
  }
  EXPECT_EQ(effect.rebuild_countdown(), 0);
  EXPECT_EQ(effect.program()->failed, 0u) << EventLog::Text();

  // Other variables change nothing.
  effect.param1.value[0] = 0.5f;
  // Parameters and texture names reach the shader through the parameter block and the resolved
  // images, not through the program's source, so they must leave the count at 0.
  effect.VariableChanged(&effect.param1);
  effect.VariableChanged(&effect.texture2);
  EXPECT_EQ(effect.rebuild_countdown(), 0);
}

TEST_F(PostCustomTest, AFailedBuildIsKeptUntilTheNextEdit) {
  postcustomfx effect("broken");
  // No VariableChanged() is needed here: the count of a new effect is already 1, and the first
  // prepare reads whatever text is set by then.
  effect.program_text.text = "\n{\n    outColor = vec4(100% of nothing);\n}\n";
  effect.callbacks()->prepare(nullptr, Timestep{});
  // A failed build still leaves a program object with an id and a nonzero failed field. That is
  // what lets the rest of the test tell "kept" from "built again".
  ASSERT_NE(effect.program(), nullptr);
  EXPECT_NE(effect.program()->failed, 0u);
  const int32_t failed_id = effect.program()->id;
  // The user's text goes into the info line as it is, "%" included.
  EXPECT_TRUE(logged("Compiled shader from:<\n{\n    outColor = vec4(100% of nothing);\n}\n>")) << log_text();
  // Twice the delay after an edit, so a retry on the same schedule would show up as a new id.
  for (int i = 0; i < 100; ++i) effect.callbacks()->prepare(nullptr, Timestep{});
  EXPECT_EQ(effect.program()->id, failed_id) << "a failed build is not retried";

  effect.program_text.text = PostCustomDefaultProgram;
  effect.VariableChanged(&effect.program_text);
  // Exactly the delay started by the edit above; the last of these prepares is the one that
  // builds.
  for (int i = 0; i < 50; ++i) effect.callbacks()->prepare(nullptr, Timestep{});
  EXPECT_NE(effect.program()->id, failed_id);
  EXPECT_EQ(effect.program()->failed, 0u) << EventLog::Text();
}

// The block of PostCustom: src's size (never dst's), the camera's off-centre terms,
// the parameters and the flip flags, at the offsets the compiled template reads.
TEST_F(PostCustomTest, ParamsBlockFollowsTheTemplate) {
  // Compiles the real template with the default program put in for its block, then asks the
  // compiled code for its offsets. The C++ struct is thus compared with what the shader reads, not
  // with a second hand-written list.
  ShaderStagePtr fragment = shaderBuildGenericFromString("layout", PostCustomFragmentSource, SHADER_STAGE_FRAGMENT,
                                                         {{"INLINE_POSTPROCESS_BLOCK", PostCustomDefaultProgram}});
  ASSERT_TRUE(fragment && !fragment->failed) << EventLog::Text();
  const testsupport::BlockLayout layout =
      testsupport::reflect_block_layout(fragment->reflection.spirv, "PostprocessParamsBuffer");
  // The shader has three separate flip flags where the C++ struct has one array, so the second and
  // third are checked 4 and 8 bytes after the start of flip_y.
  struct Member {
    const char* key;
    size_t offset;
  } members[] = {{"params.resolution", offsetof(PostCustomParams, resolution)},
                 {"params.inv_resolution", offsetof(PostCustomParams, inv_resolution)},
                 {"params.frustum_shift", offsetof(PostCustomParams, frustum_shift)},
                 {"params.param1", offsetof(PostCustomParams, param1)},
                 {"params.param2", offsetof(PostCustomParams, param2)},
                 {"params.txt1_flip_y", offsetof(PostCustomParams, flip_y)},
                 {"params.txt2_flip_y", offsetof(PostCustomParams, flip_y) + 4},
                 {"params.txt3_flip_y", offsetof(PostCustomParams, flip_y) + 8}};
  for (const Member& m : members) {
    auto found = layout.find(m.key);
    // Stops the test when a member is not in the layout, since the line below would otherwise read
    // through end().
    ASSERT_NE(found, layout.end()) << m.key;
    EXPECT_EQ(found->second.offset, m.offset) << m.key;
  }

  postcustomfx effect("custom");
  effect.param1.value[0] = 0.5f;
  effect.param2.value[0] = 3.0f;
  AddTexture("flipped", true);
  AddTexture("upright", false);
  // The slots use the textures in another order than they were added, and only slot 2 is flipped.
  // The expected flags 0, 1, 0 therefore show that each flag follows its own slot. Slot 3 names no
  // resource at all.
  effect.texture1.text = "upright";
  effect.texture2.text = "flipped";
  effect.texture3.text = "missing";
  // Powers of two have exact reciprocals in a float (1/64 is 0.015625), so the checks below can
  // use plain equality. Unequal sides reveal a swapped width and height.
  auto src = Sized(64, 32);
  Camera camera;
  camera.projection = matIdentity();
  // The off-centre terms sit in the third column, rows 0 and 1. Different values with different
  // signs show up a swap or a lost sign.
  camera.projection.at(0, 2) = 0.125f;
  camera.projection.at(1, 2) = -0.25f;
  const UserImages images = user_images_resolve({&effect.texture1, &effect.texture2, &effect.texture3});

  // A null camera is valid input and gives a shift of zero; the other fields must be the same in
  // both rows.
  struct Row {
    const char* what;
    const Camera* camera;
    float shift[2];
  } rows[] = {{"camera", &camera, {0.125f, -0.25f}}, {"no camera", nullptr, {0.0f, 0.0f}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PostCustomParams p = effect.Params(src.get(), row.camera, images);
    EXPECT_EQ(p.resolution[0], 64.0f);
    EXPECT_EQ(p.resolution[1], 32.0f);
    EXPECT_EQ(p.inv_resolution[0], 1.0f / 64.0f);
    EXPECT_EQ(p.inv_resolution[1], 1.0f / 32.0f);
    EXPECT_EQ(p.frustum_shift[0], row.shift[0]);
    EXPECT_EQ(p.frustum_shift[1], row.shift[1]);
    EXPECT_EQ(p.param1, 0.5f);
    EXPECT_EQ(p.param2, 3.0f);
    EXPECT_EQ(p.flip_y[0], 0);
    EXPECT_EQ(p.flip_y[1], 1);
    EXPECT_EQ(p.flip_y[2], 0) << "the white fallback is upright";
  }
}

// The block of PostCustomExternal: four parameters, two colours, the flip flags, at
// the offsets the shipped template reads.
TEST_F(PostCustomTest, ExternalParamsBlockFollowsTheShippedTemplate) {
  // Built from the shipped file without any replacements, so an edit to that template that moves a
  // block member fails here.
  ShaderStagePtr fragment = shaderBuildFromFile(kPostCustomExternalTemplate, SHADER_STAGE_FRAGMENT, {});
  ASSERT_TRUE(fragment && !fragment->failed) << EventLog::Text();
  const testsupport::BlockLayout layout =
      testsupport::reflect_block_layout(fragment->reflection.spirv, "CustomPostprocessParamsBuffer");
  // Only the start of each member is compared. The order of elements inside the arrays is covered
  // by the values checked further down.
  struct Member {
    const char* key;
    size_t offset;
  } members[] = {{"params.param", offsetof(PostCustomExternalParams, params)},
                 {"params.color1", offsetof(PostCustomExternalParams, color1)},
                 {"params.color2", offsetof(PostCustomExternalParams, color2)},
                 {"params.flip_y", offsetof(PostCustomExternalParams, flip_y)}};
  for (const Member& m : members) {
    auto found = layout.find(m.key);
    ASSERT_NE(found, layout.end()) << m.key;
    EXPECT_EQ(found->second.offset, m.offset) << m.key;
  }

  postcustomexternalfx effect("external");
  // Gives 0.5, 1, 1.5 and 2: four different values, so two swapped parameters cannot pass.
  for (int i = 0; i < 4; ++i) effect.param[i].value[0] = 0.5f * static_cast<float>(i + 1);
  const float c1[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float c2[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  for (int i = 0; i < 4; ++i) {
    effect.color1.value[i] = c1[i];
    effect.color2.value[i] = c2[i];
  }
  // Slots 1 and 3 share the flipped texture and slot 2 has no name, which gives flags 1, 0, 1.
  AddTexture("flipped", true);
  effect.texture1.text = "flipped";
  effect.texture3.text = "flipped";
  const PostCustomExternalParams p =
      effect.Params(user_images_resolve({&effect.texture1, &effect.texture2, &effect.texture3}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.params[i], 0.5f * static_cast<float>(i + 1)) << "Param " << i + 1;
    EXPECT_EQ(p.color1[i], c1[i]) << "Color 1 channel " << i;
    EXPECT_EQ(p.color2[i], c2[i]) << "Color 2 channel " << i;
  }
  EXPECT_EQ(p.flip_y[0], 1);
  EXPECT_EQ(p.flip_y[1], 0) << "the white fallback is upright";
  EXPECT_EQ(p.flip_y[2], 1);
  // The fourth integer after the three flags has to be written as 0, not left with whatever was in
  // memory.
  EXPECT_EQ(p.pad, 0);
}

// A resource that is not a texture, or a texture record without an image, leaves the
// white fallback in place.
TEST_F(PostCustomTest, UserImagesFallBackToWhite) {
  GFXAPI::Texture* upright = AddTexture("upright", false);
  // A record of the right type whose texture pointer was never set: the type check alone does not
  // make it usable.
  auto empty = std::make_unique<TextureResource>();
  empty->type = PinTypeTexture;
  CurrentRegistry->Insert("empty", empty.get());
  GradientResource gradient;
  gradient.type = PinTypeGradient;
  CurrentRegistry->Insert("gradient", &gradient);
  // Plain variables are enough, because resolving needs only the names in their text. Entry i of
  // the result belongs to name i.
  Cvar names[3];
  names[0].text = "empty";
  names[1].text = "gradient";
  names[2].text = "upright";
  const UserImages images = user_images_resolve({&names[0], &names[1], &names[2]});
  // The fallback shows up in the result as a null entry, not as a pointer to a white texture.
  EXPECT_EQ(images.textures[0], nullptr);
  EXPECT_EQ(images.textures[1], nullptr);
  EXPECT_EQ(images.textures[2], upright);
  // Both resources are locals that die at the end of this test, before TearDown() resets the
  // registry, so their pointers have to leave it here. "upright" may stay because the fixture owns
  // it.
  CurrentRegistry->resources.erase("empty");
  CurrentRegistry->resources.erase("gradient");
}

TEST_F(PostCustomTest, VariablesInOrderWithTheirFlags) {
  // Parameters from 0 to 10, white colours, texture resources.
  constexpr std::array<float, 4> kOne = {1, 0, 0, 0}, kWhite = {1, 1, 1, 1}, kNone = {0, 0, 0, 0};
  // The effect is held by its base class so that both components can go through the same loop.
  struct Row {
    const char* component;
    std::unique_ptr<PostEffect> effect;
    std::vector<VariableRow> vars;
  };
  Row rows[2];
  rows[0].component = "PostCustom";
  rows[0].effect = std::make_unique<postcustomfx>("a");
  // The two components spell their names differently, "Param1" here and "Param 1" below. The table
  // holds both spellings as they are.
  rows[0].vars = {{"Param1", CvarTypeFloat, kOne, 0, 10, true},
                  {"Param2", CvarTypeFloat, kOne, 0, 10, true},
                  {"Texture1", CvarTypeResource, kNone, 0, 0, false},
                  {"Texture2", CvarTypeResource, kNone, 0, 0, false},
                  {"Texture3", CvarTypeResource, kNone, 0, 0, false},
                  {"Template", CvarTypeText, kNone, 0, 0, false},
                  {"program", CvarTypeText, kNone, 0, 0, false}};
  rows[1].component = "PostCustomExternal";
  rows[1].effect = std::make_unique<postcustomexternalfx>("b");
  rows[1].vars = {{"Param 1", CvarTypeFloat, kOne, 0, 10, true},
                  {"Param 2", CvarTypeFloat, kOne, 0, 10, true},
                  {"Param 3", CvarTypeFloat, kOne, 0, 10, true},
                  {"Param 4", CvarTypeFloat, kOne, 0, 10, true},
                  {"Color 1", CvarTypeColor, kWhite, 0, 0, false},
                  {"Color 2", CvarTypeColor, kWhite, 0, 0, false},
                  {"Texture 1", CvarTypeResource, kNone, 0, 0, false},
                  {"Texture 2", CvarTypeResource, kNone, 0, 0, false},
                  {"Texture 3", CvarTypeResource, kNone, 0, 0, false},
                  {"path", CvarTypeText, kNone, 0, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.component);
    expect_variable_table(*row.effect->GetVariablesNode(), row.vars);
    // The table has no column for the resource type, so it is checked separately for the variables
    // that name a resource.
    for (const Cvar* v : row.effect->GetVariablesNode()->variables) {
      if (v->type == CvarTypeResource) { EXPECT_EQ(v->resource_type, PinTypeTexture) << v->name; }
    }
    EXPECT_EQ(row.effect->declared_outputs.size(), 1u);
    EXPECT_EQ(row.effect->declared_outputs[0]->type, PinTypePostEffect);
  }
  // The static casts hold because the rows were filled above with exactly these two types.
  auto* custom = static_cast<postcustomfx*>(rows[0].effect.get());
  // The template is the built-in source and is marked unsaved, while the user's own program text
  // is not.
  EXPECT_TRUE(custom->template_text.unsaved);
  EXPECT_EQ(custom->template_text.text, PostCustomFragmentSource);
  EXPECT_EQ(custom->program_text.text, PostCustomDefaultProgram);
  EXPECT_FALSE(custom->program_text.unsaved);
  auto* external = static_cast<postcustomexternalfx*>(rows[1].effect.get());
  EXPECT_EQ(external->path.text, "shaders/custom/post/template.fsh");
  EXPECT_FALSE(external->path.multiline);
  EXPECT_EQ(external->program(), nullptr) << "the factory builds nothing";
}

TEST_F(PostCustomTest, RegisteredUnderTheirTypeNames) {
  // Fills the component registry; without it the lookups below have nothing to find.
  image_components_init();
  struct Row {
    const char* type;
    int32_t index;
  } rows[] = {{"PostCustom", postcustomfx::kTypeIndex}, {"PostCustomExternal", postcustomexternalfx::kTypeIndex}};
  for (const Row& row : rows) {
    EXPECT_EQ(component_type_find(row.type), row.index) << row.type;
    ASSERT_NE(ComponentTypeRegistry[row.index].factory, nullptr) << row.type;
    // The factory hands back a raw pointer that the caller must own.
    std::unique_ptr<EngineComponent> made(ComponentTypeRegistry[row.index].factory("made"));
    EXPECT_EQ(made->type_index, row.index) << row.type;
  }
}

// "path" rebuilds at once; InputsChanged and ApplyVariables build too; other variables
// do not.
TEST_F(PostCustomTest, ExternalBuildsOnInputsVariablesAndPath) {
  // No prepare is called anywhere in this test: each build happens inside the call that asks for
  // it, unlike PostCustom, which waits for its count.
  postcustomexternalfx effect("external");
  // Gives 0 while there is no program, so comparisons of ids work from the start.
  auto id = [&] { return effect.program() ? effect.program()->id : 0; };
  effect.InputsChanged();
  ASSERT_NE(effect.program(), nullptr);
  EXPECT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  int32_t last = id();
  effect.ApplyVariables();
  EXPECT_NE(id(), last) << "ApplyVariables builds";
  last = id();
  effect.param[2].value[0] = 0.25f;
  effect.VariableChanged(&effect.param[2]);
  effect.VariableChanged(&effect.color2);
  EXPECT_EQ(id(), last) << "parameters need no build";
  // The folder is valid but the file does not exist. The effect still makes a new program object,
  // marked as failed, so the id changes as it would for a good path.
  effect.path.text = "shaders/custom/post/none.fsh";
  effect.VariableChanged(&effect.path);
  EXPECT_NE(id(), last) << "a new path builds at once";
  EXPECT_NE(effect.program()->failed, 0u) << "a path to no file fails";
}

// "path" comes from the project file: one that leads out of the asset folder is refused
// with a line and builds nothing, though the file there would compile.
TEST_F(PostCustomTest, ExternalRefusesAPathOutOfTheAssetFolder) {
  const std::string outside = (dir_ / "outside.fsh").string();
  testsupport::write_file(outside, testsupport::read_file(fs::path(SOLVANE_SOURCE_DIR) / "assets" /
                                                          "shaders/custom/post/template.fsh"));
  postcustomexternalfx effect("external");
  // Tries both ways out of the folder: a relative path that climbs with "..", and an absolute one.
  for (const std::string& path : {std::string("../outside.fsh"), outside}) {
    effect.path.text = path;
    effect.VariableChanged(&effect.path);
    // The effect has built nothing before this, so a null program shows that no build was made. It
    // says nothing about what becomes of an earlier program.
    EXPECT_EQ(effect.program(), nullptr) << path;
    EXPECT_TRUE(logged("external: the shader file <" + path + "> is outside the asset folder: refused"))
        << log_text();
  }
  // The same effect then takes a path inside the folder, so a refusal does not leave it stuck.
  effect.path.text = "shaders/custom/post/template.fsh";
  effect.VariableChanged(&effect.path);
  ASSERT_NE(effect.program(), nullptr);
  EXPECT_EQ(effect.program()->failed, 0u) << EventLog::Text();
}

}  // namespace
