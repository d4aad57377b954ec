// Bad inputs against the loaders and savers the program uses, one row each: the
// expected error line in app_log.txt, the call's result, what still loads, and that the
// user's file is byte for byte what it was before.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "support/scratch_test.h"
#include "support/test_components.h"
#include "system/cmdline.h"
#include "system/event_log.h"

namespace fs = std::filesystem;

namespace {

EngineComponent* make_plain(const std::string& name) {
  return new TestComponent(name, component_type_find("Null"), false);
}

class BadInput : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    cmdline_store({"solvane", "-ui"});
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    component_type_set_factory_for_tests(component_type_find("Null"), make_plain);
    fs::create_directories(dir_ / "assets" / "projects" / "p");
  }
  void TearDown() override {
    component_type_set_factory_for_tests(component_type_find("Null"), nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }
  fs::path asset(const std::string& name) const { return dir_ / "assets" / name; }
  void put(const std::string& name, const std::string& bytes) { testsupport::write_file(asset(name), bytes); }

  ProjectContext* project_ = nullptr;
  Cvar level_;  // outlives the tree's reset at tear-down
};

constexpr const char* kGoodVariables =
    R"({"branch_name": "", "variables": [{"name": "level", "type": 0, "value": {"v": 0.75}}],
        "children": [{"branch_name": "globals", "variables": [{"name": "speed", "type": 0, "value": {"v": 2}}]}]})";

// A variables.json that is not usable: nothing of it is applied, the error names the
// file, and the file is left as it was.
TEST_F(BadInput, VariableFilesThatCannotBeUsedApplyNothingAndStayUntouched) {
  struct Row {
    const char* label;
    std::string text;
    const char* error;
  } rows[] = {
      {"empty", "", "Malformed cvar file <assets/projects/p/variables.json>"},
      {"truncated", std::string(kGoodVariables).substr(0, 60), "Malformed cvar file <assets/projects/p/variables.json>"},
      {"wrong types", R"({"branch_name": "", "open": 1, "variables": [{"name": "level", "type": 0, "value": {"v": 0.75}}]})",
       "\"open\" must be a boolean"},
      {"wrong value type", R"({"branch_name": "", "variables": [{"name": "level", "type": 0, "value": {"v": "0.75"}}]})",
       "\"v\" must be a number"},
      {"not an object", "[1, 2, 3]", "Malformed cvar file <assets/projects/p/variables.json>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    cvar_tree_reset_for_tests();
    CvarTreeRegisterFloat(&level_, "level", 0.25f, 0, 1, CvarTreeTargetRoot);
    put("projects/p/variables.json", row.text);
    log_reset_for_tests();
    EXPECT_EQ(CvarTreeLoad("projects/p/variables.json"), nullptr);
    EXPECT_TRUE(logged(row.error)) << log_text();
    EXPECT_FLOAT_EQ(level_.value[0], 0.25f);                       // nothing applied
    EXPECT_EQ(CvarTreeFindChild("globals", 0, nullptr), nullptr);  // nothing made
    EXPECT_EQ(testsupport::read_file(asset("projects/p/variables.json")), row.text);
  }
  // The same tree reads a good file.
  cvar_tree_reset_for_tests();
  CvarTreeRegisterFloat(&level_, "level", 0.25f, 0, 1, CvarTreeTargetRoot);
  put("projects/p/variables.json", kGoodVariables);
  EXPECT_EQ(CvarTreeLoad("projects/p/variables.json"), &CvarTreeRoot);
  EXPECT_FLOAT_EQ(level_.value[0], 0.75f);
}

constexpr const char* kGoodGraph = R"({"group_name": "Root", "components": [
  {"type": "Null", "name": "A", "id": 1, "visual": {"position": {"x": 0, "y": 0}},
   "inputs": [{"name": "in", "outputs": [20]}], "outputs": [{"id": 10}]},
  {"type": "Null", "name": "B", "id": 2, "visual": {"position": {"x": 0, "y": 100}},
   "inputs": [{"name": "in", "outputs": [10]}], "outputs": [{"id": 20}]},
  {"type": "NoSuchComponentType", "name": "U", "id": 3},
  {"type": "Null", "name": "C", "id": 4, "inputs": [{"name": "in", "outputs": [20]}]}]})";

