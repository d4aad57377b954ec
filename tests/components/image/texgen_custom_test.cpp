// The custom texture generator without a device: its build countdown, the rename notes
// of its program, the log line of a build, the image format of each "Type", the blocks
// it binds and the rebuild of its image from the variables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../scene/scene_fixture.h"
#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/texgen_custom.h"
#include "components/image/texture_generator.h"
#include "engine/api/shader/shader_program.h"
#include "support/scratch_test.h"
#include "support/shader_scratch.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// The default program with lines added after its include line.
std::string with_lines(const std::string& lines) {
  std::string text = TexGenCustomDefaultProgram;
  const std::string include = "#include <shaders/materials/commons.glsl>\n";
  // The default program must contain this include line exactly. If it were missing, find would
  // give npos, and npos plus the length wraps to a small offset, so the lines would land inside
  // unrelated text.
  text.insert(text.find(include) + include.size(), lines);
  return text;
}

// Tests write variables straight into a generator's fields, report them through VariableChanged
// and step time by calling process_frame by hand. Builds are observed through the program pointer,
// the countdown, the labels and the log; no image is looked at.
class TexgenCustomTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    image_components_init();
  }
  void TearDown() override {
    // Contexts go first, so the generators they hold are gone before the base fixture takes down
    // what it set up.
    project_contexts_reset_for_tests();
    SceneTest::TearDown();
  }

  texgencustomfx* Make(const std::string& name) {
    // The factory returns the base type, so the cast gives null if the index belongs to another
    // component. The component is handed to the current root, and no test deletes it.
    EngineComponent* made = ComponentTypeRegistry[texgencustomfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<texgencustomfx*>(made);
  }

  // An edit of "Program" as the inspector makes it.
  static void Edit(texgencustomfx* generator, const std::string& text) {
    // The text must be in place before the call, and the call must get the address of this very
    // variable: that is how the generator tells a program edit from a change of a parameter.
    generator->program_text.text = text;
    generator->VariableChanged(&generator->program_text);
  }

  // Runs frames until the program is replaced; the number of frames it took (0: not
  // within the limit).
  static int FramesUntilBuild(texgencustomfx* generator, int limit = 60) {
    for (int frame = 1; frame <= limit; ++frame) {
      // A build shows as a changed program pointer across one frame. A failed build counts too,
      // because it also installs a new program whose failed field is set.
      const ShaderProgram* before = generator->program();
      generator->process_frame(Timestep{});
      if (generator->program() != before) return frame;
    }
    return 0;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would count
    // separately: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string Log() const {
    return fs::exists(dir_ / "app_log.txt") ? testsupport::read_file(dir_ / "app_log.txt") : "";
  }
};

TEST_F(TexgenCustomTest, BuildsAtTheFirstFrameThenFiftyFramesAfterTheLastEdit) {
  texgencustomfx* generator = Make("Gen");
  ASSERT_NE(generator, nullptr);
  // A new generator starts with a count of 1, not 50, so its default program is built by the very
  // first frame without an edit.
  EXPECT_EQ(generator->rebuild_countdown(), 1);
  EXPECT_EQ(generator->program(), nullptr);
  EXPECT_EQ(FramesUntilBuild(generator, 1), 1);
  ASSERT_NE(generator->program(), nullptr);
  EXPECT_EQ(generator->program()->failed, 0u);
  EXPECT_EQ(generator->rebuild_countdown(), 0);

  // Idle: no build.
  EXPECT_EQ(FramesUntilBuild(generator, 60), 0);

  // One edit: the 50th frame builds.
  Edit(generator, with_lines("// one\n"));
  EXPECT_EQ(generator->rebuild_countdown(), 50);
  EXPECT_EQ(FramesUntilBuild(generator), 50);

  // A later edit restarts the count.
  Edit(generator, with_lines("// two\n"));
  // These 30 frames bring the count from 50 down to 20. The edit that follows puts it back to 50,
  // so the build comes 50 frames after it and not 20.
  for (int frame = 0; frame < 30; ++frame) generator->process_frame(Timestep{});
  Edit(generator, with_lines("// three\n"));
  EXPECT_EQ(FramesUntilBuild(generator), 50);

  // An edit while the count reads 1 does not postpone the build, which takes the
  // latest text.
  Edit(generator, with_lines("// four\n"));
  // 50 less 49 frames leaves 1, the one value at which an edit must leave the count alone.
  for (int frame = 0; frame < 49; ++frame) generator->process_frame(Timestep{});
  ASSERT_EQ(generator->rebuild_countdown(), 1);
  // The rename note serves as a marker: the label can only read "Latest text" if the build took
  // this text and not the one that started the count.
  Edit(generator, with_lines("#note rename Param2 Latest text\n"));
  EXPECT_EQ(generator->rebuild_countdown(), 1);
  EXPECT_EQ(FramesUntilBuild(generator, 1), 1);
  EXPECT_EQ(generator->param2.label, "Latest text");
  // Other variables schedule nothing.
  generator->VariableChanged(&generator->param1);
  EXPECT_EQ(generator->rebuild_countdown(), 0);
}

