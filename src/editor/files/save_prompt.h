#pragma once
// The path prompt of a component's file export (the material component's "Export to
// JSON"): a modal window with the file filter, an editable path pre-filled with the
// request's default and the buttons Save and Cancel.
// - Opening it does not block the frame loop: the export happens when the user
//   confirms. Save with a non-empty path writes the variable branch of the component
//   the request names (by instance id, searched in every loaded project) with
//   CvarTreeSave; Cancel, an empty path, or a component deleted meanwhile write nothing.
// - One prompt at a time: a new request replaces an open one.
// - The state functions are what the drawing calls; tests drive them directly.
// Main thread only.
#include <cstdint>
#include <string>

struct SavePromptRequest;

struct SavePromptState {
  bool open = false;
  int32_t instance_id = 0;
  std::string filter;
  std::string path;
};

// Fills the prompt from the request and opens it (the editor's export hook).
void save_prompt_open(const SavePromptRequest& request);
void save_prompt_set_path(const std::string& path);
// Closes the prompt; true when a file was written.
bool save_prompt_confirm();
void save_prompt_cancel();
const SavePromptState& save_prompt_state();
// Draws the modal while the prompt is open (inside the editor's user-interface frame).
void save_prompt_draw();
