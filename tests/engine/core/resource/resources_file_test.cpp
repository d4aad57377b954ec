// resources.json without a device: the writers, the reader's handling of malformed
// files and elements, gradients and the used-file list.
// Texture files cannot become textures here (no device): their elements are registered
// without a texture, which is what a missing file gives too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/core_fixture.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "support/renderer_hooks.h"
#include "system/file_load_status.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// Gives each test one current project "p" with an empty registry, reset caches and installed
// loaders. Tests write their input with write_asset(), load it into CurrentRegistry and then look
// at the registry, the log, the load status or the saved text.
class ResourcesFileTest : public CoreTest {
 protected:
  // CoreTest goes first because the rest builds on its set-up. The process-wide state is reset
  // before the project is created, so nothing left by an earlier test can reach it.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
    renderer_hooks_.fill_loaders();  // as start-up does
  }
  void TearDown() override {
    // The resources go first, while project_ and its registry still exist; the context reset comes
    // after, and CoreTest's own clean-up last, the reverse of SetUp().
    free_resources(project_->registry.get());
    project_contexts_reset_for_tests();
    resources_file_reset_for_tests();
    dataUsedFilesResetForTests();
    CoreTest::TearDown();
  }
  // The registry owns nothing; what these tests registered is freed here.
  static void free_resources(ResourceRegistry* registry) {
    // A gradient is a separate allocation and is deleted before the resource that points to it;
    // the type tag is what makes the cast valid. Textures and cubes are not deleted here, since
    // several resources can point to one. Clearing the map afterwards lets a test call this
    // between table rows and TearDown() call it again.
    for (auto& [name, resource] : registry->resources) {
      if (resource->type == resource_type::kGradient) delete static_cast<GradientResource*>(resource)->gradient;
      delete resource;
    }
    registry->resources.clear();
  }
  // The lookup filters by kTexture, which is what makes the cast valid. A name that is absent
  // gives null, so callers check before they dereference.
  TextureResource* texture(const std::string& name) {
    return static_cast<TextureResource*>(get_by_name_type(name, resource_type::kTexture));
  }
  // Names come out in the map's own order. The tables that compare against this list expect at
  // most one name per row, so they do not depend on it.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, resource] : CurrentRegistry->resources) out.push_back(name);
    return out;
  }
  // Names are relative to the asset folder, as the loaders take them. Missing parent folders are
  // created first, so "projects/p/resources.json" can be written into an empty directory.
  void write_asset(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / "assets" / name).parent_path());
    write_file(dir_ / "assets" / name, text);
  }
  ProjectContext* project_ = nullptr;
  testsupport::RendererHooksScope renderer_hooks_;
};

// Only a path decides whether an entry is saved. The texture and the scene without one must be
// absent from the output, while "rock" is written although it holds no objects.
TEST_F(ResourcesFileTest, SaveWritesEveryKindSortedWithFourSpacesAndSkipsResourcesWithoutPath) {
  // The add functions for these three kinds take no path, so it is set on the returned resource.
  // Scenes need no case here because their path is an argument of add_scene_uri_resource().
  auto path_of = [](Resource* r, const char* path) {
    switch (r->type) {
      case resource_type::kTexture: static_cast<TextureResource*>(r)->path = path; break;
      case resource_type::kEnvmap: static_cast<EnvmapResource*>(r)->path = path; break;
      case resource_type::kObjectList: static_cast<ObjectListResource*>(r)->path = path; break;
    }
  };
  std::vector<Object*> none;
  // Filled in another order than the file's: the writer's key order wins.
  path_of(add_texture_resource(CurrentRegistry, "tb", nullptr), "textures/b.png");
  path_of(add_texture_resource(CurrentRegistry, "ta", nullptr), "textures/a.png");
  add_texture_resource(CurrentRegistry, "made by a component", nullptr);
  // The add function has no argument for the flag, so it is set afterwards; the expected text then
  // shows it as true.
  static_cast<SceneUriResource*>(add_scene_uri_resource(CurrentRegistry, "scene", "scenes/s.glb"))->load_on_startup =
      true;
  add_scene_uri_resource(CurrentRegistry, "unnamed file", "");
  path_of(add_envmap_resource(CurrentRegistry, "sky", nullptr, nullptr), "env/sky.hdr");
  path_of(add_object_resource(CurrentRegistry, "rock", none), "models/rock.lwo");

  ASSERT_TRUE(SaveResources((dir_ / "out.json").string()));
  // The comparison is byte for byte: lists are ordered by key, elements by name, members by key,
  // and there is no newline at the end. Any change of layout in the writer shows up here.
  EXPECT_EQ(read_file(dir_ / "out.json"), R"({
    "envmap_resources": [
        {
            "name": "sky",
            "path": "env/sky.hdr"
        }
    ],
    "object_resources": [
        {
            "name": "rock",
            "path": "models/rock.lwo"
        }
    ],
    "scene_uri_resources": [
        {
            "load_on_startup": true,
            "name": "scene",
            "path": "scenes/s.glb"
        }
    ],
    "texture_resources": [
        {
            "name": "ta",
            "path": "textures/a.png"
        },
        {
            "name": "tb",
            "path": "textures/b.png"
        }
    ]
})");
}

