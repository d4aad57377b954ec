#pragma once
// The scene player's answers to the lower layers' hooks, as start-up fills them, for
// tests of the scene components without start-up: the core's active scene (the frame's
// camera update) and the framework's ray-traced scene (the instancing programs). The
// tables come back as they were when the scope ends.
#include "components/framework/hooks.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/hooks.h"
#include "support/hook_scope.h"

namespace testsupport {

class SceneHooksScope {
 public:
  SceneHooksScope() {
    core_.set(&CoreHookTable::active_scene, sceneplayer_active_view);
    framework_.set(&FrameworkHookTable::instancing_raytrace_scene, sceneplayer_raytrace_scene);
  }

 private:
  HookScope<CoreHookTable> core_{CoreHooks()};
  HookScope<FrameworkHookTable> framework_{FrameworkHooks()};
};

}  // namespace testsupport
