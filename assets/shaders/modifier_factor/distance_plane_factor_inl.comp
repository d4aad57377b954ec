// Plane distance factor (its template includes commons_curves.glsl first).
// Placeholder: declares the structure and the function its snippet template names,
// with the argument list the template passes; the factor is left unchanged until the
// computation is written.
#include <shaders/materials/commons.glsl>

struct ModifierFactorDistancePlane_Params
{
	vec4 reserved;
};

void modifier_factor_distance_plane(
	ModifierFactorDistancePlane_Params params,
	inout ModifierFactor modifier_factor,
	CoordinateSystemTrasforms cs_transforms)
{
}