// A project without file-backed resources (a new one) gets the empty object; the null
// that earlier runs wrote for it still loads as nothing.
TEST_F(ResourcesFileTest, AFileWrittenForNothingIsAnEmptyObjectAndNullStillLoads) {
  fs::create_directories(dir_ / "assets");
  // The save path is taken from the working directory, hence the "assets/" prefix, while
  // LoadResources below looks inside the asset folder and gets plain "empty.json".
  ASSERT_TRUE(SaveResources("assets/empty.json"));
  EXPECT_EQ(read_file(dir_ / "assets/empty.json"), "{}");
  EXPECT_EQ(SerializeResources(), "{}");
  for (const char* text : {"{}", "null"}) {
    write_asset("empty.json", text);
    EXPECT_TRUE(LoadResources(CurrentRegistry, "empty.json")) << text;
    EXPECT_TRUE(CurrentRegistry->resources.empty()) << text;
    EXPECT_FALSE(fileLoadFailed("empty.json")) << text;
  }
}

// The input is already in the writer's own layout, with sorted keys and names and four spaces,
// because only then can the saved text equal it exactly. Two textures with one path must both
// survive, so sharing a file may not merge entries.
TEST_F(ResourcesFileTest, LoadThenSaveGivesTheSameFile) {
  const std::string text = R"({
    "scene_uri_resources": [
        {
            "load_on_startup": false,
            "name": "later",
            "path": "scenes/later.gltf"
        },
        {
            "load_on_startup": true,
            "name": "now",
            "path": "scenes/now.gltf"
        }
    ],
    "texture_resources": [
        {
            "name": "a",
            "path": "textures/a.png"
        },
        {
            "name": "b",
            "path": "textures/a.png"
        }
    ]
})";
  write_asset("projects/p/resources.json", text);
  write_asset("scenes/now.gltf", "{}");
  // The result is not checked: textures/a.png is never written, so both textures are registered
  // without one and the load reports failure. Their names and paths are kept, which is all the
  // save needs.
  LoadResources(CurrentRegistry, project_->ResourcesPath());

  auto* now = static_cast<SceneUriResource*>(get_by_name_type("now", resource_type::kSceneUri));
  auto* later = static_cast<SceneUriResource*>(get_by_name_type("later", resource_type::kSceneUri));
  ASSERT_NE(now, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(now->load_on_startup);
  EXPECT_FALSE(later->load_on_startup);
  // Only the scene marked for start-up is read now.
  std::string used = read_file(dir_ / "resources_used.txt");
  // The used-file list serves as evidence of reading: a scene that was only registered leaves no
  // line in it.
  EXPECT_NE(used.find("scenes/now.gltf"), std::string::npos) << used;
  EXPECT_EQ(used.find("scenes/later.gltf"), std::string::npos) << used;

  ASSERT_TRUE(SaveResources((dir_ / "again.json").string()));
  EXPECT_EQ(read_file(dir_ / "again.json"), text);
}

