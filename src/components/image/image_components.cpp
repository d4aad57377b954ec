#include "components/image/image_components.h"

#include "components/image/output_buffer.h"
#include "components/image/screenshot.h"
#include "engine/core/component_registry.h"

void image_components_init() {
  ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory = outputbufferfx::Create;
  ComponentTypeRegistry[postscreenshotfx::kTypeIndex].factory = postscreenshotfx::Create;
}
