#pragma once
// Whether a file a model names (a glTF buffer, an OBJ's material library) may be read:
// only files inside the model's own folder are. Shared by the glTF parser and the model
// importer. Any thread.
#include <string>

// "" when `name`, relative to the asset-relative `folder` ("" for the base folder),
// stays inside that folder: not empty, not absolute, no backslash, no control character,
// no ".." component, and its canonical form (symbolic links followed) below the
// folder's. Else why it is refused ("is an absolute path", ...).
std::string model_folder_refusal(const std::string& folder, const std::string& name);
