// The editor's fonts: where each file comes from, what the icon table then gives, and
// that a missing file never reaches the toolkit.
#include "editor/ui_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_test.h"
#include "support/ui_harness.h"
#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

const UiFontFiles kSystem;

std::string Utf8(uint32_t code_point) {
  std::string text;
  text += static_cast<char>(0xE0 | (code_point >> 12));
  text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (code_point & 0x3F));
  return text;
}

class UiFontsTest : public testsupport::ScratchTest {};

TEST_F(UiFontsTest, EachFileFromTheAssetFolderElseTheSystemElseNone) {
  ASSERT_TRUE(fs::is_regular_file(kSystem.system_icon)) << "scripts/setup.sh installs fonts-fork-awesome";
  ASSERT_TRUE(fs::is_regular_file(kSystem.system_small)) << "scripts/setup.sh installs fonts-proggy";
  struct Row {
    const char* name;
    bool asset_files;
    bool system_files;
    UiFontSource expected;
  };
  const Row rows[] = {
      {"asset folder", true, true, UiFontSource::AssetFolder},
      {"system only", false, true, UiFontSource::System},
      {"neither", false, false, UiFontSource::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path assets = dir_ / row.name / "assets";
    fs::create_directories(assets / "fonts/ui");
    if (row.asset_files) {
      fs::copy_file(kSystem.system_icon, assets / "fonts/ui/fa-solid-900.ttf");
      fs::copy_file(kSystem.system_small, assets / "fonts/ui/ProggyTiny.ttf");
    }
    dataSetBasePath((assets.string() + "/").c_str());
    UiFontFiles files;
    if (!row.system_files) {
      files.system_icon = (dir_ / "no_such_icon_font.ttf").string();
      files.system_small = (dir_ / "no_such_small_font.ttf").string();
    }
    testsupport::UiHarness ui(files);
    const UiFontSet& fonts = ui.Fonts();
    EXPECT_EQ(fonts.icon_source, row.expected);
    EXPECT_EQ(fonts.small_source, row.expected);
    ASSERT_NE(fonts.default_font, nullptr);
    ASSERT_NE(fonts.small_font, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.default_font) << "the default font comes first";
    EXPECT_FLOAT_EQ(fonts.small_font->FontSize, 10.0f);
    // Font sources: the default font, the merged icon font, the small font; a missing
    // file adds nothing but the built-in small font.
    const ImVector<ImFontConfig>& sources = ImGui::GetIO().Fonts->ConfigData;
    if (row.expected == UiFontSource::None) {
      ASSERT_EQ(sources.Size, 2);
      // Both are the built-in font (its own name), at 13 and 10 px.
      for (const ImFontConfig& source : sources) EXPECT_EQ(std::string(source.Name).rfind("ProggyClean.ttf", 0), 0u);
    } else {
      ASSERT_EQ(sources.Size, 3);
      EXPECT_TRUE(sources[1].MergeMode);
      EXPECT_EQ(sources[1].DstFont, fonts.default_font);
      EXPECT_FLOAT_EQ(sources[1].SizePixels, 13.0f);
    }
    for (int role = 0; role < static_cast<int>(UiIcon::Count); ++role) {
      const UiIconRow& entry = ui_icon_table()[role];
      ASSERT_EQ(static_cast<int>(entry.role), role);
      const std::string text = ui_icon(entry.role);
      switch (row.expected) {
        case UiFontSource::AssetFolder: EXPECT_EQ(text, Utf8(entry.glyph)) << entry.label; break;
        case UiFontSource::System:
          EXPECT_EQ(text, Utf8(entry.fallback_glyph)) << entry.label;
          // The fallback glyph is in the font the system provides.
          EXPECT_NE(fonts.default_font->FindGlyphNoFallback(static_cast<ImWchar>(entry.fallback_glyph)), nullptr)
              << entry.label;
          break;
        case UiFontSource::None: EXPECT_EQ(text, entry.label); break;
      }
    }
    if (row.asset_files) {
      // Read through the asset reader: listed among the files the run used.
      std::ifstream used(dir_ / "resources_used.txt");
      const std::string listed((std::istreambuf_iterator<char>(used)), std::istreambuf_iterator<char>());
      EXPECT_NE(listed.find("fonts/ui/fa-solid-900.ttf"), std::string::npos);
      EXPECT_NE(listed.find("fonts/ui/ProggyTiny.ttf"), std::string::npos);
    }
  }
}

// The fallback font has 13 of the 15 glyphs the editor uses; the two it lacks are the
// ones the table replaces.
TEST_F(UiFontsTest, FallbackFontLacksExactlyTheTwoReplacedGlyphs) {
  dataSetBasePath((dir_.string() + "/").c_str());
  testsupport::UiHarness ui;
  ASSERT_EQ(ui.Fonts().icon_source, UiFontSource::System);
  int present = 0;
  for (int role = 0; role < static_cast<int>(UiIcon::Count); ++role) {
    const UiIconRow& entry = ui_icon_table()[role];
    const bool has = ui.Fonts().default_font->FindGlyphNoFallback(static_cast<ImWchar>(entry.glyph)) != nullptr;
    if (has) ++present;
    EXPECT_EQ(has, entry.glyph == entry.fallback_glyph) << entry.label;
  }
  EXPECT_EQ(present, 13);
}

}  // namespace
