#pragma once
// What the core asks of the layers above it: the renderer's loaders and materials, the
// scene player's view, the timeline's and the editor's answers. src/app/startup.cpp
// fills every row once at start-up, before any project loads (tests fill the rows they
// need through tests/support). A null row means what its caller says, usually that
// nothing happens. Main thread only; the table lives for the process.
#include <string>

struct Cvar;
struct ActiveSceneView;
struct Material;
struct Object;
namespace GFXAPI {
struct Image;
struct Texture;
}  // namespace GFXAPI

struct CoreHookTable {
  // Called with every variable as it is destroyed, so that what a higher layer keeps by
  // the variable's address (the timeline's keyframe tracks) goes with it.
  void (*cvar_destroyed)(Cvar* variable) = nullptr;
  // Called when a registration takes over a variable the tree owns (one the file reader
  // made for a stored name) with the registered one, before the old one is destroyed:
  // what a higher layer keeps by the old variable's address (its keyframe track) moves
  // to the new variable instead of going with the old.
  void (*cvar_replaced)(Cvar* old_variable, Cvar* new_variable) = nullptr;

  // Materials belong to the renderer: material variables find and name them through
  // these two. While they are null no material is found and material variables keep
  // their stored names.
  // The material of that name under the root material; null when there is none (the
  // renderer reports that).
  Material* (*find_material)(const Material* root, const std::string& name) = nullptr;
  // The material's own name.
  std::string (*material_name)(const Material* material) = nullptr;

  // Fills the view from the scene player processed last and answers true; false when
  // there is none.
  bool (*active_scene)(ActiveSceneView& out) = nullptr;

  // Called in editor mode once a loaded graph is resolved, so the editor places the
  // nodes (nothing is placed while null).
  void (*graph_placed)() = nullptr;

  // The loaders of file-backed resources (resources.json), one per kind. While one is
  // null the elements of its kind are skipped and reported.
  // The texture of an image decoded from the file (the image stays the caller's); null
  // when none can be made.
  GFXAPI::Texture* (*load_texture)(const std::string& name, GFXAPI::Image* image) = nullptr;
  // The cube of an environment map file; null when the file cannot be loaded.
  GFXAPI::Texture* (*load_environment_map)(const std::string& name, const std::string& path) = nullptr;
  // The small picture of an environment map file that the editor shows; null when none
  // can be made (the map loads without one). May stay empty.
  GFXAPI::Texture* (*load_environment_map_thumbnail)(const std::string& name, const std::string& path) = nullptr;
  // A model file's object; null when the file cannot be loaded (the loader logs why).
  Object* (*load_object)(const std::string& path) = nullptr;
  // Reads a scene file into the current registry; false when it cannot be read.
  bool (*load_scene)(const std::string& path) = nullptr;
};

CoreHookTable& CoreHooks();
