// The math library. rand and srand continue the calling thread's C random generator, so a
// script on the main thread draws the values that follow the program's own draws.
#include <cmath>

#include "system/script/script_native.h"
#include "system/crand.h"

namespace Script {

namespace {

// Gives scripts the float functions of the C math library, an integer abs and the C random
// generator. register_math_lib fills the given table with one native per name; a native checks its
// argument count, reads its arguments, computes, and hands back its result if it has one, or
// SCRIPT_ERROR when a check failed. Functions of one float share the unary_math template, while
// the others have a body of their own. The random generator is the one state that carries over
// between calls.
constexpr int64_t kRandMax = 32767;

template <float (*F)(float)>
int64_t unary_math(ScriptMachine* vm) {
  // The instantiations share this body, so the name for error messages comes from the native in
  // the running frame.
  const char* name = vm->frames.back().native->name->chars();
  float x;
  if (!check_arg_count(vm, name, 1, 1) || !arg_float(vm, name, 1, &x)) return SCRIPT_ERROR;
  // Input outside the domain is no script error: sqrt(-1) gives NaN and log(0) gives minus
  // infinity.
  return vm->ret(Value::number(F(x)));
}

float f_sqrt(float x) { return std::sqrt(x); }
float f_sin(float x) { return std::sin(x); }
float f_cos(float x) { return std::cos(x); }
float f_tan(float x) { return std::tan(x); }
float f_asin(float x) { return std::asin(x); }
float f_acos(float x) { return std::acos(x); }
float f_atan(float x) { return std::atan(x); }
float f_log(float x) { return std::log(x); }
float f_log10(float x) { return std::log10(x); }
float f_exp(float x) { return std::exp(x); }
float f_floor(float x) { return std::floor(x); }
float f_ceil(float x) { return std::ceil(x); }
float f_fabs(float x) { return std::fabs(x); }

// The script passes y before x, as in C; the signs of both pick the quadrant, so atan2(1, -1) is
// about 2.356.
int64_t math_atan2(ScriptMachine* vm) {
  float y, x;
  if (!check_arg_count(vm, "atan2", 2, 2) || !arg_float(vm, "atan2", 1, &y) || !arg_float(vm, "atan2", 2, &x)) {
    return SCRIPT_ERROR;
  }
  return vm->ret(Value::number(std::atan2(y, x)));
}

int64_t math_pow(ScriptMachine* vm) {
  float x, y;
  if (!check_arg_count(vm, "pow", 2, 2) || !arg_float(vm, "pow", 1, &x) || !arg_float(vm, "pow", 2, &y)) {
    return SCRIPT_ERROR;
  }
  return vm->ret(Value::number(std::pow(x, y)));
}

int64_t math_abs(ScriptMachine* vm) {
  int64_t x;
  if (!check_arg_count(vm, "abs", 1, 1) || !arg_integer(vm, "abs", 1, &x)) return SCRIPT_ERROR;
  // Negating as unsigned avoids signed overflow: the lowest int64_t has no positive counterpart
  // and comes back unchanged.
  return vm->ret(Value::integer(x < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(x)) : x));
}

int64_t math_rand(ScriptMachine* vm) {
  if (!check_arg_count(vm, "rand", 0, 0)) return SCRIPT_ERROR;
  return vm->ret(Value::integer(c_rand()));
}

int64_t math_srand(ScriptMachine* vm) {
  int64_t seed;
  if (!check_arg_count(vm, "srand", 1, 1) || !arg_integer(vm, "srand", 1, &seed)) return SCRIPT_ERROR;
  // The cast keeps the low 32 bits of the seed: 4294967297 acts like 1.
  c_srand(static_cast<uint32_t>(seed));
  return 0;
}

}  // namespace

bool register_math_lib(ScriptMachine* vm, Table* into) {
  struct Entry {
    const char* name;
    ScriptNativeFn fn;
  };
  static constexpr Entry kFunctions[] = {
      {"sqrt", unary_math<f_sqrt>},   {"sin", unary_math<f_sin>},     {"cos", unary_math<f_cos>},
      {"tan", unary_math<f_tan>},     {"asin", unary_math<f_asin>},   {"acos", unary_math<f_acos>},
      {"atan", unary_math<f_atan>},   {"log", unary_math<f_log>},     {"log10", unary_math<f_log10>},
      {"exp", unary_math<f_exp>},     {"floor", unary_math<f_floor>}, {"ceil", unary_math<f_ceil>},
      {"fabs", unary_math<f_fabs>},   {"atan2", math_atan2},          {"pow", math_pow},
      {"abs", math_abs},              {"rand", math_rand},            {"srand", math_srand},
  };
  // Stops at the first entry that fails; the ones before it stay in the table.
  for (const Entry& e : kFunctions) {
    if (!set_native(vm, into, e.name, e.fn)) return false;
  }
  return set_value(vm, into, "PI", Value::number(3.14159265358979323846f)) &&
         set_value(vm, into, "RAND_MAX", Value::integer(kRandMax));
}

}  // namespace Script
