#pragma once
// The editor's fonts and icons.
// - ui_setup_fonts adds to the current user-interface context's font atlas, in order:
//   the toolkit's built-in default font (the editor's default font), the icon font
//   merged into it at 13 px (glyphs U+E005..U+F8FF, pixel-snapped), and the small font
//   at 10 px; then builds the atlas. Each file is taken from the asset folder when it is
//   there (read through the asset reader, so it is checked and listed), else from the
//   system's fallback file, else left out (the icons then show as short text labels and
//   the small font is the built-in one at 10 px). A missing file never reaches the
//   toolkit. Called by uiSetup in editor mode and by the test harness.
// - ui_icon gives the text of an icon role for the icon font in use: its glyph in the
//   asset folder's icon font, its glyph in the fallback font (a near glyph where that
//   font lacks one), or the label. Editor windows draw icons only through it.
// - Main thread only; the set-up result lives until the next call.
#include <cstdint>
#include <string>

struct ImFont;

enum class UiFontSource : int32_t { AssetFolder = 0, System = 1, None = 2 };

struct UiFontFiles {
  // Relative to the asset base folder.
  std::string asset_icon = "fonts/ui/fa-solid-900.ttf";
  std::string asset_small = "fonts/ui/ProggyTiny.ttf";
  // Absolute; installed by scripts/setup.sh (fonts-fork-awesome, fonts-proggy).
  std::string system_icon = "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf";
  std::string system_small = "/usr/share/fonts/truetype/proggy/ProggyTiny.ttf";
};

struct UiFontSet {
  ImFont* default_font = nullptr;
  ImFont* small_font = nullptr;
  UiFontSource icon_source = UiFontSource::None;
  UiFontSource small_source = UiFontSource::None;
};

const UiFontSet& ui_setup_fonts(const UiFontFiles& files = UiFontFiles{});
// The fonts of the last set-up.
const UiFontSet& ui_fonts();

enum class UiIcon : int32_t {
  Find,
  SelectAll,
  SelectNone,
  Delete,
  Rename,
  Visible,
  Hidden,
  Gizmo,
  CreateFolder,
  Pin,
  Reset,
  Exposed,
  ClearName,
  Edit,
  Clone,
  Count,
};

struct UiIconRow {
  UiIcon role;
  uint32_t glyph;           // in the asset folder's icon font
  uint32_t fallback_glyph;  // in the system's fallback icon font
  const char* label;        // without an icon font
};

// Every role, in enum order.
const UiIconRow* ui_icon_table();
// The role's text (UTF-8) for the icon font of the last set-up.
const char* ui_icon(UiIcon role);
