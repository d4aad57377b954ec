/*
 * Keeps one hook table in a function-local static, constructed on first use.
 */
#include "components/scene/hooks.h"

SceneHookTable& SceneHooks() {
  static SceneHookTable table;
  return table;
}