TEST_F(ResourcesFileTest, MalformedFilesAndElementsAreReportedAndTheRestLoads) {
  // Each row pairs a bad entry with a good one where the file can still be read, so "loaded" shows
  // that the reader goes on after a skip. Paths are judged after ".." is resolved:
  // "models/../../rock.lwo" ends one level above the asset folder and is skipped, while
  // "scenes/../y.gltf" comes down to "y.gltf" and stays.
  struct Row {
    const char* label;
    const char* text;
    const char* error;                // expected in the log
    std::vector<std::string> loaded;  // registered names afterwards
  } rows[] = {
      {"not JSON", R"({"texture_resources": [)", "Failed to parse resources file <projects/p/resources.json>", {}},
      {"top level array", R"([1, 2])", "the top level must be an object", {}},
      {"list not an array", R"({"texture_resources": {"name": "a"}, "scene_uri_resources": [
          {"name": "s", "path": "x.gltf"}]})",
       "\"texture_resources\" must be an array; skipped", {"s"}},
      {"path missing", R"({"texture_resources": [{"name": "a"}, {"name": "b", "path": "b.png"}]})",
       "texture_resources[0] skipped: \"path\" must be a string", {"b"}},
      {"name a number", R"({"envmap_resources": [{"name": 3, "path": "e.hdr"}],
          "texture_resources": [{"name": "b", "path": "b.png"}]})",
       "envmap_resources[0] skipped: \"name\" must be a string", {"b"}},
      {"element not an object", R"({"object_resources": ["rock.lwo"],
          "scene_uri_resources": [{"name": "s", "path": "x.gltf"}]})",
       "object_resources[0] skipped: not an object", {"s"}},
      {"load_on_startup text", R"({"scene_uri_resources": [{"name": "s", "path": "x", "load_on_startup": "yes"},
          {"name": "t", "path": "y"}]})",
       "scene_uri_resources[0] skipped: \"load_on_startup\" must be a boolean", {"t"}},
      // Paths that leave the asset folder, for every kind of element that names a file.
      {"texture outside", R"({"texture_resources": [{"name": "a", "path": "../../outside.png"},
          {"name": "b", "path": "b.png"}]})",
       "texture_resources[0] skipped: the path <../../outside.png> is outside the asset folder", {"b"}},
      {"envmap absolute", R"({"envmap_resources": [{"name": "e", "path": "/etc/passwd"}],
          "texture_resources": [{"name": "b", "path": "b.png"}]})",
       "envmap_resources[0] skipped: the path </etc/passwd> is outside the asset folder", {"b"}},
      {"object outside", R"({"object_resources": [{"name": "o", "path": "models/../../rock.lwo"}],
          "texture_resources": [{"name": "b", "path": "b.png"}]})",
       "object_resources[0] skipped: the path <models/../../rock.lwo> is outside the asset folder", {"b"}},
      {"scene outside", R"({"scene_uri_resources": [{"name": "s", "path": "../x.gltf", "load_on_startup": true},
          {"name": "t", "path": "scenes/../y.gltf"}]})",
       "scene_uri_resources[0] skipped: the path <../x.gltf> is outside the asset folder", {"t"}},
      // A link in the folder that leads out of it; one that stays inside is followed.
      {"texture linked out", R"({"texture_resources": [{"name": "a", "path": "textures/out.png"},
          {"name": "b", "path": "textures/in.png"}]})",
       "texture_resources[0] skipped: the path <textures/out.png> is outside the asset folder", {"b"}},
      {"name taken", R"({"texture_resources": [{"name": "a", "path": "1.png"}, {"name": "a", "path": "2.png"}]})",
       "the name <a> is already taken; skipped", {"a"}},
  };
  write_file(dir_ / "outside.png", "not a texture of the project");
  write_asset("b.png", "");
  fs::create_directories(dir_ / "assets/textures");
  // The link's own path lies inside the asset folder and only its target is outside, so the row
  // passes only if links are resolved before the check.
  fs::create_symlink(dir_ / "outside.png", dir_ / "assets/textures/out.png");
  // A relative target is resolved from the link's folder, so "../b.png" in assets/textures means
  // assets/b.png, which is still inside.
  fs::create_symlink("../b.png", dir_ / "assets/textures/in.png");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // All rows use one registry, one log and one file name. Without these resets a name, a message
    // or a failure mark from the row before could satisfy the checks of this one.
    free_resources(CurrentRegistry);
    log_reset_for_tests();
    write_asset("projects/p/resources.json", row.text);
    fileLoadStatusResetForTests();
    EXPECT_FALSE(LoadResources(CurrentRegistry, project_->ResourcesPath()));
    EXPECT_TRUE(logged(row.error)) << log_text();
    EXPECT_EQ(names(), row.loaded);
    EXPECT_TRUE(fileLoadFailed(project_->ResourcesPath()));  // saving would drop what was skipped
  }
  // The first of two elements named alike stays.
  ASSERT_NE(texture("a"), nullptr);
  // This reads what the last row left in the registry, so the "name taken" row has to stay at the
  // end of the table.
  EXPECT_EQ(texture("a")->path, "1.png");
}

