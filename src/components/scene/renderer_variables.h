#pragma once
// The variables every scene renderer (mesh renderer, primitive renderer) registers alike,
// under the same names and in the same order, so their project files read the same way:
// - register_renderer_placement_and_switches: "scale", "rotation", "position", then the
//   bake, voxelize, reflect, shadow and hidden switches.
// - register_renderer_debug_and_tessellation: the "Debug" and "Tesselation" branches.
// - label_renderer_switches: the voxelize options shown only while "voxelize" is on, and
//   the switches' display labels.
// A renderer passes itself; it must hold Cvar members of the names used below.
#include "engine/core/cvar/cvar_tree.h"

template <class Renderer>
void register_renderer_placement_and_switches(Renderer& r) {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterVec3(&r.scale, "scale", one);
  CvarTreeRegisterVec3(&r.rotation, "rotation", zero);
  CvarTreeRegisterVec3(&r.position, "position", zero);
  CvarTreeRegisterBool(&r.geometry_bake, "Geometry: Bake", 0.0f);
  CvarTreeRegisterBool(&r.voxelize, "voxelize", 0.0f);
  CvarTreeRegisterBool(&r.voxelize_as_emissive, "Geometry: Voxelize As Emissive", 0.0f);
  CvarTreeRegisterBool(&r.voxelize_as_conservative, "Geometry: Voxelize As Conservative", 1.0f);
  CvarTreeRegisterBool(&r.reflect, "reflect", 0.0f);
  CvarTreeRegisterBool(&r.shadow_cast, "shadow cast", 1.0f);
  CvarTreeRegisterBool(&r.shadow_receive, "shadow receive", 1.0f);
  CvarTreeRegisterBool(&r.hidden, "hidden", 0.0f);
}

template <class Renderer>
void register_renderer_debug_and_tessellation(Renderer& r) {
  {
    ScopedCvarBranch debug("Debug", CvarTreeTargetCurrent, nullptr);
    CvarTreeRegisterBool(&r.wireframe, "Wireframe", 0.0f);
    CvarTreeRegisterText(&r.geometry, "Geometry", "");
  }
  {
    ScopedCvarBranch tessellation("Tesselation", CvarTreeTargetCurrent, nullptr);
    CvarTreeRegisterBool(&r.tesselate, "Tesselate", 0.0f);
    CvarTreeRegisterFloat(&r.max_tesselation_factor, "Max Tesselation Factor", 1.0f, 1.0f, 32.0f);
    CvarTreeRegisterFloat(&r.max_distance, "Max Distance", 1000.0f, 0.0f, 10000.0f);
    CvarTreeRegisterFloat(&r.min_area, "Min Area", 1.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&r.area_factor, "Area Factor", 0.1f, 0.0f, 10.0f);
  }
}

template <class Renderer>
void label_renderer_switches(Renderer& r) {
  r.voxelize_as_emissive.visibility = CvarVisibilityCondition::DependsOn(&r.voxelize);
  r.voxelize_as_conservative.visibility = CvarVisibilityCondition::DependsOn(&r.voxelize);
  r.voxelize.label = "Geometry: Voxelize";
  r.reflect.label = "Geometry: Reflect";
}
