// glTF images become textures on a real device: PNG and JPEG from buffer views and data
// URIs, files beside the model by their decoded URI name, null textures for what cannot
// be decoded and for URIs that would leave the model's folder (nothing outside is
// opened or recorded), the run-wide cache of file textures, and the published samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/texture.h"
#include "support/gltf_import_fixture.h"
#include "support/png_fixture.h"
#include "support/project_loading_fixture.h"
#include "support/test_dirs.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using testsupport::GltfWriter;
using State = testsupport::GltfImportState;

class GltfImportGpu : public ProjectLoadingGpu {
 protected:
  // The base fixture is set up before `state_` begins, and TearDown runs in the reverse order, so
  // `state_` ends while what the base set up still stands.
  void SetUp() override {
    ProjectLoadingGpu::SetUp();
    state_.Begin();
  }
  void TearDown() override {
    state_.End();
    ProjectLoadingGpu::TearDown();
  }
  testsupport::GltfImportState state_;
};

std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h) {
  imagetest::PngDesc desc;
  desc.width = w;
  desc.height = h;
  desc.color_type = PNG_COLOR_TYPE_RGBA;
  // `w` is widened to size_t first, so the product isn't computed in 32 bits. Each pixel has four
  // samples, all 128.
  desc.samples.assign(size_t{w} * h * 4, 128);
  return imagetest::encode_png(desc);
}

std::vector<uint8_t> jpeg_bytes(int w, int h) {
  std::vector<uint8_t> pixels(size_t(w) * h * 3, 90), out;
  // stb hands over the encoded file through a callback, possibly in many pieces, so each piece is
  // appended to `out`. The source has three channels per pixel and no alpha.
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 3, pixels.data(), 90);
  return out;
}

