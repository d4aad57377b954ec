#pragma once
// What the renderer asks of the layers above it (the timeline and the editor).
// src/app/startup.cpp fills every row once at start-up (tests and benchmarks through
// their support helpers); a null row means what its caller says. Main thread only; the
// table lives for the process.
class EngineComponent;
class ProjectContext;

struct RendererHookTable {
  // The project the timeline presents; null: none (the composite then shows no view
  // mode and component picking does not run).
  ProjectContext* (*timeline_project)() = nullptr;
  // Places a new component's node on the editor's node canvas near the top-left of the
  // visible area, (400, 200) + offset, and stores that position in the component (the
  // editor knows the canvas panning). Null: renderer_place_component_node's stand-in.
  void (*place_component_node)(EngineComponent* component, const float offset[2]) = nullptr;
};

RendererHookTable& RendererHooks();
