/*
 * Draws a palette of buttons that create components, and an editor for one component's tags.
 * ui_draw_node_toolbox goes through the type registry once per category, and a click hands the row
 * to create_component, which runs the factory and adds the result to CurrentRoot. The tag editor
 * works independently of the palette.
 */
#include "editor/canvas/node_toolbox.h"

#include <fmt/format.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "editor/canvas/graph_layout.h"
#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

constexpr int kCategoryCount = 11;

void create_component(const ComponentTypeInfo& row) {
  if (!CurrentRoot) return;
  EngineComponent* component = row.factory(fmt::format("{0}", row.display_name));
  if (!component) return;
  component->AddChildPin();
  component->AddEntityPin();
  CurrentRoot->AddComponent(component);
  const float offset[2] = {0.0f, 0.0f};
  ui_place_component_node(component, offset);
}

}  // namespace

void ui_draw_node_toolbox() {
  ui_begin_editor_window("Graph Node Toolbox");
  if (ImGui::BeginChild("GraphNodeToolbox")) {
    for (int category = 0; category < kCategoryCount; ++category) {
      ImVec4 colour(0.0f, 0.0f, 0.0f, 1.0f);
      // Dividing by 10.75 keeps the last hue, 10 / 10.75 = 0.93, short of 1, where the colour
      // circle is back at red.
      ImGui::ColorConvertHSVtoRGB(static_cast<float>(category) / 10.75f, 0.4f, 0.3f, colour.x, colour.y, colour.z);
      for (int index = 0; index < kComponentTypeCount; ++index) {
        const ComponentTypeInfo& row = ComponentTypeRegistry[index];
        if (row.category != category || !row.factory) continue;
        ImGui::PushID(index);
        ImGui::PushStyleColor(ImGuiCol_Button, colour);
        if (UI::Button(row.display_name.c_str())) create_component(row);
        ImGui::PopStyleColor();
        ImGui::PopID();
      }
    }
  }
  // EndChild is due whatever BeginChild returned, so it stands outside the if.
  ImGui::EndChild();
  ImGui::End();
}

void ui_edit_component_tags(EngineComponent* component) {
  const std::vector<std::string> tags = component->tags;
  std::vector<std::string> edited;
  bool changed = false;
  ImGui::PushID("Tags");
  if (UI::Button("Add Tag")) {
    edited.push_back(fmt::format("New Tag {0}", edited.size()));
    changed = true;
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    // The index in the id keeps the rows apart, since each one uses the same labels.
    ImGui::PushID(fmt::format("Tag{0}", i).c_str());
    std::string text = tags[i];
    const bool typed = UI::InputText("Tag", &text);
    ImGui::SameLine();
    // A removed tag is simply not carried over into edited; the others are, typed in or not, so
    // their order stays.
    if (UI::Button("Remove")) {
      changed = true;
    } else {
      edited.push_back(std::move(text));
      changed |= typed;
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  ImGui::PushID("DebugInfo");
  ImGui::Text("ID:%d UUID:%lld", component->instance_id, static_cast<long long>(component->uuid));
  ImGui::PopID();
  if (changed) component->tags = std::move(edited);
}
