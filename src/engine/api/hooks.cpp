/*
 * Holds the one hook table, built on the first call.
 */
#include "engine/api/hooks.h"

ApiHookTable& ApiHooks() {
  static ApiHookTable table;
  return table;
}
