#include "components/modifiers/modifier_components.h"

#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/vertex_modifiers.h"

void modifier_components_init() {
  arithmetic_factors_init();
  vertex_modifiers_init();
}
