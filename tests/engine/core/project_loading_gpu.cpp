// Resources files and project loading on a real device: textures decoded once and
// shared between projects, environment maps, and fx_setup_ctx over whole project
// folders (shared gradients, the null object, the root group, newest backups).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/project_loader.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resources_file.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/resource_loaders.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"
#include "timeline/sequencer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

class ProjectLoadingGpu : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    mipDownsampleInstall();  // as the renderer's init does
    dir_ = testsupport::fresh_dir();
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_set_verbose(false);
    dataSetBasePath("assets/");
    log_reset_for_tests();
    cmdline_store({"solvane", "-ui"});
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    fileLoadStatusResetForTests();
    resource_loaders_install();  // as start-up's deferredInit does
  }
  void TearDown() override {
    ResourceLoaders = ResourceFileLoaders{};
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    log_reset_for_tests();
    log_set_verbose(true);
    cwd_.reset();
    VulkanTest::TearDown();
  }

  void write_asset(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / "assets" / name).parent_path());
    write_file(dir_ / "assets" / name, text);
  }
  // A w x h PNG of one colour.
  void write_png(const std::string& name, uint32_t w, uint32_t h, uint8_t shade) {
    fs::create_directories((dir_ / "assets" / name).parent_path());
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, shade);
    ASSERT_TRUE(imgSavePNG((dir_ / "assets" / name).string(), pixels.data(), w, h));
  }
  // An 8 x 4 Radiance file of one colour (flat scanlines: narrower than the run-length
  // form's minimum).
  void write_hdr(const std::string& name) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 8\n";
    for (int i = 0; i < 32; ++i) text += std::string("\x80\x40\x20\x81", 4);
    write_asset(name, text);
  }
  // Lines, not occurrences: a line names its file twice (where it is read from and
  // where the copy goes).
  size_t used_lines_with(const std::string& text) {
    std::string list = read_file(dir_ / "resources_used.txt");
    size_t count = 0;
    for (size_t pos = 0, end; (end = list.find('\n', pos)) != std::string::npos; pos = end + 1) {
      if (list.substr(pos, end - pos).find(text) != std::string::npos) ++count;
    }
    return count;
  }
  bool logged(const std::string& text) { return read_file(dir_ / "app_log.txt").find(text) != std::string::npos; }

  static TextureResource* texture_of(ProjectContext* project, const std::string& name) {
    auto it = project->registry->resources.find(name);
    return it == project->registry->resources.end() ? nullptr : static_cast<TextureResource*>(it->second);
  }

  fs::path dir_;
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

TEST_F(ProjectLoadingGpu, TwoProjectsSharingATextureDecodeItOnce) {
  write_png("textures/a.png", 16, 8, 200);
  write_png("textures/b.png", 4, 4, 10);
  write_asset("projects/one/resources.json", R"({"texture_resources": [
      {"name": "a", "path": "textures/a.png"},
      {"name": "a twin", "path": "textures/a.png"},
      {"name": "gone", "path": "textures/missing.png"},
      {"name": "b", "path": "textures/b.png"}]})");
  write_asset("projects/two/resources.json", R"({"texture_resources": [
      {"name": "x", "path": "textures/a.png"}, {"name": "y", "path": "textures/missing.png"}]})");
  ProjectContext* one = ProjectContext::Create("one");
  ProjectContext* two = ProjectContext::Create("two");

  ProjectContext::MakeCurrent(one);
  EXPECT_FALSE(LoadResources(CurrentRegistry, one->ResourcesPath()));  // "gone" is missing
  ProjectContext::MakeCurrent(two);
  EXPECT_FALSE(LoadResources(CurrentRegistry, two->ResourcesPath()));

  TextureResource* a = texture_of(one, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->texture, nullptr);
  EXPECT_EQ(a->texture->width, 16u);
  EXPECT_EQ(a->texture->height, 8u);
  EXPECT_EQ(a->texture->type, GFXAPI::IMG_RGBA8);
  EXPECT_EQ(a->texture->mips, 5);
  EXPECT_TRUE(a->texture->srgb);
  EXPECT_EQ(a->texture->name, "a");
  ASSERT_NE(texture_of(one, "a twin"), nullptr);
  EXPECT_EQ(texture_of(one, "a twin")->texture, a->texture) << "one file, one texture, the first name";
  ASSERT_NE(texture_of(two, "x"), nullptr);
  EXPECT_EQ(texture_of(two, "x")->texture, a->texture) << "the second project shares the first one's texture";
  EXPECT_EQ(texture_of(two, "x")->path, "textures/a.png");
  ASSERT_NE(texture_of(one, "b"), nullptr);
  ASSERT_NE(texture_of(one, "b")->texture, nullptr);
  EXPECT_NE(texture_of(one, "b")->texture, a->texture);
  // The missing file: registered without a texture in both, and the rest loaded.
  ASSERT_NE(texture_of(one, "gone"), nullptr);
  EXPECT_EQ(texture_of(one, "gone")->texture, nullptr);
  ASSERT_NE(texture_of(two, "y"), nullptr);
  EXPECT_EQ(texture_of(two, "y")->texture, nullptr);
  EXPECT_TRUE(logged("Texture <gone>: <textures/missing.png> could not be loaded; registered without a texture"));
  EXPECT_TRUE(logged("Texture <y>: <textures/missing.png> could not be loaded; registered without a texture"));

  // Each file was read once in the run: one record per element of the first project
  // plus the image reader's own, and nothing for the second project's cached paths.
  EXPECT_EQ(used_lines_with("textures/a.png'"), 3u);
  EXPECT_EQ(used_lines_with("textures/b.png'"), 2u);
  EXPECT_EQ(used_lines_with("textures/missing.png'"), 2u);
  for (auto* project : {one, two}) {
    for (auto& [name, resource] : project->registry->resources) delete resource;
  }
}