// Takes the bytes by value, so the caller's copy stays whole. Cutting a PNG to 20 bytes keeps its
// 8-byte signature and ends inside the header chunk: it is recognised as PNG but can't be decoded.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST_F(GltfImportGpu, ImagesFromBuffersDataUrisFilesAndHostileUris) {
  // The URI names this file as `textures/my%20wall.png`, yet it lies directly in the model's
  // folder: the folder part is dropped and the name is decoded before the lookup.
  write_png("models/my wall.png", 2, 2, 40);
  write_png("secret.png", 7, 7, 1);  // outside the model's folder: never to be opened
  // A second bait inside the model's folder. A loader that decoded `..%2Fsecret.png` and then kept
  // just the last part would find this one, and the row would get a 7 x 7 texture where none is
  // expected.
  write_png("models/secret.png", 7, 7, 1);
  GltfWriter w = testsupport::gltf_triangle();
  // A row fills one of `uri`, `view` and `data`; the other two stay empty and are skipped when the
  // JSON is built.
  struct Row {
    const char* name;     // of the image in the file
    std::string uri;      // as written
    std::vector<uint8_t> view;  // bytes in a buffer view, or
    std::vector<uint8_t> data;  // a data URI's bytes
    uint32_t width, height;     // 0: no texture
  };
  // The position of a row is part of its resource name, and the log checks below quote 5 and 16,
  // so a new row belongs at the end.
  const std::vector<Row> rows = {
      {"", "textures/my%20wall.png", {}, {}, 2, 2},
      {"buffer png", "", png_bytes(4, 2), {}, 4, 2},
      {"buffer jpeg", "", jpeg_bytes(8, 6), {}, 8, 6},
      {"data png", "", {}, png_bytes(3, 5), 3, 5},
      {"data jpeg", "", {}, jpeg_bytes(5, 3), 5, 3},
      {"garbage", "", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0, 0},
      {"gif", "", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, {}, 0, 0},
      {"broken png", "", cut(png_bytes(4, 4), 20), {}, 0, 0},
      {"up", "..%2Fsecret.png", {}, {}, 0, 0},
      {"dots", "%2E%2E%2Fsecret.png", {}, {}, 0, 0},
      {"deep", "x%2F..%2F..%2Fsecret.png", {}, {}, 0, 0},
      {"nul", "secret.png%00.jpg", {}, {}, 0, 0},
      {"backslash", "..%5Csecret.png", {}, {}, 0, 0},
      {"control", "%0Asecret.png", {}, {}, 0, 0},
      {"only dots", "textures/%2E%2E", {}, {}, 0, 0},
      {"no name", "textures/", {}, {}, 0, 0},
      {"link out", "linked.png", {}, {}, 0, 0},  // a link in the model's folder to the secret beside it
  };
  // The target is relative to the link's own folder, so it leads to `assets/secret.png`. The name
  // itself looks harmless, so checking the URI's text isn't enough to refuse it.
  std::filesystem::create_symlink("../secret.png", dir_ / "assets/models/linked.png");
  for (const Row& row : rows) {
    nlohmann::json image = nlohmann::json::object();
    // An unnamed image gets no `name` key, so its label has to come from the decoded file name in
    // the URI.
    if (*row.name) image["name"] = row.name;
    if (!row.uri.empty()) image["uri"] = row.uri;
    if (!row.view.empty()) image["bufferView"] = w.add_view(row.view.data(), row.view.size());
    // PNG and JPEG are both sent with the same neutral media type, so the format has to be
    // recognised from the bytes.
    if (!row.data.empty())
      image["uri"] = "data:application/octet-stream;base64," + GltfWriter::base64(row.data);
    w.add("images", image);
  }
  ASSERT_TRUE(state_.Load(dir_, w, "robot.gltf"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    std::string label = *row.name ? row.name : "my wall.png";
    const std::string name = "robot.gltf/images/" + std::to_string(i) + "/" + label;
    SCOPED_TRACE(name);
    TextureResource* resource = State::Texture(name);
    ASSERT_NE(resource, nullptr) << "registered, with or without a texture";
    // A refused or broken image is still registered, with a null texture, so the model can refer
    // to it by index. The size checks below would dereference that null.
    if (row.width == 0) {
      EXPECT_EQ(resource->texture, nullptr);
      continue;
    }
    ASSERT_NE(resource->texture, nullptr);
    EXPECT_EQ(resource->texture->width, row.width);
    EXPECT_EQ(resource->texture->height, row.height);
    // The JPEG rows have three channels in the file and must also arrive as four-channel textures.
    EXPECT_EQ(resource->texture->type, GFXAPI::IMG_RGBA8);
    EXPECT_EQ(resource->texture->name, name);
  }
  // The wall came from the model's folder; no "secret" file was opened or recorded.
  EXPECT_GE(used_lines_with("models/my wall.png'"), 1u);
  // Matches any recorded line containing the word, so it covers both secret files and every
  // spelling of the URI. The link has a name of its own and is checked separately.
  EXPECT_EQ(used_lines_with("secret"), 0u);
  EXPECT_EQ(used_lines_with("linked"), 0u);
  // The message shows the URI as written in the file, still percent-encoded.
  EXPECT_TRUE(logged("the URI <..%2Fsecret.png> names no file in the model's folder"));
  EXPECT_TRUE(logged("Image robot.gltf/images/16/link out: the URI <linked.png> names no file in the model's folder"));
  EXPECT_TRUE(logged("Image robot.gltf/images/5/garbage could not be decoded: neither PNG nor JPEG"));
}

// Images that name one buffer view are one picture: it is decoded and uploaded once and
// their resources share the texture, named after the first; another view with the same
// bytes is another source.
TEST_F(GltfImportGpu, ImagesSharingABufferViewShareOneTexture) {
  GltfWriter w = testsupport::gltf_triangle();
  const std::vector<uint8_t> png = png_bytes(4, 2);
  const int view = w.add_view(png.data(), png.size());
  // The same bytes stored again under another view index. Sharing goes by the view, not by
  // comparing contents, so image b gets its own texture.
  const int other = w.add_view(png.data(), png.size());
  w.add("images", {{"bufferView", view}, {"name", "a"}});
  w.add("images", {{"bufferView", other}, {"name", "b"}});
  w.add("images", {{"bufferView", view}, {"name", "c"}});
  ASSERT_TRUE(state_.Load(dir_, w, "views.glb"));
  TextureResource* a = State::Texture("views.glb/images/0/a");
  TextureResource* b = State::Texture("views.glb/images/1/b");
  TextureResource* c = State::Texture("views.glb/images/2/c");
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->texture && b->texture);
  EXPECT_NE(a, c) << "a resource per image";
  EXPECT_EQ(c->texture, a->texture);
  EXPECT_NE(b->texture, a->texture);
  EXPECT_EQ(a->texture->name, "views.glb/images/0/a");
}

