#include "components/image/image_components.h"

#include "components/image/output_buffer.h"
#include "engine/core/component_registry.h"

void image_components_init() {
  ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory = outputbufferfx::Create;
}
