#pragma once
// What the texture processors share: components that turn linked images into one image
// of their own, "{name}:Output", published like a generator's (resource
// "{class}/{name}/Color" on the output "txt color") but only while "Export" is on.
// - Exported: a root of the frame, processed every frame. Not exported: on demand (run
//   only when a consumer pulls it), the output's value is none and no resource is
//   registered.
// - A source is the texture of the resource published by the output linked first to an
//   input, read only from an output of pin type 15 whose value is a texture resource
//   holding a texture; anything else (no link, no value, another pin type, a resource
//   without texture) counts as no source.
// - The image is made on demand by EnsureOutput: again (its content lost) whenever its
//   size, format or the export state changes, cleared to zero when made, so unwritten
//   texels and the first read of the previous content give zeros.
// - The resource record lives as long as the component: "removing" it unregisters it
//   and stops publishing it; registering it again reuses the same record, so nothing
//   that still holds its address reads freed memory.
// - Dispatches run 8 x 8 groups over width / 8 by height / 8 (truncated): the last
//   columns and rows of a size that is no multiple of 8 stay unwritten.
// Main thread only: factories while loading or editing, Process in the graph run,
// Generate inside the frame's stage list.
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/image/image_types.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

struct ShaderProgram;
struct TextureResource;
class ResourceRegistry;
namespace GFXAPI {
struct Texture;
}

// The output format of a "Type" value (compared as a float): below 1 the source's own
// type, below 2 rgba8, below 3 rgba16f, below 4 r8, below 5 r16f, below 6 r32f, else rgba8.
GFXAPI::ImageType texproc_output_type(float type, GFXAPI::ImageType source_type);

// The source an input reads (see above); null when it has none.
TextureResource* texproc_linked_resource(const InputPin* input);
GFXAPI::Texture* texproc_linked_texture(const InputPin* input);

// "Input LOD" truncated and clamped to 0..10.
uint32_t texproc_input_lod(float value);
// A side shifted down by lod levels, at least 1.
uint32_t texproc_lod_side(uint32_t side, uint32_t lod);
// Work groups of 8 texels along a side, truncated.
inline uint32_t texproc_groups(uint32_t side) { return side / 8; }

// Whether an output image must be made (again): none yet, the export state and the
// publication differ, or the size or format differ from what is wanted.
bool texproc_needs_new_image(const GFXAPI::Texture* image, bool published, bool exported, uint32_t width,
                             uint32_t height, GFXAPI::ImageType type);

class TextureProcessor : public EngineComponent {
 public:
  // class_name: the lower-case class name of the resource name and the timing scope.
  TextureProcessor(int32_t type_index, const std::string& name, const char* class_name);
  ~TextureProcessor() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  // Pushes the generation task; nothing else.
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // Moves the published resource to "{class}/{new name}/Color".
  void GetResourceName() override;
  // True unless "Export" is on.
  bool IsOnDemand() override { return !Exported(); }

  // The frame's work.
  virtual void Generate() = 0;

  bool Exported() const { return export_image.IsOn(); }
  std::string ResourceName() const;
  // "{class}:{name}", the timing scope of the pass.
  std::string PassName() const;
  const char* class_name() const { return class_name_; }
  GFXAPI::Texture* image() const { return image_; }
  // The published resource; null unless exported.
  TextureResource* resource() const { return resource_; }

  OutputPin* output = nullptr;
  Cvar type, export_image;

 protected:
  // Registers "Type" with the choices and "Export" into the current branch.
  void RegisterTypeAndExport(const char* const* type_choices);
  // Adds the output "txt color" (preview flags, no value).
  void AddOutput();
  InputPin* AddInput(const char* pin_name);

  // Releases the image and unregisters the resource; the output's value becomes none.
  void ReleaseOutput();
  // Makes a new image of the size and format when texproc_needs_new_image says so,
  // published when exported. True when a new image was made (or attempted: a size the
  // device refuses leaves no image).
  bool EnsureOutput(uint32_t width, uint32_t height, GFXAPI::ImageType type);
  // One compute pass over the image as "imDest", with the block as CPU data and the
  // textures; false when nothing was recorded (no image, no usable program, an image
  // format that cannot be written by a shader).
  bool DispatchCompute(ShaderProgram* program, const char* block_name, const void* block, uint32_t block_size,
                       TextureBindingMap& textures);

  CvarTreeNode node_;

 private:
  const char* class_name_;
  GFXAPI::Texture* image_ = nullptr;
  TextureResource* record_ = nullptr;     // made once, freed with the component
  TextureResource* resource_ = nullptr;   // record_ while published
  ResourceRegistry* registry_ = nullptr;  // where it was offered
};
