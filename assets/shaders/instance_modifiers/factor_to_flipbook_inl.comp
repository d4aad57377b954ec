// Factor to flip-book card: the incoming modifier factor f picks the instance's card.
//   n = the card count (at least 1); card = floor(f x "Scale" x n) wrapped into
//   0 .. n - 1 (so a Scale above 1 runs through the cards several times over the
//   factor's range, and negative values wrap from the last card); a value that is not
//   finite gives card 0.
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

struct InstanceModifierFactorToFlipbook_Params
{
	float scale;
	int   cards;
};

void instance_modifier_factor_to_flipbook(
	InstanceModifierFactorToFlipbook_Params params,
	ModifierFactor modifier_factor,
	inout InstanceRecord instance)
{
	float n = float(max(params.cards, 1));
	precise float x = floor(modifier_factor.factor * params.scale * n);
	if (isnan(x) || isinf(x))
	{
		instance.card = 0u;
		return;
	}
	float wrapped = x - n * floor(x / n);
	instance.card = uint(clamp(wrapped, 0.0, n - 1.0));
}
