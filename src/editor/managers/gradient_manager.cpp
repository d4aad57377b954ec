/*
 * Draws the list of shared gradients and keeps same-named copies in step across the loaded
 * projects. Rows come from the current registry, while adding, cloning, renaming, deleting and
 * editing go through helpers that repeat the change in each project gradient_projects returns.
 * Each project owns its own GradientData, so data is copied between projects and not shared.
 * Changes made while drawing are gathered in one flag, and the textures are baked once after the
 * window ends. The order of gradient_projects matters to both the bake and the rename.
 */
#include "editor/managers/gradient_manager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/properties/gradient_widget.h"
#include "editor/ui_fonts.h"
#include "editor/ui_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

constexpr const char* kInterpolationNames[2] = {"Linear", "LABSpline"};

// The projects whose registries hold the shared gradient set: the loaded projects, and
// the current one when it is not among them. The current project comes last, so the
// gradient texture ends up baked from its rows.
std::vector<ProjectContext*> gradient_projects() {
  std::vector<ProjectContext*> projects;
  for (ProjectContext* project : ProjectList) {
    if (project && project != CurrentProject && project->registry) projects.push_back(project);
  }
  if (CurrentProject && CurrentProject->registry) projects.push_back(CurrentProject);
  return projects;
}

GradientResource* gradient_named(ProjectContext* project, const std::string& name) {
  auto found = project->registry->resources.find(name);
  if (found == project->registry->resources.end() || !found->second) return nullptr;
  // The registry holds resources of several types under one set of names, so the type must be
  // checked before the cast.
  if (found->second->type != resource_type::kGradient) return nullptr;
  return static_cast<GradientResource*>(found->second);
}

// Whether no registry holds the name. The current registry is asked through get_by_name,
// which logs its not-found warning for the name that is chosen.
bool name_free_everywhere(const std::string& name) {
  for (ProjectContext* project : gradient_projects()) {
    if (project == CurrentProject) continue;
    if (project->registry->resources.count(name)) return false;
  }
  return get_by_name(name) == nullptr;
}

template <typename MakeName>
std::string first_free_name(MakeName make_name) {
  // Counting restarts at 1, so gaps are filled: with numbers 1 and 3 taken, the result is number
  // 2. There is no upper limit, so make_name must give a different name for each n or the loop may
  // not end.
  for (int n = 1;; ++n) {
    std::string name = make_name(n);
    if (name_free_everywhere(name)) return name;
  }
}

// Registers a gradient under name in every project, each project's copy made by make.
template <typename Make>
void add_everywhere(const std::string& name, Make make) {
  for (ProjectContext* project : gradient_projects()) {
    GradientData* gradient = make(project);
    // A null from make skips this project, as when it has no gradient to clone.
    if (!gradient) continue;
    // add_gradient_resource takes no project, so the current project is switched for this one
    // pass; the CurrentRegistry look-up below relies on the switch as well.
    ScopedCurrentProject scope(project);
    Resource* made = add_gradient_resource(name, gradient);
    auto registered = CurrentRegistry->resources.find(name);
    if (registered == CurrentRegistry->resources.end() || registered->second != made) {
      // Not inserted (the name was taken after all): the records are ours to free.
      delete gradient;
      delete made;
    }
  }
}

// Removes the entry by pointer, whatever key it is stored under, and frees nothing: the caller
// still owns the resource and either deletes it or inserts it again. The return straight after
// erase is needed because the iterator is no longer valid.
void erase_entry(ResourceRegistry& registry, const Resource* resource) {
  for (auto it = registry.resources.begin(); it != registry.resources.end(); ++it) {
    if (it->second == resource) {
      registry.resources.erase(it);
      return;
    }
  }
}

// A copy of the edited gradient's stops and mode into the same-named gradients of the
// other projects; their widgets are remade from the new stops when next shown.
void copy_to_other_projects(const std::string& name, const GradientData& source) {
  for (ProjectContext* project : gradient_projects()) {
    GradientResource* other = gradient_named(project, name);
    // The source itself is skipped because its row is still being drawn with its widget, which
    // must not be forgotten midway.
    if (!other || !other->gradient || other->gradient == &source) continue;
    other->gradient->entries = source.entries;
    other->gradient->interpolation = source.interpolation;
    ui_gradient_widget_forget(other->gradient);
  }
}

