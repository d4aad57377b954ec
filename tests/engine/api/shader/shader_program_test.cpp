#include "engine/api/shader/shader_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_source_cache.h"
#include "support/test_dirs.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/file_watch.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

const char* kVertex = R"(#version 460
#include <shaders/common.glsl>
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position * SCALE, 1.0); }
)";
const char* kCommon = "const float SCALE = 1.0;\n";
const char* kFragment = R"(#version 460
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }
)";
const char* kGeometry = R"(#version 460
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() {
  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }
  EndPrimitive();
}
)";
const char* kTessControl = R"(#version 460
layout(vertices = 3) out;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelInner[0] = 1.0;
  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;
}
)";
const char* kTessEvaluation = R"(#version 460
layout(triangles) in;
void main() {
  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +
                gl_TessCoord.z * gl_in[2].gl_Position;
}
)";
const char* kCompute = R"(#version 460
#include <shaders/common.glsl>
layout(local_size_x = 4, local_size_y = 2) in;
layout(std430) buffer Out { float values[]; };
void main() { values[gl_GlobalInvocationID.x] = SCALE; }
)";

// A scratch asset folder with the shaders above, a private disk cache, and empty
// in-memory stage cache, watch list and event log.
class ShaderPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    assets_ = dir_ / "assets";
    fs::create_directories(assets_);
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    dataSetBasePath((assets_.string() + "/").c_str());
    cmdline_store(std::vector<std::string>{"solvane", "-shader_tmp", (dir_ / "tmp").string()});
    shaderCacheFolderReset();
    shaderStageCache() = ShaderStageCache{};
    resResetForTests();
    EventLog::Clear();
    edit("shaders/v.vert", kVertex);
    edit("shaders/common.glsl", kCommon);
    edit("shaders/f.frag", kFragment);
    edit("shaders/g.geom", kGeometry);
    edit("shaders/t.tesc", kTessControl);
    edit("shaders/t.tese", kTessEvaluation);
    edit("shaders/c.comp", kCompute);
  }
  void TearDown() override {
    resResetForTests();
    dataSetBasePath("assets/");
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    cwd_.reset();
  }

  // Writes the file and moves its modification time forward, so the watcher sees
  // every edit even within one second.
  void edit(const std::string& name, const std::string& text) {
    testsupport::write_file(assets_ / name, text);
    fs::last_write_time(assets_ / name, fs::file_time_type::clock::now() + std::chrono::seconds(10 * ++edits_));
  }
  static void update(int times) {
    for (int i = 0; i < times; ++i) resUpdateAll();
  }
  std::string Log() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  // The watched paths of one owner, in list order.
  static std::vector<std::string> Watched(const ShaderProgram* program) {
    std::vector<std::string> out;
    for (const ResourceWatchEntry* e : resWatchList())
      if (e->owner == program && e->callback == shaderReloadCallback) out.push_back(e->path);
    return out;
  }

  fs::path dir_, assets_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
  int edits_ = 0;
};

