#pragma once
// The quantize, UV and colorize vertex modifiers (vertex_modifier_frame.h): they snap
// positions to a grid or rewrite attributes other than the position.
// - Quantize (40 bytes, upload at once, no gizmo): snaps the chosen
//   axes to "Step" and "Offset". The factory leaves the texts empty until
//   ApplyVariables.
// - UV (72 bytes, per pass; gizmo Position, Rotation, Scale with
//   G = T x Rot x S, S the three stored components of the 2-vector "Scale", normally
//   flat along its third axis): writes uv0 from a projection transformed by U = R x D
//   (R: "Rotation" with "Shift" in its fourth column, D: "Scale" on the diagonal). No
//   matrix header; W only places the editor item, whose value is 0. Changing "Stage"
//   only tells the linked consumers to rebuild: no text or field depends on it. The
//   factory leaves the texts empty until ApplyVariables.
// - Colorize (36 bytes, upload at once, no gizmo): mixes "Color" or
//   a gradient row into the vertex colour and "Alpha" into its alpha. "Color" is edited
//   without alpha and its alpha is never written. A "Color Gradient" name that finds no
//   gradient writes row -1 and "Use Gradient" 0 (get_by_name_type warns when the name
//   holds another kind of resource). The factory copies its texts in.
// Block layouts are the quantize_block, uv_block and colorize_block offsets below; the
// laws are in shaders/vertex_modifiers/{quantize,uv,colorize}_modifier.glsl. Main
// thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/vertex_modifier_frame.h"

// "Local Space", "World Space".
extern const char* const kUvStageLabels[];
// "Override", "Modulate", "Add".
extern const char* const kColorizeMixingModeLabels[];

namespace quantize_block {
inline constexpr uint32_t kStep = 0;
inline constexpr uint32_t kFactor = 12;
inline constexpr uint32_t kOffset = 16;
inline constexpr uint32_t kQuantizeX = 28;
inline constexpr uint32_t kQuantizeY = 32;
inline constexpr uint32_t kQuantizeZ = 36;
inline constexpr uint32_t kSize = 40;
}  // namespace quantize_block

namespace uv_block {
inline constexpr uint32_t kTransform = 0;  // U = R x D
inline constexpr uint32_t kOverrideOriginal = 64;
inline constexpr uint32_t kOverrideMode = 68;
inline constexpr uint32_t kSize = 72;
}  // namespace uv_block

namespace colorize_block {
inline constexpr uint32_t kColor = 0;
inline constexpr uint32_t kAlpha = 12;
inline constexpr uint32_t kUseGradient = 16;
inline constexpr uint32_t kColorBlend = 20;
inline constexpr uint32_t kAlphaBlend = 24;
inline constexpr uint32_t kGradientRow = 28;
inline constexpr uint32_t kMixingMode = 32;
inline constexpr uint32_t kSize = 36;
}  // namespace colorize_block

class vertexmodifierquantizefx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 75;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifierquantizefx(const std::string& name);

  Cvar step{};        // "Step"
  Cvar offset{};      // "Offset"
  Cvar factor{};      // "Quantization Modifier Factor"
  Cvar quantize_x{};  // "Quantize X"
  Cvar quantize_y{};  // "Quantize Y"
  Cvar quantize_z{};  // "Quantize Z"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// U = R x D for a rotation in Euler degrees, a shift and a scale (each x, y).
Matrix uv_modifier_transform(const float rotation_degrees[3], const float shift[2], const float scale[2]);

class vertexmodifieruvfx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 70;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifieruvfx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  Matrix GizmoMatrix() override;
  // "Stage": the linked consumers rebuild.
  void VariableChanged(Cvar* variable) override;

  Cvar position{};           // "Position"
  Cvar stage{};              // "Stage"
  Cvar shift{};              // "Shift"
  Cvar scale{};              // "Scale"
  Cvar rotation{};           // "Rotation"
  Cvar override_original{};  // "Override Original"
  Cvar override_mode{};      // "Override Mode"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  int32_t EditorItemValue() const override { return 0; }
};

class vertexmodifiercolorizefx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 74;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiercolorizefx(const std::string& name);

  Cvar mixing_mode{};   // "Mixing Mode"
  Cvar color{};         // "Color", alpha not shown
  Cvar alpha{};         // "Alpha"
  Cvar color_blend{};   // "Color Blend"
  Cvar alpha_blend{};   // "Alpha Blend"
  Cvar use_gradient{};  // "Use Gradient"
  Cvar gradient{};      // "Color Gradient"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the three factories into their registry rows.
void vertex_attribute_modifiers_init();
