// The "Resource Manager" without a device, in the headless harness: image previews and
// their sizes, the folder opener (an injected spawner, and the real one starting a
// stand-in opener), the image picker's listing and its refusals, and the renaming of
// resource variables when a resource is replaced.
#include "editor/managers/resource_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/files/folder_opener.h"
#include "editor/files/image_file_picker.h"
#include "editor/ui_texture.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "support/scratch_test.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh "demo" project, made current, over a scratch asset folder, with the
// window redrawn from state_ in every harness frame. A test acts through clicks or direct calls,
// then checks the registry, state_, the drawn quads or the event log.
class ResourceManagerTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("demo");
    ProjectContext::MakeCurrent(project_);
    // Made up front, so that a missing resources.json in the import test means nothing was saved,
    // not that there was no folder to save into.
    fs::create_directories(dir_ / "assets" / "projects" / "demo");
    harness_ = std::make_unique<testsupport::UiHarness>();
    harness_->SetUi([this] {
      // A fixed size keeps the layout steady between frames, which click() relies on: it aims at
      // the place an item had in the frame before.
      ImGui::SetNextWindowSize(ImVec2(470, 1000), ImGuiCond_Always);
      ui_draw_resource_manager(&state_);
    });
  }
  void TearDown() override {
    // The harness goes first because its callback draws from the project's resources, which are
    // deleted below.
    harness_.reset();
    // The folder test's spawners capture a local vector by reference. That vector is gone by now,
    // so the hook must not outlive the test.
    folder_opener_set_spawner_for_tests(nullptr);
    for (auto& [name, resource] : project_->registry->resources) {
      // The handle comes from add_image and is freed before the resource that points to it. The
      // type check guards the cast, as the registry can also hold scene resources.
      if (resource->type == resource_type::kTexture) delete static_cast<TextureResource*>(resource)->texture;
      delete resource;
    }
    // The map still holds the deleted pointers, so it is emptied before the context reset can
    // reach them.
    project_->registry->resources.clear();
    project_contexts_reset_for_tests();
    ScratchTest::TearDown();
  }

  // A texture resource with a handle of the given size and type and no image (nothing is
  // drawn from it without a device: the previews carry the handle's id).
  TextureResource* add_image(const std::string& path, uint32_t width, uint32_t height,
                             GFXAPI::ImageType type = GFXAPI::IMG_RGBA8) {
    auto* texture = new GFXAPI::Texture();
    // A different id for each image within a test lets quads_of tell their previews apart.
    texture->id = next_id_++;
    texture->width = width;
    texture->height = height;
    texture->type = type;
    auto* resource = static_cast<TextureResource*>(add_texture_resource(CurrentRegistry, path, texture));
    resource->path = path;
    return resource;
  }
  void add_asset_file(const std::string& name) { testsupport::write_file(dir_ / "assets" / name, "x"); }

  // A frame first, so what the last action changed is laid out, then the click.
  void click(const std::string& label) {
    harness_->Frame();
    const UiRecordedItem* item = harness_->Item(label);
    // ASSERT leaves this helper, not the calling test: a missing label is a failure, but the
    // test's later steps still run.
    ASSERT_NE(item, nullptr) << label;
    harness_->Click(item->Center());
    harness_->Frame();
  }
  // The rectangles drawn with the texture, one per quad, in drawing order.
  std::vector<std::pair<ImVec2, ImVec2>> quads_of(int32_t texture_id) const {
    // Walks the draw lists, keeps the commands whose texture maps back to the wanted id, and turns
    // each run of six indices into a bounding box.
    std::vector<std::pair<ImVec2, ImVec2>> quads;
    const ImDrawData* data = harness_->DrawData();
    for (int n = 0; data && n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        int32_t id = 0;
        if (cmd.UserCallback || !ui_texture_from_standin_id(cmd.TextureId, &id) || id != texture_id) continue;
        // A rectangle is two triangles, so six indices. With 12 elements i takes 0 and 6, giving
        // two quads; an incomplete group at the end is left out.
        for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
          // The corners start inside out, so the first vertex sets both of them.
          ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
          for (unsigned k = 0; k < 6; ++k) {
            // Indices count from the command's own offsets into the shared buffers. Without both
            // offsets, a later command could read another command's vertices.
            const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + k]].pos;
            lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
            hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
          }
          quads.emplace_back(lo, hi);
        }
      }
    }
    return quads;
  }
  size_t event_lines_with(const std::string& text) const {
    size_t count = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (size_t i = 0; i < EventLog::LineCount(); ++i) count += EventLog::Line(i).find(text) != std::string::npos;
    return count;
  }

  ProjectContext* project_ = nullptr;
  ResourceManagerState state_;
  std::unique_ptr<testsupport::UiHarness> harness_;
  int32_t next_id_ = 7001;
};

