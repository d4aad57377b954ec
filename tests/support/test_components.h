#pragma once
// Small component classes for the tests of the core and above (and the graph fuzz
// target): a plain one with declared pins and a transform-bearing one, both recording
// the notifications they receive.
#include <string>
#include <vector>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"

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

// A component with no variables and no inputs that publishes one resource on one output
// pin, as the linked source of the component under test. The subclass owns the resource
// and hands it to Publish.
class OneOutputComponent : public EngineComponent {
 public:
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  OutputPin* out = nullptr;

 protected:
  OneOutputComponent(int type_index, const std::string& name)
      : EngineComponent(type_index, name), node_(name, nullptr) {
    node_.owner = this;
  }
  void Publish(const std::string& pin, int32_t pin_type, Resource* value) {
    out = AddOutputPin(pin, pin_type);
    out->value = value;
  }

 private:
  CvarTreeNode node_;
};

// A component publishing one texture ("{name}/out") on an output of the given pin type,
// as an image component's linked source.
class TexturePublisher : public OneOutputComponent {
 public:
  TexturePublisher(const std::string& name, GFXAPI::Texture* texture, int32_t pin_type = PinTypeTexture)
      : OneOutputComponent(9, name) {
    record_.type = PinTypeTexture;
    record_.name = name + "/out";
    record_.texture = texture;
    Publish("out", pin_type, &record_);
  }

 private:
  TextureResource record_;
};

inline EngineComponent* make_test_component(const std::string& name) {
  return new TestComponent(name);
}
