// The "Resource Manager" on a real device, driven through the headless harness: files
// dropped on the editor (the drop list filled directly, as the window callback fills
// it) become resources, images are deleted, replaced and reloaded, saves keep a file
// that did not load whole, and superseded textures are released without pulling one
// from under another project.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor_save.h"
#include "editor/managers/resource_manager.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/resource/resources_file.h"
#include "engine/core/retired_resources.h"
#include "support/gltf_writer.h"
#include "support/project_loading_fixture.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;

// Fixture that draws the resource manager window without a display, over a project "demo" in a
// temporary asset folder. A test pushes paths into drops_, runs frames or clicks recorded items,
// then looks at the project's registry, the files on disk and the log. The window keeps its own
// state in state_, which the tests also pass straight to the replace and reload functions.
class ResourceManagerGpu : public ProjectLoadingGpu {
 protected:
  void SetUp() override {
    ProjectLoadingGpu::SetUp();
    GlobalProject = ProjectContext::Create("global");
    project_ = ProjectContext::Create("demo");
    // The list holds just "demo"; the global project is reached through GlobalProject. A test that
    // needs a second project assigns the list again.
    ProjectList = {project_};
    ProjectContext::MakeCurrent(project_);
    fs::create_directories(dir_ / "assets" / "projects" / "demo");
    fs::create_directories(dir_ / "assets" / "projects" / "global");
    // DroppedFileList is a global pointer and drops_ is a member, so the old value is kept and put
    // back in TearDown; otherwise it would point into a destroyed fixture.
    previous_drops_ = DroppedFileList;
    DroppedFileList = &drops_;
    harness_ = std::make_unique<testsupport::UiHarness>();
    // The callback reads collapsed_ and state_ through this when a frame is drawn, so a test
    // changes the window by setting the member between two frames.
    harness_->SetUi([this] {
      // ImGuiCond_Always applies the size and the collapsed flag on each frame, so neither a
      // stored window setting nor a click can change the layout the tests rely on.
      ImGui::SetNextWindowSize(ImVec2(470, 1000), ImGuiCond_Always);
      ImGui::SetNextWindowCollapsed(collapsed_, ImGuiCond_Always);
      ui_draw_resource_manager(&state_);
    });
  }
  void TearDown() override {
    // The harness goes first because its callback captures this and draws from the project that
    // the base TearDown takes down.
    harness_.reset();
    DroppedFileList = previous_drops_;
    // Tests create components with new and hand them to the root group. They are deleted here and
    // the list is emptied, so the base teardown finds no dangling pointers.
    for (ComponentGroup* group : {project_->root.get()}) {
      for (EngineComponent* component : group->components) delete component;
      group->components.clear();
    }
    ProjectLoadingGpu::TearDown();
  }

  std::string asset(const std::string& name) const { return (dir_ / "assets" / name).string(); }
  void drop(const std::string& path) { drops_.push_back(path); }

