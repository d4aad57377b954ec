// Ribbon-extrusion input adapter: sets, for the modifiers injected after it, which
// position modifier_factor.position holds and, on request, replaces the factor by the
// vertex's progress along its ribbon.
// - Only the ribbon extrusion of the geometry components declares `gre_inputs` (a
//   GeometryExtrudeRibbonInputs) for the vertex it generates; in any other shader the
//   adapter's call names an undeclared variable and the build fails.
// - coords_mode 0: the ribbon point the vertex belongs to; 1: the extruded vertex.
// - factor_mode 0: the factor as it came; 1: the progress (0 at the ribbon's start, 1 at
//   its end).
// The component writes both modes clamped to 0..1.
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef GEOMETRY_EXTRUDE_RIBBON_INPUT_ADAPTER_INL_COMP
#define GEOMETRY_EXTRUDE_RIBBON_INPUT_ADAPTER_INL_COMP

// What the ribbon extrusion hands the adapter for the vertex it generates; its template
// declares `GeometryExtrudeRibbonInputs gre_inputs;` and fills it before the injected code.
struct GeometryExtrudeRibbonInputs
{
	vec3 ribbon_position;    // the ribbon point the generated vertex belongs to
	vec3 extruded_position;  // the generated vertex on the extrusion
	float progress;          // along the ribbon: 0 at its start, 1 at its end
};

struct ModifierFactorGeometryExtrudeRibbonInputAdapterParams
{
	int coords_mode;  // 0
	int factor_mode;  // 4
};

void modifier_factor_geometry_extrude_ribbon_input_adapter(
	ModifierFactorGeometryExtrudeRibbonInputAdapterParams params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms,
	GeometryExtrudeRibbonInputs gre_inputs)
{
	modifier_factor.position = params.coords_mode == 1 ? gre_inputs.extruded_position : gre_inputs.ribbon_position;
	if (params.factor_mode == 1)
		modifier_factor.factor = gre_inputs.progress;
}

#endif
