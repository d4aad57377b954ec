#pragma once
// Stand-ins for the components downstream of a modifier factor, for the graph rules the
// factors follow (which renderer they ride with, whether they feed instances): they own
// pins of the right kinds under registry rows the searches look for, and nothing else.
#include <string>
#include <vector>

#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"

namespace downstream_fakes {

// A component with an entity output whose sub-item ids a test sets; a renderer row so
// that the downstream searches take it for one.
class FakeRenderer : public EngineComponent {
 public:
  explicit FakeRenderer(const std::string& name, int32_t type_index = 1) : EngineComponent(type_index, name) {
    vm = new InputPin("vm", {PinTypeModifierFactor, PinTypeVertexModifier}, true);
    inst = new InputPin("inst", {PinTypeInstances}, false);
    declared_inputs = {vm, inst};
    RebuildPinLists();
    AddEntityPin();
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  std::vector<int32_t> GetSubItems() override { return sub_items; }
  // Transform-bearing, as renderers are: it gets the "entity" output.
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &transform_[0];
    *r = &transform_[1];
    *s = &transform_[2];
    return true;
  }

  InputPin* vm = nullptr;
  InputPin* inst = nullptr;
  std::vector<int32_t> sub_items;

 private:
  Cvar transform_[3];
};

// An instancing generator's shape: a factor input that also takes instance modifiers,
// and an instance output.
class FakeGenerator : public EngineComponent {
 public:
  explicit FakeGenerator(const std::string& name) : EngineComponent(114, name) {
    im = new InputPin("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true);
    declared_inputs = {im};
    RebuildPinLists();
    inst = AddOutputPin("inst", PinTypeInstances);
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  InputPin* im = nullptr;
  OutputPin* inst = nullptr;
};

}  // namespace downstream_fakes
