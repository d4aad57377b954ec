/*
 * Holds the process's single hook table, constructed on the first call.
 */
#include "engine/geometry/hooks.h"

GeometryHookTable& GeometryHooks() {
  static GeometryHookTable table;
  return table;
}