std::vector<std::string> names_in(ComponentGroup* group) {
  std::vector<std::string> names;
  for (EngineComponent* c : group->components) names.push_back(c->name);
  return names;
}

TEST_F(BadInput, GraphFilesThatCannotBeUsedBuildNothingAndStayUntouched) {
  struct Row {
    const char* label;
    std::string text;
    const char* error;
  } rows[] = {
      {"empty", "", "Failed to parse json content."},
      {"truncated", std::string(kGoodGraph).substr(0, 120), "Failed to parse json content."},
      {"wrong types", R"({"components": [{"type": "Null", "name": 5, "id": 1}]})",
       "Malformed graph file <projects/p/graph.json>"},
      {"components not a list", R"({"components": {"type": "Null"}})", "Malformed graph file <projects/p/graph.json>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    put("projects/p/graph.json", row.text);
    log_reset_for_tests();
    GraphManagerLoadState state;
    state.Init();
    EXPECT_EQ(LoadFile(&state, "projects/p/graph.json"), nullptr);
    EXPECT_TRUE(logged(row.error)) << log_text();
    EXPECT_TRUE(state.variables_by_component.empty());
    EXPECT_TRUE(project_->root->components.empty());
    EXPECT_EQ(testsupport::read_file(asset("projects/p/graph.json")), row.text);
  }
}

// Unknown component types are skipped, the rest loads; a cycle (A feeds B feeds A) is
// reported and broken, and every component is still resolved.
TEST_F(BadInput, UnknownTypesAreSkippedAndACycleIsReportedAndBroken) {
  put("projects/p/graph.json", kGoodGraph);
  GraphManagerLoadState state;
  state.Init();
  ComponentGroup* loaded = LoadFile(&state, "projects/p/graph.json");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(names_in(loaded), (std::vector<std::string>{"A", "B", "C"}));
  ComponentGroup* root = project_->root.get();
  adopt_loaded_graph(root, loaded);
  graph_post_load(&state, root);
  EXPECT_TRUE(logged("Dependency cycle: <")) << log_text();
  EXPECT_EQ(testsupport::read_file(asset("projects/p/graph.json")), kGoodGraph);
}

std::string corrupt_png() {
  // A 1x1 RGBA PNG whose image data was damaged after it was written (CRC no longer matches).
  const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
      0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xff, 0x3f,
      0x00, 0x05, 0xfe, 0x02, 0xfe, 0xa7, 0x35, 0x81, 0x85, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
      0x44, 0xae, 0x42, 0x60, 0x82};
  std::string png(reinterpret_cast<const char*>(bytes), sizeof bytes);
  png[45] ^= 0x5a;  // inside the IDAT data
  return png;
}

TEST_F(BadInput, ImagesThatAreMissingOrCorruptLoadAsNothing) {
  std::string png = corrupt_png();
  put("tex/corrupt.png", png);
  EXPECT_EQ(GFXAPI::imgLoad("tex/corrupt.png"), nullptr);
  EXPECT_TRUE(logged("Failed to decode png <tex/corrupt.png>")) << log_text();
  EXPECT_EQ(testsupport::read_file(asset("tex/corrupt.png")), png);

  EXPECT_EQ(GFXAPI::imgLoad("tex/missing.png"), nullptr);
  EXPECT_TRUE(logged("Failed to open file <tex/missing.png>")) << log_text();
  EXPECT_FALSE(fs::exists(asset("tex/missing.png")));
}

