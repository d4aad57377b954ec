// Hash factor: a value from a hash of the element index (modifier_factor.element_id:
// the vertex, instance or particle index):
//   h = modifier_factor_hash_u32(uint(element_id))    (xor-shift / multiply rounds)
//   x = float(h >> 8) / 2^24                          (in [0, 1), exactly)
//   v = mod(x * multiplier, range) + base, or base when range <= 0 (or NaN)
// v meets the incoming factor by modifier_function (modifier_factor_combine). The same
// index gives the same value in every stage and run. The block is a storage block.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (element_hash, hash_factor).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>
#include <shaders/modifier_factor/modifier_factor_common.glsl>
#include <shaders/modifier_factor/instance_id_factor_inl.comp>

#ifndef HASH_FACTOR_INL_COMP
#define HASH_FACTOR_INL_COMP

struct ModifierFactorHash_Params
{
	int   modifier_function;  // 0
	float multiplier;         // 4
	float range;              // 8
	float base;               // 12
};

// Three xor-shifts and two odd multipliers: every input bit reaches every output bit.
uint modifier_factor_hash_u32(uint x)
{
	x ^= x >> 16;
	x *= 0x21f0aaadu;
	x ^= x >> 15;
	x *= 0x735a2d97u;
	x ^= x >> 15;
	return x;
}

void modifier_factor_hash(ModifierFactorHash_Params params, inout ModifierFactor modifier_factor)
{
	uint h = modifier_factor_hash_u32(uint(modifier_factor.element_id));
	float x = float(h >> 8u) * (1.0 / 16777216.0);
	float v = modifier_factor_index_shaped(x, params.multiplier, params.range, params.base);
	modifier_factor.factor = modifier_factor_combine(params.modifier_function, modifier_factor.factor, v);
}

#endif
