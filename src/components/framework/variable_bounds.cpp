/*
 * Reads the first float of a variable, brings it into a range and reports when the value had to be
 * replaced. RoundUp and Truncate go through held, Clamp does its own comparison, and the three
 * pass the outcome to Note, which writes the warning. Note recognises variables by address, so a
 * Cvar must stay where it is while its owner reads it here.
 */
#include "components/framework/variable_bounds.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"
#include "system/log.h"

namespace {

// A rounded value as an integer held to low .. high (NaN: low), and whether it was there.
int32_t held(double value, int32_t low, int32_t high, bool& in_range) {
  // The test sees the rounded value: with 2 to 256, Truncate turns 256.9 into 256, which is in
  // range, while RoundUp turns 256.4 into 257, which is reported and replaced by 256.
  in_range = value >= low && value <= high;
  if (!(value == value)) return low;
  if (value <= low) return low;
  if (value >= high) return high;
  // Only values strictly between the two bounds get here, so the conversion cannot overflow.
  return static_cast<int32_t>(value);
}

}  // namespace

std::string variable_range_text(int64_t low, int64_t high, const std::string& why) {
  return why.empty() ? fmt::format("({} to {})", low, high) : fmt::format("({} to {} {})", low, high, why);
}
std::string variable_range_text(float low, float high) { return fmt::format("({} to {})", low, high); }

int32_t VariableBounds::RoundUp(const Cvar& variable, int32_t low, int32_t high, const std::string& why) {
  bool in_range = false;
  const int32_t used = held(std::ceil(static_cast<double>(variable.value[0])), low, high, in_range);
  Note(variable, in_range, std::to_string(used), variable_range_text(int64_t{low}, int64_t{high}, why));
  return used;
}

int32_t VariableBounds::Truncate(const Cvar& variable, int32_t low, int32_t high, const std::string& why) {
  bool in_range = false;
  const int32_t used = held(std::trunc(static_cast<double>(variable.value[0])), low, high, in_range);
  Note(variable, in_range, std::to_string(used), variable_range_text(int64_t{low}, int64_t{high}, why));
  return used;
}

float VariableBounds::Clamp(const Cvar& variable, float low, float high) {
  const float value = variable.value[0];
  const bool in_range = value >= low && value <= high;
  const float used = in_range ? value : (value > high ? high : low);  // NaN: low
  Note(variable, in_range, fmt::format("{}", used), variable_range_text(low, high));
  return used;
}

void VariableBounds::Note(const Cvar& variable, bool value_in_range, const std::string& used,
                          const std::string& range) {
  if (value_in_range) {
    reported_.erase(&variable);
    return;
  }
  // The insertion fails for a variable already reported, which ends the call before its value text
  // is built.
  if (!reported_.insert(&variable).second) return;
  const std::string value = CvarValueText(variable);
  LOG_WARNING_AT("VariableBounds::Note", "%s: \"%s\" %s is out of range %s; %s is used", owner_.name.c_str(),
                 variable.name.c_str(), value.c_str(), range.c_str(), used.c_str());
}
