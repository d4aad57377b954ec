// Compiling stages ahead on worker threads, then building them on this thread: the
// programs and the cache folder are those a build alone makes, and a stage that fails
// is reported by its build exactly as without the step ahead.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_precompile.h"
#include "engine/api/shader/shader_program.h"
#include "support/scratch_test.h"
#include "support/shader_scratch.h"
#include "support/test_dirs.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// kScale comes from common.glsl, so this text compiles only once that file has been written among
// the assets.
const char* kVertex = R"(#version 460
#include "common.glsl"
layout(std140) uniform Camera { mat4 view_projection; } camera;
layout(location = 0) in vec3 position;
void main() { gl_Position = camera.view_projection * vec4(position * kScale, 1.0); }
)";

// Needs a define for TINT as well as the included kScale. Its sampler array, unsized buffer array
// and output give describe several kinds of resource to print.
const char* kFragment = R"(#version 460
#include "common.glsl"
layout(std430) readonly buffer Lights { vec4 lights[]; };
uniform sampler2D textures[2];
layout(location = 0) out vec4 color;
void main() { color = texture(textures[1], vec2(0.5)) * TINT * kScale + lights[0]; }
)";

// Takes TINT from the defines with no include, and writes two outputs where kFragment writes one.
const char* kOtherFragment = R"(#version 460
layout(location = 0) out vec4 color;
layout(location = 1) out vec4 normal;
void main() { color = vec4(TINT); normal = vec4(0.0, 0.0, 1.0, 1.0); }
)";

// GROUP must come from the defines, so one file yields a different stage for each value. With
// GROUP 8 the local size is 8,1,1, since GLSL sets the sizes left out to 1.
const char* kCompute = R"(#version 460
layout(local_size_x = GROUP) in;
layout(std430) buffer Counters { uint count; };
layout(rgba16f) uniform writeonly image2D outImage;
void main() {
  imageStore(outImage, ivec2(gl_GlobalInvocationID.xy), vec4(1.0));
  atomicAdd(count, 1u);
}
)";

// Every file under the folder, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // A map keeps the entries sorted by path, so two snapshots compare equal whatever order the
  // folder is walked in.
  std::map<std::string, std::string> files;
  // Iterating over a folder that does not exist would throw, and StartOver removes the cache
  // folder outright.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
  return files;
}

// What a stage gives a pass: its words and everything reflected.
std::string describe(const ShaderStagePtr& stage) {
  if (!stage) return "none";
  std::ostringstream out;
  const ShaderReflection& r = stage->reflection;
  // Keep this wording: the first test searches the text for "failed 1" to notice a failed stage.
  out << "failed " << stage->failed << " words " << r.spirv.size() << " local " << r.local_size_x << ","
      << r.local_size_y << "," << r.local_size_z << " outputs " << r.fragment_outputs << "\n";
  // Equal sizes could hide different code, so each word goes into the text.
  for (uint32_t word : r.spirv) out << word << " ";
  out << "\n";
  // The flags are printed as adjacent digits: 011 means not read-only, write-only and referenced.
  for (const auto& [name, e] : r.image_resources)
    out << "image " << name << " " << e.binding << " " << e.array_size << " " << e.image_type << " " << e.read_only
        << e.write_only << e.referenced << "\n";
  for (const auto& [name, e] : r.sampled_resources)
    out << "sampled " << name << " " << e.binding << " " << e.array_size << " " << e.referenced << "\n";
  for (const auto& [name, e] : r.buffer_resources)
    out << "buffer " << name << " " << e.binding << " " << e.read_only << e.write_only << e.referenced << "\n";
  for (const auto& [name, e] : r.uniform_buffer_resources)
    out << "uniform " << name << " " << e.binding << " " << e.referenced << "\n";
  for (const std::string& message : r.messages) out << "message " << message << "\n";
  return out.str();
}

// The labels keep the slots apart, so the same stage in another slot gives another text. An empty
// slot reads "none".
std::string describe(const ShaderProgram& program) {
  return "vertex " + describe(program.vertex) + "fragment " + describe(program.fragment) + "compute " +
         describe(program.compute);
}