// The height stays 64 and the width is 64 times the aspect, held between 1/4 and 4. 512x64 has
// aspect 8, cut to 4, so 256 wide; 64x1024 has 1/16, raised to 1/4, so 16 wide.
TEST_F(ResourceManagerTest, PreviewsKeepTheAspectWithinOneQuarterAndFour) {
  struct Row {
    uint32_t width, height;
    GFXAPI::ImageType type;
    float preview_width;  // 0: no preview, the integer format's text instead
  };
  const Row rows[] = {
      {512, 64, GFXAPI::IMG_RGBA8, 256.0f},   {1024, 64, GFXAPI::IMG_RGBA8, 256.0f},
      {64, 1024, GFXAPI::IMG_RGBA8, 16.0f},   {64, 64, GFXAPI::IMG_RGBA16F, 64.0f},
      {100, 50, GFXAPI::IMG_R32UI, 0.0f},
  };
  std::vector<TextureResource*> images;
  for (size_t i = 0; i < std::size(rows); ++i) {
    images.push_back(add_image("pics/" + std::to_string(i) + ".png", rows[i].width, rows[i].height, rows[i].type));
  }
  // The images share the folder "pics", so opening that one node brings every row's preview into
  // the frame.
  click("pics");
  harness_->Frame();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto quads = quads_of(images[i]->texture->id);
    SCOPED_TRACE("row " + std::to_string(i));
    if (rows[i].preview_width == 0.0f) {
      EXPECT_TRUE(quads.empty());
      continue;
    }
    // Drawn twice side by side (alpha as one, then the texture's own), 10 pixels apart.
    ASSERT_EQ(quads.size(), 2u);
    for (const auto& [lo, hi] : quads) {
      EXPECT_FLOAT_EQ(hi.x - lo.x, rows[i].preview_width);
      EXPECT_FLOAT_EQ(hi.y - lo.y, 64.0f);
    }
    // The gap runs from the right edge of the first quad to the left edge of the second, which
    // also proves their order from left to right.
    EXPECT_FLOAT_EQ(quads[1].first.x - quads[0].second.x, 10.0f);
    EXPECT_FLOAT_EQ(quads[1].first.y, quads[0].first.y);
  }
  // One row has an integer format, so exactly one text is expected. A second would mean that an
  // image with a preview got the text as well.
  int texts = 0;
  for (const UiRecordedItem& item : harness_->Items().Items()) {
    texts += item.path == "Resource Manager/ImageResources/[Integer Image Format: No Preview]";
  }
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(resource_preview_size(0, 0).y, 64.0f) << "an empty image does not divide by zero";
}