TEST_F(ProjectLoadingGpu, EnvironmentMapsBecomeCubesWithThumbnailsSharedByPath) {
  write_hdr("env/sky.hdr");
  write_asset("projects/one/resources.json", R"({"envmap_resources": [
      {"name": "sky", "path": "env/sky.hdr"}, {"name": "broken", "path": "env/none.hdr"}]})");
  write_asset("projects/two/resources.json", R"({"envmap_resources": [{"name": "sky2", "path": "env/sky.hdr"}]})");
  ProjectContext* one = ProjectContext::Create("one");
  ProjectContext* two = ProjectContext::Create("two");
  ProjectContext::MakeCurrent(one);
  LoadResources(CurrentRegistry, one->ResourcesPath());
  ProjectContext::MakeCurrent(two);
  LoadResources(CurrentRegistry, two->ResourcesPath());

  auto* sky = static_cast<EnvmapResource*>(one->registry->resources["sky"]);
  ASSERT_NE(sky, nullptr);
  ASSERT_NE(sky->cube, nullptr);
  ASSERT_NE(sky->thumbnail, nullptr);
  EXPECT_EQ(sky->path, "env/sky.hdr");
  EXPECT_EQ(sky->cube->kind, GFXAPI::TEXTURE_KIND_CUBE);
  EXPECT_EQ(sky->cube->width, 1024u);
  EXPECT_EQ(sky->cube->type, GFXAPI::IMG_RGBA16F);
  EXPECT_EQ(sky->cube->name, "sky");
  EXPECT_EQ(sky->thumbnail->name, "sky Thumbnail");
  EXPECT_EQ(sky->thumbnail->width, 64u);
  EXPECT_EQ(sky->thumbnail->height, 32u);  // 4 * 64 / 8
  EXPECT_EQ(one->registry->resources.count("broken"), 0u) << "no cube, no resource";

  auto* sky2 = static_cast<EnvmapResource*>(two->registry->resources["sky2"]);
  ASSERT_NE(sky2, nullptr);
  EXPECT_EQ(sky2->cube, sky->cube);
  EXPECT_EQ(sky2->thumbnail, sky->thumbnail);
  for (auto* project : {one, two}) {
    for (auto& [name, resource] : project->registry->resources) delete resource;
  }
}

// Two project folders, the "global" gradients and a shared texture, as start-up names them.
class FxSetupCtxGpu : public ProjectLoadingGpu {
 protected:
  void SetUp() override {
    ProjectLoadingGpu::SetUp();
    write_png("textures/shared.png", 8, 8, 128);
    write_asset("projects/global/resources.json",
                R"({"gradient_resources": [{"name": "sunset", "interpolation": 0,
                    "entries": [{"color": "ff0000ff", "pos": 1.0}, {"color": "0000ffff", "pos": 0.0}]}]})");
    for (const char* name : {"one", "two"}) {
      write_asset(std::string("projects/") + name + "/resources.json",
                  R"({"texture_resources": [{"name": "shared", "path": "textures/shared.png"}]})");
      write_asset(std::string("projects/") + name + "/graph.json",
                  std::string(R"({"group_name": "ignored", "group_uuid": 0, "groups": [{"group_name": "plain )") +
                      name + R"("}]})");
    }
    write_asset("projects/two/sequencer.json",
                R"({"global": {}, "projects": [{"name": "two", "ranges": [{"frame_start": 40, "frame_end": 90}]}]})");
    GlobalProject = ProjectContext::Create("global");
    for (const char* name : {"one", "two"}) {
      ProjectList.push_back(ProjectContext::Create(name));
      ProjectContext::MakeCurrent(ProjectList.back());
    }
  }
  static std::string first_group(ProjectContext* project) {
    return project->root->child_groups.empty() ? "" : project->root->child_groups.front()->name;
  }
};

