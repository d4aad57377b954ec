#include "components/modifiers/modifier_components.h"

#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/custom_vertex_modifier.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_attribute_modifiers.h"
#include "components/modifiers/vertex_modifiers.h"

void modifier_components_init() {
  arithmetic_factors_init();
  vertex_modifiers_init();
  twist_waves_modifiers_init();
  vertex_attribute_modifiers_init();
  custom_vertex_modifier_init();
}
