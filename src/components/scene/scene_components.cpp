#include "components/scene/scene_components.h"

#include "components/scene/camera_component.h"
#include "components/scene/light_component.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph_process.h"

void scene_components_init() {
  ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory = sceneplayerfx::Create;
  ComponentTypeRegistry[lightcomponent::kTypeIndex].factory = lightcomponent::Create;
  ComponentTypeRegistry[camerafx::kTypeIndex].factory = camerafx::Create;
  ActiveSceneSource = sceneplayer_active_view;
  meshrenderer_register_type();
}