TEST_F(FxSetupCtxGpu, EveryProjectGetsItsResourcesSharedGradientsNullObjectRootAndTimeline) {
  const size_t callbacks_before = exit_callback_list().size();
  ProjectContext* one = ProjectList[0];
  ProjectContext* two = ProjectList[1];
  fx_setup_ctx(1920, 1080);

  EXPECT_EQ(CurrentProject, two) << "the project current before is current again";
  for (ProjectContext* project : {one, two}) {
    SCOPED_TRACE(project->name);
    EXPECT_EQ(project->path, "projects/" + project->name);
    EXPECT_EQ(project->root->name, "Root");
    EXPECT_NE(project->root->uuid, 0u);
    EXPECT_EQ(first_group(project), "plain " + project->name);
    auto& resources = project->registry->resources;
    ASSERT_EQ(resources.count("global/null_object"), 1u);
    auto* null_object = static_cast<ObjectListResource*>(resources["global/null_object"]);
    EXPECT_EQ(null_object->type, resource_type::kObjectList);
    ASSERT_EQ(null_object->objects.size(), 1u);
    ASSERT_EQ(resources.count("sunset"), 1u);
    auto* gradient = static_cast<GradientResource*>(resources["sunset"])->gradient;
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->entries.size(), 2u);
    EXPECT_FLOAT_EQ(gradient->entries[0].blue, 1.0f) << "sorted by position";
    EXPECT_EQ(gradient->texture_row, 0);
    ASSERT_EQ(resources.count("shared"), 1u);
  }
  EXPECT_NE(static_cast<GradientResource*>(one->registry->resources["sunset"])->gradient,
            static_cast<GradientResource*>(two->registry->resources["sunset"])->gradient)
      << "each project holds its own copy of the shared gradients";
  auto* shared_one = static_cast<TextureResource*>(one->registry->resources["shared"]);
  auto* shared_two = static_cast<TextureResource*>(two->registry->resources["shared"]);
  ASSERT_NE(shared_one->texture, nullptr);
  EXPECT_EQ(shared_one->texture, shared_two->texture);
  EXPECT_NE(one->root->uuid, two->root->uuid);

  // The timeline file of "two" gave its row; "one" has none and keeps the default row.
  auto* row = Sequencer::GetSequenceItemForProject(two);
  ASSERT_EQ(row->ranges.size(), 1u);
  EXPECT_EQ(row->ranges[0], (std::pair<int, int>{40, 90}));
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/one/sequencer.json"));

  // The timeline is saved at exit through the callback fx_setup_ctx registered.
  ASSERT_EQ(exit_callback_list().size(), callbacks_before + 1);
  ProjectContext::MakeCurrent(one);
  exit_callback_list().back()();
  std::string saved = read_file(dir_ / "assets/projects/one/sequencer.json");
  EXPECT_NE(saved.find("\"frame_start\": 40"), std::string::npos) << saved;
}

TEST_F(FxSetupCtxGpu, LoadBackupTakesTheNewestBackupAndPutsThePathBack) {
  cmdline_store({"solvane", "-ui", "-load_backup"});
  for (const char* backup : {"backup_202401011200", "backup_202312312359"}) {
    write_asset(std::string("projects/one/") + backup + "/graph.json",
                std::string(R"({"groups": [{"group_name": ")") + backup + R"("}]})");
  }
  fx_setup_ctx(1920, 1080);
  ProjectContext* one = ProjectList[0];
  ProjectContext* two = ProjectList[1];
  EXPECT_EQ(first_group(one), "backup_202401011200");
  EXPECT_EQ(one->path, "projects/one") << "saving goes to the project folder again";
  EXPECT_TRUE(logged("Loading project from backup: projects/one/backup_202401011200"));
  // The backup has no resources file of its own: reported, and loading went on. The
  // project's own resources file must then not be saved over with what was loaded.
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/one/backup_202401011200/resources.json"));
  EXPECT_TRUE(fileLoadFailed("projects/one/resources.json"));
  EXPECT_FALSE(fileLoadFailed("projects/one/graph.json"));
  EXPECT_FALSE(fileLoadFailed("projects/two/resources.json"));
  // A project without backups loads its own folder.
  EXPECT_EQ(first_group(two), "plain two");
  EXPECT_TRUE(logged("No backup folder in <assets/projects/two>"));
  EXPECT_EQ(two->path, "projects/two");
}

}  // namespace
