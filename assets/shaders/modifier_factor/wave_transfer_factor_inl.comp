// Wave transfer factor: a periodic wave of the incoming factor, in [0, 1]:
//   t = factor * frequency + phase_shift        (the phase counts whole cycles)
//   0 sine:     0.5 + 0.5 * sin(2 pi t)
//   1 triangle: 0.5 + 0.5 * (4 |fract(t - 0.25) - 0.5| - 1)
//   2 square:   1 while fract(t) < 0.5, else 0
// All three start at their middle (or high, for the square) at t = 0 and peak at
// t = 0.25, so switching the type keeps the phase. Any other type (a stored -4, a
// hand-edited 7) is the sine. With modulate on, the wave is multiplied by the incoming
// factor. Then:
//   factor = wave [* factor] * amplitude + base_value
// The [0, 1] range keeps the defaults (amplitude 1, base 0) a factor in [0, 1].
// Nothing is divided, so no value of the block divides by zero.
// C++ twin: tests/components/modifiers/transfer_source_position_reference.h
// (wave_transfer).
// No version line: the including file sets it.
#include <shaders/materials/commons.glsl>

#ifndef WAVE_TRANSFER_FACTOR_INL_COMP
#define WAVE_TRANSFER_FACTOR_INL_COMP

struct ModifierFactorWaveTransfer_Params
{
	int   wave_type;    // 0
	int   modulate;     // 4
	float frequency;    // 8
	float phase_shift;  // 12
	float amplitude;    // 16
	float base_value;   // 20
};

#define WAVE_TRANSFER_SINE 0
#define WAVE_TRANSFER_TRIANGLE 1
#define WAVE_TRANSFER_SQUARE 2

float modifier_factor_wave_value(int wave_type, float t)
{
	if (wave_type == WAVE_TRANSFER_TRIANGLE)
	{
		precise float tri = 4.0 * abs(fract(t - 0.25) - 0.5) - 1.0;
		precise float w = 0.5 + 0.5 * tri;
		return w;
	}
	if (wave_type == WAVE_TRANSFER_SQUARE)
		return fract(t) < 0.5 ? 1.0 : 0.0;
	precise float s = 0.5 + 0.5 * sin(6.28318530717958647692 * t);
	return s;
}

void modifier_factor_wave_transfer(
	ModifierFactorWaveTransfer_Params params,
	inout ModifierFactor modifier_factor)
{
	float f = modifier_factor.factor;
	precise float t = f * params.frequency + params.phase_shift;
	precise float w = modifier_factor_wave_value(params.wave_type, t);
	if (params.modulate != 0)
		w = w * f;
	precise float result = w * params.amplitude + params.base_value;
	modifier_factor.factor = result;
}

#endif