// Gives each test a scratch folder with the sources under assets, the disk cache under tmp, and
// the log and the list of used files directly in it.
class ShaderPrecompile : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    // Its own cache folder, not the one the tests share: the tests compare its files.
    cmdline_store(std::vector<std::string>{"solvane", "-shader_tmp", CacheFolder().string()});
    // The reset has to follow the change of command line, here and in TearDown, so that the folder
    // in use matches the arguments now stored.
    shaderCacheFolderReset();
    EventLog::Clear();
  }
  void TearDown() override {
    // The command line outlives the test, so the -shader_tmp argument is dropped before the
    // scratch folder is torn down.
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    EventLog::Clear();
    ScratchTest::TearDown();
  }

  void asset(const std::string& name, const std::string& text) { write_file(dir_ / "assets" / name, text); }
  // The same path goes to -shader_tmp and to snapshot, which is what ties the compared files to
  // those the cache writes.
  fs::path CacheFolder() const { return dir_ / "tmp"; }

  // A new run: empty disk cache, empty stage cache, empty logs.
  void StartOver() {
    fs::remove_all(CacheFolder());
    // Stages kept in memory could satisfy a build without reaching the disk cache or the compiler,
    // so both caches are emptied together.
    shaderStageCache() = ShaderStageCache{};
    EventLog::Clear();
    log_reset_for_tests();
    // The assets and resources_used.txt stay as they are. A test that compares the used files has
    // to remember how long that list was before its second run.
    fs::remove(dir_ / "app_log.txt");
  }
};

// Three programs with a shared vertex stage and one compute file under two defines:
// built alone, and built after being compiled ahead on several threads.
TEST_F(ShaderPrecompile, ProgramsAndCacheFilesAreThoseOfTheBuildAlone) {
  asset("shaders/common.glsl", "const float kScale = 2.0;\n");
  asset("shaders/p.vsh", kVertex);
  asset("shaders/p.fsh", kFragment);
  asset("shaders/q.fsh", kOtherFragment);
  asset("shaders/c.comp", kCompute);
  const ShaderDefines tint{{"TINT", "0.5"}};
  // Builds in a fixed order and joins the descriptions into one text, so a single comparison
  // covers all four programs. It clears no cache; the caller decides what the build may find.
  auto build_all = [&] {
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    programs.push_back(shaderBuildProgramVF("shaders/p.vsh", "shaders/p.fsh", tint));
    programs.push_back(shaderBuildProgramVF("shaders/p.vsh", "shaders/q.fsh", tint));
    programs.push_back(shaderBuildCompute("shaders/c.comp", {{"GROUP", "8"}}));
    programs.push_back(shaderBuildCompute("shaders/c.comp", {{"GROUP", "4"}}));
    std::string text;
    for (const auto& program : programs) text += describe(*program);
    return text;
  };
  std::vector<ShaderStageRequest> requests;
  // The empty paths add no request. Two programs with two stages each and two compute stages make
  // 2 + 2 + 1 + 1 = 6.
  shaderAppendProgramRequests(requests, "shaders/p.vsh", "shaders/p.fsh", "", "", "", tint);
  shaderAppendProgramRequests(requests, "shaders/p.vsh", "shaders/q.fsh", "", "", "", tint);
  shaderAppendComputeRequest(requests, "shaders/c.comp", {{"GROUP", "8"}});
  shaderAppendComputeRequest(requests, "shaders/c.comp", {{"GROUP", "4"}});
  ASSERT_EQ(requests.size(), 6u);

  const std::string alone = build_all();
  const std::map<std::string, std::string> alone_files = snapshot(CacheFolder());
  // Without this check, two runs that failed in the same way would compare equal and the test
  // would pass.
  ASSERT_EQ(alone.find("failed 1"), std::string::npos) << alone;
  // p.vsh counts once, p.fsh and q.fsh once each, and c.comp twice, once for each GROUP value.
  // Five stages with three files each make 15.
  ASSERT_EQ(alone_files.size(), 5u * 3u) << "five stage texts: SPIR-V, metadata and GLSL each";

  StartOver();
  const ShaderPrecompileResult result = shaderPrecompile(requests, 4);
  EXPECT_EQ(result.stages, 5);  // the vertex stage is requested twice
  EXPECT_EQ(result.compiled, 5);
  EXPECT_EQ(result.skipped, 0);
  EXPECT_GE(result.threads, 1);
  EXPECT_EQ(snapshot(CacheFolder()), alone_files) << "the same files, byte for byte";
  EXPECT_EQ(read_file(dir_ / "app_log.txt"), "") << "compiling ahead logs nothing";

  // Read after the step ahead, so its own five compilations are already included and a rise can
  // only come from what follows.
  const uint64_t before = shaderCompilerInvocationCount();
  EXPECT_EQ(build_all(), alone);
  EXPECT_EQ(shaderCompilerInvocationCount(), before) << "every stage came from the disk cache";
  EXPECT_EQ(snapshot(CacheFolder()), alone_files);

  // Asked again, with the cache filled: nothing to compile.
  shaderStageCache() = ShaderStageCache{};
  // Only the memory cache was emptied, so the files on disk must answer. The distinct stages are
  // still counted as 5, while compiled drops to 0.
  const ShaderPrecompileResult again = shaderPrecompile(requests, 4);
  EXPECT_EQ(again.stages, 5);
  EXPECT_EQ(again.compiled, 0);
  EXPECT_EQ(shaderCompilerInvocationCount(), before);
}

