/*
 * Hands every caller the same mutable hook table, rows initially null.
 */
#include "system/hooks.h"

SystemHookTable& SystemHooks() {
  static SystemHookTable table;
  return table;
}
