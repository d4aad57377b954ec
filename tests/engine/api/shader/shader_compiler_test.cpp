/*
 * Builds shader stages from GLSL files in a scratch folder and checks the SPIR-V, the reflection
 * and the cache files that result. A test writes its sources with asset() and calls Build(), which
 * preprocesses the file and passes the text to compile_shader; KeyOf() repeats the preprocessing
 * to find the stage's files on disk. An in-memory cache and a disk cache stand before the
 * compiler, and ForgetCompiledStages() empties only the first. Whether a build compiled is read
 * from the change in shaderCompilerInvocationCount(), so the count has to be taken right before
 * the build.
 */
#include <gtest/gtest.h>
#include <spirv_cross/spirv_cross_c.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// {descriptor set, binding} of every resource in the words, read independently of
// the code under test.
std::map<std::string, std::pair<uint32_t, uint32_t>> set_and_binding(const std::vector<uint32_t>& words) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> out;
  spvc_context ctx = nullptr;
  spvc_context_create(&ctx);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_resources resources = nullptr;
  // Each call needs the object made by the one before, so the chain stops at the first failure.
  // The map then stays empty, and a lookup through operator[] gives {0, 0}. The expected bindings
  // here start at 1, so such a failure cannot pass for a match.
  if (spvc_context_parse_spirv(ctx, words.data(), words.size(), &ir) == SPVC_SUCCESS &&
      spvc_context_create_compiler(ctx, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) ==
          SPVC_SUCCESS &&
      spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS) {
    for (spvc_resource_type kind : {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
                                    SPVC_RESOURCE_TYPE_STORAGE_IMAGE, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE}) {
      const spvc_reflected_resource* list = nullptr;
      size_t count = 0;
      spvc_resources_get_resource_list_for_type(resources, kind, &list, &count);
      for (size_t i = 0; i < count; ++i)
        out[list[i].name] = {spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet),
                             spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding)};
    }
  }
  // The context owns the parsed module, the compiler and the resource lists, so this one call
  // frees them all. The names in the map are std::string copies and outlive it.
  spvc_context_destroy(ctx);
  return out;
}

// No resource states a set or binding, so the numbers that the tests find were assigned by the
// code under test. The sampler array takes four bindings, and the two outputs give the fragment
// output count something other than 1 to report.
const char* kFragment = R"(#version 460
layout(std430) readonly buffer Lights { vec4 lights[]; };
layout(std140) uniform Params { vec4 tint; } params;
uniform sampler2D textures[4];
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(location = 1) out vec4 normal;
void main() {
  color = texture(textures[1], uv) * params.tint + lights[0];
  normal = vec4(uv, 0.0, 1.0);
}
)";

// Covers three kinds of storage image: a format that the image table knows, one that it does not
// (rgba8_snorm) and one with no format at all. The last two are both reported as type -1. Each
// resource is used in main, so that it counts as referenced.
const char* kCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430) buffer Counters { uint count; };
layout(rgba16f) uniform writeonly image2D outImage;
layout(rgba8_snorm) uniform readonly image2D snormImage;
uniform writeonly image2D noFormat;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 v = imageLoad(snormImage, p);
  imageStore(outImage, p, v);
  imageStore(noFormat, p, v);
  atomicAdd(count, 1u);
}
)";

// One uniform block and no other resource, the smallest stage that still shows which set and
// binding a vertex shader gets.
const char* kVertex = R"(#version 460
layout(std140) uniform Camera { mat4 view_projection; } camera;
layout(location = 0) in vec3 position;
void main() { gl_Position = camera.view_projection * vec4(position, 1.0); }
)";

// A scratch asset folder and a "-shader_tmp" cache folder; empty in-memory caches.
class ShaderBuild : public testsupport::ScratchTest {
 protected:
  // The scratch folder has to exist before the paths under it are made, so the base class goes
  // first. The stage cache and the event log are global and would otherwise carry over what an
  // earlier test left in them.
  void SetUp() override {
    ScratchTest::SetUp();
    assets_ = dir_ / "assets";
    fs::create_directories(assets_);
    // The base path gets its trailing slash here, and shaderCacheFolder() gives it back in the
    // same form when no cache folder is set.
    dataSetBasePath((assets_.string() + "/").c_str());
    UseCacheFolderOption((dir_ / "tmp").string());
    ForgetCompiledStages();
    EventLog::Clear();
  }
  // Takes the "-shader_tmp" option back out and drops the remembered folder, so that later tests
  // do not look for their cache in this test's directory.
  void TearDown() override {
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }

  // Puts the option on the command line, or leaves it out for an empty folder. The reset comes
  // after the new command line is stored, so that the folder is worked out afresh from it.
  void UseCacheFolderOption(const std::string& folder) {
    std::vector<std::string> args{"solvane"};
    if (!folder.empty()) args.insert(args.end(), {"-shader_tmp", folder});
    cmdline_store(args);
    shaderCacheFolderReset();
  }
  // Stands for a new run of the program: compiled stages are gone from memory while the files on
  // disk stay. The whole object is replaced, so its hit and miss counts start from zero again.
  static void ForgetCompiledStages() { shaderStageCache() = ShaderStageCache{}; }
  fs::path CacheDir() const { return dir_ / "tmp" / "QZXVandrelShaderCache" / "shaders_cache"; }
  void asset(const std::string& name, const std::string& text) { write_file(assets_ / name, text); }
  std::string Log() const { return read_file(dir_ / "app_log.txt"); }