// A stage with a syntax error and one whose include is missing, beside a good one: the
// step ahead leaves both to their builds, which print, log and report what they would
// have alone, and the cache holds what it would have alone.
TEST_F(ShaderPrecompile, FailingStagesAreReportedByTheirBuildsAsWithoutTheStepAhead) {
  // The unclosed parenthesis gets through preprocessing and fails in the compiler.
  asset("shaders/bad.fsh", "#version 460\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(broken; }\n");
  // No test asset is named missing.glsl, so this one fails earlier, while its text is being put
  // together.
  asset("shaders/lost.fsh", "#version 460\n#include \"missing.glsl\"\nvoid main() {}\n");
  asset("shaders/c.comp", kCompute);
  std::vector<ShaderStageRequest> requests;
  shaderAppendComputeRequest(requests, "shaders/c.comp", {{"GROUP", "8"}});
  requests.push_back({"shaders/bad.fsh", SHADER_STAGE_FRAGMENT, {}});
  requests.push_back({"shaders/lost.fsh", SHADER_STAGE_FRAGMENT, {}});

  // Everything a build leaves behind that can be observed, gathered so that the two runs can be
  // compared field by field.
  struct Reports {
    std::string described, printed, log, event_log, used_files;
    std::map<std::string, std::string> files;
  };
  // The list of used files carries over from the first run, so used_files_from cuts off what was
  // there before. It must not exceed the file's length, or substr throws.
  auto build_all = [&](size_t used_files_from) {
    Reports reports;
    testing::internal::CaptureStdout();
    for (const ShaderStageRequest& request : requests)
      reports.described += describe(shaderBuildFromFile(request.path, request.type, request.defines));
    // Pushes out buffered C output before the capture is ended.
    std::fflush(stdout);
    reports.printed = testing::internal::GetCapturedStdout();
    reports.log = read_file(dir_ / "app_log.txt");
    reports.event_log = EventLog::Text();
    reports.used_files = read_file(dir_ / "resources_used.txt").substr(used_files_from);
    reports.files = snapshot(CacheFolder());
    return reports;
  };

  // Also done before the first run, so that both runs start from the same state.
  StartOver();
  const Reports alone = build_all(0);
  // These checks show that the failures really were printed and logged. Otherwise two silent runs
  // would compare equal below.
  ASSERT_NE(alone.printed.find("name:<shaders/bad.fsh>"), std::string::npos) << alone.printed;
  ASSERT_NE(alone.log.find("Failed to preprocess: <shaders/lost.fsh>"), std::string::npos) << alone.log;
  ASSERT_NE(alone.event_log.find("0:<shaders/bad.fsh><shaders/bad.fsh>"), std::string::npos) << alone.event_log;

  StartOver();
  const size_t used_before = read_file(dir_ / "resources_used.txt").size();
  testing::internal::CaptureStdout();
  const ShaderPrecompileResult result = shaderPrecompile(requests, 4);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // c.comp and bad.fsh make the 2. Of these c.comp is compiled and bad.fsh skipped, while lost.fsh
  // appears in none of the counts.
  EXPECT_EQ(result.stages, 2) << "the stage that cannot be read is not counted";
  EXPECT_EQ(result.compiled, 1);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(read_file(dir_ / "app_log.txt"), "");
  EXPECT_EQ(EventLog::Text(), "");
  EXPECT_EQ(read_file(dir_ / "resources_used.txt").size(), used_before) << "no file recorded as used";

  // No StartOver comes between, because the builds must run on exactly what the step ahead left
  // behind.
  const Reports after = build_all(used_before);
  EXPECT_EQ(after.described, alone.described);
  EXPECT_EQ(after.printed, alone.printed);
  EXPECT_EQ(after.log, alone.log);
  EXPECT_EQ(after.event_log, alone.event_log);
  EXPECT_EQ(after.used_files, alone.used_files);
  EXPECT_EQ(after.files, alone.files);
}

}  // namespace