TEST_F(ShaderPrograms, EveryFamilyMemberBuildsItsStagesAndWatchesItsFiles) {
  struct Row {
    const char* what;
    std::function<std::unique_ptr<ShaderProgram>()> build;
    const char* stages;  // v f g t c: present stages
    std::vector<std::string> watched;
  };
  std::vector<Row> rows = {
      {"VF", [] { return shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {}); }, "vf",
       {"shaders/v.vert", "shaders/f.frag", "shaders/common.glsl"}},
      {"VFG", [] { return shaderBuildProgramVFG("shaders/v.vert", "shaders/f.frag", "shaders/g.geom", {}); },
       "vfg", {"shaders/v.vert", "shaders/f.frag", "shaders/g.geom", "shaders/common.glsl"}},
      {"tessellation",
       [] { return shaderBuildProgram("shaders/v.vert", "shaders/f.frag", "shaders/t.tesc", "shaders/t.tese", "", {}); },
       "vft", {"shaders/v.vert", "shaders/f.frag", "shaders/t.tesc", "shaders/t.tese", "shaders/common.glsl"}},
      {"one tessellation path is no pair",
       [] { return shaderBuildProgram("shaders/v.vert", "shaders/f.frag", "shaders/t.tesc", "", "", {}); }, "vf",
       {"shaders/v.vert", "shaders/f.frag", "shaders/common.glsl"}},
      {"vertex only", [] { return shaderBuildProgram("shaders/v.vert", "", "", "", "", {}); }, "v",
       {"shaders/v.vert", "shaders/common.glsl"}},
      {"compute", [] { return shaderBuildCompute("shaders/c.comp", {}); }, "c",
       {"shaders/c.comp", "shaders/common.glsl"}},
      {"strings",
       [] {
         return shaderBuildProgramFromStrings("material", "#version 460\n#include <shaders/common.glsl>\n"
                                              "void main() { gl_Position = vec4(SCALE); }\n",
                                              kFragment, {});
       },
       "vf", {"shaders/common.glsl"}},
      {"compute from text", [] { return shaderBuildComputeFromString("processor", kCompute, {}); }, "c",
       {"shaders/common.glsl"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<ShaderProgram> program = row.build();
    ASSERT_NE(program, nullptr);
    std::string stages = row.stages;
    EXPECT_EQ(program->vertex != nullptr, stages.find('v') != std::string::npos);
    EXPECT_EQ(program->fragment != nullptr, stages.find('f') != std::string::npos);
    EXPECT_EQ(program->geometry != nullptr, stages.find('g') != std::string::npos);
    EXPECT_EQ(program->tessellation != nullptr, stages.find('t') != std::string::npos);
    EXPECT_EQ(program->compute != nullptr, stages.find('c') != std::string::npos);
    EXPECT_EQ(program->failed, 0u);
    for (ShaderStage* stage : {program->vertex.get(), program->fragment.get(), program->geometry.get(),
                               program->compute.get()}) {
      if (stage) {
        EXPECT_FALSE(stage->reflection.spirv.empty()) << stage->path;
      }
    }
    if (program->tessellation) {
      EXPECT_EQ(program->tessellation->control->path, "shaders/t.tesc");
      EXPECT_EQ(program->tessellation->evaluation->path, "shaders/t.tese");
    }
    EXPECT_EQ(Watched(program.get()), row.watched);
  }
  // Destroyed programs leave nothing watched behind.
  EXPECT_TRUE(resWatchList().empty());

  std::unique_ptr<ShaderProgram> compute = shaderBuildCompute("shaders/c.comp", {{"N", "1"}});
  EXPECT_EQ(compute->compute->local_size_x, 4u);
  EXPECT_EQ(compute->compute->local_size_y, 2u);
  EXPECT_EQ(compute->defines, (ShaderDefines{{"N", "1"}}));
  EXPECT_EQ(compute->compute->path, "shaders/c.comp");
}

TEST_F(ShaderPrograms, EqualFilesAndDefinesShareStageIdsButNotProgramIds) {
  ShaderStageCache& cache = shaderStageCache();
  auto a = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"X", "1"}});
  EXPECT_EQ(cache.misses, 2u);
  auto b = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"X", "1"}});
  EXPECT_EQ(cache.hits, 2u);
  auto c = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"X", "2"}});
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->vertex->id, b->vertex->id);
  EXPECT_EQ(a->fragment->id, b->fragment->id);
  EXPECT_NE(a->vertex->id, c->vertex->id);
  EXPECT_NE(a->fragment->id, c->fragment->id);
  // Each program watches its own files.
  EXPECT_EQ(Watched(a.get()).size(), 3u);
  EXPECT_EQ(Watched(b.get()).size(), 3u);
}

