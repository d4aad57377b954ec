#pragma once
// The one core of every component that publishes GLSL for others to paste into their
// shaders: modifier factors, vertex modifiers, instance modifiers, particle emitters and
// particle modifiers each hold one SnippetPublisher as a member.
// - It owns the component's variable branch (named after the component, no parent, the
//   component its owner), the parameter buffer (released with the publisher; the GPU
//   buffer three frames later), the published value (a ModifierSnippet or a family's kin
//   of it) and the output pin that carries the value.
// - Build runs the one build order, each step after the one before: the branch is made
//   current, the family registers its variables into it and the cursor returns where it
//   was (the tree root while loading); the buffer "{0}/{1}" in the family's name order
//   (none for a block of 0 bytes); the value of that name holding the buffer, texts
//   empty; the family's declared inputs; the output pin with the value.
// - A family states only its data: the pin type, the output's name, which name comes
//   first in "{0}/{1}", and what the value is made as; whether the texts are copied in
//   at creation is the family's one Publish call after Build.
// - Names are fixed at creation: a later rename of the component leaves them.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/framework/modifier_snippet.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/math.h"
#include "engine/core/timestep.h"

class EngineComponent;
struct Camera;
struct FrameRenderLists;
struct GpuBuffer;
class OutputPin;

// Which name comes first in the buffer's and the value's "{0}/{1}".
enum class PublisherNameOrder {
  ClassThenComponent,  // "modifierfactornoisefx/N": every family but one
  ComponentThenClass,  // "N/instancemodifierrandomizerfx": kept as projects name them
};

// What a family passes: the same for all its members.
struct PublisherFamily {
  int32_t pin_type;
  const char* output_name;
  PublisherNameOrder name_order;
  // Makes the published value of a name; null: a plain ModifierSnippet of pin_type.
  std::unique_ptr<ModifierSnippet> (*make_value)(const std::string& name) = nullptr;
};

// Whether Publish hands the buffer to consumers along with the texts.
enum class PublishBuffer { Attached, Detached };

class SnippetPublisher {
 public:
  explicit SnippetPublisher(const std::string& component_name);
  ~SnippetPublisher();
  SnippetPublisher(const SnippetPublisher&) = delete;
  SnippetPublisher& operator=(const SnippetPublisher&) = delete;

  // The build order above. add_inputs may be empty.
  void Build(EngineComponent& owner, const PublisherFamily& family, const char* class_name, uint32_t block_size,
             const std::function<void()>& register_variables, const std::function<void()>& add_inputs = {});

  // Copies the two texts into the value and attaches the buffer or not. Assignments of
  // the same length reuse the strings' storage: nothing is allocated per frame.
  void Publish(const std::string& call, const std::string& params, PublishBuffer buffer = PublishBuffer::Attached);
  // The buffer's CPU copy, null without one.
  uint8_t* block() const;
  // Uploads the whole CPU copy; nothing without a buffer or copy.
  void Upload();
  // Releases the buffer and takes `buffer` in its place, in the value too.
  void ReplaceBuffer(GpuBuffer* buffer);

  CvarTreeNode* node() { return &node_; }
  ModifierSnippet& value() const { return *value_; }
  GpuBuffer* buffer() const { return buffer_; }
  OutputPin* output() const { return output_; }

 private:
  CvarTreeNode node_;
  std::unique_ptr<ModifierSnippet> value_;
  GpuBuffer* buffer_ = nullptr;
  OutputPin* output_ = nullptr;
};

// Marks a variable the inspector offers for keyframing (a member's RegisterVariables
// calls it for the variables its table marks so).
inline void mark_keyframable(Cvar& variable) { variable.keyframeable = true; }

// The registry's factory of every publishing member: new Member(name), then its
// family's Build.
template <typename Member>
EngineComponent* publisher_create(const std::string& name) {
  Member* member = new Member(name);
  member->Build();
  return member;
}
