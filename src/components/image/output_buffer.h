#pragma once
// The output buffer ("OutputBuffer"): where a project's frame ends. It takes the camera
// image linked to "img", runs the post effects linked to "post" in link order as a
// chain of full-screen steps, and publishes the result as the camera image
// "{project}/{name}/MainOutput" on its "img" output.
// - A root of the frame: Process appends one frame task that runs RunPostChain after
//   the scene's stages.
// - The chain: the first step reads the input and writes pooled image A; later steps
//   alternate A -> B -> A. The input image is never written; the pooled images are the
//   frame's (the pool's marks are cleared at the start of each frame).
// - A "post" link counts only when the producing output's pin type is 13; any other
//   link is skipped like a missing producer. An "img" link counts only when it
//   publishes a camera image.
// - Without a usable input image, the internal images "{name}/temp/internal/color"
//   and "…/depth" (made cleared: colour 0, depth 1) serve as the input, with the
//   render targets' camera (none when there are no render targets yet).
// - The output record is the component's. GetResourceName (a new name) registers a
//   new record; the replaced one leaves the registry at once and is freed at the next
//   Process, since this frame's lists may still hold it. The destructor removes the
//   entry it registered.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

struct CameraImageResource;
struct PostCallbacks;
class ResourceRegistry;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

class outputbufferfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 65;

  static EngineComponent* Create(const std::string& name);

  explicit outputbufferfx(const std::string& name);
  ~outputbufferfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputsChanged() override;
  void ApplyVariables() override { InputsChanged(); }
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void InputChanged(int32_t) override { InputsChanged(); }
  void GetResourceName() override;
  bool IsOnDemand() override { return false; }

  // The chain, once per frame (see above).
  void RunPostChain(Timestep timestep);
  // Makes each missing internal image, cleared.
  void CreateInternalBuffers();

  // The "post" links' records in link order; links without a record of pin type 13
  // are left out.
  std::vector<PostCallbacks*> LinkedEffects() const;

  Cvar display, apply_postprocess;
  InputPin* img_in = nullptr;
  InputPin* post_in = nullptr;
  OutputPin* img_out = nullptr;
  CameraImageResource* output = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> src_fb, dst_fb;
  GFXAPI::Texture* internal_color = nullptr;
  GFXAPI::Texture* internal_depth = nullptr;

 private:
  void ReleaseInternalBuffers();
  void CreateOutputResource();

  CvarTreeNode node_;
  ResourceRegistry* registry_ = nullptr;  // where the output record was offered
  std::vector<CameraImageResource*> retired_;  // replaced records, freed at the next Process
};
