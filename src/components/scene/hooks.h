#pragma once
// What the scene components ask of the layers above them: the editor's wireframe
// overlay. src/app/startup.cpp fills the rows the program has (tests through
// tests/support); a null row does nothing. Main thread only; the table lives for the
// process.
#include "engine/core/timestep.h"

struct Camera;
class sceneplayerfx;

struct SceneHookTable {
  // Makes the editor's wireframe overlay meshes, once per run; every player's creation
  // calls it.
  void (*create_wireframe_overlay_meshes)() = nullptr;
  // Draws the editor's wireframe overlay of the player's lights and entities; the player
  // calls it inside the region "UI: Wireframe".
  void (*draw_wireframe_overlay)(sceneplayerfx* player, Camera* camera, Timestep timestep) = nullptr;
};

SceneHookTable& SceneHooks();