  // What building a stage from a file does: preprocess, then compile.
  ShaderStagePtr Build(const std::string& path, int32_t type, const ShaderDefines& defines = {}) {
    // The lists of includes and notes are filled by the preprocessor and handed on, so that they
    // end up in the stage. If preprocessing fails, an empty text goes to compile_shader, which
    // answers with a failed stage.
    std::vector<std::string> included, notes;
    PreprocessResult pre = shaderLoadPreprocessInclude(path, defines, included, notes);
    return compile_shader(path, path, pre.ok ? pre.text : std::string(), type, included, notes, defines);
  }

  // The disk-cache key a file stage is stored under.
  std::string KeyOf(const std::string& path, int32_t type, const ShaderDefines& defines = {}) {
    // Has to go through the same steps as Build, with the same path and defines, or it names
    // another entry. The key is made from the assembled text, includes already expanded, so an
    // edited include gives a new key.
    std::vector<std::string> included, notes;
    PreprocessResult pre = shaderLoadPreprocessInclude(path, defines, included, notes);
    return spirvCacheKey(shaderAssembleText(pre.text, defines, path), type);
  }

  static size_t CountFiles(const fs::path& folder, const std::string& extension) {
    size_t n = 0;
    // A folder that was never created counts as zero files, where iterating over it would throw.
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == extension;
    return n;
  }

  fs::path assets_;
};

