/*
 * Turns dropped files into resources of the current project and draws the window that lists,
 * reloads, replaces and removes them. Dropped paths wait in DroppedFileList until
 * ui_draw_resource_manager reaches its end; resource_manager_import then picks an importer by file
 * extension, and that adds to CurrentRegistry. A texture that loses its resource is not freed on
 * the spot: it goes into state->superseded, and a later frame releases it once no registry names
 * it. The object and envmap lists note a deletion while they loop and retire the resource after
 * the loop.
 */
#include "editor/managers/resource_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "components/scene/gltf_scene.h"
#include "editor/editor_save.h"
#include "editor/editor_windows.h"
#include "editor/files/exit_saves.h"
#include "editor/files/folder_opener.h"
#include "editor/ui_items.h"
#include "editor/ui_texture.h"
#include "engine/api/image/image.h"
#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/import/model_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource/resources_file.h"
#include "engine/core/retired_resources.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/resource_loaders.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/log.h"

// While this is null nothing is imported. The importer empties the list it points to but does not
// own it.
std::vector<std::string>* DroppedFileList = nullptr;

namespace {

constexpr float kPreviewHeight = 64.0f;
constexpr float kPreviewGap = 10.0f;

// The part of a path behind its last "/" (all of it without one).
std::string file_part(const std::string& path) {
  // "models/ship.lwo" gives "ship.lwo", the name under which models and scenes are registered.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "textures/rock.png" gives "textures"; a path without a slash comes back whole.
std::string folder_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

// The text is passed as an argument and not as the format, because a file name may contain a
// percent sign.
void error_line(const std::string& text) {
  LOG_ERROR("%s", text.c_str());
  EventLog::AddLine("%s", text.c_str());
}

// Null both for an unknown name and when no project registry is set, so callers can use it as a
// plain existence test.
Resource* registered(const std::string& name) {
  if (!CurrentRegistry) return nullptr;
  auto found = CurrentRegistry->resources.find(name);
  return found == CurrentRegistry->resources.end() ? nullptr : found->second;
}

// The asset-relative name of a dropped path, or empty when it is outside the asset
// folder. The path is resolved as dataGetRelativePath resolves it (links followed); a path
// reached through a link at the top of the asset folder keeps its name as written.
std::string asset_relative(const std::string& dropped) {
  // An empty result or "." would name the asset folder itself, which is no file to import.
  const std::string resolved = dataGetRelativePath(dropped);
  if (!resolved.empty() && resolved != "." && dataIsInsideAssetFolder(resolved)) return resolved;
  // The error_code form keeps a failing path lookup from throwing. This second try compares the
  // paths as text, without following links: with assets in /data and a link /data/shared that
  // points elsewhere, the first try lands outside, while this one yields "shared/a.png".
  // generic_string writes forward slashes, which file_part and folder_part split at.
  std::error_code error;
  const std::filesystem::path base = std::filesystem::absolute(dataGetFullPath(""), error).lexically_normal();
  const std::filesystem::path path = std::filesystem::absolute(dropped, error).lexically_normal();
  const std::string lexical = path.lexically_relative(base).generic_string();
  if (!lexical.empty() && lexical != "." && dataIsInsideAssetFolder(lexical)) return lexical;
  return std::string();
}

// A texture that no resource should use any more, queued for release.
void supersede(ResourceManagerState* state, GFXAPI::Texture* texture) {
  // A null texture is ignored, and one already queued is not added again: the release pass frees
  // every entry it finds unused, so a double entry would be freed twice.
  if (!texture) return;
  if (std::find(state->superseded.begin(), state->superseded.end(), texture) == state->superseded.end()) {
    state->superseded.push_back(texture);
  }
}

// An envmap holds two textures, and either one counts as a use.
bool names_texture(const Resource* resource, const GFXAPI::Texture* texture) {
  if (!resource) return false;
  if (resource->type == resource_type::kTexture) {
    return static_cast<const TextureResource*>(resource)->texture == texture;
  }
  if (resource->type == resource_type::kEnvmap) {
    const auto* envmap = static_cast<const EnvmapResource*>(resource);
    return envmap->cube == texture || envmap->thumbnail == texture;
  }
  return false;
}

bool named_anywhere(const GFXAPI::Texture* texture) {
  // Works on a copy of the list, with the global and the current project added in case the list
  // lacks them. A project that appears twice only costs a second look, and null entries are
  // skipped.
  std::vector<ProjectContext*> projects = ProjectList;
  projects.push_back(GlobalProject);
  projects.push_back(CurrentProject);
  for (ProjectContext* project : projects) {
    if (!project || !project->registry) continue;
    for (const auto& [name, resource] : project->registry->resources) {
      if (names_texture(resource, texture)) return true;
    }
  }
  return false;
}

// Walks the whole map because it is keyed by string and the same texture may stand under several
// keys. erase returns the next iterator, so the loop carries on correctly after a removal.
void forget_cached(std::map<std::string, GFXAPI::Texture*>& cache, const GFXAPI::Texture* texture) {
  for (auto it = cache.begin(); it != cache.end();) {
    it = it->second == texture ? cache.erase(it) : std::next(it);
  }
}

// A texture of the image file at the asset-relative path, named `name`; null when the
// file cannot be loaded (the loader has logged why).
GFXAPI::Texture* load_texture(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr image = GFXAPI::imgLoad(path);
  if (!image) return nullptr;
  GFXAPI::Texture* texture = resourceLoadTexture(name, image.get());
  if (texture) txtSetDebugName(texture->id, name);
  return texture;
}

// The resource takes the texture in place of its own, which is superseded; whoever uses
// the resource is told.
void swap_texture(ResourceManagerState* state, TextureResource* resource, GFXAPI::Texture* texture) {
  // Queued before the pointer is overwritten, since the old texture could not be reached
  // afterwards. The notification comes last, so whoever is told finds the new texture in place.
  supersede(state, resource->texture);
  resource->texture = texture;
  CurrentRegistry->NotifyModified(resource);
}

// An image is registered under its whole asset-relative path, so "a/rock.png" and "b/rock.png" can
// both exist. Models and scenes use the file name alone and would clash there.
void import_image(ResourceManagerState* state, const std::string& r) {
  Resource* existing = registered(r);
  if (existing && existing->type != resource_type::kTexture) {
    error_line(fmt::format("Not importing <{0}>: a resource of another kind has that name", r));
    return;
  }
  // Loaded before anything is changed, so a file that fails to load leaves a registered resource
  // with its old texture and path.
  GFXAPI::Texture* texture = load_texture(r, r);
  if (!texture) return;
  if (existing) {
    // Dropped again: the registered texture resource is reloaded and saved again.
    auto* resource = static_cast<TextureResource*>(existing);
    // The image list's "Del" empties the path, so dropping the file again has to restore it.
    resource->path = r;
    swap_texture(state, resource, texture);
    return;
  }
  auto* resource = static_cast<TextureResource*>(add_texture_resource(CurrentRegistry, r, texture));
  resource->path = r;
}

// Unlike an image, an envmap whose name is already taken is refused and not reloaded.
void import_envmap(const std::string& r) {
  if (registered(r)) {
    error_line(fmt::format("Not importing <{0}>: a resource has that name already", r));
    return;
  }
  GFXAPI::Texture* cube = txtLoadCubemap(r, r);
  if (!cube) return;
  // Only the cube map is required. The thumbnail may be null, and the envmap list then shows the
  // name without a picture.
  GFXAPI::Texture* thumbnail = resourceLoadEnvironmentMapThumbnail(r, r);
  auto* resource = static_cast<EnvmapResource*>(add_envmap_resource(CurrentRegistry, r, cube, thumbnail));
  resource->path = r;
}

void import_scene(const std::string& r) {
  const std::string name = file_part(r);
  if (registered(name)) {
    error_line(fmt::format("Not importing <{0}>: a resource named <{1}> exists already", r, name));
    return;
  }
  // Only the scene's address is registered here. Its contents are read when one of the buttons in
  // the "Scenes" tab asks for them.
  add_scene_uri_resource(CurrentRegistry, name, r);
}

bool save_project_resources() {
  if (!CurrentProject) return false;
  return editor_save_text(CurrentProject->ResourcesPath(), SerializeResources());
}

// Takes every file the other importers did not claim. The single loaded object becomes a list of
// one, which the "Objects" tab shows as one LOD.
void import_model(const std::string& r) {
  const std::string name = file_part(r);
  if (registered(name)) {
    error_line(fmt::format("Not importing <{0}>: a resource named <{1}> exists already", r, name));
    return;
  }
  Object* object = entLoadLWO(r);
  if (!object) return;
  std::vector<Object*> objects = {object};
  auto* resource = static_cast<ObjectListResource*>(add_object_resource(CurrentRegistry, name, objects));
  resource->path = r;
  // A model import writes the project's resources file at once; the image, envmap and scene
  // imports leave that to a later save.
  save_project_resources();
}

void import_dropped_files(ResourceManagerState* state) {
  if (!DroppedFileList || DroppedFileList->empty()) return;
  // Taken first: an import may take long, and a drop during it is for the next frame.
  std::vector<std::string> paths;
  paths.swap(*DroppedFileList);
  for (const std::string& path : paths) resource_manager_import(state, path);
}

const char* type_name(GFXAPI::ImageType type) {
  return type == GFXAPI::IMG_DEPTH32F_STENCIL8 ? "d32_s8" : GFXAPI::imgGetInternalImageTypeName(type);
}

// The image drawn at the cursor, flipped vertically as the viewport's image; with
// `alpha_too` a second copy beside it showing the texture's own alpha.
void draw_preview(const GFXAPI::Texture* texture, bool alpha_too) {
  const ImVec2 size = resource_preview_size(texture->width, texture->height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // For a texture twice as wide as high the preview is 128 wide, so with the alpha copy the room
  // needed is 128 * 2 + 10 = 266.
  const float total_width = alpha_too ? size.x * 2.0f + kPreviewGap : size.x;
  // Scrolled out of view: only the room is kept (no descriptor set written for it).
  if (!ImGui::IsRectVisible(ImVec2(total_width, size.y))) {
    ImGui::Dummy(ImVec2(total_width, size.y));
    return;
  }
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 uv_top_left(0.0f, 1.0f);
  const ImVec2 uv_bottom_right(1.0f, 0.0f);
  ui_draw_texture(draw_list, texture->id, at, ImVec2(at.x + size.x, at.y + size.y), uv_top_left, uv_bottom_right);
  if (alpha_too) {
    const ImVec2 second(at.x + size.x + kPreviewGap, at.y);
    ui_draw_texture_alpha(draw_list, texture->id, second, ImVec2(second.x + size.x, second.y + size.y), uv_top_left,
                          uv_bottom_right);
  }
  // Drawing through the draw list does not move ImGui's cursor, so the dummy item claims the
  // space. It is the same size as the one for a hidden preview, which keeps the scroll height
  // steady.
  ImGui::Dummy(ImVec2(total_width, size.y));
}

void draw_image_row(ResourceManagerState* state, TextureResource* resource) {
  // Only a resource with a file behind it gets buttons; one without a path has nothing to reload
  // or to show in a folder.
  if (!resource->path.empty()) {
    ImGui::PushID(resource->name.c_str());
    // The resource stays registered and keeps its texture. Without a path it moves to the
    // "Internal" group from the next frame on, and "Reload" refuses it.
    if (UI::Button("Del")) resource->path.clear();
    ImGui::SameLine();
    if (UI::Button("Reload")) resource_manager_reload_texture(state, resource);
    ImGui::SameLine();
    if (UI::Button("Open In Explorer")) folder_open_for_asset(resource->path);
    ImGui::SameLine();
    if (UI::Button("Replace...")) {
      // The name is kept and not the pointer, because the picker may stay open for many frames and
      // the resource may be gone when a file is chosen.
      state->replacing = resource->name;
      image_picker_open(state->picker, resource->path);
    }
    ImGui::PopID();
    ImGui::SameLine();
  }
  const GFXAPI::Texture* texture = resource->texture;
  if (!texture) {
    ImGui::Text("[No Texture Attached]%s", resource->name.c_str());
    return;
  }
  ImGui::Text("[%s][%d x %d]%s", type_name(texture->type), static_cast<int>(texture->width),
              static_cast<int>(texture->height), resource->name.c_str());
  // Integer formats get a text in place of the picture, and the return keeps them away from
  // draw_preview.
  if (GFXAPI::imgIsImageTypeInteger(texture->type)) {
    ImGui::SameLine();
    ImGui::TextUnformatted("[Integer Image Format: No Preview]");
    if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("[Integer Image Format: No Preview]");
    return;
  }
  draw_preview(texture, true);
}

}  // namespace

// The height is fixed and the width follows the aspect ratio, held between a quarter and four
// times the height. 1024 x 512 gives 128 x 64; 4096 x 64 has a ratio of 64, cut to 4, and gives
// 256 x 64; 32 x 1024 gives 16 x 64. A height of 0 counts as square, which avoids the division.
ImVec2 resource_preview_size(uint32_t width, uint32_t height) {
  const float aspect = height ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  return ImVec2(kPreviewHeight * std::clamp(aspect, 0.25f, 4.0f), kPreviewHeight);
}

// Components refer to a resource by name, through the text of their resource variables, so
// replacing means finding the old name in each of them. Neither the registry nor the two resources
// are changed here; the caller retires the old one.
void replace_resource_in_components(Resource* old_resource, Resource* new_resource) {
  if (!old_resource || !new_resource) return;
  // The components are gathered before any is told, so their handlers run outside the walk and may
  // change the graph without upsetting the iterator.
  std::vector<EngineComponent*> components;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    components.push_back(*it);
  }
  // Copied, so the comparison does not depend on the old resource while handlers run.
  const std::string old_name = old_resource->name;
  for (EngineComponent* component : components) {
    CvarTreeNode* node = component->GetVariablesNode();
    if (!node) continue;
    for (Cvar* variable : CvarTreeCollectVariables(node, CvarTypeResource)) {
      if (variable->text != old_name) continue;
      LOG_INFO("Replacing resource in <%s> : <%s>", component->name.c_str(), variable->name.c_str());
      // A component that returns true has dealt with the replacement itself, so its variable is
      // left as it is. For the others the name is rewritten first, and VariableChanged then sees
      // the new text.
      if (component->VariableResourceReplaced(variable, old_resource, new_resource)) continue;
      variable->text = new_resource->name;
      component->VariableChanged(variable);
    }
  }
}

void resource_manager_import(ResourceManagerState* state, const std::string& dropped_path) {
  if (!CurrentRegistry) return;
  const std::string r = asset_relative(dropped_path);
  if (r.empty()) {
    LOG_ERROR("%s is outside the asset folder; copy it there first", dropped_path.c_str());
    EventLog::AddLine("%s is outside the asset folder; copy it there first", dropped_path.c_str());
    return;
  }
  // The kind is taken from the path as dropped, while the importers get the asset-relative form.
  // The first match decides, case counts, and the text may stand anywhere in the path:
  // "sky.hdr.png" is imported as an image because ".png" is tested before ".hdr".
  const std::string& p = dropped_path;
  if (p.find(".jpg") != std::string::npos || p.find(".png") != std::string::npos) {
    import_image(state, r);
  } else if (p.find(".hdr") != std::string::npos) {
    import_envmap(r);
  } else if (p.find(".gltf") != std::string::npos) {
    import_scene(r);
  } else {
    import_model(r);
  }
}

bool resource_manager_save() {
  // Both results are stored before they are combined, so the gradients are written even when the
  // project's resources could not be.
  const bool project_saved = save_project_resources();
  const bool gradients_saved = editor_save_global_gradients();
  return project_saved && gradients_saved;
}

// The resource keeps its name, and its components are not touched. When the file cannot be loaded
// it keeps its old texture, and the result is false.
bool resource_manager_reload_texture(ResourceManagerState* state, TextureResource* resource) {
  if (!resource || resource->path.empty()) return false;
  GFXAPI::Texture* texture = load_texture(resource->name, resource->path);
  if (!texture) return false;
  swap_texture(state, resource, texture);
  return true;
}

// There are three cases: the chosen file is the resource's own name, it is new to the registry, or
// it is another registered texture. Only the first keeps the resource. In the others, replacing
// "a.png" by "b.png" rewrites every variable that says "a.png" to "b.png" and then retires
// "a.png". Each failure returns before anything was changed.
bool resource_manager_replace_texture(ResourceManagerState* state, TextureResource* resource,
                                      const std::string& relative_path) {
  if (!resource || !CurrentRegistry) return false;
  const std::string& r = relative_path;
  Resource* existing = registered(r);
  if (existing && existing->type != resource_type::kTexture) {
    error_line(fmt::format("Not replacing <{0}>: a resource of another kind is named <{1}>", resource->name, r));
    return false;
  }
  if (existing == resource) {
    // The resource's own name: reloaded from that file, nothing renamed.
    GFXAPI::Texture* texture = load_texture(r, r);
    if (!texture) return false;
    resource->path = r;
    swap_texture(state, resource, texture);
    return true;
  }
  // `existing` is null here or a texture resource, since other kinds were turned away above; a
  // null pointer stays null through the cast.
  TextureResource* replacement = static_cast<TextureResource*>(existing);
  if (!replacement) {
    GFXAPI::Texture* texture = load_texture(r, r);
    if (!texture) return false;
    replacement = static_cast<TextureResource*>(add_texture_resource(CurrentRegistry, r, texture));
    replacement->path = r;
  } else {
    // Another registered texture: the components are pointed at it as it is, once the
    // file proves loadable.
    if (!GFXAPI::imgLoad(r)) return false;
  }
  // The components move over first, while the old resource is still registered and has its
  // texture, because their handlers are given both resources.
  replace_resource_in_components(resource, replacement);
  // Queued before the pointer is cleared in the next step. Clearing it also means the old record
  // no longer counts as a use when named_anywhere looks for one.
  supersede(state, resource->texture);
  resource->texture = nullptr;  // a holder of the old record sees no texture, never a freed one
  resource_retire(CurrentRegistry, resource);
  return true;
}

// Runs at the start of the window's frame. A texture replaced by a button may already be in that
// frame's draw list, so it has to outlive the frame and is looked at on a later call.
void resource_manager_release_superseded(ResourceManagerState* state) {
  std::vector<GFXAPI::Texture*> waiting;
  for (GFXAPI::Texture* texture : state->superseded) {
    // Another resource, perhaps in another project, may still hold the same texture. It then stays
    // queued and is checked again on the next call.
    if (named_anywhere(texture)) {
      waiting.push_back(texture);
      continue;
    }
    // The caches must forget the texture before it is released, or a later load of the same file
    // could be handed a freed one.
    forget_cached(TextureFileCache, texture);
    forget_cached(EnvMapFileCache, texture);
    forget_cached(EnvMapThumbnailCache, texture);
    txtRelease(texture);
  }
  state->superseded.swap(waiting);
}

void ui_draw_image_resources(ResourceManagerState* state) {
  ImGui::TextUnformatted("[Drop .PNG or .JPG file to add]");
  ImGui::BeginChild("ImageResources", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  // Grouped in one pass: a resource without a path belongs to the empty folder only.
  std::map<std::string, std::vector<TextureResource*>> folders = {{std::string(), {}}};
  // The map is sorted, so the empty folder, shown as "Internal", comes first, and it is listed
  // even when it has no textures. "textures/rock.png" goes under "textures".
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kTexture)) {
    auto* texture = static_cast<TextureResource*>(resource);
    folders[texture->path.empty() ? std::string() : folder_part(texture->path)].push_back(texture);
  }
  for (const auto& [folder, textures] : folders) {
    const char* label = folder.empty() ? "Internal" : folder.c_str();
    // Every folder uses the table name "Images", so the label keeps their ids apart.
    ImGui::PushID(label);
    // The table is begun only under an open header, and EndTable is called only when BeginTable
    // returned true, as ImGui requires.
    if (UI::CollapsingHeader(label) &&
        ImGui::BeginTable("Images", 1, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter)) {
      ImGui::TableSetupColumn("##Image", ImGuiTableColumnFlags_WidthStretch, 100.0f);
      ImGui::TableHeadersRow();
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      for (TextureResource* texture : textures) draw_image_row(state, texture);
      ImGui::EndTable();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void ui_draw_object_resources(ResourceManagerState*) {
  const std::vector<Resource*> objects = get_all_by_type(CurrentRegistry, resource_type::kObjectList);
  if (!ImGui::BeginTable("Objects", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) return;
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
  ImGui::TableSetupColumn("Faces", ImGuiTableColumnFlags_WidthStretch, 15.0f);
  ImGui::TableSetupColumn("Vectices", ImGuiTableColumnFlags_WidthStretch, 15.0f);
  ImGui::TableSetupColumn("Surfaces", ImGuiTableColumnFlags_WidthStretch, 5.0f);
  ImGui::TableSetupColumn("LODs", ImGuiTableColumnFlags_WidthStretch, 5.0f);
  ImGui::TableSetupColumn("##Act", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableHeadersRow();
  // At most one object list goes per frame, after the table is finished, so no row reads a
  // resource that was retired while the rows were drawn.
  Resource* deleted = nullptr;
  for (Resource* entry : objects) {
    auto* resource = static_cast<ObjectListResource*>(entry);
    ImGui::PushID(resource);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // The figures describe the first object only; the others count just as further LODs. An empty
    // list, or a first object without geometry, is shown as failed but can still be deleted.
    const Object* first = resource->objects.empty() ? nullptr : resource->objects.front();
    const GeometryInformation* geometry = first ? first->geometry : nullptr;
    if (!geometry) {
      ImGui::Text("%s (Failed to load)", resource->name.c_str());
    } else {
      uint32_t faces = 0;
      // A null surface adds no faces here, though it still counts in the "Surfaces" column.
      for (const Surface* surface : geometry->surfaces) faces += surface ? surface->triangle_count : 0;
      ImGui::Text("%s", resource->name.c_str());
      ImGui::TableSetColumnIndex(1);
      ImGui::Text("%7d", static_cast<int>(faces));
      ImGui::TableSetColumnIndex(2);
      ImGui::Text("%7d", static_cast<int>(geometry->vertex_count));
      ImGui::TableSetColumnIndex(3);
      ImGui::Text("%3d", static_cast<int>(geometry->surfaces.size()));
      ImGui::TableSetColumnIndex(4);
      ImGui::Text("%3d", static_cast<int>(resource->objects.size()));
    }
    ImGui::TableSetColumnIndex(5);
    if (UI::Button("Del")) deleted = resource;
    ImGui::PopID();
  }
  ImGui::EndTable();
  if (deleted) resource_retire(CurrentRegistry, deleted);
}

void ui_draw_scene_resources(ResourceManagerState*) {
  const std::vector<Resource*> scenes = get_all_by_type(CurrentRegistry, resource_type::kSceneUri);
  if (!ImGui::BeginTable("Scenes", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) return;
  ImGui::TableSetupColumn("Load On Startup", ImGuiTableColumnFlags_WidthStretch, 10.0f);
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
  ImGui::TableSetupColumn("#Act", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableHeadersRow();
  for (Resource* entry : scenes) {
    auto* scene = static_cast<SceneUriResource*>(entry);
    ImGui::PushID(scene->name.c_str());
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    UI::Checkbox("##Auto", &scene->load_on_startup);
    ImGui::SameLine();
    // Empties the path and leaves the resource registered. The copy taken below is then empty as
    // well, so the row's other actions are skipped in the same frame.
    if (UI::Button("Del")) scene->path.clear();
    ImGui::TableSetColumnIndex(1);
    ImGui::Text("%s", scene->path.c_str());
    ImGui::TableSetColumnIndex(2);
    // Copied: "Add" and the loads may change the registry this row came from.
    const std::string path = scene->path;
    // The clicks are collected first and acted on after PopID, so ImGui's id stack is balanced
    // before a load begins or the loop moves on.
    const bool add = UI::Button("Add");
    ImGui::SameLine();
    const bool load = UI::Button("Load Resources");
    ImGui::SameLine();
    const bool reload = UI::Button("Reload Objects");
    ImGui::SameLine();
    const bool open = UI::Button("Open In Explorer");
    ImGui::PopID();
    if (path.empty()) continue;
    if (add) graph_load_scene(path);
    if (load) cgltf_load_file(path);
    if (reload) cgltf_reload_objects(path);
    if (open) folder_open_for_asset(path);
  }
  ImGui::EndTable();
}

void ui_draw_envmap_resources(ResourceManagerState*) {
  ImGui::TextUnformatted("[Drop .HDR file to add]");
  Resource* deleted = nullptr;
  for (Resource* entry : get_all_by_type(CurrentRegistry, resource_type::kEnvmap)) {
    auto* envmap = static_cast<EnvmapResource*>(entry);
    ImGui::PushID(envmap->name.c_str());
    // Once "Del" is pressed, the rest of the row is left out for this frame, and the envmap is
    // retired after the loop.
    if (UI::Button("Del")) {
      deleted = envmap;
    } else {
      ImGui::SameLine();
      ImGui::Text("%s", envmap->name.c_str());
      const GFXAPI::Texture* thumbnail = envmap->thumbnail;
      // The thumbnail is drawn once, without the alpha copy that images get.
      if (thumbnail && !GFXAPI::imgIsImageTypeInteger(thumbnail->type)) draw_preview(thumbnail, false);
    }
    ImGui::PopID();
  }
  if (deleted) resource_retire(CurrentRegistry, deleted);
}

void ui_draw_resource_manager(ResourceManagerState* state, bool* open) {
  // Before the window: superseded textures go even while it is collapsed or closed.
  resource_manager_release_superseded(state);
  if (open && !*open) return;
  // The window is begun even when there is no registry, so End is due on this path too. The tabs
  // below use CurrentRegistry without testing it again.
  if (!ui_begin_editor_window("Resource Manager", open) || !CurrentRegistry) {
    ImGui::End();
    return;
  }
  if (UI::Button("Save Resources")) resource_manager_save();
  ImGui::SameLine();
  if (ImGui::BeginTabBar("Types")) {
    if (UI::BeginTabItem("Image")) {
      ui_draw_image_resources(state);
      ImGui::EndTabItem();
    }
    if (UI::BeginTabItem("Objects")) {
      ui_draw_object_resources(state);
      ImGui::EndTabItem();
    }
    if (UI::BeginTabItem("Scenes")) {
      ui_draw_scene_resources(state);
      ImGui::EndTabItem();
    }
    if (UI::BeginTabItem("Envmaps")) {
      ui_draw_envmap_resources(state);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  std::string chosen;
  // Drawn outside the tabs, so the picker keeps working when the user switches to another one. The
  // resource is looked up by the name stored when "Replace..." was pressed; if it is gone or is no
  // longer a texture, the choice is dropped.
  if (image_picker_draw(state->picker, &chosen)) {
    Resource* replaced = registered(state->replacing);
    if (replaced && replaced->type == resource_type::kTexture) {
      resource_manager_replace_texture(state, static_cast<TextureResource*>(replaced), chosen);
    }
  }
  // Reached only while the window is open and not collapsed; until then dropped files wait in
  // their list. The tabs are already drawn by now, so a new resource shows up in the next frame.
  import_dropped_files(state);
  ImGui::End();
}