// What SaveResources would not write back makes the file one that loaded in part; a
// file whose every entry the registry keeps (a texture that could not be decoded keeps
// its entry and path) is not marked.
TEST_F(ResourcesFileTest, EntriesASaveWouldNotKeepMarkTheFile) {
  // The mark and the return value are separate answers. The first row's missing texture makes the
  // load return false, yet the file stays unmarked because a save would write the same entry back.
  struct Row {
    const char* label;
    const char* text;
    const char* reason;  // null: not marked
  } rows[] = {
      {"every kind kept", R"({"scene_uri_resources": [{"name": "s", "path": "s.gltf", "load_on_startup": false}],
          "texture_resources": [{"name": "gone", "path": "textures/missing.png"}]})", nullptr},
      {"nothing", "null", nullptr},
      {"model file that does not load", R"({"object_resources": [{"name": "rock", "path": "models/rock.lwo"}]})",
       "the model <models/rock.lwo> of <rock> could not be loaded"},
      {"key of another file", R"({"gradient_resources": [], "texture_resources": []})",
       "it holds \"gradient_resources\", which a project's resources are not saved with"},
      {"key of an element", R"({"scene_uri_resources": [{"name": "s", "path": "s.gltf", "comment": "mine"}]})",
       "scene_uri_resources[0] holds \"comment\", which is not kept"},
      {"empty path", R"({"texture_resources": [{"name": "t", "path": ""}]})",
       "texture_resources[0] has an empty path, which is not kept"},
  };
  for (const Row& row : rows) {
    free_resources(CurrentRegistry);
    fileLoadStatusResetForTests();
    write_asset("projects/p/resources.json", row.text);
    // The return value is ignored on purpose here: it also turns false for entries that a save
    // keeps, and the rows are only about the mark.
    LoadResources(CurrentRegistry, project_->ResourcesPath());
    std::string reason;
    EXPECT_EQ(fileLoadFailed(project_->ResourcesPath(), &reason), row.reason != nullptr) << row.label;
    // The text is compared in full and not searched for, and only for a marked file.
    if (row.reason) { EXPECT_EQ(reason, row.reason) << row.label; }
  }
  // A missing file holds nothing to keep.
  fileLoadStatusResetForTests();
  // The load fails here as well, but with no entries on disk a later save has nothing to lose.
  LoadResources(CurrentRegistry, "projects/none/resources.json");
  EXPECT_FALSE(fileLoadFailed("projects/none/resources.json"));
}

