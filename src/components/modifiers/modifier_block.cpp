/*
 * Turns variable values into int32 or float fields and copies them into a parameter block at
 * checked offsets. The typed writers end in Float, Int, Vec3 or Mat4, which ask Fits first and
 * call Put only when the field passes. One failed check leaves ok_ false for good, though later
 * fields that fit are still written.
 */
#include "components/modifiers/modifier_block.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/cvar/cvar.h"

int32_t modifier_choice_value(float value) {
  // NaN compares false with everything, so it would pass both range tests and reach the cast,
  // which is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^31 is exactly representable; everything at or past it saturates.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // truncates toward zero
}

int32_t modifier_checkbox_value(float value) { return value > 0.5f ? 1 : 0; }

bool ModifierBlockWriter::Fits(uint32_t offset, uint32_t bytes, uint32_t alignment) {
  // Subtracting from size_ once offset <= size_ holds avoids the unsigned wrap that offset + bytes
  // could have. In a 112-byte block a 4-byte field passes at 108 (4 <= 4) and fails at 112 (4 <=
  // 0).
  const bool fits = offset % alignment == 0 && offset <= size_ && bytes <= size_ - offset;
  if (!fits) ok_ = false;
  return fits;
}

void ModifierBlockWriter::Put(uint32_t offset, const void* data, uint32_t bytes) {
  if (bytes_) std::memcpy(bytes_ + offset, data, bytes);
}

void ModifierBlockWriter::Float(uint32_t offset, const Cvar& variable) { Float(offset, variable.value[0]); }

void ModifierBlockWriter::Float(uint32_t offset, float value) {
  if (Fits(offset, 4, 4)) Put(offset, &value, 4);
}

void ModifierBlockWriter::Choice(uint32_t offset, const Cvar& variable) {
  Int(offset, modifier_choice_value(variable.value[0]));
}

void ModifierBlockWriter::Checkbox(uint32_t offset, const Cvar& variable) {
  Int(offset, modifier_checkbox_value(variable.value[0]));
}

void ModifierBlockWriter::Int(uint32_t offset, int32_t value) {
  if (Fits(offset, 4, 4)) Put(offset, &value, 4);
}

void ModifierBlockWriter::Vec3(uint32_t offset, const Cvar& variable) { Vec3(offset, variable.value); }

void ModifierBlockWriter::Vec3(uint32_t offset, const float xyz[3]) {
  // Only 12 of the 16 bytes are claimed, so a scalar may follow directly, as in the noise block:
  // domain scale at 64, modifier function at 76.
  if (Fits(offset, 12, 16)) Put(offset, xyz, 12);
}

void ModifierBlockWriter::Mat4(uint32_t offset, const Matrix& matrix) {
  static_assert(sizeof(Matrix) == 64);
  if (Fits(offset, 64, 16)) Put(offset, &matrix, 64);
}
