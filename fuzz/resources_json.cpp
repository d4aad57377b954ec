// resources.json text read into a fresh project's registry (every resource kind) and
// as the shared gradients file, then written back. The asset folder holds a small
// valid PNG, a truncated PNG, an unreadable HDR and a model file that is not one, so elements
// meet files that load, files that fail and files that are missing.
#include <cstring>
#include <string_view>

#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "fuzz_target.h"
#include "support/renderer_hooks.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

const uint8_t kPng[] = {0x89, 0x50, 0x4e, 0x47, 0xd,  0xa,  0x1a, 0xa,  0x0,  0x0,  0x0,  0xd,  0x49, 0x48, 0x44,
                        0x52, 0x0,  0x0,  0x0,  0x2,  0x0,  0x0,  0x0,  0x2,  0x8,  0x2,  0x0,  0x0,  0x0,  0xfd,
                        0xd4, 0x9a, 0x73, 0x0,  0x0,  0x0,  0xe,  0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60,
                        0x80, 0x80, 0xff, 0x60, 0x0,  0x0,  0x14, 0xf9, 0x5,  0xfb, 0xc8, 0xa,  0xa8, 0x4f, 0x0,
                        0x0,  0x0,  0x0,  0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// A header without its resolution line: any readable map (even one cut short) becomes
// six 1024-square faces, seconds per input here; the hdr target covers the decoder.
const char kHdr[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
const char kNotAModel[] = "FORM\0\0\0\x10LWO2garbage!";

void write_assets() {
  fuzz_write_asset("t.png", kPng, sizeof(kPng));
  fuzz_write_asset("bad.png", kPng, sizeof(kPng) / 2);
  fuzz_write_asset("e.hdr", reinterpret_cast<const uint8_t*>(kHdr), sizeof(kHdr) - 1);
  fuzz_write_asset("m.lwo", reinterpret_cast<const uint8_t*>(kNotAModel), sizeof(kNotAModel) - 1);
  fuzz_write_asset("s.gltf", reinterpret_cast<const uint8_t*>("{}"), 2);
}

// Paths stay inside the scratch asset folder: nothing outside it (device files,
// the real file system) is read.
bool reaches_outside(std::string_view text) {
  for (const char* bad : {"..", "/dev", "/proc", "/sys", "\\/", "\\u", "//"}) {
    if (text.find(bad) != std::string_view::npos) return true;
  }
  return text.find("\"/") != std::string_view::npos;
}

// The registry owns nothing: what the loader registered is freed here.
void free_registry(ResourceRegistry* registry) {
  for (auto& [name, resource] : registry->resources) {
    if (resource->type == resource_type::kGradient) delete static_cast<GradientResource*>(resource)->gradient;
    if (resource->type == resource_type::kObjectList) {
      for (Object* object : static_cast<ObjectListResource*>(resource)->objects) entDestroy(object);
    }
    delete resource;
  }
  registry->resources.clear();
}

}  // namespace

SOLVANE_FUZZ_TARGET(resources_json) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (reaches_outside(text)) return -1;
  fuzz_begin_input();
  static bool once = [] {
    cmdline_store({"solvane", "-ui"});
    static testsupport::RendererHooksScope hooks;
    hooks.fill_loaders();  // as start-up does
    return true;
  }();
  (void)once;
  write_assets();
  fuzz_write_asset("resources.json", data, size);
  project_contexts_reset_for_tests();
  resources_file_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("p");
  ProjectContext::MakeCurrent(project);

  LoadResources(project->registry.get(), "resources.json");
  LoadGradientResources("resources.json");
  // What was read must also write back.
  SaveResources("out.json");
  SaveGradientResources("out_gradients.json");

  free_registry(project->registry.get());
  project_contexts_reset_for_tests();
  resources_file_reset_for_tests();
  return 0;
}