void set_edited(GradientManagerState* state, GradientData* gradient) {
  // Choosing the gradient that is already edited keeps the marks' state; only a real change clears
  // it.
  if (state->edited != gradient) ui_gradient_marks_clear();
  state->edited = gradient;
}

void delete_everywhere(GradientManagerState* state, const std::string& name) {
  for (ProjectContext* project : gradient_projects()) {
    GradientResource* resource = gradient_named(project, name);
    if (!resource) continue;
    // The registry entry, the edited pointer and the widget all refer to this memory, so they are
    // dropped before the deletes. The name is read again for each project and so must not be a
    // string inside one of the deleted resources.
    erase_entry(*project->registry, resource);
    if (resource->gradient) {
      if (state->edited == resource->gradient) set_edited(state, nullptr);
      ui_gradient_widget_forget(resource->gradient);
      delete resource->gradient;
    }
    delete resource;
  }
}

// Renames the gradient in every project; refused (false, an error line) when the new
// name is empty or held by another resource in some registry.
bool rename_everywhere(const std::string& from, const std::string& to) {
  // An unchanged name returns quietly; further on, the gradient's own entry would count as taken
  // and log an error.
  if (to == from) return false;
  bool taken = to.empty();
  // Every registry is checked before any is changed, so a refusal leaves no project renamed while
  // others keep the old name.
  for (ProjectContext* project : gradient_projects()) {
    auto found = project->registry->resources.find(to);
    if (found != project->registry->resources.end()) taken = true;
  }
  if (taken) {
    LOG_ERROR("Gradient <%s> not renamed: the name <%s> is empty or taken", from.c_str(), to.c_str());
    EventLog::AddLine("Gradient <%s> not renamed: the name <%s> is empty or taken", from.c_str(), to.c_str());
    return false;
  }
  for (ProjectContext* project : gradient_projects()) {
    GradientResource* resource = gradient_named(project, from);
    if (!resource) continue;
    erase_entry(*project->registry, resource);
    // The caller passes the current project's own resource->name as from, so this assignment can
    // change from itself. That does no harm only because the current project comes last and from
    // is not read again. The resource keeps its address, so pointers to it and its gradient stay
    // valid.
    resource->name = to;
    project->registry->Insert(to, resource);
  }
  return true;
}

void bake_every_project() {
  for (ProjectContext* project : gradient_projects()) {
    std::vector<GradientData*> gradients;
    for (Resource* resource : get_all_by_type(project->registry.get(), resource_type::kGradient)) {
      if (auto* gradient = static_cast<GradientResource*>(resource)->gradient) gradients.push_back(gradient);
    }
    // Called even with an empty list, as after the last gradient was deleted.
    gradientBakeTexture(gradients);
  }
}

}  // namespace

