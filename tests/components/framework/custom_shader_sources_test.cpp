// The fixed texts of the custom post effect, texture generator and texture processor:
// the texts quoted whole byte for byte, the shape the others promise their callers
// (version lines, the marker line), and every program compiled through the program's
// own shader build with its parameter blocks reflected at their CPU sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "support/scratch_test.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BlockLayout;
using testsupport::reflect_block_layout;

// Each text is wrapped in std::string so the comparison covers the characters and not the
// pointers. A changed tab, blank line or trailing newline fails here, so any edit to these two
// programs has to be repeated in the literals.
TEST(CustomShaderSources, QuotedTextsAreExact) {
  // The block relies on names it does not declare: outColor and params must already be in scope
  // where the fragment source inlines it. Its own braces keep a block's locals apart from the
  // surrounding main.
  EXPECT_EQ(std::string(PostCustomDefaultProgram), "\n{\n    outColor *= params.param1;\n}\n");
  const std::string generator = TexGenCustomDefaultProgram;
  EXPECT_EQ(generator,
            "\n\n#include <shaders/materials/commons.glsl>\n\nstruct TexGenCustomParams\n{\n\tvec2 resolution;\n\tvec2 "
            "resolutionInv;\n\tfloat param1;\n\tfloat param2;\n\tfloat _pad0;\n\tfloat _pad1;\n};\n\n\nin vec2 "
            "vTexcoord0;\n\nlayout(location = 0) out vec4 outColor;\n\nlayout(std140, row_major) uniform "
            "TexGenCustomParamsBuffer{\n\tTexGenCustomParams params;\n};\n\nvoid main()\n{\n\tvec4 base_color = "
            "vec4(1.0, 0.0, 0.5, 1.0);\n\toutColor = base_color;\n}\n\n");
  EXPECT_EQ(generator.size(), 415u);
}

// What callers rely on in the texts written from their descriptions.
TEST(CustomShaderSources, TextsHaveTheShapeTheirCallersExpect) {
  const std::string fragment = PostCustomFragmentSource;
  EXPECT_EQ(fragment.find("#version"), std::string::npos) << "the shader build supplies the version";
  EXPECT_EQ(fragment.find("#include"), std::string::npos);
  const std::string marker = "\n\t// overwrite outColor\n#inline <INLINE_POSTPROCESS_BLOCK>\n\n}\n";
  // Guards the subtraction below: size() is unsigned, so a text shorter than the marker would wrap
  // to a huge offset and make substr throw instead of failing cleanly.
  ASSERT_GE(fragment.size(), marker.size());
  EXPECT_EQ(fragment.substr(fragment.size() - marker.size()), marker)
      << "the user's block ends main, the marker at the start of its line, an empty line after it";
  EXPECT_NE(fragment.find("\n// user-provided images\nuniform sampler2D sImage1;\nuniform sampler2D sImage2;\n"
                          "uniform sampler2D sImage3;\n"),
            std::string::npos);
  EXPECT_NE(fragment.find("layout(location = 0) out vec4 outColor;\n"), std::string::npos);

  const std::string post_vertex = PostCustomVertexSource;
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
  // and a match further on does not count.
  EXPECT_EQ(post_vertex.rfind("#version 430\n", 0), 0u);
  const std::string generator_vertex = TexGenCustomVertexSource;
  EXPECT_EQ(generator_vertex.rfind("\n\n#include <shaders/materials/commons.glsl>\n", 0), 0u);
  EXPECT_EQ(generator_vertex.find("#version"), std::string::npos);
  EXPECT_EQ(generator_vertex.find("1.0 - vTexcoord0.y"), std::string::npos) << "the generator does not flip";

  const std::string processor = TexProcessCustomDefaultProgram;
  // The 8 x 8 group size is what callers divide by when they dispatch: an 8 x 8 image needs 8 / 8
  // = 1 group per axis.
  EXPECT_EQ(processor.rfind("#version 460\n\nlayout (local_size_x = 8, local_size_y = 8) in;\n", 0), 0u);
  // OUTPUT_FORMAT is a placeholder and not a GLSL layout qualifier, so the text compiles only when
  // the caller defines it as a format name such as rgba8.
  EXPECT_NE(processor.find("// Format will be replaced by caller/preprocessor based on actual output texture\n"
                           "uniform sampler2D sSource;\nlayout(OUTPUT_FORMAT) uniform image2D imDest;\n"),
            std::string::npos);
}

