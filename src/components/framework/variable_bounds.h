#pragma once
// What a component takes from its variables, held within bounds: counts that size GPU
// buffers, dispatches and draws, and the few floats that multiply a frame's work (a step
// of simulated time, a width on screen). A project file can hold any number; a value
// outside the bounds is replaced by the nearest value within them, and the replacement
// is logged once as a warning that names the component, the variable, the value as the
// file wrote it (CvarValueText) and what is used:
//   R: "segments" 2147483647 is out of range (2 to 256); 256 is used
// - One line per replaced value: the line comes when a variable's value first falls
//   outside its bounds, and the variable stays quiet (these are read every frame, and a
//   keyframed value may change in each) until a value within bounds lets the next
//   replacement be reported again.
// - The variable keeps its value, so what the file holds is saved back unchanged.
// - NaN counts as out of range and is replaced by the low bound.
// A component owns one VariableBounds and reads its bounded variables through it. Main
// thread only.
#include <cstdint>
#include <string>
#include <unordered_set>

struct Cvar;
class EngineComponent;

class VariableBounds {
 public:
  explicit VariableBounds(const EngineComponent& owner) : owner_(owner) {}

  // The value rounded up (RoundUp) or truncated toward zero (Truncate), then held to
  // low .. high. `why`, when given, says in the warning what set high (a budget that
  // depends on other values): "(1 to 2 for 30000 ribbons of 256 segments)".
  int32_t RoundUp(const Cvar& variable, int32_t low, int32_t high, const std::string& why = {});
  int32_t Truncate(const Cvar& variable, int32_t low, int32_t high, const std::string& why = {});
  // The value held to low .. high.
  float Clamp(const Cvar& variable, float low, float high);

  // For rules other than a plain range: value_in_range says whether the variable's
  // value is used as it is; when it is not, `used` (the value taken in its place) and
  // `range` (the rule, as in "(1 to 16)") are reported once.
  void Note(const Cvar& variable, bool value_in_range, const std::string& used, const std::string& range);

 private:
  const EngineComponent& owner_;
  // The variables reported and not back within bounds since.
  std::unordered_set<const Cvar*> reported_;
};

// "(low to high)", as the warnings write a range, with `why` before the parenthesis
// closes when given.
std::string variable_range_text(int64_t low, int64_t high, const std::string& why = {});
std::string variable_range_text(float low, float high);
