#pragma once
// The shape every vertex modifier component shares: a component that draws nothing and
// publishes, on its output "vm" (pin type 16), a ModifierSnippet whose call rewrites the
// consumer's `vtx_input`, with a parameter buffer named like the snippet.
// - The publisher core (snippet_publisher.h) owns the branch, buffer, snippet and output
//   and runs the build order; this family passes "vm", pin type 16 and the class name
//   first. Members whose shape says so then detach the buffer and copy their two texts
//   in (a consumer built before ApplyVariables names them "" and binds nothing); the
//   others keep the buffer and empty texts until ApplyVariables.
// - ApplyVariables attaches the buffer and copies the texts (no upload).
// - Process, upload at once: write the block, upload it whole, refresh the snippet; no
//   render item. Per pass: push one render item (owner this component, the gizmo matrix
//   G, no dependencies, kind 1) whose callback calls UpdateParams with the world matrix
//   and pass it is given; Process itself uploads nothing and leaves the snippet alone.
// - UpdateParams(W, pass): the standard matrix header (vertex_modifier_matrix_header;
//   W used as received: vertex modifiers look for no downstream renderer), the member's
//   fields, the upload, the snippet refresh and, in the Geometry pass, the editor item
//   (G, W, the member's box, EditorItemValue: 1, the UV member's 0).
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

struct GpuBuffer;

// The first 384 bytes of a per-pass member's block, as six matrices (affine inverses,
// which give zero rows for a singular matrix rather than inf or NaN).
namespace vertex_matrix_header {
inline constexpr uint32_t kWorldInverse = 0;       // inverse(W)
inline constexpr uint32_t kWorld = 64;             // W
inline constexpr uint32_t kGizmo = 128;            // G
inline constexpr uint32_t kGizmoInverse = 192;     // inverse(G)
inline constexpr uint32_t kRelative = 256;         // inverse(G) x W
inline constexpr uint32_t kRelativeInverse = 320;  // its inverse
inline constexpr uint32_t kSize = 384;
}  // namespace vertex_matrix_header
inline constexpr uint32_t kVertexModifierMatrixHeaderBytes = vertex_matrix_header::kSize;
void vertex_modifier_matrix_header(ModifierBlockWriter& writer, const Matrix& world, const Matrix& gizmo);

class VertexModifierComponent : public EngineComponent {
 public:
  enum class ProcessShape { UploadAtOnce, PerPass };
  // What a member states besides its variables and its fields.
  struct Shape {
    const char* class_name;  // also the catalogue's publisher name
    uint32_t block_size;
    ProcessShape process;
    bool texts_at_creation;  // the factory detaches the buffer and copies the texts
    bool matrix_header;      // the block starts with the standard matrix header
  };

  // The rest of construction, run once by publisher_create: the publisher's build
  // order, then the texts when the member's shape copies them at creation.
  void Build();

  CvarTreeNode* GetVariablesNode() override { return publisher_.node(); }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // Per-pass members: the callback's work in every pass (header from W, fields, upload,
  // snippet, editor item in the Geometry pass).
  void UpdateParams(const Matrix& world, int32_t pass);
  // The block from the variables as they are now, the header (when the member has one)
  // from W, into bytes (block_size of them); false when a field fell outside the block.
  bool WriteBlock(uint8_t* bytes, const Matrix& world);

  // The gizmo matrix G from the variables (identity for members without a gizmo).
  virtual Matrix GizmoMatrix() { return matIdentity(); }

  const Shape& shape() const { return shape_; }
  const ModifierSnippet& snippet() const { return publisher_.value(); }
  ModifierSnippet& snippet() { return publisher_.value(); }
  GpuBuffer* params_buffer() const { return publisher_.buffer(); }
  OutputPin* output() const { return publisher_.output(); }

  // The texts the snippet publishes: the member's catalogue pair (the custom member
  // publishes its user's program as the call).
  virtual const std::string& CallTemplate() const;
  const std::string& ParamsTemplate() const;

 protected:
  VertexModifierComponent(int32_t type_index, const std::string& name, const Shape& shape);

  // Registers the member's variables, in its order, into the current branch and marks
  // the keyframable ones.
  virtual void RegisterVariables() = 0;
  // The member's fields after the header.
  virtual void WriteFields(ModifierBlockWriter& writer) = 0;
  // The half extents of the editor item's box: "Radius" for members that have one, the
  // unit box otherwise.
  virtual const Cvar* BoxRadius() const { return nullptr; }
  // What a per-pass member's Process does besides pushing its item.
  virtual void ProcessExtra(FrameRenderLists*) {}
  // The editor item's value (1 for every member but UV, which gives 0).
  virtual int32_t EditorItemValue() const { return 1; }

  // Attaches the buffer and copies the two texts in.
  void RefreshSnippet();
  // The whole block from the CPU-side copy, when the buffer exists.
  void Upload();

 private:
  Shape shape_;
  SnippetPublisher publisher_;
};
