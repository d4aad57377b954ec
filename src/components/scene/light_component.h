#pragma once
// The light component ("Light"): one light entity, published on its output "light"
// inside a light record, for the scene players linked to it.
// - Its variables map onto the entity (UpdateLight). "type", "shadowmap resolution",
//   "shadowcasting" and "raytraced" fix what the entity is made with, so a change of one
//   of them makes a new entity (RebuildLight); the record stays the same object and every
//   change is announced on "light", so linked players take the new entity at once.
// - A replaced entity is retired (entReleaseAfterFrame): the frame that replaced it may
//   still refer to it. The component's last entity is retired likewise when it goes.
// - The projected image and the falloff gradient are looked up by name every processed
//   frame; its render item pushes the editor's gizmo item in the Geometry pass.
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

// The shadow view's shape, shared by lights and shadow-map captures: the cull mode from the
// truncated "culling" choice (None, Front, Back; other values keep the current mode), a
// directional light's extents from its dimensions, and the near and far planes, copied to every
// face of a point light.
void light_apply_shadow_shape(Light& light, float culling, const float* dimensions, float near_plane,
                              float far_plane);

class lightcomponent : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 6;
  // Square shadow-map sizes by "shadowmap resolution".
  static constexpr uint32_t kShadowMapSizes[6] = {512, 1024, 2048, 4096, 6144, 8192};

  static EngineComponent* Create(const std::string& name);

  explicit lightcomponent(const std::string& name);
  ~lightcomponent() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void SetEntityIndex(int index) override;

  // A new entity of the kind and shadow resources the variables describe; the previous
  // one is retired.
  void RebuildLight();
  // Writes the other variables into the current entity.
  void UpdateLight();
  // T * R * S: "position", "rotation" in degrees, the entity's area size when "area" is on.
  Matrix BuildTransform() const;
  // The editor's gizmo item; only in the Geometry pass.
  void RenderItemCallback(const Matrix& matrix, int32_t pass);

  Light* light() const { return light_; }
  LightResource* resource() const { return resource_.get(); }

  Cvar type, shadowmap_resolution, culling, position, rotation, dimensions, color, intensity;
  Cvar roughness_modifier, range, range_near, fov, falloff_power, area, shadowcasting, volumetric;
  Cvar raytraced, falloff_gradient, projected_image, projected_image_intensity, excluded_tags;
  Cvar lighting_excluded_tags;

  InputPin* target_obj = nullptr;
  OutputPin* output = nullptr;

 private:
  void RegisterVariables();

  CvarTreeNode node_;
  Light* light_ = nullptr;  // owned
  std::unique_ptr<LightResource> resource_;
};
