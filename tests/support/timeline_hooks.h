#pragma once
// The timeline's answers to the core's cvar_destroyed and cvar_replaced hooks, as
// start-up fills them, for tests of keyframes without start-up: a destroyed variable's
// track goes with it, and one a registration takes over moves to the variable that
// replaces it. The table comes back as it was when the scope ends.
#include "engine/core/hooks.h"
#include "support/hook_scope.h"
#include "timeline/keyframes.h"

namespace testsupport {

class TimelineHooksScope {
 public:
  TimelineHooksScope() {
    core_.set(&CoreHookTable::cvar_destroyed, keyframes_forget_variable);
    core_.set(&CoreHookTable::cvar_replaced, keyframes_move_variable);
  }

 private:
  HookScope<CoreHookTable> core_{CoreHooks()};
};

}  // namespace testsupport
