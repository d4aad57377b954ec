// Resources files on a real device: textures decoded once and shared between projects,
// environment maps turned into cubes with thumbnails shared by path.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/texture.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "support/project_loading_fixture.h"

namespace {

// Loads two projects one after the other, so the second LoadResources call meets a path cache the
// first has filled. The elements cover a hit within one project ("a twin"), a hit across projects
// ("x"), a file used once ("b") and a failure that is cached ("gone", then "y").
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
  // The switch has to come before the load: the path argument only names the file, while
  // CurrentRegistry decides which project's registry is filled.
  ProjectContext::MakeCurrent(two);
  // False again although the missing file is not tried a second time: the cached failure counts
  // against project two as well.
  EXPECT_FALSE(LoadResources(CurrentRegistry, two->ResourcesPath()));

  TextureResource* a = texture_of(one, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->texture, nullptr);
  EXPECT_EQ(a->texture->width, 16u);
  EXPECT_EQ(a->texture->height, 8u);
  EXPECT_EQ(a->texture->type, GFXAPI::IMG_RGBA8);
  // 16x8 halves down to 1x1 through widths 16, 8, 4, 2 and 1, which makes five levels.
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
  // The log line belongs to the element and not to the read, so "y" gets its own although it only
  // meets the cached failure.
  EXPECT_EQ(log_lines_with("textures/missing.png"), 2u) << "one line for each texture of the missing file";

  // Each file was read once in the run: one record per element of the first project
  // plus the image reader's own, and nothing for the second project's cached paths.
  EXPECT_EQ(used_lines_with("textures/a.png'"), 3u);
  EXPECT_EQ(used_lines_with("textures/b.png'"), 2u);
  // A failed read is recorded too: "gone" and the image reader give two lines, and "y" adds none.
  EXPECT_EQ(used_lines_with("textures/missing.png'"), 2u);
  // The maps keep dangling pointers after this loop, so no resource may be looked up once it has
  // run.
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

  // operator[] adds a null entry for an absent name, so the null check below is what catches a map
  // that was not registered.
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
  // count is used because operator[] would insert the very name it looks for. Unlike a texture, an
  // environment map that fails to load leaves no entry.
  EXPECT_EQ(one->registry->resources.count("broken"), 0u) << "no cube, no resource";

  auto* sky2 = static_cast<EnvmapResource*>(two->registry->resources["sky2"]);
  ASSERT_NE(sky2, nullptr);
  // Both projects hold the same cube object, so it keeps the name "sky" even when it is reached
  // through "sky2".
  EXPECT_EQ(sky2->cube, sky->cube);
  EXPECT_EQ(sky2->thumbnail, sky->thumbnail);
  for (auto* project : {one, two}) {
    for (auto& [name, resource] : project->registry->resources) delete resource;
  }
}

}  // namespace