TEST_F(BadInput, IncludeCycleAndSyntaxErrorFailTheStageWithTheirMessage) {
  put("shaders/a.glsl", "#include \"b.glsl\"\n");
  put("shaders/b.glsl", "#include \"a.glsl\"\n");
  put("shaders/main.fsh", "#include \"a.glsl\"\nvoid main() {}\n");
  std::vector<std::string> included, notes;
  PreprocessResult cycle = shaderLoadPreprocessInclude("shaders/main.fsh", {}, included, notes);
  EXPECT_FALSE(cycle.ok);
  EXPECT_TRUE(cycle.text.empty());
  EXPECT_TRUE(logged("Include cycle: <shaders/a.glsl> includes itself")) << log_text();
  EXPECT_TRUE(logged("Failed to preprocess: <shaders/main.fsh>")) << log_text();

  // A syntax error: the stage fails, the compiler's message goes to the event log.
  shaderCacheFolderReset();
  EventLog::Clear();
  ShaderStagePtr stage = compile_shader("broken.fsh", "shaders/broken.fsh",
                                        "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1) }\n",
                                        SHADER_STAGE_FRAGMENT, {}, {}, {});
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->failed, 1u);
  EXPECT_TRUE(stage->reflection.spirv.empty());
  EXPECT_NE(EventLog::Text().find("error"), std::string::npos) << EventLog::Text();
  EXPECT_EQ(testsupport::read_file(asset("shaders/a.glsl")), "#include \"b.glsl\"\n");
}

// Saving into a project folder the program may not write to: the save reports failure
// with an error line and the previous files are untouched. Root ignores folder
// permissions, so the save runs in a child that drops to an unprivileged user.
TEST_F(BadInput, SavingIntoAnUnwritableProjectFolderFailsAndKeepsTheOldFiles) {
  put("projects/p/variables.json", kGoodVariables);
  put("projects/p/graph.json", kGoodGraph);
  project_->root->AddComponent(make_plain("A"));
  CvarTreeRegisterFloat(&level_, "level", 0.5f, 0, 1, CvarTreeTargetRoot);
  fs::path folder = asset("projects/p");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // The child makes its own app_log.txt here.
  fs::permissions(dir_, fs::perms::all);
  log_reset_for_tests();
  fs::remove(dir_ / "app_log.txt");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    bool graph_saved = SaveGraph((folder / "graph.json").string());
    bool variables_saved = CvarTreeSave(&CvarTreeRoot, (folder / "variables.json").string());
    _exit((graph_saved ? 1 : 0) | (variables_saved ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "could not drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save into a read-only folder reported success";
  EXPECT_TRUE(logged("Failed to write graph file <")) << log_text();
  EXPECT_TRUE(logged("Failed to open file. Aborting")) << log_text();
  EXPECT_EQ(testsupport::read_file(folder / "variables.json"), kGoodVariables);
  EXPECT_EQ(testsupport::read_file(folder / "graph.json"), kGoodGraph);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);  // no leftovers
}

// A shader cache folder that cannot take the entry (a full tmpfs where mounting is
// allowed, else a cache path below a regular file): the stage still compiles and the
// failed write is logged.
TEST_F(BadInput, AFullShaderCacheFolderStillCompilesAndLogsTheFailedWrite) {
  fs::path cache_parent = dir_ / "cache";
  fs::create_directories(cache_parent);
  bool mounted = geteuid() == 0 && mount("tmpfs", cache_parent.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (mounted) {
    // Fill it to the last block.
    std::ofstream filler(cache_parent / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  } else {
    fs::remove(cache_parent);
    testsupport::write_file(cache_parent, "not a folder");
  }
  cmdline_store({"solvane", "-ui", "-shader_tmp", cache_parent.string()});
  shaderCacheFolderReset();
  ShaderStagePtr stage = compile_shader("ok.fsh", "shaders/ok.fsh",
                                        "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.5); }\n",
                                        SHADER_STAGE_FRAGMENT, {}, {}, {});
  std::string log = log_text();
  if (mounted) umount(cache_parent.c_str());
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->failed, 0u);
  EXPECT_FALSE(stage->reflection.spirv.empty());
  EXPECT_TRUE(log.find("Failed to write shader cache file") != std::string::npos ||
              log.find("Failed to create shader cache folder") != std::string::npos ||
              log.find("Failed to open shader cache file") != std::string::npos)
      << (mounted ? "tmpfs" : "file") << "\n" << log;
}

}  // namespace
