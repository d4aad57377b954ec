#pragma once
// The shape every instance modifier shares: a component that draws nothing and
// publishes, on its one output "im" (pin type 20), a ModifierSnippet whose call the
// instancing generators paste into their compute programs (once per linked modifier,
// in link order) and whose parameter block they bind under the instance name they give
// it.
// - The publisher core (snippet_publisher.h) owns the branch, buffer, snippet and output
//   and runs the build order; this family passes "im", pin type 20 and the component
//   name first ("{0}/{1}": component name, then the class name; fixed for life, a later
//   rename leaves it), then detaches the buffer from the snippet and copies the
//   member's two texts in. A generator gathering before the first ApplyVariables or
//   Process pastes the texts as published and binds nothing.
// - ApplyVariables attaches the buffer and copies the texts again (no upload).
// - Process: writes the whole block from the variables and uploads it whole (members
//   that upload from their render item skip this), pushes one render item (kind 1,
//   owner this component, the member's item matrix, no dependencies) whose callback is
//   the member's ItemCallback, then does what ApplyVariables does.
// - Blocks are written through ModifierBlockWriter: switches 1 above 0.5, choices
//   truncated, angles passed in radians (degrees x 3.1415927 / 180 in single precision).
// The component owns its publisher. Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_publisher.h"
#include "components/modifiers/modifier_block.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

struct GpuBuffer;
struct SnippetTemplate;

// Degrees to radians as every instance modifier passes angles.
float instance_modifier_radians(float degrees);

// The row of the gradient a resource variable names in the shared gradient texture:
// -1 for an empty name, a name that finds nothing, a resource of another pin type
// (the lookup warns) or a gradient without a row.
int32_t instance_modifier_gradient_row(const Cvar& gradient_variable);

class InstanceModifierComponent : public EngineComponent {
 public:
  // What a member states besides its variables and its fields.
  struct Shape {
    const char* class_name;  // also the snippet catalogue's publisher name
    uint32_t block_size;
    bool upload_in_process;  // false: the member uploads from its render item
  };

  // The rest of construction, run once by publisher_create: the catalogue entry looked
  // up, the publisher's build order, the texts copied in without the buffer.
  void Build();

  CvarTreeNode* GetVariablesNode() override { return publisher_.node(); }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // Writes the block from the variables as they are now into bytes (block_size of
  // them); false when a field fell outside the block.
  bool WriteBlock(uint8_t* bytes);
  // Writes the block into the buffer's CPU copy and uploads the whole buffer.
  void UpdateParams();

  // The render item's matrix (identity for members without a gizmo).
  virtual Matrix ItemMatrix() { return matIdentity(); }
  // What the render item does when a pass calls it with the item's world matrix.
  virtual void ItemCallback(const Matrix&, int32_t) {}

  const Shape& shape() const { return shape_; }
  const ModifierSnippet& snippet() const { return publisher_.value(); }
  GpuBuffer* params_buffer() const { return publisher_.buffer(); }
  OutputPin* output() const { return publisher_.output(); }
  // The block's bytes as last written (the buffer's CPU copy); null without a buffer.
  const uint8_t* block() const { return publisher_.block(); }

  const std::string& CallTemplate() const;
  const std::string& ParamsTemplate() const;

 protected:
  InstanceModifierComponent(int32_t type_index, const std::string& name, const Shape& shape);

  // Registers the member's variables, in its order, into the current branch and marks
  // the keyframable ones.
  virtual void RegisterVariables() = 0;
  virtual void WriteFields(ModifierBlockWriter& writer) = 0;

 private:
  void RefreshSnippet();

  Shape shape_;
  const SnippetTemplate* pair_ = nullptr;  // the member's texts in the snippet catalogue
  SnippetPublisher publisher_;
};
