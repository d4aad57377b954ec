#pragma once
// What the framework components ask of the folders and layers above them: the editor's
// save prompt, the scene player's ray-traced scene (the scene components include the
// framework, so the framework cannot include them) and the timeline's keyframes. src/app/startup.cpp fills
// every row once at start-up (tests through tests/support); a null row means what its
// caller says. Main thread only; the table lives for the process.
#include <cstdint>
#include <functional>
#include <string>

struct Cvar;
struct RaytraceScene;

// What "Export to JSON" asks the editor for: a path to save the variable branch of the
// component with that instance id, offered with a file filter and a default path.
struct SavePromptRequest {
  int32_t instance_id = 0;
  std::string filter;        // "Material Files(*.mat.json)"
  std::string default_path;  // asset base folder + component name + ".mat.json"
};

struct FrameworkHookTable {
  // Opens the editor's save prompt for a material component's export (a function
  // object, so tests can collect the requests). Empty in player mode: nothing happens.
  std::function<void(const SavePromptRequest&)> export_prompt;
  // The ray-traced scene of the current scene player, or null; while the row is null
  // no scene is bound to instancing modifiers.
  const RaytraceScene* (*instancing_raytrace_scene)() = nullptr;
  // The variable's animated value at a timeline frame (100 per second; fractional frames
  // interpolate), its current value when it has no keyframes. While the row is null,
  // components that sample their own animation take the current values.
  void (*evaluate_keyframes)(float out[4], const Cvar* variable, float frame) = nullptr;
};

FrameworkHookTable& FrameworkHooks();