// A program whose renderer installed no loaders cannot load any kind of file: each entry
// that needs a loader is reported and skipped, and the file is marked so that no save
// drops it. A scene file that is not read at start-up needs none.
TEST_F(ResourcesFileTest, EntriesOfAKindWithoutALoaderAreReportedSkippedAndMarkTheFile) {
  // The fourth row shows that the decision is made per entry: "a" leaves out load_on_startup,
  // which counts as false, and is registered, while "b" at index 1 needs a loader and is skipped.
  struct Row {
    const char* label;
    const char* text;
    const char* skipped;  // "<key>[<index>]" of the entry reported; null: nothing skipped
    std::vector<std::string> names;
  } rows[] = {
      {"texture", R"({"texture_resources": [{"name": "t", "path": "textures/t.png"}]})", "texture_resources[0]", {}},
      {"environment map", R"({"envmap_resources": [{"name": "e", "path": "envmaps/e.hdr"}]})", "envmap_resources[0]",
       {}},
      {"model file", R"({"object_resources": [{"name": "o", "path": "models/o.lwo"}]})", "object_resources[0]", {}},
      {"scene read at start-up",
       R"({"scene_uri_resources": [{"name": "a", "path": "a.gltf"}, {"name": "b", "path": "b.gltf", "load_on_startup": true}]})",
       "scene_uri_resources[1]", {"a"}},
      {"scene not read at start-up", R"({"scene_uri_resources": [{"name": "a", "path": "a.gltf"}]})", nullptr, {"a"}},
  };
  // Undoes the fill_loaders() call of SetUp() for this test; the next test's SetUp() installs them
  // again.
  renderer_hooks_.clear_core();
  // The file exists, so the texture row can fail only for want of a loader and not because the
  // file is missing.
  write_asset("textures/t.png", "not read");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    free_resources(CurrentRegistry);
    fileLoadStatusResetForTests();
    log_reset_for_tests();
    write_asset("projects/p/resources.json", row.text);
    // One skipped entry is enough for false, even when another entry of the same file was
    // registered.
    EXPECT_EQ(LoadResources(CurrentRegistry, project_->ResourcesPath()), row.skipped == nullptr);
    EXPECT_EQ(names(), row.names);
    std::string reason;
    EXPECT_EQ(fileLoadFailed(project_->ResourcesPath(), &reason), row.skipped != nullptr);
    if (!row.skipped) continue;
    // The same sentence is used twice: the stored reason is exactly this text, and the log line
    // puts the file's name in front of it.
    const std::string what = std::string(row.skipped) + " skipped: no loader for this kind of resource";
    EXPECT_EQ(reason, what);
    EXPECT_TRUE(logged("Resources file <projects/p/resources.json>: " + what)) << log_text();
  }
  // Unlike a file that could not be read, an entry without a loader must leave no cached failure,
  // or a later load that has a loader would take the file for a broken one.
  EXPECT_TRUE(TextureFileCache.empty());
  EXPECT_TRUE(EnvMapFileCache.empty());
}

TEST_F(ResourcesFileTest, AMissingTextureIsReportedAndRegisteredWithoutATexture) {
  write_asset("projects/p/resources.json",
              R"({"texture_resources": [{"name": "gone", "path": "textures/missing.png"}],
                  "scene_uri_resources": [{"name": "s", "path": "s.gltf"}]})");
  // False even though both elements end up registered: the result says that something did not
  // load, not that an entry was dropped.
  EXPECT_FALSE(LoadResources(CurrentRegistry, project_->ResourcesPath()));
  EXPECT_TRUE(logged("Texture <gone>: <textures/missing.png> could not be loaded; registered without a texture"))
      << log_text();
  ASSERT_NE(texture("gone"), nullptr);
  EXPECT_EQ(texture("gone")->texture, nullptr);
  EXPECT_EQ(texture("gone")->path, "textures/missing.png");
  EXPECT_NE(get_by_name_type("s", resource_type::kSceneUri), nullptr);
  // The failure is cached: a later project does not try the file again.
  ASSERT_EQ(TextureFileCache.count("textures/missing.png"), 1u);
  // The count check has to come first, since operator[] would insert a null entry for an absent
  // path and this comparison would then pass by itself.
  EXPECT_EQ(TextureFileCache["textures/missing.png"], nullptr);
}

TEST_F(ResourcesFileTest, AMissingFileIsReportedAndLoadsNothing) {
  EXPECT_FALSE(LoadResources(CurrentRegistry, "projects/none/resources.json"));
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/none/resources.json")) << log_text();
  // The gradient reader opens the file by itself, so a missing one has to be refused there too.
  EXPECT_FALSE(LoadGradientResources("projects/none/resources.json"));
  EXPECT_TRUE(CurrentRegistry->resources.empty());
}

