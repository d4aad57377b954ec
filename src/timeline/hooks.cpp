/*
 * Hands every caller the same writable table, its rows null until filled.
 */
#include "timeline/hooks.h"

TimelineHookTable& TimelineHooks() {
  static TimelineHookTable table;
  return table;
}
