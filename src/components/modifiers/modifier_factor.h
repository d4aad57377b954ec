#pragma once
// The shape every modifier factor component shares: a component that draws nothing and
// publishes, on its output "mf" (pin type 22), a ModifierSnippet whose GLSL consumers
// paste into their shaders, with a parameter buffer named like the snippet.
// - The publisher core (snippet_publisher.h) owns the branch, buffer, snippet and output
//   and runs the build order; this family passes "mf", pin type 22 and the class name
//   first, adds the member's declared inputs (AddDeclaredInputs; only Mesh Proximity has
//   one) between the snippet and the output, then detaches the buffer from the snippet
//   and copies the member's two texts in. The buffer is attached again by
//   ApplyVariables or Process, so a consumer built before either names the member ""
//   and binds nothing.
// - ApplyVariables attaches the buffer and copies the texts (no upload). Process has one
//   of two shapes: upload at once (write the block, upload it whole, push a render item
//   whose callback does nothing) or per pass (push a render item whose callback writes
//   and uploads the block in every pass that reaches it); both then do what
//   ApplyVariables does (unless the member's shape says otherwise). The item: owner
//   this component, the member's item matrix (identity unless it has a gizmo), no
//   dependencies, kind 1.
// - A member without parameters (block size 0) has no buffer at all.
// - The component owns its publisher. Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_publisher.h"
#include "components/modifiers/modifier_block.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

struct Camera;
struct GpuBuffer;

// Values of "Modifier Function": how a member combines what it computes with the
// incoming factor (modifier_factor_combine in shaders/modifier_factor/modifier_factor_common.glsl).
enum ModifierFunction : int32_t {
  ModifierFunctionKeep = 0,
  ModifierFunctionOverride = 1,
  ModifierFunctionAdd = 2,
  ModifierFunctionSubtract = 3,
  ModifierFunctionMultiply = 4,
};
// Null-terminated label tables of the two shared choices, in value order.
extern const char* const kModifierFunctionLabels[];
extern const char* const kInfluenceScopeLabels[];  // "Per Instance", "Global"

class ModifierFactorComponent : public EngineComponent {
 public:
  enum class ProcessShape { UploadAtOnce, PerPass };
  // What a member states besides its variables and its block.
  struct Shape {
    const char* class_name;  // also the catalogue's publisher name
    uint32_t block_size;     // 0: no parameter buffer
    ProcessShape process;
    // Whether Process refreshes the snippet as ApplyVariables does; the use-position
    // members publish texts that never change and leave theirs alone.
    bool process_refreshes_snippet = true;
  };

  // The rest of construction, run once by publisher_create: the publisher's build
  // order, then the texts copied in without the buffer.
  void Build();

  CvarTreeNode* GetVariablesNode() override { return publisher_.node(); }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  const Shape& shape() const { return shape_; }
  const ModifierSnippet& snippet() const { return publisher_.value(); }
  GpuBuffer* params_buffer() const { return publisher_.buffer(); }
  OutputPin* output() const { return publisher_.output(); }

  // Writes the member's block into bytes (block_size of them) from the variables as they
  // are now; false when a field fell outside the block.
  bool WriteBlock(uint8_t* bytes);
  // Writes the block into the buffer's CPU copy and uploads the whole buffer. Nothing
  // without a buffer.
  void UpdateParams();

  // The catalogue's pair for this member (current variant).
  virtual const std::string& CallTemplate() const;
  virtual const std::string& ParamsTemplate() const;

 protected:
  ModifierFactorComponent(int32_t type_index, const std::string& name, const Shape& shape);

  // Registers the member's variables, in its order, into the current branch and sets
  // their keyframe flags.
  virtual void RegisterVariables() = 0;
  // The member's fields (nothing for a member without block).
  virtual void WriteFields(ModifierBlockWriter& writer) = 0;
  // Per-pass members: what the callback does in every pass (item matrix, pass).
  virtual void UpdatePass(const Matrix& item_world, int32_t pass);
  // What the callback calls: the pass camera (null when the driver gives none) for the
  // members that read it; by default UpdatePass without it.
  virtual void UpdateCameraPass(Camera* camera, const Matrix& item_world, int32_t pass);
  // Appends the member's declared input pins and rebuilds the pin lists; called between
  // the snippet and the output. Most members declare none.
  virtual void AddDeclaredInputs() {}
  // The render item's matrix: a gizmo member's gizmo matrix, else the identity.
  virtual Matrix ItemTransform() { return matIdentity(); }

 private:
  void RefreshSnippet();

  Shape shape_;
  SnippetPublisher publisher_;
};