// Compiles the texts without drawing anything. The builds read shaders through the scratch folder
// dir_, so a probe written under dir_/assets is found by its path relative to assets.
class CustomShaderBuilds : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    // Emptied last, so the log text printed when a build fails starts with this test's own
    // messages and not those of an earlier test.
    EventLog::Clear();
  }
  // The command line and the shader cache folder outlive a single test, so both are put back
  // before the base class tears down; otherwise a later test in the same process could inherit the
  // scratch settings.
  void TearDown() override {
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }

  // The text with `from` replaced once by `to`.
  static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // ASSERT_NE would not compile here, because gtest's fatal assertions need a function returning
    // void. A miss is therefore recorded as a failure and the text comes back unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  // Names are relative to the member and may be dotted for nested structs. Offsets are in bytes
  // and do not restart inside a nested struct: txt_params and txt_params.flip_y are both expected
  // at 48.
  struct Field {
    const char* name;
    uint32_t offset;
  };
  // The block's members under `member.`, at these offsets, the last ending at `size`.
  static void ExpectLayout(const BlockLayout& layout, const std::string& member, const std::vector<Field>& fields,
                           uint32_t size) {
    // Checked before at(), which would throw on a missing key. A fatal failure here leaves only
    // this helper; the calling test carries on.
    ASSERT_EQ(layout.count(member), 1u) << member << " not reflected";
    EXPECT_EQ(layout.at(member).size, size) << member;
    for (const Field& field : fields) {
      const std::string key = member + "." + field.name;
      ASSERT_EQ(layout.count(key), 1u) << key;
      EXPECT_EQ(layout.at(key).offset, field.offset) << key;
    }
  }
};

TEST_F(CustomShaderBuilds, ThePostEffectCompilesWithItsDefaultProgram) {
  ShaderDefines defines;
  // The define's value is the whole block of code, which the build puts in place of the #inline
  // line at the end of main.
  defines["INLINE_POSTPROCESS_BLOCK"] = PostCustomDefaultProgram;
  std::unique_ptr<ShaderProgram> program =
      shaderBuildProgramFromStrings("postcustom", PostCustomVertexSource, PostCustomFragmentSource, defines);
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  // These offsets fix how callers fill the block from the CPU: param1 at byte 32 is element 32 / 4
  // = 8 of a float array, and the full 64 bytes are 16 floats.
  ExpectLayout(reflect_block_layout(program->fragment->reflection.spirv, "PostprocessParamsBuffer"), "params",
               {{"resolution", 0},
                {"inv_resolution", 8},
                {"frustum_shift", 16},
                {"_pad0", 24},
                {"param1", 32},
                {"param2", 36},
                {"_pad1", 40},
                {"_pad2", 44},
                {"txt1_flip_y", 48},
                {"txt2_flip_y", 52},
                {"txt3_flip_y", 56},
                {"_pad3", 60}},
               64);
  const ShaderReflection& vertex = program->vertex->reflection;
  // The vertex data is reflected among the buffers, while the parameter block sits in the separate
  // uniform buffer map, so each name has to be looked up in its own map.
  EXPECT_EQ(vertex.buffer_resources.count("VTXCoords"), 1u);
  EXPECT_EQ(vertex.buffer_resources.count("VTXUV0"), 1u);
  EXPECT_EQ(vertex.uniform_buffer_resources.count("BasicDeferredParamsBuffer"), 1u);

  // A user block sees the three images and the flipped coordinates.
  defines["INLINE_POSTPROCESS_BLOCK"] =
      "\n{\n    outColor = texture(sImage1, vTexcoord1) + texture(sImage2, vTexcoord2) + texture(sImage3, "
      "vTexcoord3);\n}\n";
  // Assigning here destroys the first program, and the reference `vertex` was reached through it,
  // so it must not be read from this point on.
  program = shaderBuildProgramFromStrings("postcustom images", PostCustomVertexSource, PostCustomFragmentSource,
                                          defines);
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  for (const char* image : {"sImage1", "sImage2", "sImage3"})
    EXPECT_EQ(program->fragment->reflection.sampled_resources.count(image), 1u) << image;
}

