/*
 * Publishes a camera image for the rest of the graph and runs the linked post effects over it.
 * Process only queues a task; RunPostChain does the work when that task runs, choosing the linked
 * image or the internal ones as input and passing them through the effects. The published record
 * is shared by the output pin and the resource registry, so a rename has to replace it in both.
 * Replaced records wait in retired_ until the next Process call.
 */
#include "components/image/output_buffer.h"

#include <fmt/format.h>

#include "components/image/post_effect.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

namespace {

// The internal images and the chain's targets both use these two types, so a chain without a
// linked input swaps between images of equal format.
constexpr GFXAPI::ImageType kColorType = 9;  // "rgba16f"
constexpr GFXAPI::ImageType kDepthType = 3;


// The camera image an "img" link publishes, or null for a missing producer or a record
// of another kind.
CameraImageResource* linked_camera_image(ComponentGroup* root, const InputPin* pin) {
  // Only the first connection counts, any further one is ignored.
  if (!root || !pin || pin->connections.empty()) return nullptr;
  Resource* published = graph_output_resource(root, pin->connections.front(), PinTypeCameraImage);
  // The type must be tested before the cast below, which checks nothing at run time.
  if (!published || published->type != PinTypeCameraImage) return nullptr;
  return static_cast<CameraImageResource*>(published);
}

// The record behind a "post" link: only an output of pin type 13 publishes one.
PostCallbacks* linked_post_record(ComponentGroup* root, int32_t output_id) {
  // A link holds just the id of an output pin, so the whole component tree is searched for it. The
  // first pin with that id ends the search, even if it turns out to publish no effect.
  for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->id != output_id) continue;
      if (pin->type != PinTypePostEffect || !pin->value) return nullptr;
      return static_cast<PostCallbacks*>(pin->value);
    }
  }
  return nullptr;
}

// Without a project the prefix is empty, so a buffer called "Main" publishes "/Main/MainOutput".
std::string project_name() { return CurrentProject ? CurrentProject->name : std::string(); }

}  // namespace

EngineComponent* outputbufferfx::Create(const std::string& name) { return new outputbufferfx(name); }

outputbufferfx::outputbufferfx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterBool(&display, "Display", 1.0f);
    CvarTreeRegisterBool(&apply_postprocess, "Apply Postprocess", 1.0f);
    // Has to come before the output pin gets its value at the end of the constructor.
    CreateOutputResource();
  }
  node_.owner = this;
  img_in = new InputPin("img", {PinTypeCameraImage}, false);
  declared_inputs.push_back(img_in);
  RebuildPinLists();
  post_in = new InputPin("post", {PinTypePostEffect}, true);
  declared_inputs.push_back(post_in);
  RebuildPinLists();
  img_out = AddOutputPin("img", PinTypeCameraImage);
  // Stored as a Resource pointer so that a reader can check the record's type before casting it
  // down, as linked_camera_image does.
  img_out->value = static_cast<Resource*>(output);
}

outputbufferfx::~outputbufferfx() {
  // All entries that point to the record must go before it is deleted, or the registry would keep
  // a dangling pointer. erase returns the next position, which keeps the loop valid while it
  // removes.
  if (registry_) {
    auto& entries = registry_->resources;
    for (auto it = entries.begin(); it != entries.end();) {
      it = it->second == output ? entries.erase(it) : std::next(it);
    }
  }
  delete output;
  for (CameraImageResource* record : retired_) delete record;
  ReleaseInternalBuffers();
}

void outputbufferfx::CreateOutputResource() {
  output = add_camera_resource(fmt::format("{0}/{1}/MainOutput", project_name(), name));
  // Remembered because another registry may be current by the time the record is renamed or
  // destroyed.
  registry_ = CurrentRegistry;
}

void outputbufferfx::GetResourceName() {
  if (output) {
    if (registry_) {
      auto& entries = registry_->resources;
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second == output) {
          entries.erase(it);
          break;
        }
      }
    }
    // The old record is only set aside: render lists that are already filled may still point to
    // it.
    retired_.push_back(output);
  }
  CreateOutputResource();
  img_out->value = static_cast<Resource*>(output);
}

// Internal images are held only while no camera image is linked. A linked record that has no image
// yet is dealt with later, in RunPostChain.
void outputbufferfx::InputsChanged() {
  if (linked_camera_image(CurrentRoot, img_in)) {
    ReleaseInternalBuffers();
  } else {
    CreateInternalBuffers();
  }
}

void outputbufferfx::ReleaseInternalBuffers() {
  txtRelease(internal_color);
  txtRelease(internal_depth);
  // The slots must be null again, because CreateInternalBuffers skips any slot that is filled.
  internal_color = nullptr;
  internal_depth = nullptr;
}

// May be called every frame: a filled slot is left alone, so only missing images are made. If
// creating one fails, its slot stays null, the other image is still tried and the next call tries
// again.
void outputbufferfx::CreateInternalBuffers() {
  struct Wanted {
    GFXAPI::Texture** slot;
    const char* suffix;
    GFXAPI::ImageType type;
  } wanted[] = {{&internal_color, "color", kColorType}, {&internal_depth, "depth", kDepthType}};
  for (const Wanted& w : wanted) {
    if (*w.slot) continue;
    auto* texture = new GFXAPI::Texture();
    texture->name = fmt::format("{0}/temp/internal/{1}", name, w.suffix);
    texture->kind = GFXAPI::TEXTURE_KIND_2D;
    texture->width = static_cast<uint32_t>(RenderSize.width);
    texture->height = static_cast<uint32_t>(RenderSize.height);
    texture->type = w.type;
    if (!txtCreateImage(texture)) {
      delete texture;
      continue;
    }
    txtSetDebugName(texture->id, texture->name);
    // Effects may draw over these before anything else wrote them: start them defined.
    GFXAPI::CommandContext ctx;
    // No caller passes a command context in, so the clear records into one of its own.
    ctx.BeginRender();
    if (w.type == kColorType) {
      const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      txtClear(ctx, texture->id, 0, zero);
    } else {
      txtClearDepthAttachments(ctx, {texture->id}, 1.0f);
    }
    ctx.EndRender();
    *w.slot = texture;
  }
}

