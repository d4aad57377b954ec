/*
 * Holds the process's single hook table, created on first use.
 */
#include "components/framework/hooks.h"

FrameworkHookTable& FrameworkHooks() {
  static FrameworkHookTable table;
  return table;
}
