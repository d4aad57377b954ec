// Instance look-at: turns one axis of every instance towards a target point, or away
// from it.
//   a: the instance's axis "Axis" (0 X, 1 Y, 2 Z; other values clamped to that range),
//   the column of its 3x3 part, so its length is the instance's scale on that axis;
//   d: target - translation ("Look Away": translation - target);
//   the whole 3x3 part is turned by the shortest turn taking a's direction onto d's
//   (instance_turn; opposite directions turn half way about the next axis, a + 1
//   modulo 3), so every axis keeps its length and the axes keep their angles;
//   nothing changes when d or a has no length. The translation is kept.
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

struct InstanceModifierLookAt_Params
{
	vec3 position;
	int  look_away;
	int  axis;
};

void instance_modifier_look_at(
	InstanceModifierLookAt_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance,
	uint id)
{
	vec3 d = params.position - instance_translation(instance);
	if (params.look_away != 0)
		d = -d;
	int k = clamp(params.axis, 0, 2);
	mat3 m = instance_basis(instance);
	vec3 a = m[k];
	if (dot(d, d) <= 1e-20 || dot(a, a) <= 1e-20)
		return;
	mat3 turn = instance_turn(normalize(a), normalize(d), m[(k + 1) % 3]);
	instance_set_basis(instance, turn * m);
}
