#pragma once
// The shape every modifier factor component shares: a component that draws nothing and
// publishes, on its output "mf" (pin type 22), a ModifierSnippet whose GLSL consumers
// paste into their shaders, with a parameter buffer named like the snippet.
// - A member is created by modifier_factor_create<Member>, which runs the fixed build
//   order: construct (variables value-initialised), open the member's own variable
//   branch, register the variables (the member's RegisterVariables, which marks the
//   keyframable ones), return the cursor, make the buffer "{0}/{1}" (class name first)
//   with the member's size and skip-barrier flag, make the snippet of that name, add
//   the member's declared inputs (AddDeclaredInputs; only Mesh Proximity has one), add
//   "mf" with the snippet as its value, then detach the buffer from the snippet and copy
//   the member's two texts in. The buffer is attached again by ApplyVariables or
//   Process, so a consumer built before either names the member "" and binds nothing.
// - ApplyVariables attaches the buffer and copies the texts (no upload). Process has one
//   of two shapes: upload at once (write the block, upload it whole, push a render item
//   whose callback does nothing) or per pass (push a render item whose callback writes
//   and uploads the block in every pass that reaches it); both then do what
//   ApplyVariables does (unless the member's shape says otherwise). The item: owner
//   this component, the member's item matrix (identity unless it has a gizmo), no
//   dependencies, kind 1.
// - A member without parameters (block size 0) has no buffer at all.
// - The component owns its snippet, its buffer (released with it, three frames later on
//   the GPU) and its variable branch. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/framework/modifier_snippet.h"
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
    bool skip_barrier;       // the buffer's no_barrier_before_inline_update
    ProcessShape process;
    // Whether Process refreshes the snippet as ApplyVariables does; the use-position
    // members publish texts that never change and leave theirs alone.
    bool process_refreshes_snippet = true;
  };

  ~ModifierFactorComponent() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  const Shape& shape() const { return shape_; }
  const ModifierSnippet& snippet() const { return *snippet_; }
  GpuBuffer* params_buffer() const { return buffer_; }
  OutputPin* output() const { return output_; }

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

  static void Keyframable(Cvar& variable) { variable.keyframeable = true; }

 private:
  template <typename Member>
  friend EngineComponent* modifier_factor_create(const std::string& name);
  void Build();
  void RefreshSnippet();

  Shape shape_;
  CvarTreeNode node_;
  std::unique_ptr<ModifierSnippet> snippet_;
  GpuBuffer* buffer_ = nullptr;
  OutputPin* output_ = nullptr;
};

// The registry's factory of a member: new Member(name), then the fixed build order.
template <typename Member>
EngineComponent* modifier_factor_create(const std::string& name) {
  Member* member = new Member(name);
  member->Build();
  return member;
}
