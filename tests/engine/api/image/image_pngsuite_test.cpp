// The public PngSuite set: every valid file decodes to its published RGBA pixels (8-bit
// grey files as r8 and 16-bit grey files as r16f, which keep one channel), and every
// corrupt file ("x" names) is refused with a log line and no crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/api/image/image.h"
#include "support/image_test_util.h"
#include "support/test_dirs.h"

using namespace GFXAPI;
namespace fs = std::filesystem;

namespace {

class PngSuiteTest : public imagetest::ImageFileTest {
 protected:
  void SetUp() override {
    ImageFileTest::SetUp();
    suite_ = testsupport::test_data_dir("pngsuite");
    ASSERT_TRUE(fs::is_directory(suite_ / "png")) << "missing test data: " << suite_ / "png";
    dataSetBasePath((suite_.string() + "/png/").c_str());
  }
  std::vector<int> expected(const std::string& stem) {
    std::ifstream in(suite_ / "json" / (stem + ".json"));
    if (!in) return {};
    return nlohmann::json::parse(in).get<std::vector<int>>();
  }
  fs::path suite_;
};

TEST_F(PngSuiteTest, ValidFilesDecodeToTheirPublishedPixels) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(suite_ / "png")) {
    const std::string stem = entry.path().stem().string();
    if (stem[0] == 'x') continue;
    SCOPED_TRACE(stem);
    ImagePtr image = imgLoad(entry.path().filename().string());
    ASSERT_NE(image, nullptr);
    const size_t pixels = size_t(image->width) * image->height;
    std::vector<int> want;
    if (image->type == IMG_R16F) {
      want = expected(stem);  // 16-bit RGBA values
      ASSERT_EQ(want.size(), pixels * 4);
      const auto* h = reinterpret_cast<const uint16_t*>(image->pixels);
      for (size_t i = 0; i < pixels; ++i)
        ASSERT_EQ(h[i], imgFloatToHalf(want[4 * i] / 65535.0f)) << "pixel " << i;
    } else {
      want = expected(stem + "_to8");
      if (want.empty()) {
        want = expected(stem);
        // 16-bit files without an 8-bit list: their 8-bit pixels are the high bytes.
        const std::string file = testsupport::read_file(entry.path());
        if (file.size() > 24 && file[24] == 16)
          for (int& v : want) v >>= 8;
      }
      ASSERT_EQ(want.size(), pixels * 4);
      const int channels = image->type == IMG_R8 ? 1 : 4;
      ASSERT_EQ(image->type, channels == 1 ? IMG_R8 : IMG_RGBA8);
      for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < channels; ++c)
          ASSERT_EQ(image->pixels[i * channels + c], want[4 * i + c]) << "pixel " << i << " channel " << c;
    }
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

TEST_F(PngSuiteTest, CorruptFilesAreRefusedWithALogLine) {
  int refused = 0;
  for (const auto& entry : fs::directory_iterator(suite_ / "png")) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'x') continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(imgLoad(name), nullptr);
    EXPECT_THAT(log_text(), ::testing::HasSubstr("Failed to decode png <" + name + "> : "));
    ++refused;
  }
  EXPECT_EQ(refused, 14);
}

}  // namespace
