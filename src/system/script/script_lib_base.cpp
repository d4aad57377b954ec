// The base library (print, error, array, assert, type, getroottable) and the helpers every
// library native uses.
#include <algorithm>

#include "system/script/script_native.h"

namespace Script {

// Provides the basic script functions, stored in the root table, and the argument and result
// helpers that library natives share. Argument 0 is `this`, so the count checked here is one less
// than arg_count and parameters start at 1. A native checks its count first, then its types; each
// helper raises the error itself and returns false, and the native passes that on as SCRIPT_ERROR.
// Natives with a result return through ret, those without one return 0.
bool check_arg_count(ScriptMachine* vm, const char* name, uint32_t min, uint32_t max) {
  const uint32_t count = vm->arg_count() - 1;
  if (count >= min && count <= max) return true;
  return vm->raise(std::string("wrong number of parameters to '") + name + "'");
}

namespace {

// Passes on the result of raise, so a caller can report and fail in one statement. Its output
// parameter is then left unwritten.
bool wrong_type(ScriptMachine* vm, const char* name, uint32_t i, const char* expected) {
  return vm->raise("parameter " + std::to_string(i) + " of '" + name + "' must be " + expected + ", not '" +
                   type_name(vm->arg(i).type) + "'");
}

}  // namespace

// Accepts both number types, converting a float through float_to_int; strings are not parsed.
bool arg_integer(ScriptMachine* vm, const char* name, uint32_t i, int64_t* out) {
  const Value& v = vm->arg(i);
  if (v.type == Type::Integer) {
    *out = v.i;
  } else if (v.type == Type::Float) {
    *out = float_to_int(v.f);
  } else {
    return wrong_type(vm, name, i, "a number");
  }
  return true;
}

bool arg_float(ScriptMachine* vm, const char* name, uint32_t i, float* out) {
  const Value& v = vm->arg(i);
  if (!v.is_number()) return wrong_type(vm, name, i, "a number");
  *out = v.as_float();
  return true;
}

// The pointer refers to the machine's own string, so it is valid only while that string stays
// reachable.
bool arg_string(ScriptMachine* vm, const char* name, uint32_t i, String** out) {
  const Value& v = vm->arg(i);
  if (v.type != Type::String) return wrong_type(vm, name, i, "a string");
  *out = v.str();
  return true;
}

bool arg_function(ScriptMachine* vm, const char* name, uint32_t i) {
  const Type t = vm->arg(i).type;
  if (t != Type::Closure && t != Type::Native) return wrong_type(vm, name, i, "a function");
  return true;
}

// The new key, and often the value too, is not yet reachable from the root, so collection is held
// off until both are in the table.
bool set_value(ScriptMachine* vm, Table* table, const char* name, const Value& value) {
  NoGc hold(vm);
  String* key = vm->new_string(name);
  return key && vm->table_newslot(table, Value::object(key), value);
}

// Keeps its own hold because the native is still unlinked between its creation and the moment
// set_value stores it.
bool set_native(ScriptMachine* vm, Table* table, const char* name, ScriptNativeFn fn) {
  NoGc hold(vm);
  NativeClosure* native = vm->new_native(fn, name);
  return native && set_value(vm, table, name, Value::object(native));
}

int64_t ret_string(ScriptMachine* vm, std::string_view text) {
  String* s = vm->new_string(text);
  if (!s) return SCRIPT_ERROR;
  return vm->ret(Value::object(s));
}

// Integers and floats compare by value, so 1 equals 1.0. Other values of different types are never
// equal.
bool values_equal(const Value& a, const Value& b) {
  if (a.type == b.type) return raw_equal(a, b);
  if (a.is_number() && b.is_number()) return a.as_float() == b.as_float();
  return false;
}

namespace {

int64_t base_print(ScriptMachine* vm) {
  if (!check_arg_count(vm, "print", 1, 1)) return SCRIPT_ERROR;
  std::string text;
  vm->append_text(vm->arg(1), text);
  vm->print(text);
  return 0;
}

int64_t base_error(ScriptMachine* vm) {
  if (!check_arg_count(vm, "error", 1, 1)) return SCRIPT_ERROR;
  std::string text;
  vm->append_text(vm->arg(1), text);
  vm->print_error(text);
  return 0;
}

int64_t base_array(ScriptMachine* vm) {
  if (!check_arg_count(vm, "array", 1, 2)) return SCRIPT_ERROR;
  int64_t size;
  if (!arg_integer(vm, "array", 1, &size)) return SCRIPT_ERROR;
  // Must come before the cast below, which would turn -1 into an enormous unsigned size.
  if (size < 0) {
    vm->raise("'array' needs a size of 0 or more");
    return SCRIPT_ERROR;
  }
  Array* array = vm->new_array(static_cast<size_t>(size));
  if (!array) return SCRIPT_ERROR;
  // array(3, 7) has an arg_count of 3 including `this`, so all three elements become 7.
  if (vm->arg_count() > 2) std::fill(array->items.begin(), array->items.end(), vm->arg(2));
  return vm->ret(Value::object(array));
}

// The optional second parameter is turned into text only when the assertion fails, and that text
// becomes the error.
int64_t base_assert(ScriptMachine* vm) {
  if (!check_arg_count(vm, "assert", 1, 2)) return SCRIPT_ERROR;
  if (vm->arg(1).truthy()) return 0;
  if (vm->arg_count() > 2) {
    std::string text;
    vm->append_text(vm->arg(2), text);
    vm->raise(text);
  } else {
    vm->raise("assertion failed");
  }
  return SCRIPT_ERROR;
}

int64_t base_type(ScriptMachine* vm) {
  if (!check_arg_count(vm, "type", 1, 1)) return SCRIPT_ERROR;
  return ret_string(vm, type_name(vm->arg(1).type));
}

int64_t base_getroottable(ScriptMachine* vm) {
  if (!check_arg_count(vm, "getroottable", 0, 0)) return SCRIPT_ERROR;
  return vm->ret(Value::object(vm->root));
}

}  // namespace

// Needs vm->root to exist. The results go unchecked because the machine's constructor lifts the
// memory bound while it calls this.
void register_base_lib(ScriptMachine* vm) {
  set_native(vm, vm->root, "print", base_print);
  set_native(vm, vm->root, "error", base_error);
  set_native(vm, vm->root, "array", base_array);
  set_native(vm, vm->root, "assert", base_assert);
  set_native(vm, vm->root, "type", base_type);
  set_native(vm, vm->root, "getroottable", base_getroottable);
}

}  // namespace Script