TEST_F(ShaderPrograms, MissingOrBrokenStagesMakeTheProgramFailed) {
  auto missing = shaderBuildProgramVF("shaders/v.vert", "shaders/absent.frag", {});
  EXPECT_EQ(missing->fragment->failed, 1u);
  EXPECT_EQ(missing->fragment->id, -1);
  EXPECT_NE(missing->failed, 0u);
  EXPECT_EQ(Watched(missing.get()),
            (std::vector<std::string>{"shaders/v.vert", "shaders/common.glsl"}));

  // Without a fragment stage, a failed vertex stage still fails the program.
  edit("shaders/broken.vert", "#version 460\nvoid main() { gl_Position = nope; }\n");
  auto vertex_only = shaderBuildProgram("shaders/broken.vert", "", "", "", "", {});
  EXPECT_EQ(vertex_only->vertex->failed, 1u);
  EXPECT_NE(vertex_only->failed, 0u);
  EXPECT_NE(EventLog::Text().find("nope"), std::string::npos);

  // Fixing it brings the program in.
  edit("shaders/broken.vert", "#version 460\nvoid main() { gl_Position = vec4(0.0); }\n");
  update(3);
  EXPECT_EQ(vertex_only->failed, 0u);
  EXPECT_FALSE(vertex_only->vertex->reflection.spirv.empty());

  // Text that cannot be preprocessed.
  auto text = shaderBuildProgramFromStrings("broken text", "#version 460\n#include <shaders/none.glsl>\n",
                                            kFragment, {});
  EXPECT_EQ(text->vertex->id, -1);
  EXPECT_EQ(text->vertex->path, "[text:broken text]");
  EXPECT_NE(text->failed, 0u);
  EXPECT_NE(Log().find("Failed to preprocess: <broken text>"), std::string::npos);
  EXPECT_NE(EventLog::Text().find("Failed to preprocess: <broken text>\n"), std::string::npos);
}

// Edit, broken edit, fix, another edit: the program object stays, its stages change
// only on a good build, and its files stay watched throughout.
TEST_F(ShaderPrograms, HotReloadScenarioEditBreakFixEdit) {
  std::unique_ptr<ShaderProgram> program = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"A", "1"}});
  ASSERT_EQ(program->failed, 0u);
  ShaderProgram* address = program.get();
  int32_t first_id = program->id;
  int32_t first_fragment_id = program->fragment->id;

  // 1. A good edit reloads after the countdown.
  edit("shaders/f.frag", "#version 460\nlayout(location = 0) out vec4 color;\n"
                         "void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }\n");
  update(2);
  EXPECT_EQ(program->id, first_id);
  update(1);
  EXPECT_EQ(program.get(), address);
  EXPECT_NE(program->id, first_id);
  EXPECT_NE(program->fragment->id, first_fragment_id);
  EXPECT_NE(program->fragment->source.find("0.0, 1.0, 0.0"), std::string::npos);
  EXPECT_EQ(program->defines, (ShaderDefines{{"A", "1"}}));
  EXPECT_NE(EventLog::Text().find("Shader reloaded successfully: shaders/v.vert shaders/f.frag\n"),
            std::string::npos);
  EXPECT_EQ(Watched(program.get()),
            (std::vector<std::string>{"shaders/v.vert", "shaders/f.frag", "shaders/common.glsl"}));

  // 2. A broken edit that also includes a new file: the last good stages keep
  // running, the error is reported, the new file is watched.
  int32_t good_id = program->id;
  int32_t good_vertex_id = program->vertex->id;
  int32_t good_fragment_id = program->fragment->id;
  std::vector<uint32_t> good_words = program->fragment->reflection.spirv;
  edit("shaders/extra.glsl", "const float EXTRA = 1.0;\n");
  edit("shaders/f.frag", "#version 460\n#include <shaders/extra.glsl>\nlayout(location = 0) out vec4 color;\n"
                         "void main() { color = vec4(EXTRA) + undefined_thing; }\n");
  EventLog::Clear();
  update(3);
  EXPECT_EQ(program->id, good_id);
  EXPECT_EQ(program->failed, 0u);
  EXPECT_EQ(program->vertex->id, good_vertex_id);
  EXPECT_EQ(program->fragment->id, good_fragment_id);
  EXPECT_EQ(program->fragment->reflection.spirv, good_words);
  EXPECT_NE(Log().find("Replacing resource for shader id " + std::to_string(good_id) + " with"), std::string::npos);
  EXPECT_NE(Log().find("Keeping old shader running"), std::string::npos);
  EXPECT_NE(EventLog::Text().find("undefined_thing"), std::string::npos);
  EXPECT_EQ(EventLog::Text().find("Shader reloaded successfully"), std::string::npos);
  EXPECT_EQ(Watched(program.get()), (std::vector<std::string>{"shaders/v.vert", "shaders/f.frag",
                                                               "shaders/common.glsl", "shaders/extra.glsl"}));
  EXPECT_EQ(resWatchList().size(), 4u);  // nothing left behind for the failed rebuild

  // 3. Fixing the newly included file brings the new program in.
  edit("shaders/extra.glsl", "const float EXTRA = 0.5;\nconst vec4 undefined_thing = vec4(0.25);\n");
  update(3);
  EXPECT_NE(program->id, good_id);
  EXPECT_EQ(program->failed, 0u);
  EXPECT_NE(program->fragment->id, good_fragment_id);
  EXPECT_NE(program->fragment->reflection.spirv, good_words);
  EXPECT_NE(EventLog::Text().find("Shader reloaded successfully: shaders/v.vert shaders/f.frag\n"),
            std::string::npos);
  EXPECT_EQ(Watched(program.get()), (std::vector<std::string>{"shaders/v.vert", "shaders/f.frag",
                                                               "shaders/common.glsl", "shaders/extra.glsl"}));

  // 4. Another edit, of the include the vertex stage shares, reloads again.
  int32_t fixed_id = program->id;
  int32_t fixed_vertex_id = program->vertex->id;
  edit("shaders/common.glsl", "const float SCALE = 2.0;\n");
  update(3);
  EXPECT_NE(program->id, fixed_id);
  EXPECT_NE(program->vertex->id, fixed_vertex_id);
  EXPECT_NE(program->vertex->source.find("SCALE = 2.0"), std::string::npos);
  EXPECT_EQ(resWatchList().size(), 4u);
}

