#include "components/framework/script_component.h"

#include <cstdio>

#include "system/script/script.h"
#include "components/framework/script_natives.h"
#include "engine/core/component_registry.h"

namespace {

// Room for this many values before the machine's stack grows.
constexpr int64_t kStackSize = 1024;

void print_to_stdout(ScriptMachine*, const char* text, size_t length) { std::fwrite(text, 1, length, stdout); }
void print_to_stderr(ScriptMachine*, const char* text, size_t length) { std::fwrite(text, 1, length, stderr); }

// A machine with the base, math and string libraries, printing to the standard streams.
// The libraries that reach files or the system are left out on purpose: a project from
// elsewhere runs its script as soon as it loads.
ScriptMachine* open_machine() {
  ScriptMachine* vm = scriptOpen(kStackSize);
  scriptSetPrintFunc(vm, print_to_stdout, print_to_stderr);
  scriptPushRootTable(vm);
  scriptRegisterMathLib(vm);
  scriptRegisterStringLib(vm);
  scriptPop(vm, 1);
  scriptSetErrorHandlers(vm);
  scriptEnableDebugInfo(vm, true);
  return vm;
}

// Calls the root table's function `name` with the root table as this and the one
// argument on top of the stack, errors not raised; a missing function makes the call fail
// quietly. Leaves the stack as it was before the argument was pushed.
void call_root_function(ScriptMachine* vm, const char* name) {
  const int64_t argument = scriptGetTop(vm);
  scriptPushRootTable(vm);
  scriptPushString(vm, name, -1);
  scriptGet(vm, -2);  // on failure the key is gone and the root table is what gets called
  scriptPushRootTable(vm);
  scriptPush(vm, argument);
  scriptCall(vm, 2, false, false);
  scriptSetTop(vm, argument - 1);
}

}  // namespace

void script_component_init() {
  ComponentTypeRegistry[scriptsquirrelfx::kTypeIndex].factory = scriptsquirrelfx::Create;
}

EngineComponent* scriptsquirrelfx::Create(const std::string& name) { return new scriptsquirrelfx(name); }

scriptsquirrelfx::scriptsquirrelfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(std::make_unique<CvarTreeNode>(name, nullptr)) {
  {
    ScopedCvarBranch branch(node_.get());
    CvarTreeRegisterText(&script, "Script", "");
    CvarTreeRegisterBool(&enabled, "Enabled", 0.0f);
  }
  node_->owner = this;
  vm_ = std::make_unique<ScriptVm>();
  vm_->vm = open_machine();
}

scriptsquirrelfx::~scriptsquirrelfx() {
  scriptClose(vm_->vm);
  vm_->vm = nullptr;
}

void scriptsquirrelfx::VariableChanged(Cvar* variable) {
  if (variable == &script) Rebuild();
}

// A loaded project reports no variable changes: a stored script is run here, so that it
// works in the player as well.
void scriptsquirrelfx::ApplyVariables() {
  if (!script.text.empty()) Rebuild();
}

void scriptsquirrelfx::Rebuild() {
  scriptClose(vm_->vm);
  vm_->vm = open_machine();
  ScriptMachine* vm = vm_->vm;
  script_register_natives(vm);
  const int64_t base = scriptGetTop(vm);
  const bool compiled =
      scriptCompileBuffer(vm, script.text.data(), static_cast<int64_t>(script.text.size()), "function", true);
  if (compiled) {
    vm_->compiled = true;
    std::printf("compiled!\n");
    // The compiled script is the closure on top; its top level runs with the root as this.
    scriptPushRootTable(vm);
    if (!scriptCall(vm, 1, false, false)) {
      std::printf("no ticker!\n");
    } else {
      std::printf("called\n");
      std::printf("\n");
      scriptPush(vm, -1);  // foo receives the compiled script
      call_root_function(vm, "foo");
      std::printf("\n");
      std::printf("\n");
      scriptPushInteger(vm, 120);
      call_root_function(vm, "on_reload");
      std::printf("\n");
    }
  }
  scriptSetTop(vm, base);
  std::fflush(stdout);
}

void scriptsquirrelfx::Process(FrameRenderLists*, Timestep timestep) {
  ScriptMachine* vm = vm_->vm;
  if (!vm || !vm_->compiled) return;
  const int64_t top = scriptGetTop(vm);
  scriptPushRootTable(vm);
  scriptPushString(vm, "on_tick", -1);
  scriptGet(vm, -2);  // on failure the key is gone and the call below fails quietly
  scriptPushRootTable(vm);
  scriptPushFloat(vm, timestep.time);
  scriptPushFloat(vm, timestep.delta);
  scriptCall(vm, 3, false, false);
  scriptSetTop(vm, top);
  std::fflush(stdout);
}
