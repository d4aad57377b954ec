#include "components/image/image_components.h"

#include "components/image/output_buffer.h"
#include "components/image/screenshot.h"
#include "components/image/post_custom.h"
#include "components/image/post_custom_external.h"
#include "engine/core/component_registry.h"

void image_components_init() {
  ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory = outputbufferfx::Create;
  ComponentTypeRegistry[postscreenshotfx::kTypeIndex].factory = postscreenshotfx::Create;
  ComponentTypeRegistry[postcustomfx::kTypeIndex].factory = postcustomfx::Create;
  ComponentTypeRegistry[postcustomexternalfx::kTypeIndex].factory = postcustomexternalfx::Create;
}
