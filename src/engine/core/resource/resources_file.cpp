#include "engine/core/resource/resources_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/core/hooks.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/json_text_member.h"
#include "system/log.h"
#include "system/save_failures.h"
#include "system/quit_signal.h"
#include "system/task_threads.h"
#include "system/timer.h"

using json = nlohmann::json;

std::map<std::string, GFXAPI::Texture*> TextureFileCache;
std::map<std::string, GFXAPI::Texture*> EnvMapFileCache;
std::map<std::string, GFXAPI::Texture*> EnvMapThumbnailCache;

namespace {

constexpr const char* kObjectKey = "object_resources";
constexpr const char* kSceneKey = "scene_uri_resources";
constexpr const char* kEnvmapKey = "envmap_resources";
constexpr const char* kTextureKey = "texture_resources";
constexpr const char* kGradientKey = "gradient_resources";

// The file's text parsed, or a discarded value (logged) when it cannot be read or is
// not JSON.
json read_json_file(const std::string& path, bool& read) {
  int size = 0;
  char* data = dataLoadFile(path, &size);
  read = data != nullptr;
  if (!data) return json(json::value_t::discarded);
  std::string text(data, static_cast<size_t>(size));
  std::free(data);
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    LOG_ERROR_AT("LoadResources", "Failed to parse resources file <%s>: %s", path.c_str(), e.what());
    fileLoadMarkFailed(path, std::string("not valid JSON: ") + e.what());
    return json(json::value_t::discarded);
  }
}

// The array under key, or null when the key is absent; a value that is not an array is
// logged and treated as absent (ok turns false).
const json* array_of(const json& file, const char* key, const std::string& path, bool& ok) {
  auto it = file.find(key);
  if (it == file.end()) return nullptr;
  if (!it->is_array()) {
    LOG_ERROR_AT("LoadResources", "Resources file <%s>: \"%s\" must be an array; skipped", path.c_str(), key);
    fileLoadMarkFailed(path, fmt::format("\"{0}\" is not an array", key));
    ok = false;
    return nullptr;
  }
  return &*it;
}

struct Element {
  std::string name;
  std::string path;
  bool load_on_startup = false;
};

// Reads "name" and "path" (and "load_on_startup" for scene files); logs and answers
// false for a malformed element or a path outside the asset folder.
bool read_element(const json& value, const char* key, size_t index, const std::string& file, bool scene,
                  Element& out) {
  const char* problem = nullptr;
  if (!value.is_object()) {
    problem = "not an object";
  } else if (!value.contains("name") || !value["name"].is_string()) {
    problem = "\"name\" must be a string";
  } else if (!value.contains("path") || !value["path"].is_string()) {
    problem = "\"path\" must be a string";
  } else if (scene && value.contains("load_on_startup") && !value["load_on_startup"].is_boolean()) {
    problem = "\"load_on_startup\" must be a boolean";
  }
  if (problem) {
    LOG_ERROR_AT("LoadResources", "Resources file <%s>: %s[%zu] skipped: %s", file.c_str(), key, index, problem);
    fileLoadMarkFailed(file, fmt::format("{0}[{1}] skipped: {2}", key, index, problem));
    return false;
  }
  out.name = value["name"].get<std::string>();
  out.path = value["path"].get<std::string>();
  out.load_on_startup = scene && value.value("load_on_startup", false);
  // A project file may only name files of the asset folder: a project handed on by
  // someone else must not read files elsewhere on the machine.
  if (!dataIsInsideAssetFolder(out.path)) {
    LOG_ERROR_AT("LoadResources", "Resources file <%s>: %s[%zu] skipped: the path <%s> is outside the asset folder",
                 file.c_str(), key, index, out.path.c_str());
    fileLoadMarkFailed(file, fmt::format("{0}[{1}] skipped: the path <{2}> is outside the asset folder", key, index,
                                         out.path));
    return false;
  }
  // Saving writes back only what is read here, and only entries with a path.
  for (const auto& [element_key, element_value] : value.items()) {
    if (element_key != "name" && element_key != "path" && !(scene && element_key == "load_on_startup")) {
      fileLoadMarkFailed(file, fmt::format("{0}[{1}] holds \"{2}\", which is not kept", key, index, element_key));
    }
  }
  if (out.path.empty()) fileLoadMarkFailed(file, fmt::format("{0}[{1}] has an empty path, which is not kept", key, index));
  return true;
}

