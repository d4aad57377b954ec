#pragma once
// Test publishers for the renderers' modifier inputs and a listener of component status
// messages, shared by the scene renderers' injection tests.
// - SnippetOutput: one output of the given pin type publishing a modifier snippet
//   with a 16-byte parameter buffer (a record only: nothing is bound), whose texts name
//   the instance ("{Name}") and the publisher.
// - StatusRecorder: every ReportMessage call it hears, in order.
#include <cstdint>
#include <string>
#include <vector>

#include "components/framework/modifier_snippet.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_listeners.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"
#include "support/test_components.h"

// A modifier publisher with a parameter buffer (a record only: nothing is bound here).
class SnippetOutput : public OneOutputComponent {
 public:
  SnippetOutput(const std::string& name, int32_t pin_type)
      : OneOutputComponent(9, name), snippet_(pin_type, name + "/out") {
    snippet_.paramsCode = "// params of {Name} " + name;
    snippet_.callCode = "// call of {Name} " + name;
    buffer_.size = 16;
    snippet_.params_buffer = &buffer_;
    Publish("out", pin_type, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
  GpuBuffer buffer_;
};

struct StatusRecorder : ComponentStatusListener {
  void OnComponentStatus(uint64_t uuid, int severity, const std::string& text) override {
    calls.push_back({uuid, severity, text});
  }
  struct Call {
    uint64_t uuid;
    int severity;
    std::string text;
  };
  std::vector<Call> calls;
};

