#pragma once
// The extrude-ribbon input adapter: a modifier factor made for the ribbon extrusion of
// the geometry components, whose compute template declares `gre_inputs`, a
// GeometryExtrudeRibbonInputs (shaders/modifier_factor/geometry_extrude_ribbon_input_adapter_inl.comp):
// the position of the ribbon point the generated vertex belongs to, the position of the
// extruded vertex, and the progress along the ribbon (0 at its start, 1 at its end).
// - "Input Coords Mode" picks which of the two positions modifier_factor.position holds
//   for the factors and vertex modifiers injected after the adapter; "Input Modifier
//   Factor Mode" 1 replaces the factor by the progress (0 leaves it).
// - Both modes reach the 8-byte block truncated toward zero, then clamped to 0..1 (a
//   stored -1 gives 0, a stored 5 gives 1); uploaded in Process.
// - The snippet's call names `gre_inputs`: in any other consumer's shader the build fails
//   on the undeclared name, and that consumer reports its program failure.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

// ModifierFactorGeometryExtrudeRibbonInputAdapterParams.
namespace extrude_ribbon_adapter_block {
inline constexpr uint32_t kCoordsMode = 0;
inline constexpr uint32_t kFactorMode = 4;
inline constexpr uint32_t kSize = 8;
}  // namespace extrude_ribbon_adapter_block

class modifierfactorgeometryextruderibboninputadapterfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 128;
  static constexpr uint32_t kBlockSize = extrude_ribbon_adapter_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorgeometryextruderibboninputadapterfx(const std::string& name);

  Cvar input_coords_mode{};  // "Input Coords Mode"
  Cvar input_factor_mode{};  // "Input Modifier Factor Mode"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// "Point on the ribbon", "Point on the extrusion", null.
extern const char* const kExtrudeRibbonCoordsModeLabels[];
// "Default (don't override)", "Stepping along the ribbon [0...1]", null.
extern const char* const kExtrudeRibbonFactorModeLabels[];

// The int32 a mode choice becomes: truncated toward zero, then clamped to 0..1.
int32_t extrude_ribbon_adapter_mode(float value);

// Installs the factory into its registry row.
void extrude_ribbon_adapter_init();