TEST_F(ResourceManagerTest, FolderOpenerStartsOnlyForFoldersInsideTheAssets) {
  std::vector<std::vector<std::string>> started;
  folder_opener_set_spawner_for_tests([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  fs::create_directories(dir_ / "assets" / "textures" / "stone");
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "assets" / "textures" / "escape");
  // The opener is given a resolved path, so the expected prefix is resolved too; the scratch
  // folder may itself lie behind a link.
  const std::string assets = fs::canonical(dir_ / "assets").string();
  struct Row {
    const char* file;
    const char* folder;  // what the opener is given, empty: refused
  };
  const Row rows[] = {
      {"textures/stone/a.png", "/textures/stone"},
      {"a.png", ""},  // the asset folder itself
      {"../outside/a.png", nullptr},
      {"textures/../../outside/a.png", nullptr},
      {"missing/a.png", nullptr},
      {"/etc/hostname", nullptr},
      {"textures/escape/a.png", nullptr},  // a link leading out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    started.clear();
    // Taken anew for each row, so that the lines of earlier refusals do not count against this
    // one.
    const size_t lines = EventLog::LineCount();
    const bool opened = folder_open_for_asset(row.file);
    // Null marks a refused row. An empty string is an accepted one: appended to the asset path it
    // leaves the asset folder itself.
    if (row.folder) {
      EXPECT_TRUE(opened);
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", assets + row.folder}));
      EXPECT_EQ(EventLog::LineCount(), lines);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_TRUE(started.empty());
      const std::string file = row.file;
      // The log names the folder as it was asked for, not resolved: "../outside/a.png" gives
      // "../outside" and "/etc/hostname" gives "/etc".
      const std::string folder = file.substr(0, file.rfind('/'));
      EXPECT_EQ(EventLog::LineCount(), lines + 1);
      // This searches the whole log, yet finds one line per row: the opening bracket keeps
      // "<../outside>" from matching "<textures/../../outside>".
      EXPECT_EQ(event_lines_with("Cannot open folder <" + folder + ">"), 1u);
    }
  }

  // No opener to start: one line naming the folder.
  folder_opener_set_spawner_for_tests([](const std::vector<std::string>&) { return false; });
  EXPECT_FALSE(folder_open_for_asset("textures/stone/b.png"));
  EXPECT_EQ(event_lines_with("Cannot open folder <textures/stone>: the folder opener (xdg-open) could not be started"),
            1u);

  // The rows' buttons hand their own folders over.
  folder_opener_set_spawner_for_tests([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  started.clear();
  add_image("textures/stone/wall.png", 4, 4);
  // The scene's folder comes from its path, "textures/hall.gltf", so its button must open
  // "textures" and not the folder of the image above.
  add_scene_uri_resource(CurrentRegistry, "hall.gltf", "textures/hall.gltf");
  click("textures/stone");
  click("Open In Explorer");
  click("Scenes");
  click("Open In Explorer");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].back(), assets + "/textures/stone");
  EXPECT_EQ(started[1].back(), assets + "/textures");
}

TEST_F(ResourceManagerTest, TheProgramsOpenerGetsTheFolderAsItsOneArgument) {
  // A stand-in opener early on the PATH that writes down what it was given.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path record = dir_ / "opener_args.txt";
  // The script writes the argument count and the first argument to a temporary name and then
  // renames it, so the wait below cannot find a half-written record.
  testsupport::write_file(bin / "xdg-open",
                          "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.string() + ".tmp'\nmv '" +
                              record.string() + ".tmp' '" + record.string() + "'\n");
  chmod((bin / "xdg-open").c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_path = old_path ? old_path : "";
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  // A name a shell would act on.
  const std::string tricky = "a b;touch pwned $(touch pwned2) 'q\"";
  fs::create_directories(dir_ / "assets" / tricky);

  const bool opened = folder_open_for_asset(tricky + "/x.png");
  // The opener is a process of its own and may finish after the call returns. The wait is at most
  // 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // PATH is put back before the first ASSERT, which would leave the test and keep the changed
  // value for later tests in this process.
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(fs::exists(record));
  // A count of 1 shows that the spaces and quotes in the name did not split it into several
  // arguments.
  EXPECT_EQ(testsupport::read_file(record), "1\n" + fs::canonical(dir_ / "assets" / tricky).string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
}

TEST_F(ResourceManagerTest, PickerListsFoldersAndPngFilesInsideTheAssets) {
  fs::create_directories(dir_ / "assets" / "pics" / "sub");
  fs::create_directories(dir_ / "outside");
  for (const char* name : {"pics/a.png", "pics/B.PNG", "pics/c.jpg", "pics/notes.txt", "pics/sub/d.png"}) {
    add_asset_file(name);
  }
  testsupport::write_file(dir_ / "outside" / "e.png", "x");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "assets" / "pics" / "out");
  fs::create_symlink(dir_ / "outside" / "e.png", dir_ / "assets" / "pics" / "linked.png");

  const std::vector<ImageFilePickerEntry> entries = image_picker_entries("pics");
  std::vector<std::string> listed;
  for (const ImageFilePickerEntry& entry : entries) listed.push_back((entry.folder ? "[" : "") + entry.name);
  // Folders come first, then files in byte order, where "B" (66) sorts before "a" (97). The .png
  // ending matches in either case, and both links leading outside are left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"[sub", "B.PNG", "a.png"}));
  EXPECT_TRUE(image_picker_entries("../outside").empty());

  struct Row {
    const char* folder;
    const char* name;
    const char* chosen;  // empty: refused
  };
  const Row rows[] = {
      {"pics", "a.png", "pics/a.png"}, {"pics", "B.PNG", "pics/B.PNG"}, {"pics/sub", "d.png", "pics/sub/d.png"},
      {"pics", "missing.png", ""},     {"pics", "c.jpg", ""},           {"pics", "../pics/a.png", ""},
      {"pics", "linked.png", ""},      {"pics", "", ""},                {"pics", "sub", ""},
      {"..", "e.png", ""},
  };
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(image_picker_resolve(row.folder, row.name, &why), row.chosen) << row.folder << " " << row.name;
    // The reason is filled in exactly when the choice is refused.
    EXPECT_EQ(why.empty(), std::string(row.chosen) != "") << row.name;
  }
}

TEST_F(ResourceManagerTest, PickerWalksFoldersAndCancelChangesNothing) {
  fs::create_directories(dir_ / "assets" / "pics" / "sub");
  add_asset_file("pics/sub/other.png");
  TextureResource* image = add_image("pics/a.png", 4, 4);
  add_asset_file("pics/a.png");
  // Compared at the end: walking through folders in the picker must leave the process's working
  // folder alone.
  const fs::path working_folder = fs::current_path();

  click("pics");
  click("Replace...");
  ASSERT_TRUE(state_.picker.open);
  EXPECT_EQ(state_.picker.folder, "pics");
  EXPECT_EQ(state_.picker.name, "a.png");
  click("[sub]");
  EXPECT_EQ(state_.picker.folder, "pics/sub");
  click("other.png");
  EXPECT_EQ(state_.picker.name, "other.png");
  // Going up changes the folder but keeps the typed name. "other.png" exists only in "pics/sub",
  // which is why OK is refused next.
  click("..");
  EXPECT_EQ(state_.picker.folder, "pics");
  // "OK" on a name this folder lacks: refused, still open.
  click("OK");
  EXPECT_TRUE(state_.picker.open);
  EXPECT_EQ(state_.picker.error, "No such file");
  click("Cancel");
  EXPECT_FALSE(state_.picker.open);
  harness_->Frames(2);
  EXPECT_EQ(harness_->Item("Cancel"), nullptr) << "the picker is gone";
  EXPECT_EQ(project_->registry->resources.size(), 1u);
  // The same pointer under the same key shows that the resource was neither replaced nor
  // registered again.
  EXPECT_EQ(project_->registry->resources.at("pics/a.png"), image);
  EXPECT_EQ(image->path, "pics/a.png");
  EXPECT_EQ(fs::current_path(), working_folder);
}

// A component that may handle a replacement itself, recording what it is told.
class ReplacementWatcher : public TestComponent {
 public:
  ReplacementWatcher(const std::string& name, bool handles) : TestComponent(name), handles_(handles) {}
  // The return value decides what the caller does next: true leaves the variable to the component,
  // false has it renamed and VariableChanged called.
  bool VariableResourceReplaced(Cvar* variable, Resource* old_resource, Resource* new_resource) override {
    replaced.push_back({variable, old_resource, new_resource});
    return handles_;
  }
  void VariableChanged(Cvar* variable) override { changed.push_back(variable); }

  struct Call {
    Cvar* variable;
    Resource* old_resource;
    Resource* new_resource;
  };
  std::vector<Call> replaced;
  std::vector<Cvar*> changed;

 private:
  bool handles_;
};

TEST_F(ResourceManagerTest, ReplacementRenamesTheVariablesOfComponentsThatDoNotHandleIt) {
  Resource old_resource(resource_type::kTexture, "old");
  Resource new_resource(resource_type::kTexture, "new");
  auto* plain = new ReplacementWatcher("plain", false);
  auto* handler = new ReplacementWatcher("handler", true);
  auto* unrelated = new ReplacementWatcher("unrelated", false);
  auto* nested = new ReplacementWatcher("nested", false);
  plain->texture.text = handler->texture.text = nested->texture.text = "old";
  // "older" begins with "old", so a match by prefix instead of the whole name would show up here.
  unrelated->texture.text = "older";
  project_->root->AddComponent(plain);
  project_->root->AddComponent(handler);
  project_->root->AddComponent(unrelated);
  project_->root->AddGroup("inner")->AddComponent(nested);

  replace_resource_in_components(&old_resource, &new_resource);

  for (ReplacementWatcher* renamed : {plain, nested}) {
    SCOPED_TRACE(renamed->name);
    EXPECT_EQ(renamed->texture.text, "new");
    ASSERT_EQ(renamed->replaced.size(), 1u);
    EXPECT_EQ(renamed->replaced[0].variable, &renamed->texture);
    EXPECT_EQ(renamed->replaced[0].old_resource, &old_resource);
    EXPECT_EQ(renamed->replaced[0].new_resource, &new_resource);
    EXPECT_EQ(renamed->changed, std::vector<Cvar*>{&renamed->texture});
  }
  EXPECT_EQ(handler->texture.text, "old") << "the component handled it";
  EXPECT_EQ(handler->replaced.size(), 1u);
  EXPECT_TRUE(handler->changed.empty());
  EXPECT_TRUE(unrelated->replaced.empty());
  EXPECT_EQ(unrelated->texture.text, "older");
  const std::string log = log_text();
  const size_t first = log.find("Replacing resource in <plain> : <texture>");
  // The line is logged for the handler too, although its variable keeps the old name.
  const size_t second = log.find("Replacing resource in <handler> : <texture>");
  const size_t third = log.find("Replacing resource in <nested> : <texture>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third) << "pre-order: the root's components, then the inner group's";
}

TEST_F(ResourceManagerTest, DropsFromOutsideTheAssetFolderImportNothing) {
  fs::create_directories(dir_ / "elsewhere");
  testsupport::write_file(dir_ / "elsewhere" / "pic.png", "x");
  testsupport::write_file(dir_ / "elsewhere" / "model.obj", "v 0 0 0\n");
  // The second path begins with the asset folder but leaves it through "..", so comparing the
  // start of the text would not be enough to refuse it.
  for (const fs::path& path : {dir_ / "elsewhere" / "pic.png", dir_ / "assets" / ".." / "elsewhere" / "model.obj"}) {
    resource_manager_import(&state_, path.string());
    // The message quotes the path as it was passed in, with its ".." still there.
    const std::string line = path.string() + " is outside the asset folder; copy it there first";
    EXPECT_EQ(event_lines_with(line), 1u) << path;
    EXPECT_TRUE(logged(line));
  }
  EXPECT_TRUE(project_->registry->resources.empty());
  EXPECT_FALSE(fs::exists(dir_ / "assets" / "projects" / "demo" / "resources.json"));
}

}  // namespace
