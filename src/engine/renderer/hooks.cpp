/*
 * Keeps the process's single hook table, built with null rows on first use.
 */
#include "engine/renderer/hooks.h"

RendererHookTable& RendererHooks() {
  static RendererHookTable table;
  return table;
}
