/*
 * Runs a modal file choice whose whole state lives in the caller's ImageFilePicker.
 * image_picker_open fills that state, and image_picker_draw then runs once per frame, listing the
 * current folder afresh through image_picker_entries and applying clicks to the folder or the
 * name. Nothing is chosen by a click alone: OK passes the folder and the name to
 * image_picker_resolve, and only a path it accepts reaches the caller. Listing and resolving share
 * the same ending and asset-folder checks.
 */
#include "editor/files/image_file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>

#include "editor/ui_items.h"
#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool is_png_name(const std::string& name) {
  // A shorter name would make size() - 4 wrap round to a huge offset, and substr would throw.
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  // The unsigned char parameter matters: tolower is undefined for the negative values that
  // non-ASCII bytes can have as plain char.
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending == ".png";
}

bool is_folder(const std::string& relative) {
  std::error_code error;
  return dataIsInsideAssetFolder(relative) && fs::is_directory(dataGetFullPath(relative), error);
}

std::string parent_of(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

void image_picker_open(ImageFilePicker& picker, const std::string& current_file) {
  const size_t slash = current_file.rfind('/');
  picker.folder = slash == std::string::npos ? std::string() : current_file.substr(0, slash);
  picker.name = slash == std::string::npos ? current_file : current_file.substr(slash + 1);
  // Falling back to the top keeps the name, so the text field still shows the old file's name. An
  // empty folder already means the top and needs no check.
  if (!picker.folder.empty() && !is_folder(picker.folder)) picker.folder.clear();
  picker.error.clear();
  picker.open = true;
  picker.popup_requested = true;
}

std::vector<ImageFilePickerEntry> image_picker_entries(const std::string& folder) {
  std::vector<ImageFilePickerEntry> entries;
  if (!folder.empty() && !is_folder(folder)) return entries;
  std::error_code error;
  // The error-code forms of the constructor and increment do not throw; a folder that fails to
  // open or to read on ends the loop with the entries gathered so far.
  for (fs::directory_iterator it(dataGetFullPath(folder), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string relative = join(folder, name);
    if (!dataIsInsideAssetFolder(relative)) continue;
    std::error_code kind_error;
    if (it->is_directory(kind_error)) {
      entries.push_back({name, true});
    } else if (it->is_regular_file(kind_error) && is_png_name(name)) {
      entries.push_back({name, false});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const ImageFilePickerEntry& a, const ImageFilePickerEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  return entries;
}

std::string image_picker_resolve(const std::string& folder, const std::string& name, std::string* why) {
  const std::string relative = join(folder, name);
  std::error_code error;
  // The name must be a single path component, so "sub/a.png" is refused even if that file exists;
  // subfolders are entered through the list. The tests run from the cheapest to the one that asks
  // the disk, and the first that fails gives the reason.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    *why = "Type a file name of this folder";
  } else if (!is_png_name(name)) {
    *why = "Only PNG images (*.png) can be chosen";
  } else if (!dataIsInsideAssetFolder(relative)) {
    *why = "The file is outside the asset folder";
  } else if (!fs::is_regular_file(dataGetFullPath(relative), error)) {
    *why = "No such file";
  } else {
    return relative;
  }
  return std::string();
}

bool image_picker_draw(ImageFilePicker& picker, std::string* chosen) {
  if (!picker.open) return false;
  // ImGui wants OpenPopup once, at the same ID level as BeginPopupModal, so image_picker_open only
  // leaves this flag and the next draw acts on it.
  if (picker.popup_requested) {
    ImGui::OpenPopup(kImageFilePickerTitle);
    picker.popup_requested = false;
  }
  ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(kImageFilePickerTitle, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    picker.open = false;  // closed by the toolkit (it cannot be, but nothing is chosen then)
    return false;
  }
  bool done = false;
  ImGui::Text("Folder: %s", picker.folder.empty() ? "(asset folder)" : picker.folder.c_str());
  // The negative height leaves three rows free under the list: the text field, the error line and
  // the buttons.
  ImGui::BeginChild("Entries", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() * 3), true);
  // Folder clicks are only noted while the rows are drawn and applied after EndChild, so the rows
  // of one frame all belong to the folder named above them.
  std::string enter;
  bool go_up = false;
  if (!picker.folder.empty() && UI::Selectable("..")) go_up = true;
  for (const ImageFilePickerEntry& entry : image_picker_entries(picker.folder)) {
    const std::string label = entry.folder ? "[" + entry.name + "]" : entry.name;
    const bool selected = !entry.folder && entry.name == picker.name;
    if (!UI::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) continue;
    if (entry.folder) {
      enter = entry.name;
    } else {
      picker.name = entry.name;
      picker.error.clear();
    }
  }
  ImGui::EndChild();
  if (go_up) picker.folder = parent_of(picker.folder);
  if (!enter.empty()) picker.folder = join(picker.folder, enter);
  UI::InputText("File", &picker.name);
  if (!picker.error.empty()) ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", picker.error.c_str());
  if (UI::Button("OK")) {
    std::string why;
    const std::string relative = image_picker_resolve(picker.folder, picker.name, &why);
    // An empty path means refusal, with the reason in why; *chosen is left untouched then and the
    // modal stays up.
    if (relative.empty()) {
      picker.error = why;
    } else {
      *chosen = relative;
      done = true;
    }
  }
  ImGui::SameLine();
  const bool cancel = UI::Button("Cancel");
  if (done || cancel) {
    picker.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return done;
}
