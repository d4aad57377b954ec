#include "components/image/image_components.h"

#include "components/image/output_buffer.h"
#include "components/image/post_aberration.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "engine/core/component_registry.h"

void image_components_init() {
  ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory = outputbufferfx::Create;
  ComponentTypeRegistry[postaberrationfx::kTypeIndex].factory = postaberrationfx::Create;
  ComponentTypeRegistry[postdepthoffieldfx::kTypeIndex].factory = postdepthoffieldfx::Create;
  ComponentTypeRegistry[postdisplacefx::kTypeIndex].factory = postdisplacefx::Create;
}