  // Looks up by registry key, which need not be the path: "scenes/tri.gltf" is registered as
  // "tri.gltf". Returns null when the name is absent, which several tests assert on.
  Resource* find(const std::string& name) const {
    auto it = project_->registry->resources.find(name);
    return it == project_->registry->resources.end() ? nullptr : it->second;
  }
  // The type is checked before the downcast, so a resource of another kind under that name gives
  // null instead of a wrongly typed pointer.
  TextureResource* texture(const std::string& name) const {
    Resource* found = find(name);
    return found && found->type == resource_type::kTexture ? static_cast<TextureResource*>(found) : nullptr;
  }
  // The nth recorded item (from 0) whose path ends with "/" + label.
  const UiRecordedItem* nth(const std::string& label, int n) const {
    for (const UiRecordedItem& item : harness_->Items().Items()) {
      const std::string tail = "/" + label;
      // The size test has to come first, as the unsigned subtraction would wrap for a path shorter
      // than the tail. n is decremented only when the path matches, thanks to the short circuit:
      // with n = 1 the first match turns it to 0 and the second one is returned.
      if (item.path.size() >= tail.size() && item.path.compare(item.path.size() - tail.size(), tail.size(), tail) == 0 &&
          n-- == 0) {
        return &item;
      }
    }
    return nullptr;
  }
  // A frame first: items are laid out where they stay from a window's second frame on,
  // and what the last action changed is drawn.
  void click(const std::string& label, int n = 0) {
    harness_->Frame();
    const UiRecordedItem* item = nth(label, n);
    // A failed ASSERT returns from this helper, not from the test, so the test carries on with the
    // failure recorded.
    ASSERT_NE(item, nullptr) << label;
    harness_->Click(item->Center());
    harness_->Frame();
  }
  // Reads the log file afresh and counts occurrences of the text. The search resumes one character
  // after each hit, so overlapping hits would count too.
  size_t log_count(const std::string& text) {
    const std::string log = testsupport::read_file(dir_ / "app_log.txt");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // Sums the bytes of live allocations over all heaps. Memory blocks that the allocator keeps but
  // has not handed out are not in this figure, so it follows textures being created and destroyed,
  // not the allocator's caching.
  static uint64_t device_bytes() {
    VmaTotalStatistics stats{};
    vmaCalculateStatistics(vulkanState().allocator, &stats);
    return stats.total.statistics.allocationBytes;
  }
  // Frames of the device, so released textures are destroyed when their slot comes round.
  static void device_frames(int count) {
    for (int i = 0; i < count; ++i) {
      // Ends before it begins: a frame is expected to be open on entry, and one is left open on
      // return.
      GFXAPI::GetDeviceContext()->EndFrame();
      GFXAPI::GetDeviceContext()->BeginFrame();
    }
  }

  ProjectContext* project_ = nullptr;
  std::vector<std::string> drops_;
  std::vector<std::string>* previous_drops_ = nullptr;
  // Carries the open picker and the superseded textures from one frame to the next.
  ResourceManagerState state_;
  bool collapsed_ = false;
  std::unique_ptr<testsupport::UiHarness> harness_;
};

TEST_F(ResourceManagerGpu, DroppedFilesBecomeResourcesByKind) {
  write_png("textures/wide.png", 512, 64, 90);
  write_hdr("env/sky.hdr");
  testsupport::GltfWriter gltf = testsupport::gltf_triangle();
  fs::create_directories(dir_ / "assets" / "scenes");
  gltf.write_gltf(dir_ / "assets" / "scenes" / "tri.gltf", "tri.bin");
  write_asset("models/quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  write_asset("photo.png.zip", "PK\x03\x04 not an image");
  // The content is no image, which does not matter: the file is turned down for lying outside the
  // asset folder.
  testsupport::write_file(dir_ / "outside.png", "anything");
  const std::string resources_file = asset("projects/demo/resources.json");

  for (const char* name : {"textures/wide.png", "env/sky.hdr", "scenes/tri.gltf", "photo.png.zip"}) drop(asset(name));
  drop((dir_ / "outside.png").string());
  harness_->Frame();
  EXPECT_TRUE(drops_.empty()) << "the list is consumed";

  TextureResource* wide = texture("textures/wide.png");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->path, "textures/wide.png");
  ASSERT_NE(wide->texture, nullptr);
  // The longer side decides: 512 halves nine times down to 1, which with the full size makes 10
  // levels.
  EXPECT_EQ(wide->texture->mips, 10) << "a full chain for 512 x 64";
  EXPECT_TRUE(wide->texture->srgb);
  EXPECT_EQ(wide->texture->name, "textures/wide.png");

  // A static_cast of null stays null, so the ASSERT below still catches a missing entry; the kind
  // is compared right after it.
  auto* sky = static_cast<EnvmapResource*>(find("env/sky.hdr"));
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->type, resource_type::kEnvmap);
  EXPECT_EQ(sky->path, "env/sky.hdr");
  ASSERT_NE(sky->cube, nullptr);
  EXPECT_EQ(sky->cube->kind, GFXAPI::TEXTURE_KIND_CUBE);
  ASSERT_NE(sky->thumbnail, nullptr);
  EXPECT_EQ(sky->thumbnail->width, 64u);
  EXPECT_EQ(sky->thumbnail->height, 32u) << "64 x 4 / 8 rows";
  EXPECT_EQ(sky->thumbnail->name, "env/sky.hdr Thumbnail");

