// Project loading on a real device: fx_setup_ctx over whole project folders (shared
// gradients, the null object, the root group, the timeline, newest backups).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/project_loader.h"
#include "engine/core/component_group.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "support/project_loading_fixture.h"
#include "engine/core/resource_registry.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/file_load_status.h"
#include "timeline/sequencer.h"

namespace {

using testsupport::read_file;

// Two project folders, the "global" gradients and a shared texture, as start-up names them.
class FxSetupCtxGpu : public ProjectLoadingGpu {
 protected:
  // The order of the last loop matters: it leaves "two" as the current project, and the first test
  // checks that loading ends with "two" current again.
  void SetUp() override {
    ProjectLoadingGpu::SetUp();
    write_png("textures/shared.png", 8, 8, 128);
    // The entries are listed in descending position, red at 1.0 before blue at 0.0, so a loader
    // that kept file order would put red at index 0 and fail the sorting check.
    write_asset("projects/global/resources.json",
                R"({"gradient_resources": [{"name": "sunset", "interpolation": 0,
                    "entries": [{"color": "ff0000ff", "pos": 1.0}, {"color": "0000ffff", "pos": 0.0}]}]})");
    for (const char* name : {"one", "two"}) {
      // Both projects name the same image path, which lets the first test compare the two texture
      // pointers.
      write_asset(std::string("projects/") + name + "/resources.json",
                  R"({"texture_resources": [{"name": "shared", "path": "textures/shared.png"}]})");
      // The top-level name and the zero uuid must not reach the loaded root: the first test
      // expects "Root" and a nonzero uuid. Only the nested group, "plain one" or "plain two",
      // carries its name through.
      write_asset(std::string("projects/") + name + "/graph.json",
                  std::string(R"({"group_name": "ignored", "group_uuid": 0, "groups": [{"group_name": "plain )") +
                      name + R"("}]})");
    }
    // Only "two" gets a timeline file, so the same load covers both a present and an absent one.
    write_asset("projects/two/sequencer.json",
                R"({"global": {}, "projects": [{"name": "two", "ranges": [{"frame_start": 40, "frame_end": 90}]}]})");
    GlobalProject = ProjectContext::Create("global");
    for (const char* name : {"one", "two"}) {
      ProjectList.push_back(ProjectContext::Create(name));
      ProjectContext::MakeCurrent(ProjectList.back());
    }
  }
  // An empty string stands for a root without children, so a graph that failed to load shows up as
  // a name mismatch instead of calling front() on an empty container.
  static std::string first_group(ProjectContext* project) {
    return project->root->child_groups.empty() ? "" : project->root->child_groups.front()->name;
  }
};

TEST_F(FxSetupCtxGpu, EveryProjectGetsItsResourcesSharedGradientsNullObjectRootAndTimeline) {
  // Taken before loading, because the later check is relative: exactly one more callback, whatever
  // was registered earlier.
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
    // The count is asserted before the lookup because operator[] on a standard map would insert a
    // null pointer for a missing name, and the next lines dereference the result.
    ASSERT_EQ(resources.count("global/null_object"), 1u);
    auto* null_object = static_cast<ObjectListResource*>(resources["global/null_object"]);
    EXPECT_EQ(null_object->type, resource_type::kObjectList);
    ASSERT_EQ(null_object->objects.size(), 1u);
    ASSERT_EQ(resources.count("sunset"), 1u);
    auto* gradient = static_cast<GradientResource*>(resources["sunset"])->gradient;
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->entries.size(), 2u);
    EXPECT_FLOAT_EQ(gradient->entries[0].blue, 1.0f) << "sorted by position";
    // Row 0 is expected in both projects, so the second project's copy does not move on to row 1.
    EXPECT_EQ(gradient->texture_row, 0);
    ASSERT_EQ(resources.count("shared"), 1u);
  }
  EXPECT_NE(static_cast<GradientResource*>(one->registry->resources["sunset"])->gradient,
            static_cast<GradientResource*>(two->registry->resources["sunset"])->gradient)
      << "each project holds its own copy of the shared gradients";
  auto* shared_one = static_cast<TextureResource*>(one->registry->resources["shared"]);
  auto* shared_two = static_cast<TextureResource*>(two->registry->resources["shared"]);
  // Checked for null first, since two textures that both failed to load would compare equal below.
  ASSERT_NE(shared_one->texture, nullptr);
  EXPECT_EQ(shared_one->texture, shared_two->texture);
  EXPECT_NE(one->root->uuid, two->root->uuid);

  // The timeline file of "two" gave its row; "one" has none and keeps the default row.
  auto* row = Sequencer::GetSequenceItemForProject(two);
  ASSERT_EQ(row->ranges.size(), 1u);
  EXPECT_EQ(row->ranges[0], (FrameRange{40, 90}));
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/one/sequencer.json"));

  // The timeline is saved at exit through the callback fx_setup_ctx registered.
  ASSERT_EQ(exit_callback_list().size(), callbacks_before + 1);
  // The callback saves into the current project's folder. "one" is chosen because it had no
  // timeline file, so the file read below can only come from this save; "two" already had one
  // containing 40. Finding 40 under "one" also shows that the range of "two" is written there.
  ProjectContext::MakeCurrent(one);
  exit_callback_list().back()();
  std::string saved = read_file(dir_ / "assets/projects/one/sequencer.json");
  EXPECT_NE(saved.find("\"frame_start\": 40"), std::string::npos) << saved;
}

TEST_F(FxSetupCtxGpu, LoadBackupTakesTheNewestBackupAndPutsThePathBack) {
  // The option has to be stored before fx_setup_ctx runs, as that call acts on it.
  cmdline_store({"solvane", "-ui", "-load_backup"});
  // The newer backup is created first, so picking the last one written would fail. The names
  // differ from the year on: 2024 beats 2023 although 0101 is smaller than 1231, so comparing only
  // month and day would fail too.
  for (const char* backup : {"backup_202401011200", "backup_202312312359"}) {
    // The group carries its folder's name, which tells the checks below which backup was loaded.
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
  // The failure is recorded under the project's own path, although the missing file was looked for
  // in the backup folder. The graph was found in the backup, so its path stays unmarked.
  EXPECT_TRUE(fileLoadFailed("projects/one/resources.json"));
  EXPECT_FALSE(fileLoadFailed("projects/one/graph.json"));
  EXPECT_FALSE(fileLoadFailed("projects/two/resources.json"));
  // A project without backups loads its own folder.
  EXPECT_EQ(first_group(two), "plain two");
  EXPECT_TRUE(logged("No backup folder in <assets/projects/two>"));
  EXPECT_EQ(two->path, "projects/two");
}

}  // namespace