// An entry of a kind this program has no loader for: logged, skipped, and the file
// marked, since saving would drop the entry.
void report_no_loader(const char* key, size_t index, const std::string& file, bool& ok) {
  LOG_ERROR_AT("LoadResources", "Resources file <%s>: %s[%zu] skipped: no loader for this kind of resource",
               file.c_str(), key, index);
  fileLoadMarkFailed(file, fmt::format("{0}[{1}] skipped: no loader for this kind of resource", key, index));
  ok = false;
}

// The resource when it went into the registry; otherwise (the name was taken) it is
// logged and freed, and null is answered.
template <typename R>
R* registered(ResourceRegistry* registry, Resource* made, const std::string& name, const std::string& file) {
  auto it = registry->resources.find(name);
  if (it != registry->resources.end() && it->second == made) return static_cast<R*>(made);
  LOG_ERROR_AT("LoadResources", "Resources file <%s>: the name <%s> is already taken; skipped", file.c_str(),
               name.c_str());
  fileLoadMarkFailed(file, fmt::format("the name <{0}> is already taken", name));
  delete made;
  return nullptr;
}

void report_missing_texture(const Element& element, bool& ok) {
  LOG_ERROR_AT("LoadResources", "Texture <%s>: <%s> could not be loaded; registered without a texture",
               element.name.c_str(), element.path.c_str());
  ok = false;
}

void register_texture(ResourceRegistry* registry, const Element& element, GFXAPI::Texture* texture,
                      const std::string& file, bool& ok) {
  if (!texture) report_missing_texture(element, ok);
  auto* resource =
      registered<TextureResource>(registry, add_texture_resource(registry, element.name, texture), element.name, file);
  if (resource) {
    resource->path = element.path;
  } else {
    ok = false;
  }
}

void load_objects(ResourceRegistry* registry, const json& list, const std::string& file, bool& ok) {
  for (size_t i = 0; i < list.size() && !quit_signal_received(); ++i) {
    Element element;
    if (!read_element(list[i], kObjectKey, i, file, false, element)) {
      ok = false;
      continue;
    }
    if (!CoreHooks().load_object) {
      report_no_loader(kObjectKey, i, file, ok);
      continue;
    }
    Object* object = CoreHooks().load_object(element.path);
    if (!object) {
      // Nothing holds the entry now: saving would drop it.
      fileLoadMarkFailed(file, fmt::format("the model <{0}> of <{1}> could not be loaded", element.path, element.name));
      continue;
    }
    std::vector<Object*> objects{object};
    auto* resource = registered<ObjectListResource>(
        registry, add_object_resource(registry, element.name, objects), element.name, file);
    if (resource) {
      resource->path = element.path;
    } else {
      delete object;  // nobody else holds it
      ok = false;
    }
  }
}

void load_scenes(ResourceRegistry* registry, const json& list, const std::string& file, bool& ok) {
  for (size_t i = 0; i < list.size() && !quit_signal_received(); ++i) {
    Element element;
    if (!read_element(list[i], kSceneKey, i, file, true, element)) {
      ok = false;
      continue;
    }
    if (element.load_on_startup && !CoreHooks().load_scene) {
      report_no_loader(kSceneKey, i, file, ok);
      continue;
    }
    auto* resource = registered<SceneUriResource>(
        registry, add_scene_uri_resource(registry, element.name, element.path), element.name, file);
    if (!resource) {
      ok = false;
      continue;
    }
    if (element.load_on_startup) {
      CoreHooks().load_scene(element.path);
      resource->load_on_startup = true;
    }
  }
}

