// Script texts: compiled, the top level run, then a few ticks of on_tick, on a small budget
// and memory bound. Nothing may crash, hang or leak, and the stack must balance.
#include <cstdlib>

#include "system/script/script.h"
#include "fuzz_target.h"

namespace {

void tick(ScriptMachine* vm, float time) {
  scriptPushRootTable(vm);
  scriptPushString(vm, "on_tick", -1);
  const bool found = scriptGet(vm, -2);
  scriptPushRootTable(vm);
  scriptPushFloat(vm, time);
  scriptPushFloat(vm, 1.0f / 60.0f);
  scriptCall(vm, 3, false, false);
  scriptPop(vm, found ? 2 : 1);
  scriptPop(vm, 1);
}

}  // namespace

SOLVANE_FUZZ_TARGET(script) {
  ScriptLimits limits;
  limits.instruction_budget = 100000;
  limits.memory_bytes = 4u << 20;
  ScriptMachine* vm = scriptOpen(1024, &limits);
  scriptSetPrintFunc(vm, nullptr, nullptr);
  scriptPushRootTable(vm);
  scriptRegisterMathLib(vm);
  scriptRegisterStringLib(vm);
  scriptPop(vm, 1);
  scriptSetErrorHandlers(vm);
  scriptEnableDebugInfo(vm, true);
  if (scriptCompileBuffer(vm, reinterpret_cast<const char*>(data), static_cast<int64_t>(size), "function", true)) {
    scriptPushRootTable(vm);
    scriptCall(vm, 1, false, true);
    scriptPop(vm, 1);
    for (int i = 0; i < 3; ++i) tick(vm, static_cast<float>(i) / 60.0f);
  }
  if (scriptGetTop(vm) != 0) std::abort();
  scriptClose(vm);
  return 0;
}