TEST_F(CustomShaderBuilds, TheGeneratorCompilesWithItsDefaultProgram) {
  // The defines are empty because this text has no placeholder to fill, unlike the post effect's
  // inline block and the processor's OUTPUT_FORMAT.
  std::unique_ptr<ShaderProgram> program =
      shaderBuildProgramFromStrings("texgencustom", TexGenCustomVertexSource, TexGenCustomDefaultProgram, {});
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  EXPECT_EQ(program->vertex->reflection.uniform_buffer_resources.count("TransformParamsBuffer"), 1u);

  // The parameter block drops out of a program that does not read it: a program that
  // does shows its layout.
  const std::string reading =
      Replaced(TexGenCustomDefaultProgram, "outColor = base_color;", "outColor = base_color * params.param1;");
  program = shaderBuildProgramFromStrings("texgencustom params", TexGenCustomVertexSource, reading, {});
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  // Two vec2 take bytes 0 to 15 and four floats bytes 16 to 31, so the block ends at 32 with no
  // hidden gap.
  ExpectLayout(reflect_block_layout(program->fragment->reflection.spirv, "TexGenCustomParamsBuffer"), "params",
               {{"resolution", 0}, {"resolutionInv", 8}, {"param1", 16}, {"param2", 20}, {"_pad0", 24}, {"_pad1", 28}},
               32);
}

// Compute programs are built from a file and not from strings, so the text is first written into
// the scratch assets. Only the define changes between the two builds of that file.
TEST_F(CustomShaderBuilds, TheProcessorCompilesForEachOutputFormat) {
  testsupport::write_file(dir_ / "assets" / "probes" / "texprocess.comp", TexProcessCustomDefaultProgram);
  for (const char* format : {"rgba8", "rgba16f"}) {
    SCOPED_TRACE(format);
    ShaderDefines defines;
    defines["OUTPUT_FORMAT"] = format;
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute("probes/texprocess.comp", defines);
    ASSERT_EQ(program->failed, 0u) << EventLog::Text();
    EXPECT_EQ(program->compute->local_size_x, 8u);
    EXPECT_EQ(program->compute->local_size_y, 8u);
    EXPECT_EQ(program->compute->reflection.sampled_resources.count("sSource"), 1u);
    EXPECT_EQ(program->compute->reflection.image_resources.count("imDest"), 1u);
  }

  // 68 bytes of parameters, the source's image record at 48.
  testsupport::write_file(dir_ / "assets" / "probes" / "texprocess_params.comp",
                          Replaced(TexProcessCustomDefaultProgram, "vec4(red)",
                                   "vec4(red) + float(texture_process_params.lod)"));
  // One format is enough for the layout check, since the define affects only the image
  // declaration, but it still has to be set for the text to compile.
  ShaderDefines defines;
  defines["OUTPUT_FORMAT"] = "rgba8";
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute("probes/texprocess_params.comp", defines);
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  // The list is a selection: offsets 4, 12, 20 and 24 are not checked. The size is the end of lod,
  // 64 + 4 = 68, not rounded up to the next multiple of 16, which would be 80.
  ExpectLayout(reflect_block_layout(program->compute->reflection.spirv, "TextureProcessParamsBuffer"),
               "texture_process_params",
               {{"width", 0},
                {"width_inv", 8},
                {"param1", 16},
                {"param4", 28},
                {"param_color", 32},
                {"txt_params", 48},
                {"txt_params.flip_y", 48},
                {"lod", 64}},
               68);
}

}  // namespace