TEST_F(ShaderPrograms, ClonesShareStagesAndReloadOnlyOnceReregistered) {
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute("shaders/c.comp", {});
  program->name = "particles";
  std::unique_ptr<ShaderProgram> clone = program->Clone();
  EXPECT_EQ(clone->id, program->id);
  EXPECT_EQ(clone->compute, program->compute);
  EXPECT_EQ(clone->name, "particles");
  EXPECT_TRUE(Watched(clone.get()).empty());

  shaderReregisterProgram(clone.get());
  shaderReregisterProgram(clone.get());
  shaderReregisterProgram(nullptr);
  EXPECT_EQ(Watched(clone.get()), (std::vector<std::string>{"shaders/common.glsl", "shaders/c.comp"}));

  int32_t before = program->id;
  const ShaderStagePtr old_stage = program->compute;
  edit("shaders/c.comp", std::string(kCompute) + "// edited\n");
  update(3);
  EXPECT_NE(program->id, before);
  EXPECT_NE(clone->id, before);
  // Each rebuilt from the edited file, and the equal builds hold one stage again.
  EXPECT_NE(program->compute, old_stage);
  EXPECT_NE(program->compute->id, old_stage->id);
  EXPECT_EQ(clone->compute, program->compute);
  EXPECT_NE(EventLog::Text().find("Shader reloaded successfully: shaders/c.comp\n"), std::string::npos);

  clone.reset();
  EXPECT_EQ(resWatchList().size(), 2u);
}

// A program taken off hot reload (a clone whose owner rebuilds it itself) stays off
// through the rebuilds its owner makes, good or failed, and passes that on to its
// clones; file edits leave it alone until it is registered again.
TEST_F(ShaderPrograms, ProgramsOffHotReloadStayOffThroughRebuildsAndClones) {
  std::unique_ptr<ShaderProgram> root = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {});
  std::unique_ptr<ShaderProgram> program = root->Clone();
  shaderReregisterProgram(program.get());
  ASSERT_FALSE(Watched(program.get()).empty());
  shaderUnregisterProgram(program.get());
  shaderUnregisterProgram(nullptr);
  EXPECT_FALSE(program->hot_reload);
  EXPECT_TRUE(Watched(program.get()).empty());

  program->defines["A"] = "2";
  const int32_t before = program->id;
  ASSERT_TRUE(shaderReloadProgram(program.get()));
  EXPECT_NE(program->id, before) << "rebuilt";
  EXPECT_TRUE(Watched(program.get()).empty()) << "a good rebuild watches nothing for it";
  edit("shaders/f.frag", "#version 460\nlayout(location = 0) out vec4 color;\nvoid main() { color = broken; }\n");
  EXPECT_FALSE(shaderReloadProgram(program.get()));
  EXPECT_TRUE(Watched(program.get()).empty()) << "nor a failed one";

  std::unique_ptr<ShaderProgram> clone = program->Clone();
  EXPECT_FALSE(clone->hot_reload);
  edit("shaders/f.frag", kFragment);
  const int32_t rebuilt = program->id;
  update(3);
  EXPECT_EQ(program->id, rebuilt) << "an edit does not rebuild it";
  EXPECT_EQ(Watched(root.get()), (std::vector<std::string>{"shaders/v.vert", "shaders/f.frag", "shaders/common.glsl"}))
      << "the program it was cloned from is watched as before";

  shaderReregisterProgram(program.get());
  EXPECT_TRUE(program->hot_reload);
  edit("shaders/common.glsl", "const float SCALE = 3.0;\n");
  update(3);
  EXPECT_NE(program->id, rebuilt) << "registered again, an edit rebuilds it";
}

