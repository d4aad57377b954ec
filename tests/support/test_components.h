#pragma once
// Small component classes for the tests of the core and above (and the graph fuzz
// target): a plain one with declared pins and a transform-bearing one, both recording
// the notifications they receive.
#include <string>
#include <vector>

#include "engine/core/cvar_tree.h"
#include "engine/core/engine_component.h"

class TestComponent : public EngineComponent {
 public:
  // Row 114 ("ModifierFactorInstanceID") by default; any row works for the tests.
  explicit TestComponent(const std::string& name, int type_index = 114, bool transform = false)
      : EngineComponent(type_index, name), node_(name, nullptr), transform_(transform) {
    {
      ScopedCvarBranch branch(&node_);
      CvarTreeRegisterFloat(&amount, "amount", 0.5f, 0, 1);
      CvarTreeRegisterResource(&texture, "texture", "", PinTypeTexture);
      const float zero[3] = {0, 0, 0};
      CvarTreeRegisterVec3(&position, "position", zero);
      CvarTreeRegisterVec3(&rotation, "rotation", zero);
      CvarTreeRegisterVec3(&scale, "scale", zero);
    }
    node_.owner = this;
    declared_inputs.push_back(new InputPin("in", {PinTypeTexture}, false));
    declared_inputs.push_back(new InputPin("many", {PinTypeValue}, true));
    out = AddOutputPin("out", PinTypeTexture);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    if (!transform_) return false;
    *p = &position;
    *r = &rotation;
    *s = &scale;
    return true;
  }
  void OnInputConnected(int32_t id) override { connected.push_back(id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t id) override { changed.push_back(id); }

  Cvar amount, texture, position, rotation, scale;
  OutputPin* out;
  std::vector<int32_t> connected, changed;

 private:
  CvarTreeNode node_;
  bool transform_;
};

inline EngineComponent* make_test_component(const std::string& name) {
  return new TestComponent(name);
}
