#pragma once
// The "Graph Node Toolbox" and the tag editor.
// - ui_draw_node_toolbox, once per editor frame after the "Node Configuration Editor":
//   one button per registry row that has a factory, by category 0 to 10 and table order
//   within a category, coloured by category. A click makes a component named after the
//   row's display name, gives it its "child" and "entity" pins (components with a
//   transform), appends it to the current project's root group and places its node
//   near the top-left of the visible canvas. The graph processes it from the next frame
//   on. Two clicks make two components of one name at one spot.
// - ui_edit_component_tags draws a component's tags inside the current window: "Add
//   Tag" puts "New Tag 0" before the existing tags, each tag has a text field "Tag" and
//   a "Remove" button, and "ID:%d UUID:%lld" shows the instance id and uuid. The tag
//   list is replaced only when something changed.
// Main thread only, inside the editor frame.
class EngineComponent;

void ui_draw_node_toolbox();
void ui_edit_component_tags(EngineComponent* component);