  auto* scene = static_cast<SceneUriResource*>(find("tri.gltf"));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->path, "scenes/tri.gltf");
  EXPECT_TRUE(get_all_by_type(CurrentRegistry, resource_type::kObjectList).empty()) << "no meshes before loading";

  EXPECT_EQ(find("photo.png.zip"), nullptr) << "taken for an image by its name, and it fails to load";
  // The image, the environment map and the scene; neither the zip nor the outside file leaves an
  // entry behind.
  EXPECT_EQ(project_->registry->resources.size(), 3u);
  const std::string outside_line = (dir_ / "outside.png").string() + " is outside the asset folder; copy it there first";
  EXPECT_EQ(log_count(outside_line), 1u);
  EXPECT_NE(EventLog::Text().find(outside_line), std::string::npos);
  EXPECT_FALSE(fs::exists(resources_file)) << "images, maps and scenes are not saved at once";

  // The scene's meshes come with "Load Resources" on its row.
  click("Scenes");
  click("Load Resources");
  EXPECT_FALSE(get_all_by_type(CurrentRegistry, resource_type::kObjectList).empty());

  // A model is an object, and the file is written at once.
  const size_t objects_before = get_all_by_type(CurrentRegistry, resource_type::kObjectList).size();
  drop(asset("models/quad.obj"));
  harness_->Frame();
  auto* quad = static_cast<ObjectListResource*>(find("quad.obj"));
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->type, resource_type::kObjectList);
  EXPECT_EQ(quad->path, "models/quad.obj");
  // Two faces over four shared vertices, with no object or group lines between them, come in as a
  // single object.
  ASSERT_EQ(quad->objects.size(), 1u);
  EXPECT_EQ(get_all_by_type(CurrentRegistry, resource_type::kObjectList).size(), objects_before + 1);
  ASSERT_TRUE(fs::exists(resources_file));
  // The save caused by the model writes the whole registry, so the files dropped earlier, unsaved
  // until now, appear as well.
  const std::string saved = testsupport::read_file(resources_file);
  for (const char* path : {"models/quad.obj", "textures/wide.png", "env/sky.hdr", "scenes/tri.gltf"}) {
    EXPECT_NE(saved.find(path), std::string::npos) << path;
  }
  // "Del" on an environment map takes the entry out; the record is kept by the registry.
  click("Envmaps");
  click("Del");
  EXPECT_EQ(find("env/sky.hdr"), nullptr);
  // From here on sky is no longer found by name, but its record has not been freed.
  EXPECT_EQ(resource_retired_count(project_->registry.get()), 1u);
}

// A collapsed window leaves the drop list alone, so paths are neither consumed nor lost, and are
// taken up once it is open again.
TEST_F(ResourceManagerGpu, DropsWaitWhileTheWindowIsCollapsed) {
  write_png("textures/late.png", 8, 8, 10);
  collapsed_ = true;
  harness_->Frame();
  drop(asset("textures/late.png"));
  harness_->Frames(3);
  EXPECT_EQ(drops_.size(), 1u);
  EXPECT_EQ(texture("textures/late.png"), nullptr);
  collapsed_ = false;
  harness_->Frames(2);
  EXPECT_TRUE(drops_.empty());
  ASSERT_NE(texture("textures/late.png"), nullptr);
  // 8, 4, 2 and 1 make four levels.
  EXPECT_EQ(texture("textures/late.png")->texture->mips, 4);
}

