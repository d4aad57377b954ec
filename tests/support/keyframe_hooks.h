#pragma once
// The timeline's answer to the framework's evaluate_keyframes hook, as start-up fills
// it, for tests of components that sample their own animation without start-up. The
// table comes back as it was when the scope ends.
#include "components/framework/hooks.h"
#include "support/hook_scope.h"
#include "timeline/keyframes.h"

namespace testsupport {

class KeyframeHooksScope {
 public:
  KeyframeHooksScope() { framework_.set(&FrameworkHookTable::evaluate_keyframes, EvaluateKeyframes); }

 private:
  HookScope<FrameworkHookTable> framework_{FrameworkHooks()};
};

}  // namespace testsupport
