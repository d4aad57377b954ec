#pragma once
// The multiplexer: passes on, through its output "ec", the value of one of the links of
// its input "ec", chosen by "Selected". A consumer of the output sees the chosen
// output's record as if it were linked to it directly.
// - Both pins are untyped (pin type 0): any output may be linked and the record is
//   forwarded as it is, never copied; consumers check the record's own type. The
//   input's links count from 0 in list order, which the loader and the node editor keep
//   in the vertical order of the linked nodes.
// - "Selected" is truncated toward zero. A value that designates no link (negative, past
//   the end, not a finite number) changes nothing: the output keeps what it forwarded.
// - The forwarded record is borrowed. The multiplexer remembers which output it came
//   from; once that output is no longer linked, or no longer exists, the multiplexer
//   forwards null and tells its consumers. It checks on every Process, on every change
//   of "Selected" and on every link made or removed, so a consumer processed after it
//   never sees a record whose owner is gone.
// - When the chosen output is an "entity" output (pin type 21), "Selected Name" shows
//   the name of the component it stands for. That text is for display only and never
//   saved; "Selected" is saved and can be keyframed.
// - A change of "Selected" that designates another record tells the consumers at once;
//   the record itself is switched by the next Process. Making or removing any link of
//   "ec" tells them too.
// - The component owns its variable branch and its pins; multiplexer_component_init
//   installs the factory, start-up calls it before any project loads.
// Main thread only; works on the current project.
#include <cstdint>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

// Installs the factory of the multiplexer type (row 10 of the type table). Calling it
// again changes nothing.
void multiplexer_component_init();

class multiplexercomponent : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 10;
  static EngineComponent* Create(const std::string& name);
  explicit multiplexercomponent(const std::string& name);
  ~multiplexercomponent() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override;
  void OnInputDisconnected(int32_t input_pin_id) override { OnInputConnected(input_pin_id); }
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  InputPin* input() const { return input_; }
  OutputPin* output() const { return output_; }
  // The output whose record is forwarded now; 0 while nothing is.
  int32_t forwarded_output_id() const { return forwarded_; }

  Cvar selected;       // "Selected"
  Cvar selected_name;  // "Selected Name"

 private:
  // The position in the input's links that "Selected" designates, or -1.
  int SelectedLink() const;
  // Brings the forwarded record in line with the output it came from: null once that
  // output is unlinked or gone, its new record if it publishes another. True when the
  // forwarded record changed (the consumers must be told).
  bool CheckForwarded();

  CvarTreeNode node_;
  InputPin* input_ = nullptr;
  OutputPin* output_ = nullptr;
  int32_t forwarded_ = 0;
};
