/*
 * Holds the variables, parameter buffer and published value of a component and exposes the value
 * on an output pin. Build must come first, since Publish and ReplaceBuffer write into the value it
 * creates; the pin keeps pointing at that value, so later changes need no new pin assignment.
 */
#include "components/framework/snippet_publisher.h"

#include <fmt/format.h>

#include "engine/api/gpu_buffer.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/render_lists.h"

SnippetPublisher::SnippetPublisher(const std::string& component_name) : node_(component_name, nullptr) {}

SnippetPublisher::~SnippetPublisher() { gpubufferRelease(buffer_); }

void SnippetPublisher::Build(EngineComponent& owner, const PublisherFamily& family, const char* class_name,
                             uint32_t block_size, const std::function<void()>& register_variables,
                             const std::function<void()>& add_inputs) {
  {
    ScopedCvarBranch branch(&node_);
    register_variables();
  }  // the cursor returns where it was (the tree root while loading)
  node_.owner = &owner;

  const std::string name = family.name_order == PublisherNameOrder::ClassThenComponent
                               ? fmt::format("{0}/{1}", class_name, owner.name)
                               : fmt::format("{0}/{1}", owner.name, class_name);
  // A block of 0 bytes leaves buffer_ null, and Upload and block() then do nothing or return null.
  if (block_size > 0) buffer_ = gpubufferCreate(name, block_size);
  value_ = family.make_value ? family.make_value(name) : std::make_unique<ModifierSnippet>(family.pin_type, name);
  value_->params_buffer = buffer_;
  if (add_inputs) add_inputs();
  output_ = owner.AddOutputPin(family.output_name, family.pin_type);
  output_->value = static_cast<Resource*>(value_.get());
}

void SnippetPublisher::Publish(const std::string& call, const std::string& params, PublishBuffer buffer) {
  // Detached only hides the buffer from consumers; it stays owned here, and a later Attached call
  // brings it back.
  value_->params_buffer = buffer == PublishBuffer::Attached ? buffer_ : nullptr;
  value_->callCode = call;
  value_->paramsCode = params;
}

uint8_t* SnippetPublisher::block() const { return buffer_ && buffer_->cpu_data ? buffer_->cpu_data.get() : nullptr; }

void SnippetPublisher::Upload() {
  if (!buffer_ || !buffer_->cpu_data) return;
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}

// The value is repointed as well, so it does not keep the released buffer. This attaches the new
// one even after a Detached Publish.
void SnippetPublisher::ReplaceBuffer(GpuBuffer* buffer) {
  gpubufferRelease(buffer_);
  buffer_ = buffer;
  value_->params_buffer = buffer;
}

