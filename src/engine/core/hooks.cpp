/*
 * Holds the single hook table, created on the first call.
 */
#include "engine/core/hooks.h"

CoreHookTable& CoreHooks() {
  static CoreHookTable table;
  return table;
}
