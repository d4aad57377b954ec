#include "components/instancing/instancing_components.h"

#include "components/instancing/instance_modifiers.h"
#include "components/instancing/instancing_manual.h"

void instancing_components_init() {
  instancing_manual_init();
  instance_modifiers_init();
}
