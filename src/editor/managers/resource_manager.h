#pragma once
// The "Resource Manager" window: the current project's resources by kind (tabs "Image",
// "Objects", "Scenes", "Envmaps") with sizes and previews, the imports of files dropped
// on the editor's window, and "Save Resources".
// - ui_draw_resource_manager draws it once per editor frame, with `open` as its close
//   button's flag (null: no close button). While the window is closed, collapsed or
//   hidden nothing below runs and dropped files stay queued (DroppedFileList); when it
//   is open, the queue is imported in order and cleared. Textures superseded by a
//   reload are released in every call, shown or not.
// - Drops (tests are case-sensitive substring tests on the dropped path, in this order):
//   ".jpg"/".png" a texture named by its asset-relative path with a full mip chain;
//   ".hdr" an environment map with a 64-pixel-wide thumbnail; ".gltf" a scene-file entry
//   named after the file (its meshes come with "Load Resources"); anything else a model
//   (the checked model import), registered under its file name, after which
//   resources.json is saved at once. A file outside the asset folder imports nothing: one
//   line in the log and the event log ("<path> is outside the asset folder; copy it
//   there first"). A name some resource holds already adds nothing (an error line),
//   except a dropped image onto its own texture resource, which is reloaded in place.
// - Saves go through the editor's save rule (editor_save.h): a resources.json that did
//   not load whole keeps its bytes and the edits go beside it; the global gradients
//   through editor_save_global_gradients (exit_saves.h), which keeps the file's other keys.
// - "Del" clears an image's or scene's path (the entry stays usable but is no longer
//   saved) and retires an object or environment map from the registry
//   (resource_retire, engine/core/retired_resources.h: the record is freed with
//   its project; its GPU objects
//   and geometry are left as they are).
// - "Reload" and "Replace..." make a new texture. The superseded one is released at the
//   start of a later frame, once no project's registry names it any more (textures are
//   shared between projects through the resources file's cache, whose entries for it
//   then go too), and destroyed when its frame slot comes round again.
// - "Replace..." opens the picker (image_file_picker.h). The chosen file's path becomes
//   the new texture resource and every component variable naming the old one names the
//   new one (replace_resource_in_components); the old record is retired. When the path
//   names a texture resource already, that resource is used instead (and reloaded in
//   place when it is the replaced resource itself), so no registry entry is lost.
// - "Open In Explorer" opens the row's folder through folder_opener.h.
// - Previews scrolled out of the view keep their room but are not drawn, so a long list
//   writes descriptor sets only for what shows.
// Main thread only, inside the editor frame; everything works on the current project.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "editor/files/image_file_picker.h"

struct Resource;
struct TextureResource;
namespace GFXAPI {
struct Texture;
}

// What the window keeps between frames: the picker, the resource it replaces, and the
// textures superseded by a reload or a replacement, waiting to be released.
struct ResourceManagerState {
  ImageFilePicker picker;
  std::string replacing;  // the name of the texture resource "Replace..." works on
  std::vector<GFXAPI::Texture*> superseded;
};

// The paths dropped on the editor's window, in drop order: the window layer's drop
// callback appends, the window imports them. uiSetup creates the list in editor mode;
// drops are ignored while it does not exist.
extern std::vector<std::string>* DroppedFileList;

void ui_draw_resource_manager(ResourceManagerState* state, bool* open = nullptr);
void ui_draw_image_resources(ResourceManagerState* state);
void ui_draw_object_resources(ResourceManagerState* state);
void ui_draw_scene_resources(ResourceManagerState* state);
void ui_draw_envmap_resources(ResourceManagerState* state);

// Points every resource variable (pre-order over the current graph) naming the old
// resource at the new one: logs "Replacing resource in <component> : <variable>", asks
// the component (VariableResourceReplaced) and, unless it handled it, renames the
// variable and calls VariableChanged.
void replace_resource_in_components(Resource* old_resource, Resource* new_resource);

// What the window's actions do, callable on their own.
// One dropped file (absolute or working-folder-relative path).
void resource_manager_import(ResourceManagerState* state, const std::string& dropped_path);
// "Save Resources"; false when something could not be written.
bool resource_manager_save();
// "Reload" of a texture resource from its path; false (nothing changed) when it fails.
bool resource_manager_reload_texture(ResourceManagerState* state, TextureResource* resource);
// "Replace..." with the asset-relative path of the chosen file; false (nothing
// changed) when it cannot be loaded or the name is held by another kind of resource.
bool resource_manager_replace_texture(ResourceManagerState* state, TextureResource* resource,
                                      const std::string& relative_path);
// Releases the superseded textures that no project's registry names any more.
void resource_manager_release_superseded(ResourceManagerState* state);

// The preview of a width x height image: 64 pixels high, 64 x clamp(width / height,
// 0.25, 4) wide.
ImVec2 resource_preview_size(uint32_t width, uint32_t height);
