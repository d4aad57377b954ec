#include "editor/ui_fonts.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "system/data_file.h"

namespace {

// The fallback font lacks U+F772 (search) and U+F65E (folder with a plus): its own
// search and folder glyphs stand in for them.
constexpr UiIconRow kIconTable[] = {
    {UiIcon::Find, 0xF772, 0xF002, "Find"},
    {UiIcon::SelectAll, 0xF14A, 0xF14A, "All"},
    {UiIcon::SelectNone, 0xF2D3, 0xF2D3, "None"},
    {UiIcon::Delete, 0xF1F8, 0xF1F8, "Del"},
    {UiIcon::Rename, 0xF075, 0xF075, "Ren"},
    {UiIcon::Visible, 0xF06E, 0xF06E, "On"},
    {UiIcon::Hidden, 0xF2A8, 0xF2A8, "Off"},
    {UiIcon::Gizmo, 0xF1B2, 0xF1B2, "Giz"},
    {UiIcon::CreateFolder, 0xF65E, 0xF07B, "New"},
    {UiIcon::Pin, 0xF08D, 0xF08D, "Pin"},
    {UiIcon::Reset, 0xF0E2, 0xF0E2, "Rst"},
    {UiIcon::Exposed, 0xF111, 0xF111, "Exp"},
    {UiIcon::ClearName, 0xF056, 0xF056, "Clr"},
    {UiIcon::Edit, 0xF1DE, 0xF1DE, "Edit"},
    {UiIcon::Clone, 0xF24D, 0xF24D, "Cln"},
};
static_assert(sizeof(kIconTable) / sizeof(kIconTable[0]) == static_cast<size_t>(UiIcon::Count));

// Ranges live as long as the atlas uses them: the toolkit keeps the pointer.
const ImWchar kIconRange[] = {0xE005, 0xF8FF, 0};

UiFontSet Fonts;
// The UTF-8 texts of the roles for the current icon source.
char IconTexts[static_cast<size_t>(UiIcon::Count)][8];

void EncodeUtf8(uint32_t code_point, char* out) {
  // Every glyph of the table is in the basic plane above U+0800: three bytes.
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  out[3] = 0;
}

// The file's bytes in a toolkit allocation (the atlas frees it), from the asset folder
// when the file is there, else from the system path; null when neither exists.
void* LoadFontFile(const std::string& asset_name, const std::string& system_path, int* size, UiFontSource* source) {
  std::error_code error;
  *source = UiFontSource::None;
  char* bytes = nullptr;
  if (std::filesystem::is_regular_file(dataGetFullPath(asset_name), error)) {
    bytes = dataLoadFile(asset_name, size);
    if (bytes) *source = UiFontSource::AssetFolder;
  }
  if (!bytes && !system_path.empty() && std::filesystem::is_regular_file(system_path, error)) {
    unsigned int system_size = 0;
    bytes = dataLoadFileAbsolute(system_path, &system_size);
    *size = static_cast<int>(system_size);
    if (bytes) *source = UiFontSource::System;
  }
  if (!bytes || *size <= 0) {
    std::free(bytes);
    *source = UiFontSource::None;
    return nullptr;
  }
  void* owned = IM_ALLOC(static_cast<size_t>(*size));
  std::memcpy(owned, bytes, static_cast<size_t>(*size));
  std::free(bytes);
  return owned;
}

}  // namespace

const UiFontSet& ui_setup_fonts(const UiFontFiles& files) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  Fonts = UiFontSet{};
  Fonts.default_font = atlas->AddFontDefault();

  int size = 0;
  if (void* data = LoadFontFile(files.asset_icon, files.system_icon, &size, &Fonts.icon_source)) {
    ImFontConfig config;
    config.MergeMode = true;
    config.PixelSnapH = true;
    config.FontDataOwnedByAtlas = true;
    atlas->AddFontFromMemoryTTF(data, size, 13.0f, &config, kIconRange);
  }
  if (void* data = LoadFontFile(files.asset_small, files.system_small, &size, &Fonts.small_source)) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    Fonts.small_font = atlas->AddFontFromMemoryTTF(data, size, 10.0f, &config);
  } else {
    ImFontConfig config;
    config.SizePixels = 10.0f;
    Fonts.small_font = atlas->AddFontDefault(&config);
  }
  atlas->Build();

  for (const UiIconRow& row : kIconTable) {
    char* text = IconTexts[static_cast<size_t>(row.role)];
    switch (Fonts.icon_source) {
      case UiFontSource::AssetFolder: EncodeUtf8(row.glyph, text); break;
      case UiFontSource::System: EncodeUtf8(row.fallback_glyph, text); break;
      case UiFontSource::None: std::snprintf(text, sizeof(IconTexts[0]), "%s", row.label); break;
    }
  }
  return Fonts;
}

const UiFontSet& ui_fonts() { return Fonts; }

const UiIconRow* ui_icon_table() { return kIconTable; }

const char* ui_icon(UiIcon role) {
  const auto index = static_cast<size_t>(role);
  if (index >= static_cast<size_t>(UiIcon::Count)) return "";
  if (IconTexts[index][0] == 0) return kIconTable[index].label;
  return IconTexts[index];
}