// The input is out of order on purpose, both in names and in positions, so the checks show that
// reading sorts the entries of a gradient and that rows follow the names.
TEST_F(ResourcesFileTest, GradientsReadSortedAndWriteBackStable) {
  write_asset("projects/global/resources.json", R"({"gradient_resources": [
      {"name": "b", "interpolation": 2, "entries": [{"color": "7f00ffff", "pos": 0.8}, {"color": "00000000", "pos": 0.2}]},
      {"name": "a", "interpolation": 0},
      {"name": "broken", "interpolation": "x"}]})");
  EXPECT_FALSE(LoadGradientResources("projects/global/resources.json"));  // "broken" is skipped
  // Returns null both for an unknown name and for a resource without a gradient, so "broken" can
  // be checked without a dereference.
  auto gradient = [](const char* name) {
    auto* r = static_cast<GradientResource*>(get_by_name_type(name, resource_type::kGradient));
    return r ? r->gradient : nullptr;
  };
  ASSERT_NE(gradient("a"), nullptr);
  ASSERT_NE(gradient("b"), nullptr);
  EXPECT_EQ(gradient("broken"), nullptr);
  ASSERT_EQ(gradient("b")->entries.size(), 2u);
  // The file lists 0.8 before 0.2; the entries are sorted by position on reading, so 0.2 comes
  // first.
  EXPECT_FLOAT_EQ(gradient("b")->entries[0].position, 0.2f);
  EXPECT_EQ(gradient("b")->interpolation, 2);
  // Baked in name order: "a" row 0, "b" row 1.
  EXPECT_EQ(gradient("a")->texture_row, 0);
  EXPECT_EQ(gradient("b")->texture_row, 1);

  ASSERT_TRUE(SaveGradientResources((dir_ / "g.json").string()));
  // "a" had no entries and is written with the single white one at 0.0 that it got on reading.
  // Positions are kept as float and printed as double, so 0.2 comes out as 0.20000000298023224.
  const std::string expected = R"({
    "gradient_resources": [
        {
            "entries": [
                {
                    "color": "ffffffff",
                    "pos": 0.0
                }
            ],
            "interpolation": 0,
            "name": "a"
        },
        {
            "entries": [
                {
                    "color": "00000000",
                    "pos": 0.20000000298023224
                },
                {
                    "color": "7f00ffff",
                    "pos": 0.800000011920929
                }
            ],
            "interpolation": 2,
            "name": "b"
        }
    ]
})";
  EXPECT_EQ(read_file(dir_ / "g.json"), expected);

  // Read back into another project: the same text again.
  free_resources(CurrentRegistry);
  // The registry was emptied just above, so what g2.json holds can only come from this text. The
  // long decimals read back to the same floats, which is why a second round changes nothing.
  write_asset("again.json", expected);
  EXPECT_TRUE(LoadGradientResources("again.json"));
  ASSERT_TRUE(SaveGradientResources((dir_ / "g2.json").string()));
  EXPECT_EQ(read_file(dir_ / "g2.json"), expected);
}

TEST_F(ResourcesFileTest, AFailedSaveIsReportedAsAFailure) {
  add_texture_resource(CurrentRegistry, "t", nullptr);
  // The writer does not create missing folders, so the file cannot be opened and the save must
  // return false instead of passing silently.
  EXPECT_FALSE(SaveResources((dir_ / "no/such/folder/resources.json").string()));
  EXPECT_TRUE(logged("Failed to save resources file <")) << log_text();
  // There are no gradients in the registry, but an empty list does not turn a failed write into a
  // success.
  EXPECT_FALSE(SaveGradientResources((dir_ / "no/such/folder/resources.json").string()));
}

