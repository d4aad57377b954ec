/*
 * Runs the installers of the modifier groups included here, one after another, as the single entry
 * point for start-up. A new group needs both its include and its call in this list; without the
 * call, this path leaves its factories out of the registry.
 */
#include "components/modifiers/modifier_components.h"

#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/custom_vertex_modifier.h"
#include "components/modifiers/extrude_ribbon_adapter.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/gizmo_factors.h"
#include "components/modifiers/position_factors.h"
#include "components/modifiers/source_factors.h"
#include "components/modifiers/transfer_factors.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_attribute_modifiers.h"
#include "components/modifiers/vertex_modifiers.h"

void modifier_components_init() {
  arithmetic_factors_init();
  frustum_normal_proximity_factors_init();
  transfer_factors_init();
  source_factors_init();
  position_factors_init();
  gizmo_factors_init();
  extrude_ribbon_adapter_init();
  vertex_modifiers_init();
  twist_waves_modifiers_init();
  vertex_attribute_modifiers_init();
  custom_vertex_modifier_init();
}
