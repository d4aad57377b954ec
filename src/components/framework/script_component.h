#pragma once
// The script component: a script held as text in its variable "Script", run on a script
// machine of its own (system/script/script.h).
// - Every change of "Script" closes the machine and opens a new one, then compiles the
//   text and runs its top level, foo(script) and on_reload(120). Loading a project does
//   the same for a stored, non-empty "Script" (ApplyVariables), so stored scripts run in
//   the player too.
// - Once a text has compiled, Process calls on_tick(time, delta) every frame; the
//   machine's stack is the same before and after a tick.
// - Calls are made with errors not raised: a failing script prints nothing (the machine's
//   budget stop is reported once per machine). Compile errors go to standard error.
//   Script output goes to standard output and standard error, never to the log.
// - The machine's root table holds the base, math and string libraries and seven natives
//   that read components of the current project and read or write their variables. No
//   library reaches files, the system or the environment: a project from elsewhere may
//   run its script as soon as it loads.
// - The component owns its variable branch and its machine; destroying it closes the
//   machine. Main thread only.
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

struct ScriptMachine;

// Installs the factory of the script component type (row 131 of the type table).
// Calling it again changes nothing.
void script_component_init();

// The machine a script component runs on.
struct ScriptVm {
  ScriptMachine* vm = nullptr;  // never null after creation
  bool compiled = false;        // set when a text compiled; never cleared
};

class scriptsquirrelfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 131;
  static EngineComponent* Create(const std::string& name);
  explicit scriptsquirrelfx(const std::string& name);
  ~scriptsquirrelfx() override;

  CvarTreeNode* GetVariablesNode() override { return node_.get(); }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  bool IsOnDemand() override { return false; }

  const ScriptVm& machine() const { return *vm_; }

  Cvar script;   // "Script"
  Cvar enabled;  // "Enabled": shown and stored; the behaviour does not depend on it

 private:
  // Closes the machine, opens a new one with the natives, compiles and runs the text.
  void Rebuild();

  std::unique_ptr<ScriptVm> vm_;
  std::unique_ptr<CvarTreeNode> node_;
};