void load_envmaps(ResourceRegistry* registry, const json& list, const std::string& file, bool& ok) {
  ScopedTimer timer("LoadEnvMapTextures");
  for (size_t i = 0; i < list.size() && !quit_signal_received(); ++i) {
    Element element;
    if (!read_element(list[i], kEnvmapKey, i, file, false, element)) {
      ok = false;
      continue;
    }
    if (!CoreHooks().load_environment_map) {
      report_no_loader(kEnvmapKey, i, file, ok);
      continue;
    }
    GFXAPI::Texture* cube = nullptr;
    GFXAPI::Texture* thumbnail = nullptr;
    auto cached = EnvMapFileCache.find(element.path);
    if (cached != EnvMapFileCache.end()) {
      cube = cached->second;
      thumbnail = EnvMapThumbnailCache[element.path];
    } else {
      cube = CoreHooks().load_environment_map(element.name, element.path);
      if (!cube) {
        LOG_ERROR_AT("LoadResources", "Environment map <%s>: <%s> could not be loaded; skipped",
                     element.name.c_str(), element.path.c_str());
        fileLoadMarkFailed(file, fmt::format("the environment map <{0}> of <{1}> could not be loaded", element.path,
                                             element.name));
        ok = false;
        continue;
      }
      dataRecordUsedFile(element.path);
      if (CoreHooks().load_environment_map_thumbnail) {
        thumbnail = CoreHooks().load_environment_map_thumbnail(element.name, element.path);
      }
      txtSetName(cube, element.name);
      EnvMapFileCache[element.path] = cube;
      EnvMapThumbnailCache[element.path] = thumbnail;
    }
    auto* resource = registered<EnvmapResource>(
        registry, add_envmap_resource(registry, element.name, cube, thumbnail), element.name, file);
    if (resource) {
      resource->path = element.path;
    } else {
      ok = false;
    }
  }
}

// Decodes every pending file on the worker threads of an arena started for the call:
// the calling thread and one worker less than the hardware threads (or what the
// scheduler allows, when that is fewer). Each index writes only its own slot. After a
// quit signal the files not begun are left undecoded.
std::vector<GFXAPI::ImagePtr> decode_parallel(const std::vector<std::string>& pending) {
  std::vector<GFXAPI::ImagePtr> images(pending.size());
  if (pending.empty()) return images;
  const int threads = task_threads_allowed(static_cast<int>(std::thread::hardware_concurrency()));
  tbb::task_arena arena(threads, 1);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pending.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end() && !quit_signal_received(); ++i) {
        // A file that is not there is reported once, by the texture's own line: the
        // file layer's and the image reader's lines would only repeat it, three lines a
        // file. It is still listed as used, as the reader would have listed it.
        DataFileStatus status{};
        if (!dataFileStat(pending[i], &status)) {
          dataRecordUsedFile(pending[i]);
          continue;
        }
        images[i] = GFXAPI::imgLoad(pending[i]);
      }
    });
  });
  return images;
}

void load_textures(ResourceRegistry* registry, const json& list, const std::string& file, bool& ok) {
  ScopedTimer timer("LoadTextures");
  std::vector<Element> elements;
  for (size_t i = 0; i < list.size(); ++i) {
    Element element;
    if (!read_element(list[i], kTextureKey, i, file, false, element)) {
      ok = false;
    } else if (!CoreHooks().load_texture) {
      report_no_loader(kTextureKey, i, file, ok);
    } else {
      elements.push_back(std::move(element));
    }
  }

  // Files loaded before (by this project or an earlier one) are registered at once;
  // the others are decoded together, each path once.
  std::vector<bool> done(elements.size(), false);
  std::vector<std::string> pending;
  std::unordered_map<std::string, size_t> pending_index;
  for (size_t i = 0; i < elements.size(); ++i) {
    auto cached = TextureFileCache.find(elements[i].path);
    if (cached != TextureFileCache.end()) {
      register_texture(registry, elements[i], cached->second, file, ok);
      done[i] = true;
      continue;
    }
    dataRecordUsedFile(elements[i].path);
    if (pending_index.emplace(elements[i].path, pending.size()).second) pending.push_back(elements[i].path);
  }

  std::vector<GFXAPI::ImagePtr> images = decode_parallel(pending);
  // Asked to end: what was not decoded is not a file that failed, and must not be
  // cached as one.
  if (quit_signal_received()) return;

  for (size_t i = 0; i < elements.size() && !quit_signal_received(); ++i) {
    if (done[i]) continue;
    const Element& element = elements[i];
    auto cached = TextureFileCache.find(element.path);
    if (cached != TextureFileCache.end()) {  // an earlier element of this file made it
      register_texture(registry, element, cached->second, file, ok);
      continue;
    }
    GFXAPI::ImagePtr image = std::move(images[pending_index[element.path]]);
    GFXAPI::Texture* texture = nullptr;
    if (image) {
      texture = CoreHooks().load_texture(element.name, image.get());
      image.reset();
    }
    register_texture(registry, element, texture, file, ok);
    TextureFileCache[element.path] = texture;
  }
}

