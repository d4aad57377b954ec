/*
 * Fills the factory entries of the scene component types, through which a component is created
 * from its type index. Six types have their Create function assigned here, and the other five are
 * registered through functions of their own.
 */
#include "components/scene/scene_components.h"

#include "components/scene/camera_component.h"
#include "components/scene/light_component.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/null_component.h"
#include "components/scene/primitive.h"
#include "components/scene/raymarch_procedural.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_group.h"
#include "components/scene/shadowmap_capture.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/voxelizer.h"
#include "engine/core/component_registry.h"

void scene_components_init() {
  // Each row is addressed by the type's own kTypeIndex, so the order of these lines does not
  // matter. Two types with the same index would leave only the later factory in place.
  ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory = sceneplayerfx::Create;
  ComponentTypeRegistry[lightcomponent::kTypeIndex].factory = lightcomponent::Create;
  ComponentTypeRegistry[shadowmapcapturefx::kTypeIndex].factory = shadowmapcapturefx::Create;
  ComponentTypeRegistry[camerafx::kTypeIndex].factory = camerafx::Create;
  ComponentTypeRegistry[nullcomponent::kTypeIndex].factory = nullcomponent::Create;
  ComponentTypeRegistry[scenegroupfx::kTypeIndex].factory = scenegroupfx::Create;
  meshrenderer_register_type();
  primitive_register_type();
  raymarch_procedural_register_type();
  raytracer_register_type();
  voxelizer_register_type();
}