TEST_F(ShaderPrograms, TextProgramsReloadFromTheirTextsWhenAnIncludeChanges) {
  std::unique_ptr<ShaderProgram> program = shaderBuildProgramFromStrings(
      "material", "#version 460\n#include <shaders/common.glsl>\nvoid main() { gl_Position = vec4(SCALE); }\n",
      kFragment, {});
  ASSERT_EQ(program->failed, 0u);
  EXPECT_EQ(program->vertex->path, "[text:material]");
  EXPECT_EQ(program->fragment->name, "material");
  int32_t before = program->id;

  edit("shaders/common.glsl", "const float SCALE = 3.0;\n");
  update(3);
  EXPECT_NE(program->id, before);
  EXPECT_EQ(program->failed, 0u);
  EXPECT_NE(program->vertex->source.find("SCALE = 3.0"), std::string::npos);
  EXPECT_EQ(Watched(program.get()), (std::vector<std::string>{"shaders/common.glsl"}));
}

// A compute program from text keeps its text and defines: an include's edit rebuilds it
// from them (there is no file of its own to read again).
TEST_F(ShaderPrograms, ComputeTextProgramsReloadFromTheirTextWithTheirDefines) {
  const std::string text = std::string(kCompute).replace(std::string(kCompute).find("SCALE;"), 6, "SCALE * N;");
  std::unique_ptr<ShaderProgram> program = shaderBuildComputeFromString("processor", text, {{"N", "2.0"}});
  ASSERT_EQ(program->failed, 0u);
  ASSERT_NE(program->compute, nullptr);
  EXPECT_EQ(program->compute->path, "[text:processor]");
  ASSERT_NE(program->texts, nullptr);
  EXPECT_EQ(program->texts->compute, text);
  const int32_t before = program->id;

  edit("shaders/common.glsl", "const float SCALE = 3.0;\n");
  update(3);
  EXPECT_NE(program->id, before);
  EXPECT_EQ(program->failed, 0u);
  ASSERT_NE(program->compute, nullptr);
  EXPECT_NE(program->compute->source.find("SCALE = 3.0"), std::string::npos);
  EXPECT_EQ(program->defines, (ShaderDefines{{"N", "2.0"}}));
  EXPECT_EQ(program->vertex, nullptr);

  // A broken include keeps the last good stage running.
  const int32_t good = program->id;
  edit("shaders/common.glsl", "this is not glsl\n");
  update(3);
  EXPECT_EQ(program->id, good);
  EXPECT_EQ(program->failed, 0u);
}