// A gradient is saved back with its name, interpolation and stops' colour and position
// only: any other key of a loaded element would be dropped by the next save.
void mark_keys_not_kept(const json& element, size_t index, const std::string& file) {
  auto mark = [&](const std::string& key) {
    fileLoadMarkFailed(file, fmt::format("{0}[{1}] holds \"{2}\", which is not kept", kGradientKey, index, key));
  };
  for (const auto& [key, value] : element.items()) {
    if (key != "name" && key != "interpolation" && key != "entries") mark(key);
  }
  if (!element.contains("entries")) return;
  for (const json& entry : element["entries"]) {
    for (const auto& [key, value] : entry.items()) {
      if (key != "color" && key != "pos") mark("entries/" + key);
    }
  }
}

bool write_file(const char* function, const std::string& path, const std::string& text) {
  if (const FileWriteStatus written = dataWriteFileAtomic(path, text); !written.ok()) {
    LOG_ERROR_AT(function, "Failed to save resources file <%s>: %s", path.c_str(), written.reason().c_str());
    save_failure_note(path);
    return false;
  }
  return true;
}

}  // namespace

bool LoadResources(ResourceRegistry* registry, const std::string& path) {
  ScopedTimer timer("LoadResources");
  if (!registry) return false;
  bool read = false;
  json file = read_json_file(path, read);
  if (file.is_discarded()) return false;
  if (file.is_null()) return true;  // written for a project without file-backed resources
  if (!file.is_object()) {
    LOG_ERROR("Resources file <%s>: the top level must be an object", path.c_str());
    fileLoadMarkFailed(path, "the top level is not an object");
    return false;
  }
  for (const auto& [key, value] : file.items()) {
    if (key != kObjectKey && key != kSceneKey && key != kEnvmapKey && key != kTextureKey) {
      fileLoadMarkFailed(path, fmt::format("it holds \"{0}\", which a project's resources are not saved with", key));
    }
  }
  bool ok = true;
  // Each kind stops at a quit signal before its next entry (the project loader then ends
  // the program): models, scenes, cube maps and texture uploads take a while each.
  auto stopped = [&path] {
    if (!quit_signal_received()) return false;
    LOG_WARNING("Loading resources <%s> stopped: the program was asked to end", path.c_str());
    return true;
  };
  if (const json* list = array_of(file, kObjectKey, path, ok)) load_objects(registry, *list, path, ok);
  if (stopped()) return false;
  if (const json* list = array_of(file, kSceneKey, path, ok)) load_scenes(registry, *list, path, ok);
  if (stopped()) return false;
  if (const json* list = array_of(file, kEnvmapKey, path, ok)) load_envmaps(registry, *list, path, ok);
  if (stopped()) return false;
  if (const json* list = array_of(file, kTextureKey, path, ok)) load_textures(registry, *list, path, ok);
  if (stopped()) return false;
  return ok;
}

bool LoadGradientResources(const std::string& path) {
  if (!CurrentRegistry) return false;
  bool read = false;
  json file = read_json_file(path, read);
  if (file.is_discarded()) return false;
  bool ok = true;
  if (file.is_object()) {
    if (const json* list = array_of(file, kGradientKey, path, ok)) {
      for (size_t i = 0; i < list->size(); ++i) {
        std::string name;
        auto* gradient = new GradientData();
        if (!gradientFromJson((*list)[i], name, *gradient)) {
          LOG_ERROR("Resources file <%s>: %s[%zu] skipped", path.c_str(), kGradientKey, i);
          fileLoadMarkFailed(path, fmt::format("{0}[{1}] skipped", kGradientKey, i));
          delete gradient;
          ok = false;
          continue;
        }
        Resource* made = add_gradient_resource(name, gradient);
        if (!registered<GradientResource>(CurrentRegistry, made, name, path)) {
          delete gradient;
          ok = false;
          continue;
        }
        mark_keys_not_kept((*list)[i], i, path);
      }
    }
  } else if (!file.is_null()) {
    LOG_ERROR("Resources file <%s>: the top level must be an object", path.c_str());
    fileLoadMarkFailed(path, "the top level is not an object");
    return false;
  }
  std::vector<GradientData*> gradients;
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kGradient)) {
    if (auto* gradient = static_cast<GradientResource*>(resource)->gradient) gradients.push_back(gradient);
  }
  gradientBakeTexture(gradients);
  return ok;
}