TEST_F(GltfImportGpu, FileTexturesAreSharedAcrossProjectsBufferTexturesAreNot) {
  write_png("models/wall.png", 2, 2, 40);
  GltfWriter w = testsupport::gltf_triangle();
  w.add("images", {{"uri", "wall.png"}});
  const std::vector<uint8_t> png = png_bytes(4, 2);
  // Neither a name nor a URI, so the resource is labelled `<unnamed>`.
  w.add("images", {{"bufferView", w.add_view(png.data(), png.size())}});
  ASSERT_TRUE(state_.Load(dir_, w, "shared.glb"));
  TextureResource* file_first = State::Texture("shared.glb/images/0/wall.png");
  TextureResource* buffer_first = State::Texture("shared.glb/images/1/<unnamed>");
  ASSERT_TRUE(file_first && file_first->texture && buffer_first && buffer_first->texture);

  ProjectContext* other = ProjectContext::Create("q");
  state_.made_projects_.push_back(other);
  ProjectContext::MakeCurrent(other);
  // Loads the file written by the first load, this time into the project just made current. The
  // first project still exists, so its resource pointers can be compared below.
  ASSERT_TRUE(cgltf_load_file("models/shared.glb"));
  TextureResource* file_second = State::Texture("shared.glb/images/0/wall.png");
  TextureResource* buffer_second = State::Texture("shared.glb/images/1/<unnamed>");
  ASSERT_TRUE(file_second && buffer_second);
  EXPECT_NE(file_second, file_first) << "a resource of the second project";
  EXPECT_EQ(file_second->texture, file_first->texture) << "the file was loaded once in the run";
  ASSERT_NE(buffer_second->texture, nullptr);
  EXPECT_NE(buffer_second->texture, buffer_first->texture) << "buffer images are decoded anew";
  // The one real read accounts for both lines. A second read of the file would raise the count.
  EXPECT_EQ(used_lines_with("models/wall.png'"), 2u) << "recorded and read once: the second load took the cache";
  // Makes the fixture's own project current again before teardown.
  ProjectContext::MakeCurrent(state_.project_);
}

TEST_F(GltfImportGpu, SampleModelsBringTheirTextures) {
  struct Row {
    const char* folder;  // under the samples folder, copied whole
    const char* file;
    const char* image;
    uint32_t size;
  };
  const std::vector<Row> rows = {
      {"BoxTextured/glTF-Binary", "BoxTextured.glb", "BoxTextured.glb/images/0/<unnamed>", 256},  // PNG in the buffer
      {"CesiumMan/glTF", "CesiumMan.gltf", "CesiumMan.gltf/images/0/CesiumMan_img0.jpg", 1024},  // JPEG file
  };
  const fs::path samples = testsupport::test_data_dir("gltf");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(fs::exists(samples / row.folder)) << "missing test data: " << samples / row.folder;
    const fs::path folder = dir_ / "assets" / "samples" / row.file;
    fs::create_directories(folder);
    // Copies the folder's contents, so the files a `.gltf` refers to, such as the JPEG, end up
    // beside the model where relative URIs are looked up.
    fs::copy(samples / row.folder, folder, fs::copy_options::recursive);
    ASSERT_TRUE(cgltf_load_file("samples/" + std::string(row.file) + "/" + row.file));
    TextureResource* texture = State::Texture(row.image);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->texture, nullptr);
    // Both sample images are square, so one number serves for width and height.
    EXPECT_EQ(texture->texture->width, row.size);
    EXPECT_EQ(texture->texture->height, row.size);
  }
}

}  // namespace
