#pragma once
// resources.json: the file-backed resources of a project's registry (textures,
// environment maps, model files, scene files) and, in the "global" project's file, the
// gradients every project shares.
// - Loading registers one resource per well-formed element; a malformed element (or a
//   file that is not JSON) is logged with the file and what is wrong, and the other
//   elements still load. A name already taken in the registry is logged and skipped.
// - A file of which the registry does not keep every entry (an element skipped, a model
//   file or environment map that could not be loaded, a key or an empty path that
//   saving does not write back) is marked as not loaded whole
//   (system/file_load_status.h), so that no unattended save drops the rest. A texture
//   file that cannot be decoded keeps its entry and does not mark the file.
// - What each kind of file becomes (a texture, an environment map and its thumbnail, a
//   model's object, a scene's contents) is the renderer's: start-up hands its loaders to
//   the core hooks (load_*, engine/core/hooks.h). A kind whose loader is missing
//   cannot be loaded by this program: each of its entries is logged and skipped, and
//   the file is marked as not loaded whole. Scene files only need their loader when "load_on_startup" is set.
// - Texture files are decoded in parallel on worker threads; texture creation, upload
//   and registration stay on the calling thread, in file order.
// - Texture and environment-map files are decoded once per run: process-wide caches
//   keyed by the path exactly as written share them between projects (a file that
//   failed to load is cached as null too). The caches are never emptied.
// - Saving writes the whole file or nothing (temporary file, then rename); a failed
//   write is logged and answered false. A registry without file-backed resources is
//   written as the empty object "{}"; a file holding null (as older runs wrote it)
//   still loads as one with nothing in it.
// - Loading stops at a quit signal (SIGINT, SIGTERM, SIGHUP) before the next entry and before
//   texture files not yet begun are decoded (a texture file's own decoding is not cut),
//   logs that it stopped and answers false; the project loader then ends the program.
//   A file left undecoded is not cached.
// - Operations without a registry argument work on the current registry. Main thread.
#include <map>
#include <string>

class ResourceRegistry;
struct Object;
namespace GFXAPI {
struct Image;
struct Texture;
}  // namespace GFXAPI

// Loads a project's resources file into registry. False when the file is missing or
// not JSON, or when any element was skipped; whatever was well-formed is loaded.
bool LoadResources(ResourceRegistry* registry, const std::string& path);
// Loads the gradients of a resources file into the current registry, then bakes every
// gradient of the registry into the gradient texture. False when the file is missing
// or not JSON (nothing added, nothing baked) or an element was skipped (a malformed
// colour, "interpolation" or "pos" among others). A skipped element, or a key of an
// element that saving does not write back, marks the file as not loaded whole.
bool LoadGradientResources(const std::string& path);
// Writes the current registry's file-backed resources (full path).
bool SaveResources(const std::string& path);
// The text SaveResources writes.
std::string SerializeResources();
// Writes the current registry's gradients as the "gradient_resources" of the file at
// path (full path): only that member's value changes; every other key and byte of the
// file stays as it is on disk. A missing file is written with the gradients alone. A
// file on disk that is not a JSON object is not written over: false, with an error
// logged.
bool SaveGradientResources(const std::string& path);
// The current registry's gradients as the "gradient_resources" array's text.
std::string SerializeGradientResources();
// The text SaveGradientResources writes over `on_disk` (a file's text, empty for none);
// false when that text is not a JSON object.
bool GradientResourcesFileText(const std::string& on_disk, std::string* text);

// The process-wide caches, by path as written in resources.json.
extern std::map<std::string, GFXAPI::Texture*> TextureFileCache;
extern std::map<std::string, GFXAPI::Texture*> EnvMapFileCache;
extern std::map<std::string, GFXAPI::Texture*> EnvMapThumbnailCache;
// Test hook: forget every cached file (the textures themselves are not released).
void resources_file_reset_for_tests();
