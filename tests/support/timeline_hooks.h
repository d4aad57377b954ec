#pragma once
// The timeline's answer to the core's cvar_destroyed hook, as start-up fills it, for
// tests of keyframes without start-up: a destroyed variable's track goes with it. The
// table comes back as it was when the scope ends.
#include "engine/core/hooks.h"
#include "support/hook_scope.h"
#include "timeline/keyframes.h"

namespace testsupport {

class TimelineHooksScope {
 public:
  TimelineHooksScope() { core_.set(&CoreHookTable::cvar_destroyed, keyframes_forget_variable); }

 private:
  HookScope<CoreHookTable> core_{CoreHooks()};
};

}  // namespace testsupport
