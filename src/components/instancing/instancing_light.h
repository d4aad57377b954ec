#pragma once
// "Instancing: Light": instances on the surfaces a shadow-map capture sees, read from the
// capture's depth map where a mask is set.
// - The source is the component owning the output linked to "fx_ent"; only a shadow-map
//   capture counts. The mask is the texture of the output linked to "txt mask" when that
//   holds one, else the capture's own mask (converted in the same span of the frame, so
//   the capture's own mask may be the previous frame's).
// - No modifier code: "im" is declared and kept, but nothing linked to it is applied.
// - Every run rewrites the 240-byte block (LightInstancingParams) in its CPU copy and
//   resizes the set to "replicas" (0 .. 1,048,576, kept to one storage binding) with the
//   block {count, 3, 0, replicas}. Only with a capture and both textures: the copy is
//   uploaded whole to the GPU buffer "instancinglightfx/{name}" and the shared program
//   dispatched over ceil(replicas / 64) groups, one invocation per instance. The light
//   box (bytes 64 to 127) is written for a directional capture only; other lights leave
//   what an earlier run wrote there.
// - The run is a render task that waits for the capture's own Deferred stage: only
//   there does the capture's light hold its drawn shadow map.
// - One program for every light generator, built by the first one made and released
//   with the device. A program that cannot be bound is reported (severity 2) every run.
// - What the template does with the block is written in its header.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/instancing_modifier_program.h"
#include "components/framework/variable_bounds.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/renderer/buffers/instancing_resource.h"

struct GpuBuffer;
struct ShaderProgram;
class shadowmapcapturefx;
namespace GFXAPI {
struct Texture;
}

inline constexpr const char* kLightInstancingTemplate = "shaders/instancing/light_instancing.comp";
inline constexpr const char* kLightInstancingParamsBinding = "InstancingGeneratorParamsBuffer";
inline constexpr const char* kLightInstancingDepthBinding = "sDepth";
inline constexpr const char* kLightInstancingMaskBinding = "sMask";

// The generator's block (std140, 240 bytes), matrices row-major.
struct LightInstancingParams {
  Matrix light_projection;   // 0: the first matrix of the light's camera part
  Matrix light_box;          // 64: directional lights only
  Matrix capture_transform;  // 128: where the capture places its light (T x R)
  float capture_position[3];  // 192
  int32_t seed = 0;           // 204
  int32_t replicas = 0;       // 208
  float surface_distance = 0.0f;  // 212
  int32_t modulate_by_mask = 0;   // 216
  int32_t mask_edge_only = 0;     // 220
  float near_plane_scale = 0.0f;  // 224
  float far_plane_scale = 0.0f;   // 228
  int32_t reserved[2];            // 232: never written
};
static_assert(sizeof(LightInstancingParams) == 240, "the template reads a 240-byte block");

// Groups of 64 for `replicas` instances: every instance gets an invocation.
uint32_t light_instancing_groups(uint32_t replicas);
// The box a directional light's unit depth coordinates span: rows (w, 0, 0, -w/2),
// (0, h, 0, -h/2), (0, 0, f, 0), (0, 0, 0, 1).
Matrix light_instancing_box(float width, float height, float far_plane);

class instancinglightfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 43;
  static EngineComponent* Create(const std::string& name);
  explicit instancinglightfx(const std::string& name);
  ~instancinglightfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}  // a removed link changes nothing until the next run
  void InputChanged(int32_t input_pin_id) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The component owning the output linked to "fx_ent", or null.
  EngineComponent* Source() const;
  // Source() when it is a shadow-map capture, else null.
  shadowmapcapturefx* Capture() const;
  // The mask the run binds for `capture`: the "txt mask" texture when linked and holding
  // one, else the capture's own.
  GFXAPI::Texture* Mask(const shadowmapcapturefx& capture) const;
  // "replicas" truncated, 0 .. 1,048,576, kept to one storage binding; a replaced value
  // is logged once (variable_bounds.h).
  uint32_t Count();
  // One run (the render task's callback).
  void Generate();

  InstancingBuffers* set() const { return set_; }
  GpuBuffer* params_buffer() const { return params_buffer_; }
  const LightInstancingParams& params() const { return params_; }
  InputPin* source_input() const { return source_input_; }
  InputPin* mask_input() const { return mask_input_; }
  InputPin* modifier_input() const { return modifier_input_; }
  OutputPin* output() const { return output_; }
  // Groups of the last dispatch (0 when the run dispatched nothing).
  uint32_t last_groups = 0;
  // The failure state of the last dispatch attempt.
  InstanceModifierCode code;

  CvarTreeNode node;
  Cvar replicas;            // "replicas"
  Cvar surface_distance;    // "surface distance"
  Cvar seed;                // "seed"
  Cvar near_plane_scale;    // "near plane scale"
  Cvar far_plane_scale;     // "far plane scale"
  Cvar modulate_by_mask;    // "modulate size by mask"
  Cvar only_on_mask_edge;   // "only on mask edge"

 private:
  void Dispatch(GFXAPI::Texture* depth, GFXAPI::Texture* mask);

  InstancingBuffers* set_ = nullptr;
  GpuBuffer* params_buffer_ = nullptr;
  LightInstancingParams params_{};
  InstancingResource resource_;
  InputPin* source_input_ = nullptr;
  InputPin* mask_input_ = nullptr;
  InputPin* modifier_input_ = nullptr;
  OutputPin* output_ = nullptr;
  VariableBounds bounds_{*this};
};

// The program every light generator runs (null before the first one is made).
ShaderProgram* light_instancing_program();

void instancing_light_init();
