#pragma once
// The small modal file picker of the resource manager's "Replace...": PNG images inside
// the asset folder, chosen with the toolkit's own widgets.
// - Opened for the file being replaced: it starts in that file's folder (the asset
//   folder when that one is gone or outside) with the file's name filled in.
// - It lists the current folder's subfolders and "*.png" files (ending in any letter
//   case), folders first, each group in name order, with ".." above them below the
//   asset folder's top. Entries that lead out of the asset folder (links) are not listed.
// - "OK" takes the typed or clicked name in the current folder; it must be an existing
//   PNG file inside the asset folder, else the picker stays open with the reason shown.
//   "Cancel" closes it and nothing is chosen. The process's working folder is never
//   changed: everything is a path under the asset folder.
// Main thread only, inside the editor frame.
#include <string>
#include <vector>

struct ImageFilePicker {
  bool open = false;
  bool popup_requested = false;
  std::string folder;  // asset-relative, "" for the asset folder itself
  std::string name;    // the file name in the text field
  std::string error;   // why the last "OK" was refused
};

struct ImageFilePickerEntry {
  std::string name;
  bool folder = false;
};

inline constexpr const char* kImageFilePickerTitle = "Replace Image";

void image_picker_open(ImageFilePicker& picker, const std::string& current_file);
// Draws the modal while open; true in the frame a file is chosen, with its asset-
// relative path in *chosen.
bool image_picker_draw(ImageFilePicker& picker, std::string* chosen);
// What the picker lists in an asset-relative folder (without the ".." entry).
std::vector<ImageFilePickerEntry> image_picker_entries(const std::string& folder);
// The asset-relative path "OK" would choose, or empty with *why filled.
std::string image_picker_resolve(const std::string& folder, const std::string& name, std::string* why);
