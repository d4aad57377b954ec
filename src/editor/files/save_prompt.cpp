/*
 * Keeps one export request in file-level state until the user answers it. save_prompt_open stores
 * the request, save_prompt_draw shows it and copies edits back into Prompt, and
 * save_prompt_confirm or save_prompt_cancel resets everything. The component is held by id and
 * looked up again on confirming, so no pointer has to outlive the frames in between.
 */
#include "editor/files/save_prompt.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "components/framework/material_component.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {
constexpr const char* kPopupName = "Save File";
// The text field's room: any path the system can open fits. The prompt's own path is
// kept whole, so a default path is never cut to another file's name.
constexpr size_t kPathCapacity = PATH_MAX;

SavePromptState Prompt;
char PathBuffer[kPathCapacity] = {};
bool PopupShown = false;  // the modal was opened in the user interface

EngineComponent* find_in_projects(int32_t instance_id) {
  // The current project first: the component is most likely there.
  std::vector<ProjectContext*> projects = {CurrentProject, GlobalProject};
  // A current project that is also in ProjectList is searched twice on a miss, which costs time
  // but cannot change the result.
  projects.insert(projects.end(), ProjectList.begin(), ProjectList.end());
  for (ProjectContext* project : projects) {
    if (!project || !project->root) continue;
    if (EngineComponent* found = find_component_by_id(project->root.get(), instance_id)) return found;
  }
  return nullptr;
}

void close_prompt() {
  Prompt = SavePromptState{};
  PopupShown = false;
}
}  // namespace

void save_prompt_open(const SavePromptRequest& request) {
  Prompt.open = true;
  Prompt.instance_id = request.instance_id;
  Prompt.filter = request.filter;
  Prompt.path = request.default_path;
  // Makes the next draw refill the text buffer, so a request that replaces an open one shows its
  // own path.
  PopupShown = false;
}

void save_prompt_set_path(const std::string& path) { Prompt.path = path; }

bool save_prompt_confirm() {
  if (!Prompt.open) return false;
  // Path and id are copied out first because close_prompt resets Prompt. Closing before the checks
  // leaves the prompt closed on failure too.
  const std::string path = Prompt.path;
  const int32_t id = Prompt.instance_id;
  close_prompt();
  if (path.empty()) return false;
  EngineComponent* component = find_in_projects(id);
  if (!component) return false;
  return CvarTreeSave(component->GetVariablesNode(), path);
}

void save_prompt_cancel() { close_prompt(); }

const SavePromptState& save_prompt_state() { return Prompt; }

void save_prompt_draw() {
  if (!Prompt.open) return;
  if (!PopupShown) {
    std::memset(PathBuffer, 0, sizeof(PathBuffer));
    // At most kPathCapacity - 1 bytes are copied over the zeroed buffer, so the text stays
    // terminated. This happens once per opening; repeating it each frame would work against the
    // user's typing.
    std::memcpy(PathBuffer, Prompt.path.data(), std::min(Prompt.path.size(), kPathCapacity - 1));
    ImGui::OpenPopup(kPopupName);
    PopupShown = true;
  }
  if (ImGui::BeginPopupModal(kPopupName, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(Prompt.filter.c_str());
    ImGui::SetNextItemWidth(600.0f);
    if (ImGui::InputText("##path", PathBuffer, sizeof(PathBuffer))) save_prompt_set_path(PathBuffer);
    bool done = false;
    if (ImGui::Button("Save")) {
      save_prompt_confirm();
      done = true;
    }
    ImGui::SameLine();
    // After Save the prompt is already reset, so done skips the Cancel button for the rest of this
    // frame.
    if (!done && ImGui::Button("Cancel")) {
      save_prompt_cancel();
      done = true;
    }
    if (done) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}