// Deleting an image clears its path but keeps the record and its texture under the same name. A
// save then leaves the entry out, while whatever uses the texture goes on working. An environment
// map, by contrast, loses its registry entry.
TEST_F(ResourceManagerGpu, DeletedImageLeavesTheFileButStaysUsable) {
  write_png("textures/keep.png", 4, 4, 30);
  write_png("textures/gone.png", 4, 4, 60);
  drop(asset("textures/keep.png"));
  drop(asset("textures/gone.png"));
  harness_->Frame();
  click("textures");  // its header
  harness_->Frame();
  // A second "Del" proves that both rows are drawn, so that its absence further down means
  // something.
  ASSERT_NE(nth("Del", 1), nullptr);
  click("Del", 0);  // "textures/gone.png" comes first in name order
  TextureResource* gone = texture("textures/gone.png");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->path.empty());
  EXPECT_NE(gone->texture, nullptr) << "still usable";
  // It is listed under "Internal" now, with no buttons of its own.
  click("Internal");
  harness_->Frame();
  // The one "Del" left belongs to "textures/keep.png".
  EXPECT_EQ(nth("Del", 1), nullptr);

  click("Save Resources");
  const std::string saved = testsupport::read_file(dir_ / "assets" / "projects" / "demo" / "resources.json");
  EXPECT_NE(saved.find("textures/keep.png"), std::string::npos);
  EXPECT_EQ(saved.find("textures/gone.png"), std::string::npos);
  EXPECT_EQ(texture("textures/gone.png"), gone);
}

// When a resource file was read only in part, writing the registry over it would drop the entries
// that were not understood. Saves therefore go to a sibling file, whether a dropped model or the
// button starts them.
TEST_F(ResourceManagerGpu, SavesRefuseAFileThatDidNotLoadWhole) {
  // The first entry names a file that is not there, and the second has a number for a name and no
  // path.
  const std::string text = R"({"texture_resources": [{"name": "x", "path": "textures/missing.png"}, {"name": 5}]})";
  write_asset("projects/demo/resources.json", text);
  write_asset("models/quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
  EXPECT_FALSE(LoadResources(CurrentRegistry, project_->ResourcesPath()));
  ASSERT_TRUE(fileLoadFailed(project_->ResourcesPath()));
  const fs::path file = dir_ / "assets" / "projects" / "demo" / "resources.json";
  const fs::path sibling = dir_ / "assets" / "projects" / "demo" / "resources.edited.json";

  drop(asset("models/quad.obj"));
  harness_->Frame();
  EXPECT_NE(find("quad.obj"), nullptr);
  EXPECT_EQ(testsupport::read_file(file), text) << "the dropped model's save leaves the file as it was";
  ASSERT_TRUE(fs::exists(sibling));
  EXPECT_NE(testsupport::read_file(sibling).find("models/quad.obj"), std::string::npos);
  // Removed so that the button's save has to create it again; a leftover from the drop would
  // satisfy the check below.
  fs::remove(sibling);

  click("Save Resources");
  EXPECT_EQ(testsupport::read_file(file), text);
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(logged("Not saving projects/demo/resources.json: it did not load whole in this run"));
}

// Goes through the picker as a user would: it opens at the current file, and choosing another one
// loads it, rewrites the components that name the old resource and retires the old record.
TEST_F(ResourceManagerGpu, ReplacePointsEveryComponentAtTheChosenFile) {
  write_png("textures/a.png", 8, 8, 10);
  write_png("textures/b.png", 16, 4, 200);
  drop(asset("textures/a.png"));
  harness_->Frame();
  TextureResource* a = texture("textures/a.png");
  ASSERT_NE(a, nullptr);
  // The id is copied now because the texture is destroyed later, and the last check must not go
  // through its pointer.
  const int32_t old_id = a->texture->id;
  auto* first = new TestComponent("first");
  auto* second = new TestComponent("second");
  auto* other = new TestComponent("other");
  first->texture.text = second->texture.text = "textures/a.png";
  other->texture.text = "elsewhere";
  // The group owns the three from here on. The one that must stay unchanged sits in the middle, so
  // the replacement has to pass over it and still reach the last.
  project_->root->components = {first, other, second};

  click("textures");
  click("Replace...");
  ASSERT_TRUE(state_.picker.open);
  // The path "textures/a.png" is split into the folder and the file name, so the picker starts
  // where the current file lies.
  EXPECT_EQ(state_.picker.folder, "textures");
  EXPECT_EQ(state_.picker.name, "a.png");
  click("b.png");
  click("OK");
  EXPECT_FALSE(state_.picker.open);

  TextureResource* b = texture("textures/b.png");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->path, "textures/b.png");
  ASSERT_NE(b->texture, nullptr);
  EXPECT_EQ(b->texture->width, 16u);
  EXPECT_EQ(first->texture.text, "textures/b.png");
  EXPECT_EQ(second->texture.text, "textures/b.png");
  EXPECT_EQ(other->texture.text, "elsewhere");
  // Logged once per component changed; "other" names a different texture and adds no line.
  EXPECT_EQ(log_count("Replacing resource in <"), 2u);
  EXPECT_EQ(log_count("Replacing resource in <first> : <texture>"), 1u);
  EXPECT_EQ(texture("textures/a.png"), nullptr) << "A is gone from the registry";
  EXPECT_EQ(resource_retired_count(project_->registry.get()), 1u) << "and kept until the registry goes";

  // The old texture goes after the frame, once nothing names it.
  harness_->Frame();
  device_frames(4);
  EXPECT_EQ(txtFind(old_id), nullptr);
}