void outputbufferfx::Process(FrameRenderLists* lists, Timestep) {
  // Last frame's lists are done with the records a rename replaced.
  for (CameraImageResource* record : retired_) delete record;
  // Done before the test for null lists, so retired records are freed in either case.
  retired_.clear();
  if (!lists) return;
  RenderTask task;
  // The callback holds a plain pointer to this component, which therefore has to outlive the lists
  // of the frame.
  task.callback = [this](Camera*, Timestep ts) { RunPostChain(ts); };
  task.owner = this;
  lists->tasks.push_back(std::move(task));
}

// The effects come in the order of the links, which is the order they are applied in. Links that
// resolve to no effect are dropped, so three links with one unresolved give two effects.
std::vector<PostCallbacks*> outputbufferfx::LinkedEffects() const {
  std::vector<PostCallbacks*> effects;
  for (int32_t link : post_in->connections) {
    if (PostCallbacks* record = linked_post_record(CurrentRoot, link)) effects.push_back(record);
  }
  return effects;
}

void outputbufferfx::RunPostChain(Timestep timestep) {
  // Which buffer is presented: with several output buffers in the root group, only
  // those with "Display" on may be.
  size_t buffers = CurrentRoot ? CurrentRoot->GetComponentsOfType(kTypeIndex).size() : 0;
  output->camera = nullptr;
  // A single buffer is presented even with "Display" off. With two of them, each one follows its
  // own switch.
  output->intermediate = buffers == 1 ? false : !display.IsOn();

  // The chain's source and destination framebuffers, made once.
  if (!src_fb) src_fb = fbCreate(fmt::format("{0}/src", name));
  if (!dst_fb) dst_fb = fbCreate(fmt::format("{0}/dst", name));

  // What the chain reads: the linked camera image, or else the buffer's internal images
  // with the render targets' camera.
  CameraImageResource* input = linked_camera_image(CurrentRoot, img_in);
  CameraImageResource fallback;
  init_camera_resource(&fallback, "FallbackImageBuffer", nullptr);
  fallback.camera = nullptr;
  if (CurrentRenderTargets) {
    fallback.embedded_camera = CurrentRenderTargets->camera;
    fallback.camera = &fallback.embedded_camera;
  }
  // A linked record without an image is replaced as a whole, so its camera is not used either.
  if (!input || !input->output_image) {
    CreateInternalBuffers();
    fallback.output_image = internal_color;
    fallback.second_target = internal_depth;
    input = &fallback;
  }

  // The output carries the input's camera.
  output->embedded_camera = input->embedded_camera;
  output->camera = input->camera ? &output->embedded_camera : nullptr;

  // The post effects, each reading the previous one's result; the two targets swap
  // after every effect.
  std::vector<PostCallbacks*> effects = LinkedEffects();
  // If links exist but none resolves to an effect, the loop below does nothing and the input image
  // becomes the output.
  bool run = !post_in->connections.empty() && apply_postprocess.IsOn() && MainViewMode == 0;
  if (run) {
    const uint32_t width = static_cast<uint32_t>(RenderSize.width);
    const uint32_t height = static_cast<uint32_t>(RenderSize.height);
    GFXAPI::Texture* current_color = input->output_image;
    GFXAPI::Texture* current_depth = input->second_target;
    GFXAPI::Texture* next_color = txtGetCached(width, height, kColorType);
    GFXAPI::Texture* next_depth = txtGetCached(width, height, kDepthType);
    bool first = true;
    for (PostCallbacks* effect : effects) {
      effect->prepare(input->camera, timestep);
      // Attached anew for each effect because the images have changed places since the last one;
      // the update must follow the attachments.
      fbAttach(src_fb.get(), GFXAPI::FB_SLOT_COLOR0, current_color);
      fbAttach(src_fb.get(), GFXAPI::FB_SLOT_DEPTH, current_depth);
      fbAttach(dst_fb.get(), GFXAPI::FB_SLOT_COLOR0, next_color);
      fbAttach(dst_fb.get(), GFXAPI::FB_SLOT_DEPTH, next_depth);
      fbUpdate(src_fb.get());
      fbUpdate(dst_fb.get());
      effect->apply(input->camera, src_fb.get(), dst_fb.get(), Renderer::Pass(0), timestep);
      std::swap(current_color, next_color);
      std::swap(current_depth, next_depth);
      // The first swap puts the input image in the target's place, and it must not be drawn over.
      // With input A and target B, effect 1 reads A and writes B, then A is exchanged for another
      // cached image C. Effect 2 reads B and writes C, effect 3 reads C and writes B, and B is the
      // result.
      if (first) {
        first = false;
        next_color = txtGetCached(width, height, kColorType);
        next_depth = txtGetCached(width, height, kDepthType);
      }
    }
    output->output_image = current_color;
  } else if (!img_in->connections.empty()) {
    // No effect runs: the input is passed through (the internal image when the linked
    // one had none).
    output->output_image = input->output_image;
  }
  // The output's depth stays empty; the fallback goes with this scope.
  fallback.camera = nullptr;
  // The output may still point at internal_color here; that image belongs to the component and not
  // to this local record.
  resource_destroy(&fallback);
}
