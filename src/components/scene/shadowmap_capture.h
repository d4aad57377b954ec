#pragma once
// The shadow-map capture ("ShadowmapCapture", row 7 of the type table): the scene's
// depth seen from a light-like frustum, published as textures of the project.
// - It owns a spot or directional light entity that casts a shadow and gives no light
//   (colour and intensity 0), published on "light" inside a light record, so that the
//   scene player linked to it renders its shadow map with its other lights.
// - Every frame it is processed it registers a task that converts that light's first
//   shadow map into the r8 mask "smask" (1 where something nearer than the far plane
//   was captured, 0 elsewhere) and publishes the shadow map itself on "smap". The task
//   depends on the capture's own Deferred item stage, which a scene player's stage list
//   puts between ShadowmapFinalize and ShadowmapCleanup: the only span in which the
//   entity holds its drawn shadow map. Without a scene player there is no such stage,
//   no conversion that frame, and the mask keeps its contents.
// - "resolution" (clamped to 4..8192) and "type" fix what the entity and the mask are
//   made with: a change makes a new entity and a new mask, cleared to 0 (the conversion
//   covers whole 8 x 8 blocks only, so the texels past the last whole block stay 0).
//   The replaced entity is retired (entReleaseAfterFrame), the replaced mask released.
//   The other variables update the entity in place.
// - Its registered item carries T * R only, because the scene player takes the light's
//   shadow view from it; the editor's frame item gets T * R * S, S spanning a spot's
//   far-plane extent for the frustum gizmo.
// - Every capture registers its two texture records in the project's registry under
//   "shadowmapcapturefx/Texture/Depth" and ".../Mask" (the first capture keeps the
//   names); each capture's outputs carry its own records. The registry current at
//   creation must outlive the capture; the capture takes its entries out when it goes.
// - One conversion program serves every capture; the first capture made on a device
//   builds it.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/resource.h"

struct Light;
class ResourceRegistry;
namespace GFXAPI {
struct Texture;
}

class shadowmapcapturefx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 7;
  // Bounds of the square shadow-map and mask size.
  static constexpr int32_t kMinResolution = 4;
  static constexpr int32_t kMaxResolution = 8192;

  static EngineComponent* Create(const std::string& name);

  explicit shadowmapcapturefx(const std::string& name);
  ~shadowmapcapturefx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void SetEntityIndex(int index) override;

  // A new entity and mask of the kind and size the variables describe.
  void RebuildLight();
  // Writes the other variables into the current entity.
  void UpdateLight();
  // "resolution" truncated and clamped to 4..8192.
  uint32_t Resolution() const;
  // T * R * S for the editor's gizmo.
  Matrix BuildTransform() const;
  // T * R: the registered item's transform, from which the light's view is taken.
  Matrix ItemTransform() const;
  // Pushes the editor's frame item, whatever the pass.
  void RenderItemCallback(const Matrix& matrix);
  // The frame's conversion of the entity's first shadow map into the mask.
  void ConvertDepthToMask();

  Light* light() const { return light_; }
  LightResource* light_resource() const { return light_resource_.get(); }
  TextureResource* depth_resource() const { return depth_resource_; }
  TextureResource* mask_resource() const { return mask_resource_; }
  GFXAPI::Texture* mask() const { return mask_; }

  Cvar type, resolution, culling, position, rotation, dimensions, near_plane, far_plane, fov, excluded_tags;

 private:
  // A mask of the current resolution, cleared to 0 (a handle without an image when the
  // image cannot be made).
  GFXAPI::Texture* MakeMask() const;

  CvarTreeNode node_;
  Light* light_ = nullptr;           // owned; retired when replaced or when the capture goes
  GFXAPI::Texture* mask_ = nullptr;  // owned
  std::unique_ptr<LightResource> light_resource_;
  TextureResource* depth_resource_ = nullptr;  // owned
  TextureResource* mask_resource_ = nullptr;   // owned
  ResourceRegistry* registry_ = nullptr;       // where the two texture records were registered
};