// Calls the replace function directly for three targets: another registered name, the resource's
// own name and a file that cannot be read. In each case the registry must end with a single valid
// record per name.
TEST_F(ResourceManagerGpu, ReplacingOntoARegisteredNameKeepsTheRegistryWhole) {
  write_png("textures/a.png", 8, 8, 10);
  write_png("textures/b.png", 4, 4, 200);
  drop(asset("textures/a.png"));
  drop(asset("textures/b.png"));
  harness_->Frame();
  TextureResource* a = texture("textures/a.png");
  TextureResource* b = texture("textures/b.png");
  ASSERT_TRUE(a && b);
  // Kept to tell the two successful cases apart: the first must leave this texture in place, the
  // second must swap it for a new one.
  GFXAPI::Texture* b_texture = b->texture;
  auto* user = new TestComponent("user");
  user->texture.text = "textures/a.png";
  project_->root->components = {user};

  // Onto another registered texture: that very resource is used, as it is.
  ASSERT_TRUE(resource_manager_replace_texture(&state_, a, "textures/b.png"));
  EXPECT_EQ(texture("textures/b.png"), b);
  EXPECT_EQ(b->texture, b_texture);
  EXPECT_EQ(b->path, "textures/b.png");
  EXPECT_EQ(texture("textures/a.png"), nullptr);
  EXPECT_EQ(user->texture.text, "textures/b.png");

  // Onto itself: reloaded in place, same record, a new texture.
  write_png("textures/b.png", 32, 2, 70);
  // The file is now 32 wide where it was 4, so the width below shows that the pixels came from
  // disk again and not from a cached texture.
  ASSERT_TRUE(resource_manager_replace_texture(&state_, b, "textures/b.png"));
  EXPECT_EQ(texture("textures/b.png"), b);
  ASSERT_NE(b->texture, nullptr);
  EXPECT_NE(b->texture, b_texture);
  EXPECT_EQ(b->texture->width, 32u);
  EXPECT_EQ(b->path, "textures/b.png");
  EXPECT_EQ(user->texture.text, "textures/b.png");
  // Only b is left: a was retired by the first replacement, and reloading b in place added
  // nothing.
  EXPECT_EQ(project_->registry->resources.size(), 1u);

  // A file that does not load changes nothing.
  write_asset("textures/broken.png", "not a png");
  GFXAPI::Texture* current = b->texture;
  // The record, its texture and the registry are compared afterwards, since a failed load must not
  // leave a half-made entry under the new name.
  EXPECT_FALSE(resource_manager_replace_texture(&state_, b, "textures/broken.png"));
  EXPECT_EQ(texture("textures/b.png"), b);
  EXPECT_EQ(b->texture, current);
  EXPECT_EQ(texture("textures/broken.png"), nullptr);
}

