// Ribbon-extrusion input adapter: a factor that reads gre_inputs, which only the
// ribbon-extrusion shader of the geometry components declares.
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the factor is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

// What the ribbon-extrusion shader hands the adapter for the current element.
struct GeometryExtrudeRibbonInputs
{
	vec4 reserved;
};

struct ModifierFactorGeometryExtrudeRibbonInputAdapterParams
{
	vec4 reserved;
};

void modifier_factor_geometry_extrude_ribbon_input_adapter(
	ModifierFactorGeometryExtrudeRibbonInputAdapterParams params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms,
	GeometryExtrudeRibbonInputs gre_inputs)
{
}