namespace {

json resources_json() {
  // An empty object, not null, for a registry without file-backed resources: the file's
  // top level is an object whatever it holds.
  json file = json::object();
  if (!CurrentRegistry) return file;
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kObjectList)) {
    auto* objects = static_cast<ObjectListResource*>(resource);
    if (!objects->path.empty()) file[kObjectKey].push_back({{"name", objects->name}, {"path", objects->path}});
  }
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kSceneUri)) {
    auto* scene = static_cast<SceneUriResource*>(resource);
    if (!scene->path.empty()) {
      file[kSceneKey].push_back(
          {{"load_on_startup", scene->load_on_startup}, {"name", scene->name}, {"path", scene->path}});
    }
  }
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kEnvmap)) {
    auto* envmap = static_cast<EnvmapResource*>(resource);
    if (!envmap->path.empty()) file[kEnvmapKey].push_back({{"name", envmap->name}, {"path", envmap->path}});
  }
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kTexture)) {
    auto* texture = static_cast<TextureResource*>(resource);
    if (!texture->path.empty()) file[kTextureKey].push_back({{"name", texture->name}, {"path", texture->path}});
  }
  return file;
}

json gradient_list_json() {
  json list = json::array();
  if (!CurrentRegistry) return list;
  for (Resource* resource : get_all_by_type(CurrentRegistry, resource_type::kGradient)) {
    if (const GradientData* gradient = static_cast<GradientResource*>(resource)->gradient) {
      list.push_back(gradientToJson(resource->name, *gradient));
    }
  }
  return list;
}

// Dumps that cannot fail: a name that is not UTF-8 is written with replacement
// characters rather than losing the whole file.
std::string resources_dump(const json& value) { return value.dump(4, ' ', false, json::error_handler_t::replace); }

}  // namespace

bool SaveResources(const std::string& path) { return write_file("SaveResources", path, resources_json().dump(4)); }

std::string SerializeResources() { return resources_dump(resources_json()); }

std::string SerializeGradientResources() { return resources_dump(gradient_list_json()); }

bool GradientResourcesFileText(const std::string& on_disk, std::string* text) {
  // The member's value as it sits one level in, in the writer's own indentation.
  const std::string member = resources_dump(json{{kGradientKey, gradient_list_json()}});
  const std::string lead = std::string("{\n    \"") + kGradientKey + "\": ";
  const std::string value = member.substr(lead.size(), member.size() - lead.size() - 2);  // less "\n}"
  // Nothing, or the "null" that a registry without resources is written as.
  if (on_disk.find_first_not_of(" \t\r\n") == std::string::npos || json::parse(on_disk, nullptr, false).is_null()) {
    *text = member;
    return true;
  }
  return jsonTextReplaceMember(on_disk, kGradientKey, value, 4, text);
}

bool SaveGradientResources(const std::string& path) {
  std::string on_disk;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // A file larger than the whole-file readers take is not read, and so not written.
  if (exists && !dataReadWholeAbsolute(path, &on_disk)) {
    LOG_ERROR("Failed to read resources file <%s>; not saving the gradients into it", path.c_str());
    save_failure_note(path);
    return false;
  }
  std::string text;
  if (!GradientResourcesFileText(on_disk, &text)) {
    LOG_ERROR("Resources file <%s> is not a JSON object; not saving the gradients into it", path.c_str());
    save_failure_note(path);
    return false;
  }
  return write_file("SaveGradientResources", path, text);
}

void resources_file_reset_for_tests() {
  TextureFileCache.clear();
  EnvMapFileCache.clear();
  EnvMapThumbnailCache.clear();
}