// Each reload creates a new texture and supersedes the old one. If the old ones were not released,
// device memory would grow with the number of rounds.
TEST_F(ResourceManagerGpu, ReloadingAHundredTimesLeavesDeviceMemoryFlat) {
  write_png("textures/a.png", 256, 256, 10);
  drop(asset("textures/a.png"));
  harness_->Frame();
  TextureResource* a = texture("textures/a.png");
  ASSERT_NE(a, nullptr);
  auto reload_round = [&] {
    ASSERT_TRUE(resource_manager_reload_texture(&state_, a));
    harness_->Frame();  // the window releases what the reload superseded
    device_frames(1);
  };
  // A few rounds first, so that whatever is allocated once and then kept is already part of the
  // baseline.
  for (int i = 0; i < 5; ++i) reload_round();
  // The extra frames let textures still waiting for their slot be destroyed; the same wait
  // precedes the second reading, so the two compare like with like.
  device_frames(4);
  const uint64_t settled = device_bytes();
  for (int i = 0; i < 100; ++i) reload_round();
  device_frames(4);
  // Exact equality is possible because the image keeps its size: one texture left over from a
  // hundred rounds would show.
  EXPECT_EQ(device_bytes(), settled);
  EXPECT_TRUE(state_.superseded.empty());
  ASSERT_NE(a->texture, nullptr);
  EXPECT_NE(txtFind(a->texture->id), nullptr);
}

// Two projects load the same file under different names and get one texture. Reloading it in one
// project must not destroy it while the other still points at it.
TEST_F(ResourceManagerGpu, ATextureAnotherProjectSharesIsNotReleased) {
  write_png("textures/shared.png", 8, 8, 10);
  write_asset("projects/demo/resources.json", R"({"texture_resources": [{"name": "s", "path": "textures/shared.png"}]})");
  write_asset("projects/two/resources.json", R"({"texture_resources": [{"name": "t", "path": "textures/shared.png"}]})");
  ProjectContext* two = ProjectContext::Create("two");
  ProjectList = {project_, two};
  ASSERT_TRUE(LoadResources(project_->registry.get(), project_->ResourcesPath()));
  {
    // "two" is current just for its own load; at the closing brace "demo" is current again, which
    // is what the window and the reload work on.
    ScopedCurrentProject scope(two);
    ASSERT_TRUE(LoadResources(two->registry.get(), two->ResourcesPath()));
  }
  TextureResource* mine = texture("s");
  auto* theirs = static_cast<TextureResource*>(two->registry->resources.at("t"));
  ASSERT_EQ(mine->texture, theirs->texture) << "shared through the file cache";
  GFXAPI::Texture* shared = mine->texture;
  // Copied while the texture is alive, as the final checks run after it has been destroyed.
  const int32_t shared_id = shared->id;

  ASSERT_TRUE(resource_manager_reload_texture(&state_, mine));
  EXPECT_NE(mine->texture, shared);
  harness_->Frame();
  device_frames(4);
  EXPECT_NE(txtFind(shared_id), nullptr) << "the other project still shows it";
  // The cache still maps the path to the old texture, not to the one the reload made.
  EXPECT_EQ(TextureFileCache.at("textures/shared.png"), shared);

  // Once that project lets go of it, it goes, and so does its cache entry.
  theirs->texture = nullptr;
  // Drawing the window makes it look again at the superseded texture it had held back; the device
  // frames after it then carry out the destruction.
  harness_->Frame();
  device_frames(4);
  EXPECT_EQ(txtFind(shared_id), nullptr);
  // An entry left behind would hand a destroyed texture to the next load of this path.
  EXPECT_EQ(TextureFileCache.count("textures/shared.png"), 0u);
}

}  // namespace
