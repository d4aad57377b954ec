#pragma once
// The one writer of modifier parameter blocks: every modifier member fills its std140
// block through it, so the rules below hold for all of them.
// - Floats are written as they are (NaN and infinities too: the shader decides).
// - Choices: int32, truncated toward zero; NaN gives 0 and values past the int32 range
//   give its nearest end, so a hand-edited variable file never reaches undefined
//   conversions.
// - Checkboxes: int32 1 only for a value above 0.5 (0.5 itself and NaN give 0).
// - 3-vectors start at a 16-byte boundary; matrices are 64 bytes, row by row (the CPU
//   Matrix as it is, translation in the fourth column); curves are their int32 row of
//   the shared curve texture (-1 when none was left).
// - Bytes no field covers are left as they were: the blocks are zero-filled when made.
// - A field that would fall outside the block, or a vector or matrix off its boundary,
//   writes nothing and clears ok(): a member's layout fault shows in its tests instead of
//   corrupting the bytes after the block.
// Any thread; it only writes into the bytes it was given, which the caller owns.
#include <cstdint>

#include "engine/core/math.h"

struct Cvar;

// The int32 a choice variable's value becomes.
int32_t modifier_choice_value(float value);
// The int32 a checkbox variable's value becomes.
int32_t modifier_checkbox_value(float value);

class ModifierBlockWriter {
 public:
  ModifierBlockWriter(uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}

  void Float(uint32_t offset, const Cvar& variable);
  void Float(uint32_t offset, float value);
  void Choice(uint32_t offset, const Cvar& variable);
  void Checkbox(uint32_t offset, const Cvar& variable);
  void Int(uint32_t offset, int32_t value);
  void Vec3(uint32_t offset, const Cvar& variable);
  void Vec3(uint32_t offset, const float xyz[3]);
  void Mat4(uint32_t offset, const Matrix& matrix);
  void Curve(uint32_t offset, int32_t row) { Int(offset, row); }

  bool ok() const { return ok_; }

 private:
  bool Fits(uint32_t offset, uint32_t bytes, uint32_t alignment);
  void Put(uint32_t offset, const void* data, uint32_t bytes);

  uint8_t* bytes_;
  uint32_t size_;
  bool ok_ = true;
};