void ui_draw_gradient_manager(GradientManagerState* state) {
  ui_begin_editor_window("Gradient Manager", &state->open,
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoNavFocus);
  ImGui::BeginChild("Gradients");
  bool changed = false;

  // The button stands first in the condition so that it is drawn even without a registry.
  if (UI::Button("Add") && CurrentRegistry) {
    const std::string name = first_free_name([](int n) { return fmt::format("Unnamed Gradient {0}", n); });
    add_everywhere(name, [](ProjectContext*) {
      auto* gradient = new GradientData();
      gradient->entries = {GradientEntry{1.0f, 1.0f, 1.0f, 1.0f, 0.0f}};
      return gradient;
    });
  }

  // The rows run over a separate list of pointers, so deleting or cloning inside the loop does not
  // disturb the iteration. It is taken after Add, which gives a new gradient its row in this
  // frame; a clone gets its row in the next.
  const std::vector<Resource*> listed =
      CurrentRegistry ? get_all_by_type(CurrentRegistry, resource_type::kGradient) : std::vector<Resource*>{};
  for (Resource* listed_resource : listed) {
    auto* resource = static_cast<GradientResource*>(listed_resource);
    GradientData* gradient = resource->gradient;
    if (!gradient) continue;
    const bool edited = state->edited == gradient;
    // The rows reuse labels such as "##Name"; the resource's address keeps their ImGui ids apart.
    ImGui::PushID(resource);
    ImGui::PushItemWidth(256);
    ImGui::BeginChild("GradientEditor", edited ? ImVec2(512, 500) : ImVec2(512, 64), true);
    if (gradient->texture_row == -1) changed = true;

    bool created = false;
    ImGradient& widget = ui_gradient_widget_for(gradient, &created);
    if (created) changed = true;
    // The value is an index into kInterpolationNames, as the combo below stores it: 1 is
    // "LABSpline", and other values use the default evaluator.
    if (gradient->interpolation == 1) {
      widget.SetEvaluator(&ui_gradient_lab_evaluator());
    } else {
      widget.SetEvaluator(&ui_gradient_default_evaluator());
    }

    // A fresh copy each frame: the resource is renamed only on Enter, and a refused name leaves
    // the stored one as it was.
    std::string name = resource->name;
    if (UI::InputText("##Name", &name, ImGuiInputTextFlags_EnterReturnsTrue)) {
      if (rename_everywhere(resource->name, name)) changed = true;
    }
    ImGui::SameLine();
    if (UI::IconButton(UiIcon::Edit, "##Edit", "Edit")) set_edited(state, gradient);
    ImGui::SameLine();
    if (UI::IconButton(UiIcon::Delete, "##Del", "Delete")) {
      // The name is copied first: the resource holding it goes with the others.
      const std::string doomed = resource->name;
      delete_everywhere(state, doomed);
      // Leaving the row early must close what it opened, in the same order as at the loop's end,
      // or ImGui's stacks become unbalanced. The resource, gradient and widget must not be touched
      // from here on.
      ImGui::EndChild();
      ImGui::PopItemWidth();
      ImGui::PopID();
      changed = true;
      continue;
    }
    ImGui::SameLine();
    if (UI::IconButton(UiIcon::Clone, "##Clone", "Clone")) {
      const std::string source = resource->name;
      const std::string clone =
          first_free_name([&](int n) { return fmt::format("{0} Clone #{1}", source, n); });
      // Each project clones its own gradient of that name. For a source "Sky" the first free name
      // is "Sky Clone #1", and cloning that one gives "Sky Clone #1 Clone #1".
      add_everywhere(clone, [&](ProjectContext* project) -> GradientData* {
        GradientResource* original = gradient_named(project, source);
        if (!original || !original->gradient) return nullptr;
        auto* copy = new GradientData();
        copy->entries = original->gradient->entries;
        copy->interpolation = original->gradient->interpolation;
        return copy;
      });
      changed = true;
    }
    ImGui::SameLine();
    int interpolation = gradient->interpolation;
    if (UI::Combo("Interpolation", &interpolation, kInterpolationNames, 2)) {
      gradient->interpolation = interpolation;
      copy_to_other_projects(resource->name, *gradient);
      changed = true;
    }

    // Reads the state again instead of using the earlier flag, because Edit may have been pressed
    // in this row; the row's height follows in the next frame.
    if (state->edited == gradient) {
      if (ImGradient::EditorWidget(&widget)) {
        // The stops are rebuilt from the widget's marks with alpha fixed at 1: a mark of colour
        // 0.2, 0.4, 0.6 at position 0.5 becomes the entry {0.2, 0.4, 0.6, 1.0, 0.5}.
        gradient->entries.clear();
        for (const ImGradientMark* mark : widget.Marks()) {
          gradient->entries.push_back(
              GradientEntry{mark->colour[0], mark->colour[1], mark->colour[2], 1.0f, mark->position});
        }
        copy_to_other_projects(resource->name, *gradient);
        changed = true;
      }
    } else if (ImGradient::BarWidget(&widget)) {
      set_edited(state, gradient);
    }

    // The flag is shared by the whole list, so once one row has changed, the rows after it rebuild
    // their caches too.
    if (changed || state->edited == gradient) widget.RebuildCache();
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::PopID();
  }

  ImGui::EndChild();
  ImGui::End();
  // Waiting until all rows are drawn means one bake per project in a frame, however many rows
  // changed, and it sees only gradients that still exist.
  if (changed) bake_every_project();
}
