#pragma once
// The frame every texture generator is built on: a root of the frame (never on demand)
// that owns one image, "{name}:Output", and publishes it as the texture resource
// "{class}/{name}/Color" on one output pin, regenerating it once per frame.
//
// Building a generator class on it:
// - Factory: build the class program first when the class has one
//   (texgen_class_program), then construct. The constructor registers the
//   variables inside ScopedCvarBranch(&node_) in their fixed order, then calls Publish
//   (image, resource, pin with its flags).
// - Generate(timestep) is the class's work. Process pushes one task per frame that calls
//   it; the task has no dependencies, so it runs after the scene player's stages and
//   reads this frame's G-buffer of the current layer.
// - Compute classes, inside Generate: a GenerateLabel for the whole routine, the block
//   (beginning with TextureGeneratorSize), then DispatchCompute, which binds the layer
//   G-buffer set (texgen_bind_layer_gbuffer) or the class's own textures, and
//   dispatches one 8 x 8 group per 8 x 8
//   texels, the counts truncated: a size that is no multiple of 8 leaves its last
//   columns and rows unwritten (the render size, 1920 x 1080, divides exactly).
// - Classes that read a camera image's depth: texgen_find_depth_image, and the image's
//   camera handed to DispatchCompute (the layer camera for the dispatch only).
// - Classes whose size and format are variables: RebuildImage.
//
// Lifetime: the image, the resource and the pin live as long as the component. The
// resource is registered in the current project's registry at creation unless the name
// is taken (then only the pin carries it); the destructor removes the entry holding
// this generator's resource, never another's, so no later lookup reaches a freed record.
// Class programs are built by the first generator of the class, shared by every
// generator of it and held in the class's program set (component_programs.h) until the
// device goes; the next ask on a new device builds them again. Hot reload rebuilds them
// in place.
// Main thread only: factories while loading or editing, Process in the graph run,
// Generate inside the frame's stage list.
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/image/image_types.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

struct Camera;
struct CameraImageResource;
struct ShaderProgram;
struct TextureResource;
class ResourceRegistry;
namespace GFXAPI {
struct Texture;
}

// The flags of a generator's pin: a preview on the node, drawn square. The loopback
// class shows its spectrum at its own aspect (preview bit only).
inline constexpr uint32_t kTextureGeneratorPinFlags = OutputPinFlagPreview | OutputPinFlagSquarePreview;

// The four floats every generator block begins with: the output image's size and its
// reciprocals.
struct TextureGeneratorSize {
  float width = 0.0f;
  float height = 0.0f;
  float inverse_width = 0.0f;
  float inverse_height = 0.0f;
};
static_assert(sizeof(TextureGeneratorSize) == 16);
// Zero for an empty size.
TextureGeneratorSize texgen_size_of(uint32_t width, uint32_t height);

// The program of a compute generator class, by its file, from the class's program set
// (component_program_set(class_name)): the first call since the device came builds it
// (no defines; its files watched for hot reload), every later call answers the same
// program. A file that does not build gives a failed program, which no pass accepts,
// until a reload succeeds.
ShaderProgram* texgen_class_program(const char* class_name, const char* path);

// The camera image named by a "Depth Image" variable, when it holds a depth texture;
// else null (an empty name, a missing entry, another pin type: get_by_name_type warns).
CameraImageResource* texgen_find_depth_image(const std::string& name);

// The six names the G-buffer generators bind, from the current layer: "sAlbedo" (this
// frame's colour target), "sShadows", "sTextureDepth" = depth, "imTarget" = target,
// "imNormalMaterial", "imMetalnessRoughnessMaterialTags". Sampled ones nearest, clamped,
// level 0. A texture that does not exist (no layer) is left out, so the pass is skipped.
void texgen_bind_layer_gbuffer(TextureBindingMap& textures, const GFXAPI::Texture* depth,
                               const GFXAPI::Texture* target);

// The debug label "{component name}:Generate" around an image component's generation
// routine (generators and processors), on the command buffer of the open context when
// there is one; closed on every path that opened it.
class TextureGenerateLabel {
 public:
  explicit TextureGenerateLabel(const std::string& component_name);
  ~TextureGenerateLabel();
  TextureGenerateLabel(const TextureGenerateLabel&) = delete;
  TextureGenerateLabel& operator=(const TextureGenerateLabel&) = delete;

 private:
  bool open_ = false;
};

class TextureGenerator : public EngineComponent {
 public:
  // What one compute pass of a generator binds.
  struct ComputePass {
    ShaderProgram* program = nullptr;  // null or failed: nothing is recorded
    const char* block_name = nullptr;  // the parameter block, bound as CPU data
    const void* block = nullptr;
    uint32_t block_size = 0;
    const GFXAPI::Texture* depth = nullptr;  // "sTextureDepth"
    // Made the layer camera for the dispatch and replaced by the saved layer camera
    // after it; null keeps the layer camera.
    const Camera* camera = nullptr;
    // When set, bound in place of the layer G-buffer set (with "imTarget" = the image
    // added): a class that reads its own sources binds only what its program declares.
    const TextureBindingMap* textures = nullptr;
  };

  // class_name: the lower-case class name of the resource name and the timing scope.
  TextureGenerator(int32_t type_index, const std::string& name, const char* class_name);
  ~TextureGenerator() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  // Pushes the generation task; nothing else.
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // Moves the resource to "{class}/{new name}/Color"; the image keeps its first name.
  void GetResourceName() override;
  bool IsOnDemand() override { return false; }

  // The class's work, once per frame.
  virtual void Generate(Timestep timestep) = 0;

  // "{class}/{name}/Color".
  std::string ResourceName() const;
  // "{class}:{name}", the timing scope of the pass.
  std::string PassName() const;
  const char* class_name() const { return class_name_; }

  GFXAPI::Texture* image() const { return image_; }
  // The image's size as the blocks carry it: what it was made with (also when it could
  // not be made, so a block reads the same without a device).
  TextureGeneratorSize BlockSize() const { return texgen_size_of(width_, height_); }
  TextureResource* resource() const { return resource_; }
  OutputPin* output = nullptr;

 protected:
  // Makes the image (cleared to zero), registers the resource and adds the pin with
  // the flags; the pin's value is the resource unless set_value is false (the class
  // sets it at its first rebuild). Once, from the derived constructor.
  void Publish(const char* pin_name, uint32_t width, uint32_t height, GFXAPI::ImageType type, uint32_t flags,
               bool set_value = true);
  // Releases the image and makes a new one "{name}:Output" of the size and format; the
  // resource's payload and the pin's value follow. False (no image) when it cannot be
  // made.
  bool RebuildImage(uint32_t width, uint32_t height, GFXAPI::ImageType type);
  // One compute pass over the image (see ComputePass); false when nothing was recorded
  // (no image, no usable program).
  bool DispatchCompute(const ComputePass& pass);
  // The class program of the file (texgen_class_program with this class's name).
  ShaderProgram* ClassProgram(const char* path) const { return texgen_class_program(class_name_, path); }

  // The debug label "{name}:Generate" around a generation routine.
  class GenerateLabel : public TextureGenerateLabel {
   public:
    explicit GenerateLabel(const TextureGenerator& generator) : TextureGenerateLabel(generator.name) {}
  };

  CvarTreeNode node_;

 private:
  const char* class_name_;
  GFXAPI::Texture* image_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  TextureResource* resource_ = nullptr;
  ResourceRegistry* registry_ = nullptr;  // where the resource was offered
};
