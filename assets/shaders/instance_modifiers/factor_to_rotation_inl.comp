// Factor to instance rotation: the incoming modifier factor f turns the instance by
// f whole turns (f x 2 pi radians) about its own Y axis (the second column of its 3x3
// part; the world's Y axis when that has no length). Its axes keep their lengths; the
// translation is kept. The block holds nothing the function reads.
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

struct InstanceModifierFactorToRotation_Params
{
	vec4 unused;
};

void instance_modifier_factor_to_rotation(
	InstanceModifierFactorToRotation_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
	mat3 m = instance_basis(instance);
	vec3 axis = m[1];
	axis = dot(axis, axis) > 0.0 ? normalize(axis) : vec3(0.0, 1.0, 0.0);
	instance_set_basis(instance, instance_axis_angle(axis, modifier_factor.factor * 6.2831853) * m);
}