TEST_F(ResourcesFileTest, UsedFileLinesAreShellQuotedCopyCommandsThatCopyExactlyTheFile) {
  // Names that would run commands or split arguments if they were not quoted.
  const std::vector<std::string> names = {"plain.png", "it's here.png", "$(touch pwned).png", "a`touch pwned2`b.png",
                                          "semi;touch pwned3.png", "sub dir/x\"y.png"};
  // The space in the folder name makes the source path need quoting too, and not only the file
  // names.
  fs::path source = dir_ / "src assets";
  for (const std::string& name : names) {
    fs::create_directories((source / name).parent_path());
    // Each file contains its own name, so the comparison after the replay shows that the right
    // file was copied and not just that some file arrived.
    write_file(source / name, name);
  }
  // The folder is given with a slash at the end, yet the expected line has a single one before the
  // file name. The thread test below passes "/src" without it and gets the same form.
  dataSetUsedFilesSourceFolder(source.string() + "/");
  EXPECT_EQ(dataUsedFileLine("plain.png"),
            "mkdir -p 'assets' && cp '" + source.string() + "/plain.png' 'assets/plain.png'\n");
  // A single quote cannot stand inside single quotes in the shell, so the quoting closes the
  // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  EXPECT_EQ(dataShellQuote("it's"), "'it'\\''s'");

  write_file(dir_ / "resources_used.txt", "stale line from an earlier run\n");
  for (const std::string& name : names) dataRecordUsedFile(name);
  dataRecordUsedFile("");  // writes nothing
  std::string list = read_file(dir_ / "resources_used.txt");
  EXPECT_EQ(list.find("stale"), std::string::npos) << "the first line of a run starts the file afresh";

  // The commands copy to a relative 'assets' folder, so running them from a directory of their own
  // keeps the copies apart from the test's own assets.
  fs::create_directories(dir_ / "replay");
  // The exit status is that of the last command in the list only; an earlier line that failed is
  // caught by the content check of each file below.
  ASSERT_EQ(std::system(("cd '" + (dir_ / "replay").string() + "' && sh ../resources_used.txt 2>/dev/null").c_str()),
            0)
      << list;
  for (const std::string& name : names) {
    fs::path copied = dir_ / "replay/assets" / name;
    EXPECT_EQ(read_file(copied), name) << copied;
  }
  // A command expanded from a name would run in the replay folder: an unquoted $(touch pwned)
  // would leave replay/pwned behind.
  for (const char* marker : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(dir_ / "replay" / marker)) << marker;
    EXPECT_FALSE(fs::exists(dir_ / marker)) << marker;
  }
}

TEST_F(ResourcesFileTest, UsedFilesFromManyThreadsAreWholeLines) {
  // The folder does not need to exist, because recording only writes the command lines and copies
  // nothing.
  dataSetUsedFilesSourceFolder("/src");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // The names carry thread and index, so a whole line looks like mkdir -p 'assets/t3' && cp
      // '/src/t3/file7.png' 'assets/t3/file7.png'.
      for (int i = 0; i < 50; ++i) dataRecordUsedFile("t" + std::to_string(t) + "/file" + std::to_string(i) + ".png");
    });
  }
  // All writers must be finished before the list is read, or the count below would depend on
  // timing.
  for (auto& thread : threads) thread.join();
  std::string list = read_file(dir_ / "resources_used.txt");
  size_t lines = 0;
  // Only lines closed by a newline are counted; text left over after the last one would be missing
  // from the total.
  for (size_t pos = 0, end; (end = list.find('\n', pos)) != std::string::npos; pos = end + 1, ++lines) {
    std::string line = list.substr(pos, end - pos);
    // Start, middle and end are checked separately, so two lines written into each other fail at
    // least one check. The order of lines is left open, since the threads run freely. This check
    // also ensures that the line is long enough for the size() - 5 below.
    ASSERT_EQ(line.rfind("mkdir -p 'assets/t", 0), 0u) << line;
    ASSERT_NE(line.find("' && cp '/src/t"), std::string::npos) << line;
    ASSERT_EQ(line.substr(line.size() - 5), ".png'") << line;
  }
  // 8 threads with 50 records each make 400 lines; a lost or merged one lowers the count.
  EXPECT_EQ(lines, 400u);
}

}  // namespace