TEST_F(TexgenCustomTest, RenameNotesRelabelAndAFailedBuildClearsBothLabels) {
  texgencustomfx* generator = Make("Gen");
  // Uses up the initial build. With the count still at 1 the first edit would not restart it, and
  // the first row would build after 1 frame instead of 50.
  generator->process_frame(Timestep{});
  const struct {
    const char* what;
    std::string program;
    bool fails;
    const char* param1_label;
    const char* param2_label;
  } rows[] = {
      {"rename with an inner space", with_lines("#note rename Param1 Wave speed\n"), false, "Wave speed", ""},
      {"name compared without case, spaces collapsed before the label",
       with_lines("#note   rename   PARAM2   Amplitude  of  it\n"), false, "Wave speed", "Amplitude  of  it"},
      {"two parts: nothing", with_lines("#note rename Param1\n"), false, "Wave speed", "Amplitude  of  it"},
      {"another verb: nothing", with_lines("#note relabel Param1 Other\n"), false, "Wave speed",
       "Amplitude  of  it"},
      {"no such variable: nothing", with_lines("#note rename Param9 Other\n"), false, "Wave speed",
       "Amplitude  of  it"},
      {"a failed build clears both", with_lines("#note rename Param1 Kept?\nthis is not glsl\n"), true, "", ""},
      {"a later build relabels again", with_lines("#note rename Param2 Back\n"), false, "", "Back"},
  };
  // The rows share one generator and depend on their order, since a label stays until a build
  // changes it. "Wave speed" from the first row therefore survives the later rows, and the last
  // row finds Param1 empty because the failed build before it cleared both.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Edit(generator, row.program);
    // The failing row waits the same 50 frames; whether the text compiles is only known at the
    // build.
    ASSERT_EQ(FramesUntilBuild(generator), 50);
    ASSERT_NE(generator->program(), nullptr);
    EXPECT_EQ(generator->program()->failed != 0, row.fails);
    EXPECT_EQ(generator->param1.label, row.param1_label);
    EXPECT_EQ(generator->param2.label, row.param2_label);
  }
}

TEST_F(TexgenCustomTest, EveryBuildLogsTheWholeProgramAsAnArgument) {
  texgencustomfx* generator = Make("Percent");
  // Conversion specifiers in the text must come out as written.
  const std::string text = with_lines("// 100% sure: %s %d %n %%\n");
  // No VariableChanged is needed here: the initial count of 1 makes the next frame build whatever
  // text is set.
  generator->program_text.text = text;
  generator->process_frame(Timestep{});
  // The search covers the whole text with its line breaks. Were the program used as the format
  // string, "%%" would come out as a single sign and the line would not match.
  EXPECT_NE(Log().find("\"Compiled shader for <Percent> from:<" + text + ">\""), std::string::npos) << Log();
}

