#include "components/modifiers/modifier_components.h"

#include "components/modifiers/arithmetic_factors.h"

void modifier_components_init() { arithmetic_factors_init(); }