TEST_F(ShaderBuild, TemplateWithNestedIncludesInlineBlocksAndDefinesCompiles) {
  asset("shaders/lib/consts.glsl", "const float kTwo = 2.0;\n");
  asset("shaders/obj/common/math.glsl", "#include <shaders/lib/consts.glsl>\nfloat twice(float v) { return v * kTwo; }\n");
  // Brings the preprocessor's features together: an include found relative to the including file,
  // which itself includes by asset path, a note, an inlined block behind a guard and one without,
  // and a define used as a plain value.
  asset("shaders/obj/mesh.vsh",
        "#version 460\n"
        "#include \"common/math.glsl\"\n"
        "#note builds the mesh transform\n"
        "layout(location = 0) in vec3 position;\n"
        "#ifdef INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK\n"
        "#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>\n"
        "#endif\n"
        "void main() {\n"
        "  vec3 p = position * twice(SCALE);\n"
        "#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>\n"
        "  gl_Position = vec4(p, 1.0);\n"
        "}\n");
  // SCALE is an ordinary define. The two INLINE_ entries hold whole pieces of GLSL, which take the
  // place of the "#inline" lines that name them.
  ShaderDefines defines{{"SCALE", "3.0"},
                        {"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK",
                         "layout(std140) uniform VM0 { vec4 offset; } vm0;\n"},
                        {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", "p += vm0.offset.xyz;\n"}};
  ShaderStagePtr stage = Build("shaders/obj/mesh.vsh", SHADER_STAGE_VERTEX, defines);
  ASSERT_TRUE(stage);
  ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
  EXPECT_GT(stage->id, 0);
  EXPECT_FALSE(stage->reflection.spirv.empty());
  // An include is listed once its own includes are done, so consts.glsl comes before math.glsl,
  // which pulls it in.
  EXPECT_EQ(stage->included,
            (std::vector<std::string>{"shaders/lib/consts.glsl", "shaders/obj/common/math.glsl"}));
  EXPECT_EQ(stage->notes, std::vector<std::string>{" builds the mesh transform"});
  // The inlined block declared the uniform buffer, renumbered into the vertex set.
  ASSERT_EQ(stage->reflection.uniform_buffer_resources.count("VM0"), 1u);
  EXPECT_EQ(stage->reflection.uniform_buffer_resources["VM0"].binding, 1);
  // Read from the SPIR-V words and not from the reflection, to show that the new numbers were
  // really written into the code. Vertex resources go to set 0, and numbering starts at 1.
  EXPECT_EQ(set_and_binding(stage->reflection.spirv)["VM0"], std::make_pair(0u, 1u));

  // A different define value is a different stage and a different cache entry.
  ShaderDefines other = defines;
  other["SCALE"] = "4.0";
  ShaderStagePtr changed = Build("shaders/obj/mesh.vsh", SHADER_STAGE_VERTEX, other);
  ASSERT_EQ(changed->failed, 0u);
  EXPECT_NE(changed->id, stage->id);
  EXPECT_NE(KeyOf("shaders/obj/mesh.vsh", SHADER_STAGE_VERTEX, defines),
            KeyOf("shaders/obj/mesh.vsh", SHADER_STAGE_VERTEX, other));
  // Only the two builds wrote to the disk cache. The KeyOf calls compute names and leave no files.
  EXPECT_EQ(CountFiles(CacheDir(), ".spv"), 2u);
}

TEST_F(ShaderBuild, FragmentReflectionNumbersBuffersThenUniformsThenSamplersInSetOne) {
  asset("shaders/f.fsh", kFragment);
  ShaderStagePtr stage = Build("shaders/f.fsh", SHADER_STAGE_FRAGMENT);
  ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
  const ShaderReflection& r = stage->reflection;
  EXPECT_EQ(r.fragment_outputs, 2u);
  EXPECT_EQ(r.local_size_x, 0u);
  ASSERT_EQ(r.buffer_resources.size(), 1u);
  ASSERT_EQ(r.uniform_buffer_resources.size(), 1u);
  ASSERT_EQ(r.sampled_resources.size(), 1u);
  EXPECT_TRUE(r.image_resources.empty());
  // Numbering goes by kind: the storage buffer takes 1, the uniform buffer 2, and the samplers
  // start at 3.
  const ShaderBufferResource& lights = r.buffer_resources.at("Lights");
  EXPECT_EQ(lights.binding, 1);
  EXPECT_TRUE(lights.read_only);
  EXPECT_FALSE(lights.write_only);
  EXPECT_TRUE(lights.referenced);
  EXPECT_EQ(r.uniform_buffer_resources.at("Params").binding, 2);
  EXPECT_EQ(r.sampled_resources.at("textures").binding, 3);  // occupies 3 to 6
  EXPECT_EQ(r.sampled_resources.at("textures").array_size, 4);
  // The same numbers again from the words themselves, now with the set. Fragment resources go to
  // set 1 and vertex resources to set 0, so the two stages can both start at binding 1 without a
  // clash.
  auto sets = set_and_binding(r.spirv);
  EXPECT_EQ(sets["Lights"], std::make_pair(1u, 1u));
  EXPECT_EQ(sets["Params"], std::make_pair(1u, 2u));
  EXPECT_EQ(sets["textures"], std::make_pair(1u, 3u));

  // The 0 is the fragment stage's type number, the same value the build above passed by name.
  nlohmann::json meta = nlohmann::json::parse(read_file(spirvCacheMetaPath(KeyOf("shaders/f.fsh", 0))));
  EXPECT_EQ(meta["version"], 1);
  // The length is counted in 32-bit words. The .spv file itself is four times as many bytes.
  EXPECT_EQ(meta["spirv_length"], r.spirv.size());
  EXPECT_EQ(meta["gfx"]["fragment_outputs"], 2);
  // Parts that do not apply are left out of the file and not written empty: a fragment stage has
  // no "compute" object, and without storage images there is no list for them.
  EXPECT_FALSE(meta.contains("compute"));
  EXPECT_FALSE(meta.contains("image_resources"));
  EXPECT_EQ(meta["sampled_resources"][0],
            nlohmann::json({{"name", "textures"}, {"binding", 3}, {"array_size", 4}, {"referenced", true}}));
  EXPECT_EQ(meta["buffer_resources"][0], nlohmann::json({{"name", "Lights"},
                                                         {"binding", 1},
                                                         {"read_only", true},
                                                         {"write_only", false},
                                                         {"referenced", true}}));
}

TEST_F(ShaderBuild, ComputeReflectionOfLocalSizeBuffersAndStorageImages) {
  asset("shaders/c.comp", kCompute);
  ShaderStagePtr stage = Build("shaders/c.comp", SHADER_STAGE_COMPUTE);
  ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
  EXPECT_EQ(stage->local_size_x, 8u);
  EXPECT_EQ(stage->local_size_y, 8u);
  // The shader does not state a z size, and GLSL then takes 1.
  EXPECT_EQ(stage->local_size_z, 1u);
  const ShaderReflection& r = stage->reflection;
  EXPECT_EQ(r.fragment_outputs, 0u);
  EXPECT_EQ(r.buffer_resources.at("Counters").binding, 1);
  EXPECT_FALSE(r.buffer_resources.at("Counters").read_only);
  ASSERT_EQ(r.image_resources.size(), 3u);
  // The qualifiers must come through one by one: writeonly sets write_only alone and readonly sets
  // read_only alone. Both images without a known type expect -1.
  struct Row {
    const char* name;
    GFXAPI::ImageType type;
    bool read_only, write_only;
  } rows[] = {{"outImage", GFXAPI::IMG_RGBA16F, false, true},
              {"snormImage", -1, true, false},
              {"noFormat", -1, false, true}};
  // The order in which the three images are numbered is not part of the contract. Collecting the
  // bindings in a set checks only that they are distinct and fill 2 to 4.
  std::set<int32_t> bindings;
  auto sets = set_and_binding(r.spirv);
  for (const Row& row : rows) {
    const ShaderImageResource& image = r.image_resources.at(row.name);
    EXPECT_EQ(image.image_type, row.type) << row.name;
    EXPECT_EQ(image.read_only, row.read_only) << row.name;
    EXPECT_EQ(image.write_only, row.write_only) << row.name;
    EXPECT_EQ(image.array_size, 1) << row.name;
    EXPECT_TRUE(image.referenced) << row.name;
    bindings.insert(image.binding);
    EXPECT_EQ(sets[row.name], std::make_pair(0u, static_cast<uint32_t>(image.binding))) << row.name;
  }
  EXPECT_EQ(bindings, (std::set<int32_t>{2, 3, 4}));  // after the one storage buffer

  std::string key = KeyOf("shaders/c.comp", SHADER_STAGE_COMPUTE);
  nlohmann::json meta = nlohmann::json::parse(read_file(spirvCacheMetaPath(key)));
  EXPECT_EQ(meta["compute"], nlohmann::json({{"local_size_x", 8}, {"local_size_y", 8}, {"local_size_z", 1}}));
  EXPECT_FALSE(meta.contains("gfx"));
  std::map<std::string, std::string> types;
  // Sorted into a map by name, so that the order of the list in the file does not matter. A type
  // of -1 is stored as "<unknown>".
  for (const auto& e : meta["image_resources"]) types[e["name"]] = e["image_type"];
  EXPECT_EQ(types, (std::map<std::string, std::string>{
                       {"noFormat", "<unknown>"}, {"outImage", "rgba16f"}, {"snormImage", "<unknown>"}}));

  // Read back from the disk cache: the same record, without compiling.
  ForgetCompiledStages();
  uint64_t before = shaderCompilerInvocationCount();
  ShaderStagePtr again = Build("shaders/c.comp", SHADER_STAGE_COMPUTE);
  // An unchanged count shows that the stage came from disk. The image types then have to survive
  // the trip through their names, with "<unknown>" turning back into -1.
  EXPECT_EQ(shaderCompilerInvocationCount(), before);
  EXPECT_EQ(again->local_size_x, 8u);
  EXPECT_EQ(again->reflection.spirv, r.spirv);
  for (const Row& row : rows) {
    const ShaderImageResource& a = again->reflection.image_resources.at(row.name);
    const ShaderImageResource& b = r.image_resources.at(row.name);
    EXPECT_EQ(a.image_type, b.image_type) << row.name;
    EXPECT_EQ(a.binding, b.binding) << row.name;
    EXPECT_EQ(a.write_only, b.write_only) << row.name;
  }
}

TEST_F(ShaderBuild, VertexStageUsesSetZeroAndWritesNoGfxObject) {
  asset("shaders/v.vsh", kVertex);
  ShaderStagePtr stage = Build("shaders/v.vsh", SHADER_STAGE_VERTEX);
  ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
  EXPECT_EQ(set_and_binding(stage->reflection.spirv)["Camera"], std::make_pair(0u, 1u));
  // The 1 is the vertex stage's type number.
  nlohmann::json meta = nlohmann::json::parse(read_file(spirvCacheMetaPath(KeyOf("shaders/v.vsh", 1))));
  // Neither stage-specific object is written: "gfx" held the fragment output count in the fragment
  // test, and "compute" holds the local size.
  EXPECT_FALSE(meta.contains("gfx"));
  EXPECT_FALSE(meta.contains("compute"));
  EXPECT_EQ(meta["uniform_buffer_resources"][0],
            nlohmann::json({{"name", "Camera"}, {"binding", 1}, {"referenced", true}}));
}

TEST_F(ShaderBuild, CacheFilesAppearAndAreReusedWithoutCompiling) {
  asset("shaders/f.fsh", kFragment);
  uint64_t before = shaderCompilerInvocationCount();
  ShaderStagePtr cold = Build("shaders/f.fsh", SHADER_STAGE_FRAGMENT);
  ASSERT_EQ(cold->failed, 0u);
  EXPECT_EQ(shaderCompilerInvocationCount() - before, 2u);  // the text, then the regenerated GLSL

  std::string key = KeyOf("shaders/f.fsh", SHADER_STAGE_FRAGMENT);
  // The key ends in a short tag for the stage type, which keeps equal text built as different
  // stages in separate files.
  EXPECT_TRUE(key.size() > 5 && key.substr(key.size() - 5) == "_FRAG") << key;
  EXPECT_EQ(spirvCacheBinaryPath(key), (CacheDir() / ("INTERNAL_" + key + ".spv")).string());
  // Four bytes for each SPIR-V word, with no header around them.
  EXPECT_EQ(fs::file_size(spirvCacheBinaryPath(key)), cold->reflection.spirv.size() * 4);
  EXPECT_TRUE(fs::exists(CacheDir() / ("INTERNAL_META_" + key + ".json")));
  fs::path glsl_dir = dir_ / "tmp" / "QZXVandrelShaderCache" / "shaders_tmp_glsl";
  // The build also leaves the regenerated GLSL in a folder of its own, next to the cache folder.
  // The file ends with a zero byte, which whoever compares its content has to allow for.
  ASSERT_EQ(CountFiles(glsl_dir, ".glsl"), 1u);
  std::string glsl = read_file(fs::directory_iterator(glsl_dir)->path());
  ASSERT_FALSE(glsl.empty());
  EXPECT_EQ(glsl.back(), '\0');
  EXPECT_NE(glsl.find("#version 460"), std::string::npos);

  // A new run (empty in-memory cache) reads the two files and compiles nothing.
  ForgetCompiledStages();
  before = shaderCompilerInvocationCount();
  ShaderStagePtr warm = Build("shaders/f.fsh", SHADER_STAGE_FRAGMENT);
  EXPECT_EQ(shaderCompilerInvocationCount(), before);
  EXPECT_EQ(warm->failed, 0u);
  EXPECT_EQ(warm->reflection.spirv, cold->reflection.spirv);
  EXPECT_EQ(warm->reflection.fragment_outputs, 2u);
  EXPECT_EQ(warm->reflection.sampled_resources.at("textures").binding, 3);
  // Compiler messages are stored with the entry, so a stage read from disk reports the same ones
  // as the build that made it.
  EXPECT_EQ(warm->reflection.messages, cold->reflection.messages);

  // The same text as another stage type is another entry.
  std::string text = "void main() {}\n";
  EXPECT_NE(spirvCacheKey(text, SHADER_STAGE_VERTEX), spirvCacheKey(text, SHADER_STAGE_FRAGMENT));
  // Both keys are cut to the length of the fragment key without its five-character tag. What is
  // left depends on the text alone and so has to be equal.
  EXPECT_EQ(spirvCacheKey(text, SHADER_STAGE_VERTEX).substr(0, spirvCacheKey(text, 0).size() - 5),
            spirvCacheKey(text, SHADER_STAGE_FRAGMENT).substr(0, spirvCacheKey(text, 0).size() - 5));
}

TEST_F(ShaderBuild, WithoutShaderTmpTheCacheLiesUnderTheAssetBase) {
  // With no folder given, the option is left off the command line and the asset base path serves
  // as the cache folder.
  UseCacheFolderOption("");
  EXPECT_EQ(shaderCacheFolder(), assets_.string() + "/");
  asset("shaders/v.vsh", kVertex);
  ShaderStagePtr stage = Build("shaders/v.vsh", SHADER_STAGE_VERTEX);
  ASSERT_EQ(stage->failed, 0u);
  EXPECT_TRUE(fs::exists(assets_ / "shaders_cache" / ("INTERNAL_" + KeyOf("shaders/v.vsh", 1) + ".spv")));
  // The folder that SetUp had named must not appear, which shows that its setting was really
  // replaced.
  EXPECT_FALSE(fs::exists(dir_ / "tmp"));
}

TEST_F(ShaderBuild, EditingAnIncludeInvalidatesExactlyTheShadersThatUseIt) {
  asset("shaders/lib/tint.glsl", "vec4 tint() { return vec4(1.0); }\n");
  asset("shaders/uses.fsh",
        "#include <shaders/lib/tint.glsl>\nlayout(location = 0) out vec4 c;\nvoid main() { c = tint(); }\n");
  asset("shaders/other.fsh", "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.5); }\n");
  ShaderStagePtr uses = Build("shaders/uses.fsh", SHADER_STAGE_FRAGMENT);
  ShaderStagePtr other = Build("shaders/other.fsh", SHADER_STAGE_FRAGMENT);
  ASSERT_EQ(uses->failed + other->failed, 0u);

  // The include's text is part of the includer's key. The change therefore leads to a new entry,
  // and the old one is not read again.
  asset("shaders/lib/tint.glsl", "vec4 tint() { return vec4(0.25); }\n");
  ForgetCompiledStages();
  uint64_t before = shaderCompilerInvocationCount();
  ShaderStagePtr uses2 = Build("shaders/uses.fsh", SHADER_STAGE_FRAGMENT);
  EXPECT_EQ(shaderCompilerInvocationCount() - before, 2u);  // only the includer compiled
  // Its assembled text is unchanged, so it is found on disk even though memory was emptied. The
  // count stays at the 2 compiles of the shader that was edited.
  ShaderStagePtr other2 = Build("shaders/other.fsh", SHADER_STAGE_FRAGMENT);
  EXPECT_EQ(shaderCompilerInvocationCount() - before, 2u);
  EXPECT_NE(uses2->reflection.spirv, uses->reflection.spirv);
  EXPECT_EQ(other2->reflection.spirv, other->reflection.spirv);
}

TEST_F(ShaderBuild, BadCacheEntriesAreMissesAndAreRewritten) {
  asset("shaders/c.comp", kCompute);
  ShaderStagePtr first = Build("shaders/c.comp", SHADER_STAGE_COMPUTE);
  ASSERT_EQ(first->failed, 0u);
  std::string key = KeyOf("shaders/c.comp", SHADER_STAGE_COMPUTE);
  std::string spv = spirvCacheBinaryPath(key);
  std::string meta = spirvCacheMetaPath(key);
  // The whole entry is kept as bytes, both to build the damaged versions from it and to compare
  // with what the rebuild writes.
  std::string good_spv = read_file(spv);
  std::string good_meta = read_file(meta);

  // Each row damages one of the two files and leaves the other good, so that the check on each is
  // tested by itself. Cutting four bytes leaves whole words, and only the length in the metadata
  // gives it away; cutting one byte leaves a size that is not a multiple of 4.
  struct Row {
    const char* label;
    std::string spv;          // SPIR-V file content
    std::string meta;         // metadata content; "-" deletes the file
    const char* log_expected;  // a line the log must then hold, or null
  } rows[] = {
      {"metadata deleted", good_spv, "-", nullptr},
      {"spirv truncated by a word", good_spv.substr(0, good_spv.size() - 4), good_meta,
       "SPIRV Blob length mismatch. Loaded"},
      {"spirv not whole words", good_spv.substr(0, good_spv.size() - 1), good_meta, nullptr},
      {"spirv empty", "", good_meta, nullptr},
      {"metadata not json", good_spv, "{\"version\": 1, \"spirv_", "Ignoring unreadable shader cache metadata"},
      {"metadata other version", good_spv, "{\"version\": 2, \"spirv_length\": 1}", nullptr},
      {"metadata field of wrong type", good_spv,
       "{\"version\": 1, \"spirv_length\": \"many\"}", "Ignoring unreadable shader cache metadata"},
      {"resource object missing a field", good_spv,
       "{\"version\": 1, \"spirv_length\": " + std::to_string(good_spv.size() / 4) +
           ", \"buffer_resources\": [{\"name\": \"Counters\"}]}",
       "Ignoring unreadable shader cache metadata"},
  };
  for (const Row& row : rows) {
    // Both files are written for each row, so that no damage carries over from the row before.
    write_file(spv, row.spv);
    if (row.meta == "-")
      fs::remove(meta);
    else
      write_file(meta, row.meta);
    // Without this the stage would be answered from memory and the damaged files would never be
    // opened.
    ForgetCompiledStages();
    uint64_t before = shaderCompilerInvocationCount();
    ShaderStagePtr stage = Build("shaders/c.comp", SHADER_STAGE_COMPUTE);
    // A full build takes two compiles, so a difference of 2 means that the entry was refused as a
    // whole and nothing was patched together from the good half.
    EXPECT_EQ(shaderCompilerInvocationCount() - before, 2u) << row.label;
    EXPECT_EQ(stage->failed, 0u) << row.label;
    EXPECT_EQ(stage->reflection.spirv, first->reflection.spirv) << row.label;
    EXPECT_EQ(stage->reflection.buffer_resources.at("Counters").binding, 1) << row.label;
    EXPECT_EQ(stage->local_size_x, 8u) << row.label;
    if (row.log_expected) {
      EXPECT_NE(Log().find(row.log_expected), std::string::npos) << row.label;
    }
    // The entry was written anew and is whole again.
    EXPECT_EQ(read_file(spv), good_spv) << row.label;
    // Equal to the last byte: building the same text again must give the same words and the same
    // metadata, or this comparison would fail even though the entry is usable.
    EXPECT_EQ(read_file(meta), good_meta) << row.label;
  }
}

TEST_F(ShaderBuild, AFailedCacheWriteIsLoggedAndTheBuildGoesOn) {
  // A regular file at this path makes it impossible to create the folders below it, which brings
  // about the failure without touching access rights.
  write_file(dir_ / "blocked", "a file where the cache folder would go");
  UseCacheFolderOption((dir_ / "blocked").string());
  asset("shaders/v.vsh", kVertex);
  ShaderStagePtr stage = Build("shaders/v.vsh", SHADER_STAGE_VERTEX);
  EXPECT_EQ(stage->failed, 0u);
  EXPECT_FALSE(stage->reflection.spirv.empty());
  EXPECT_NE(Log().find("Failed to create shader cache folder"), std::string::npos);
  ForgetCompiledStages();
  uint64_t before = shaderCompilerInvocationCount();
  EXPECT_EQ(Build("shaders/v.vsh", SHADER_STAGE_VERTEX)->failed, 0u);
  // Nothing reached the disk the first time, so after memory is emptied the stage has to be
  // compiled in full again.
  EXPECT_EQ(shaderCompilerInvocationCount() - before, 2u);
}

TEST_F(ShaderBuild, SyntaxErrorsNameTheRightFileAndLineAndReachTheEventLogAsData) {
  // The "%d" in the folder name would be expanded or mangled if a path or message were ever used
  // as a printf format. It has to arrive unchanged in the event log.
  asset("shaders/err%d/bad.glsl", "float ok() { return 1.0; }\n\nfloat broken( { return 2.0; }\n");
  asset("shaders/err%d/main.fsh",
        "#version 460\n#include \"bad.glsl\"\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(ok()); }\n");
  ShaderStagePtr stage = Build("shaders/err%d/main.fsh", SHADER_STAGE_FRAGMENT);
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->failed, 1u);
  EXPECT_TRUE(stage->reflection.spirv.empty());
  ASSERT_EQ(stage->reflection.messages.size(), 1u);
  const std::string& message = stage->reflection.messages[0];
  // The error is on the third line of the included file, and the message names that file and line,
  // not a position in the joined text.
  EXPECT_NE(message.find("bad.glsl:3:"), std::string::npos) << message;
  // The event log holds one entry for the stage with its name and path, one for each include, and
  // then the compiler's message word for word.
  EXPECT_EQ(EventLog::Text(), "0:<shaders/err%d/main.fsh><shaders/err%d/main.fsh>\n0:shaders/err%d/bad.glsl\n" +
                                  message);
  // A failed stage is not kept in memory: the next build compiles again.
  uint64_t before = shaderCompilerInvocationCount();
  EXPECT_EQ(Build("shaders/err%d/main.fsh", SHADER_STAGE_FRAGMENT)->failed, 1u);
  // Only one compile this time: the text fails, so there is no SPIR-V from which GLSL could be
  // regenerated and compiled a second time.
  EXPECT_EQ(shaderCompilerInvocationCount() - before, 1u);

  // An error in the top file after a define and the header lines keeps its own line.
  asset("shaders/top.vsh", "#version 450\n// one\n\nvoid main() { gl_Position = vec4(1.0) + undefined_thing; }\n");
  ShaderStagePtr top = Build("shaders/top.vsh", SHADER_STAGE_VERTEX, {{"A_DEFINE", "1"}, {"B_DEFINE", ""}});
  EXPECT_EQ(top->failed, 1u);
  ASSERT_FALSE(top->reflection.messages.empty());
  EXPECT_NE(top->reflection.messages[0].find("shaders/top.vsh:4:"), std::string::npos) << top->reflection.messages[0];
}

TEST_F(ShaderBuild, StageCacheSharesIdsForEqualSourceAndDefines) {
  asset("shaders/v.vsh", kVertex);
  // A reference to the live cache, so the counts read below follow each build as it happens.
  ShaderStageCache& cache = shaderStageCache();
  ShaderStagePtr a = Build("shaders/v.vsh", SHADER_STAGE_VERTEX, {{"X", "1"}});
  EXPECT_EQ(cache.misses, 1u);
  EXPECT_EQ(cache.hits, 0u);
  uint64_t before = shaderCompilerInvocationCount();
  ShaderStagePtr b = Build("shaders/v.vsh", SHADER_STAGE_VERTEX, {{"X", "1"}});
  // Equal text and equal defines are a hit: no compile, and the stage carries the same id.
  // Changing X from 1 to 2 is enough to make it a miss, even though the shader never uses X.
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(shaderCompilerInvocationCount(), before);
  EXPECT_EQ(b->id, a->id);
  EXPECT_EQ(b->reflection.spirv, a->reflection.spirv);
  ShaderStagePtr c = Build("shaders/v.vsh", SHADER_STAGE_VERTEX, {{"X", "2"}});
  EXPECT_NE(c->id, a->id);
  EXPECT_EQ(cache.misses, 2u);

  // One text built as two stage types with the same defines: each type gets its own code.
  const std::string both = "#version 460\nlayout(std430, binding = 0) buffer B { vec4 v; };\nvoid main() { v = vec4(1.0); }\n";
  // Passes the text straight in, without a file. Name, path, text and defines are the same in both
  // calls, so only the stage type can keep them apart. Each is a miss, which takes the count from
  // 2 to 4.
  ShaderStagePtr as_vertex = compile_shader("both", "both", both, SHADER_STAGE_VERTEX, {}, {}, {});
  ShaderStagePtr as_compute = compile_shader("both", "both", both, SHADER_STAGE_COMPUTE, {}, {}, {});
  ASSERT_EQ(as_vertex->failed, 0u);
  ASSERT_EQ(as_compute->failed, 0u);
  EXPECT_NE(as_compute->id, as_vertex->id);
  EXPECT_NE(as_compute->reflection.spirv, as_vertex->reflection.spirv);
  EXPECT_EQ(cache.misses, 4u);

  // An empty text gives a stage object marked as failed with id -1, while an unknown stage type
  // gives no object at all. Callers have to be ready for both.
  ShaderStagePtr empty = compile_shader("n", "p", "", SHADER_STAGE_VERTEX, {}, {}, {});
  EXPECT_EQ(empty->id, -1);
  EXPECT_EQ(empty->failed, 1u);
  EXPECT_EQ(compile_shader("n", "p", "void main(){}", 6, {}, {}, {}), nullptr);
  EXPECT_NE(Log().find("Incorrect shader type:0x6"), std::string::npos);
}

TEST_F(ShaderBuild, TheSourcesVersionLineGoesFirstAndIsCommentedOutWhereItStood) {
  // Only the first two characters of the old version line are replaced, so "#version 430" turns
  // into "//ersion 430". The text keeps its length and its line count, and error lines stay right.
  // The version has to come first because GLSL allows only comments and white space before it.
  std::string text = shaderAssembleText("// a\n// b\n#version 430\nvoid main() {}\n", {{"N", "2"}}, "s.vsh");
  EXPECT_EQ(text,
            "#version 430\n"
            "#extension GL_GOOGLE_cpp_style_line_directive : require\n"
            "#extension GL_EXT_scalar_block_layout : enable\n"
            "#extension GL_EXT_buffer_reference : enable\n"
            "#extension GL_EXT_buffer_reference2 : enable\n"
            "#extension GL_EXT_control_flow_attributes : enable\n"
            "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : enable\n"
            "#define N 2\n"
            "#line 1 \"s.vsh\"\n"
            "// a\n// b\n//ersion 430\nvoid main() {}\n");
  // A source without a version line gets 460. Searching backwards from position 0 can match only
  // at the very start, so this is a test of the prefix.
  EXPECT_EQ(shaderAssembleText("void main() {}", {}, "t").rfind("#version 460\n#extension", 0), 0u);

  // Compiles such a source for real, since a second active version line further down would be an
  // error.
  asset("shaders/v430.vsh", "// header\n// more\n#version 430\nvoid main() { gl_Position = vec4(0.0); }\n");
  EXPECT_EQ(Build("shaders/v430.vsh", SHADER_STAGE_VERTEX)->failed, 0u) << EventLog::Text();
}

// Emitter code reaches the lifecycle template as an "INLINE_" block that itself
// holds "#ifdef"-guarded "#inline" lines, an "#include" and an "#include_multiple";
// the per-instance blocks are always defined, empty when nothing is connected.
TEST_F(ShaderBuild, EmitterTemplatesInlineIncludeAndGuardTheirBlocks) {
  // {Name} stands for the instance. The two macros give the shared emitter body its function
  // names, and they are undefined at the end so that the next instance can define them anew.
  const std::string emitter_template =
      "\n\n// Need to do these kinds of gymnastics because substitution has to happen before the inlining\n"
      "#define PARTICLE_EMITTER_PARTICLES_EMIT_NAME particle_emitter_particles_emit_{Name}\n"
      "#define PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME "
      "particle_emitter_particles_emit_evaluate_modifier_{Name}\n\n"
      "// Need to include it here instead of the _inl file because of the substitution\n"
      "#ifdef INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}\n"
      "#inline <INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}>\n#endif\n\n"
      "// Need to include it here instead of the _inl file because of the substitution\n"
      "ModifierFactor PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME(ModifierFactor modifier_factor)\n{\n"
      "\tCoordinateSystemTrasforms cs_transforms;\n"
      "\tcs_transforms.mat_local_to_model     = mat_identity();\n"
      "\tcs_transforms.mat_local_to_instance  = mat_identity();\n"
      "\tcs_transforms.mat_local_to_model_inv = mat_identity();\n\n"
      "#ifdef INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}\n"
      "#inline <INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}>\n#endif\n"
      "\treturn modifier_factor;\n}\n\n"
      "// HACK!\n#include_multiple <shaders/emitters/particles_emitter_inl.comp>\n\n"
      "layout (std140, row_major) buffer {Name}\n{\n\tParticleEmitterParticles_Params {Name}_params;\n};\n\n"
      "#undef PARTICLE_EMITTER_PARTICLES_EMIT_NAME\n"
      "#undef PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME\n\n";
  auto instance = [&](const std::string& name) {
    std::string text = emitter_template;
    // Replaces the six characters of {Name} until none are left. It ends because the names put in
    // do not contain {Name} themselves.
    for (size_t at; (at = text.find("{Name}")) != std::string::npos;) text.replace(at, 6, name);
    return "#include <shaders/particles/common.glsl>\n" + text;
  };
  asset("shaders/particles/common.glsl",
        "struct ModifierFactor { vec3 position; };\n"
        "struct CoordinateSystemTrasforms { mat4 mat_local_to_model; mat4 mat_local_to_instance; "
        "mat4 mat_local_to_model_inv; };\n"
        "struct ParticleEmitterParticles_Params { vec4 origin; };\n"
        "mat4 mat_identity() { return mat4(1.0); }\n");
  // The body knows its functions only by the macros. Included under VM0 and again under VM1, it
  // gives two functions with different names, which is why it must not be dropped as already
  // included.
  asset("shaders/emitters/particles_emitter_inl.comp",
        "vec3 PARTICLE_EMITTER_PARTICLES_EMIT_NAME() {\n"
        "  ModifierFactor f;\n  f.position = vec3(0.0);\n"
        "  return PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME(f).position;\n}\n");
  // The common file is included here and again at the head of each instance. Its structs may be
  // declared only once, so the repeated includes have to come to nothing.
  asset("shaders/particles/lifecycle.comp",
        "#version 460\nlayout(local_size_x = 64) in;\n"
        "#include <shaders/particles/common.glsl>\n"
        "layout(std430) buffer Positions { vec4 positions[]; };\n"
        "#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>\n"
        "void main() {\n  vec3 p = vec3(0.0);\n"
        "#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>\n"
        "  positions[gl_GlobalInvocationID.x] = vec4(p, 1.0);\n}\n");
  // The blocks nest: the parameter block holds both instances, and their text in turn names the
  // blocks listed below for each instance. Inlined text therefore has to be processed again, not
  // just pasted in.
  ShaderDefines defines{
      {"INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK", instance("VM0") + instance("VM1")},
      {"INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK",
       "p += particle_emitter_particles_emit_VM0() + VM0_params.origin.xyz;\n"
       "p += particle_emitter_particles_emit_VM1() + VM1_params.origin.xyz;\n"},
      // VM0 has no factor connected: its blocks are present and empty.
      {"INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_VM0", ""},
      {"INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_VM0", ""},
      {"INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_VM1",
       "layout(std430) buffer VM1_0 { vec4 push; } vm1_0;\n"},
      {"INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_VM1",
       "modifier_factor.position += vm1_0.push.xyz;\n"},
  };
  ShaderStagePtr stage = Build("shaders/particles/lifecycle.comp", SHADER_STAGE_COMPUTE, defines);
  ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
  // The shared include once, the emitter body once per instance.
  EXPECT_EQ(stage->included, (std::vector<std::string>{"shaders/particles/common.glsl",
                                                       "shaders/emitters/particles_emitter_inl.comp",
                                                       "shaders/emitters/particles_emitter_inl.comp"}));
  std::set<std::string> buffers;
  // Only the names matter here. The inlined transform for VM1 also reads vm1_0, so the stage could
  // not compile if the block that declares it were missing.
  for (const auto& entry : stage->reflection.buffer_resources) buffers.insert(entry.first);
  // VM1_0 exists only because the guard saw its block defined.
  EXPECT_EQ(buffers, (std::set<std::string>{"Positions", "VM0", "VM1", "VM1_0"}));
  EXPECT_EQ(stage->local_size_x, 64u);
}

// The shipped shaders, copied into the test's own asset folder: whatever earlier runs
// left in the checkout's assets/ (a shader cache of a player run) cannot play a part.
TEST_F(ShaderBuild, ShippedUtilityShadersCompile) {
  fs::copy(fs::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders", assets_ / "shaders", fs::copy_options::recursive);
  // One small shader for each stage type, with the defines that it is built with here.
  struct Row {
    const char* path;
    int32_t type;
    ShaderDefines defines;
  } rows[] = {
      {"shaders/util/fullscreen.vsh", SHADER_STAGE_VERTEX, {}},
      {"shaders/util/blit.fsh", SHADER_STAGE_FRAGMENT, {{"BLIT_TO_SRGB", "1"}}},
      {"shaders/util/luminance.comp", SHADER_STAGE_COMPUTE, {{"GROUP_SIZE", "8"}}},
  };
  for (const Row& row : rows) {
    ShaderStagePtr stage = Build(row.path, row.type, row.defines);
    ASSERT_TRUE(stage) << row.path;
    EXPECT_EQ(stage->failed, 0u) << row.path << "\n" << EventLog::Text();
  }
  // The cache goes to the "-shader_tmp" folder, never into the asset folder.
  EXPECT_EQ(CountFiles(CacheDir(), ".spv"), std::size(rows));
  EXPECT_FALSE(fs::exists(assets_ / "shaders_cache"));
}

}  // namespace