TEST_F(TexgenCustomTest, TypeChoosesTheFormatByThresholds) {
  const struct {
    float type;
    GFXAPI::ImageType format;
  } rows[] = {{0.0f, GFXAPI::IMG_RGBA8},   {0.9f, GFXAPI::IMG_RGBA8},  {1.0f, GFXAPI::IMG_RGBA16F},
              {2.0f, GFXAPI::IMG_R8},      {3.0f, GFXAPI::IMG_R16F},   {3.9f, GFXAPI::IMG_R16F},
              {4.0f, GFXAPI::IMG_R32F},    {5.0f, GFXAPI::IMG_RGBA8},  {9.0f, GFXAPI::IMG_RGBA8},
              {-2.0f, GFXAPI::IMG_RGBA8}};
  // The fraction is ignored, so 3.9 still gives the format of 3. Values below 1 or from 5 on,
  // negative ones included, fall back to rgba8.
  for (const auto& row : rows) EXPECT_EQ(texgencustom_image_type(row.type), row.format) << "Type " << row.type;
}

TEST_F(TexgenCustomTest, BlocksFollowTheVariablesAndTheQuadProjection) {
  texgencustomfx* generator = Make("Gen");
  generator->width.value[0] = 300.0f;
  generator->height.value[0] = 200.0f;
  generator->param1.value[0] = 12.5f;
  generator->param2.value[0] = 99.0f;
  generator->VariableChanged(&generator->width);
  const TexGenCustomParams params = generator->Params();
  EXPECT_EQ(params.resolution[0], 300.0f);
  EXPECT_EQ(params.resolution[1], 200.0f);
  // Exact comparison works because the expected value comes from the same single float division;
  // an inverse reached another way could differ in the last bit.
  EXPECT_EQ(params.resolution_inverse[0], 1.0f / 300.0f);
  EXPECT_EQ(params.resolution_inverse[1], 1.0f / 200.0f);
  EXPECT_EQ(params.param1, 12.5f);
  EXPECT_EQ(params.param2, 99.0f);

  // Matrices 0 to 4 and 7 identity, 5 the projection; camera position zero.
  const TransformParams& transform = texgencustom_transform();
  // Reads the block as an array of matrices starting at its first one, so the members must lie
  // next to each other without gaps.
  const Matrix* matrices = &transform.item;
  for (int m : {0, 1, 2, 3, 4, 7}) {
    // Of the 16 elements, i % 5 == 0 picks 0, 5, 10 and 15, the diagonal.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(matrices[m].m[i], i % 5 == 0 ? 1.0f : 0.0f) << "matrix " << m;
  }
  // Row 0 ends in a negative zero, as the block has always been written.
  const float projection[16] = {2, 0, 0, -0.0f, 0, -2, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
  // Byte 320 is matrix 5, at 64 bytes a matrix. The bytes are compared because == treats -0.0f and
  // 0.0f as equal and would miss a change of that sign.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&transform) + 320, projection, sizeof(projection)), 0);
  const float zero[3] = {};
  // Eight matrices take 512 bytes, so the camera position lies 16 bytes past their end.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&transform) + 528, zero, sizeof(zero)), 0);
}

TEST_F(TexgenCustomTest, EveryApplyVariablesLogsAndSizesBelowOneBecomeOne) {
  texgencustomfx* generator = Make("Gen");
  const std::string line = "\"Rebuild Texture\"";
  // Making the generator may already have logged the line, so only the increase is checked. Both
  // calls must log although no variable changed between them.
  const int before = Count(Log(), line);
  generator->ApplyVariables();
  generator->ApplyVariables();
  EXPECT_EQ(Count(Log(), line), before + 2);
  generator->width.value[0] = 0.0f;
  generator->height.value[0] = -20.0f;
  // Only the height is reported, yet the width of 0 must be corrected as well: a rebuild clamps
  // both sizes and writes the result back into the variables.
  generator->VariableChanged(&generator->height);
  EXPECT_EQ(generator->width.value[0], 1.0f);
  EXPECT_EQ(generator->height.value[0], 1.0f);
  // Param and program edits do not rebuild the image.
  const int after = Count(Log(), line);
  // Neither change may reach the rebuild, or each movement of a parameter would make a new image.
  generator->VariableChanged(&generator->param1);
  Edit(generator, with_lines("// edit\n"));
  EXPECT_EQ(Count(Log(), line), after);
}

}  // namespace