// Shader files are read from disk once and their text reused while the file on disk is
// the same: a file rewritten in place with its size and time kept (which nothing can
// tell from the old one) still gives the kept text, and each use is still listed as
// used. A real edit reaches a program built right after it, before the watch has seen
// it, and the watch's change reloads the running program with the edited text.
TEST_F(ShaderPrograms, SourceTextsAreReusedUntilTheirFileChanges) {
  dataUsedFilesResetForTests();
  auto common_lines = [&] {
    const std::string list = testsupport::read_file(dir_ / "resources_used.txt");
    size_t count = 0;
    for (size_t at = list.find("'assets/shaders/common.glsl'"); at != std::string::npos;
         at = list.find("'assets/shaders/common.glsl'", at + 1))
      ++count;
    return count;
  };
  std::unique_ptr<ShaderProgram> running = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"R", "1"}});
  ASSERT_EQ(running->failed, 0u);
  EXPECT_EQ(common_lines(), 1u);

  const fs::path common = assets_ / "shaders/common.glsl";
  const fs::file_time_type time = fs::last_write_time(common);
  testsupport::write_file(common, "const float SCALE = 7.0;\n");  // as long as kCommon
  fs::last_write_time(common, time);
  auto kept = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"K", "1"}});
  ASSERT_EQ(kept->failed, 0u);
  EXPECT_NE(kept->vertex->source.find("SCALE = 1.0"), std::string::npos) << "the kept text, not a second read";
  EXPECT_EQ(common_lines(), 2u) << "a kept text still lists its file";

  edit("shaders/common.glsl", "const float SCALE = 4.0;\n");
  auto fresh = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", {{"F", "1"}});
  ASSERT_EQ(fresh->failed, 0u);
  EXPECT_NE(fresh->vertex->source.find("SCALE = 4.0"), std::string::npos) << "built after the edit";
  EXPECT_NE(running->vertex->source.find("SCALE = 1.0"), std::string::npos) << "not reloaded yet";

  const int32_t before = running->id;
  update(3);
  EXPECT_NE(running->id, before);
  EXPECT_EQ(running->failed, 0u);
  EXPECT_NE(running->vertex->source.find("SCALE = 4.0"), std::string::npos) << "reloaded with the edit";
}

// A template built again with the same defines is not spliced again while every file it
// read is unchanged, yet each build still lists every file as used. An edited include
// reaches the next build before the watch sees it, a rewrite nothing can tell apart
// keeps the kept result, and a change the watch reports drops it, so the reload reads afresh.
TEST_F(ShaderPrograms, PreprocessedTemplatesAreReusedUntilAFileTheyReadChanges) {
  dataUsedFilesResetForTests();
  auto lines_of = [&](const std::string& name) {
    const std::string list = testsupport::read_file(dir_ / "resources_used.txt");
    const std::string quoted = "'assets/" + name + "'";
    size_t count = 0;
    for (size_t at = list.find(quoted); at != std::string::npos; at = list.find(quoted, at + 1)) ++count;
    return count;
  };
  const ShaderDefines defines{{"SAME", "1"}};
  auto first = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", defines);
  auto second = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", defines);
  ASSERT_EQ(first->failed, 0u);
  ASSERT_EQ(second->failed, 0u);
  EXPECT_EQ(second->vertex->source, first->vertex->source);
  EXPECT_EQ(second->vertex->included, first->vertex->included);
  EXPECT_EQ(Watched(second.get()), Watched(first.get()));
  EXPECT_EQ(lines_of("shaders/v.vert"), 2u);
  EXPECT_EQ(lines_of("shaders/common.glsl"), 2u);

  edit("shaders/common.glsl", "const float SCALE = 2.5;\n");
  auto edited = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", defines);
  ASSERT_EQ(edited->failed, 0u);
  EXPECT_NE(edited->vertex->source.find("SCALE = 2.5"), std::string::npos) << "an include edited since";

  const fs::path common = assets_ / "shaders/common.glsl";
  const fs::file_time_type time = fs::last_write_time(common);
  testsupport::write_file(common, "const float SCALE = 3.5;\n");  // same size, time put back
  fs::last_write_time(common, time);
  auto indistinct = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", defines);
  EXPECT_NE(indistinct->vertex->source.find("SCALE = 2.5"), std::string::npos) << "kept";

  shaderSourceForget("shaders/common.glsl");  // what the watch's reload does with a change it saw
  auto after_watch = shaderBuildProgramVF("shaders/v.vert", "shaders/f.frag", defines);
  EXPECT_NE(after_watch->vertex->source.find("SCALE = 3.5"), std::string::npos) << "read afresh";
  EXPECT_EQ(lines_of("shaders/common.glsl"), 5u);
}

}  // namespace
