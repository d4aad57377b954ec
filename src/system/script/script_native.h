#pragma once
// Helpers of the library's native functions (internal): argument checks and registration.
// Argument numbers below count the script's arguments from 1; `this` is argument 0.
#include <string>

#include "system/script/script_vm.h"

namespace Script {

// Raises "wrong number of parameters to '<name>'" unless min <= count <= max.
bool check_arg_count(ScriptMachine* vm, const char* name, uint32_t min, uint32_t max);
// Raises "parameter <i> of '<name>' must be <expected>" when the argument has another type.
bool arg_integer(ScriptMachine* vm, const char* name, uint32_t i, int64_t* out);  // numbers
bool arg_float(ScriptMachine* vm, const char* name, uint32_t i, float* out);      // numbers
bool arg_string(ScriptMachine* vm, const char* name, uint32_t i, String** out);
bool arg_function(ScriptMachine* vm, const char* name, uint32_t i);
// A new slot `name` of `table` holding a native function.
bool set_native(ScriptMachine* vm, Table* table, const char* name, ScriptNativeFn fn);
bool set_value(ScriptMachine* vm, Table* table, const char* name, const Value& value);
// Pushes a string made from the text; SCRIPT_ERROR when memory ran out.
int64_t ret_string(ScriptMachine* vm, std::string_view text);
// Equality as "==" sees it (1 == 1.0).
bool values_equal(const Value& a, const Value& b);

}  // namespace Script
