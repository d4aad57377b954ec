// The stack facade of script machines (script.h).
#include "system/script/script.h"

#include <cstring>

#include "system/script/script_compiler.h"
#include "system/script/script_vm.h"

using namespace Script;

namespace {

// Floor for a machine's memory bound, 64 KiB: scriptOpen raises a smaller limit to this.
constexpr size_t kMinMemory = 64 * 1024;
// Cap on the values scriptOpen makes room for up front, 1,048,576; a larger request is cut to
// this, not refused.
constexpr int64_t kMaxInitialStack = 1 << 20;

// Maps the interpreter's own type to the public bit tag. A type without a tag gives 0, the same
// answer scriptGetType gives for an index outside the stack, and scriptTypeName turns 0 into
// "unknown".
int32_t type_tag(Type type) {
  switch (type) {
    case Type::Null: return SCRIPT_TYPE_NULL;
    case Type::Integer: return SCRIPT_TYPE_INTEGER;
    case Type::Float: return SCRIPT_TYPE_FLOAT;
    case Type::Bool: return SCRIPT_TYPE_BOOL;
    case Type::String: return SCRIPT_TYPE_STRING;
    case Type::Table: return SCRIPT_TYPE_TABLE;
    case Type::Array: return SCRIPT_TYPE_ARRAY;
    case Type::Closure: return SCRIPT_TYPE_CLOSURE;
    case Type::Native: return SCRIPT_TYPE_NATIVECLOSURE;
    default: return 0;
  }
}

// Forgets an error the facade has reported through its result.
void clear_error(ScriptMachine* vm) {
  vm->error_value = Value();
  vm->error_kind = ErrorKind::None;
  vm->error_trace.clear();
}

// A null obj, such as a failed allocation, still pushes a null value, so a host that counts its
// pushes finds one value there. When the stack itself cannot grow nothing is pushed, and the error
// is dropped because the callers return nothing.
void push_or_null(ScriptMachine* vm, Object* obj) {
  if (!vm->push(obj ? Value::object(obj) : Value())) clear_error(vm);
}

}  // namespace

// --- ScriptMachine's native-facing helpers ---------------------------------------------

bool ScriptMachine::push(const Value& v) {
  const Value copy = v;  // v may be a slot of the stack, which growing moves
  if (!ensure_stack(static_cast<size_t>(top) + 1)) return false;
  stack[top++] = copy;
  return true;
}

// Turns a host index into a slot, or null when it leaves the current call's part of the stack.
// With base 10 and top 13, index 1 and index -3 both give slot 10 and -1 gives slot 12, while 0, 4
// and -4 give null. The pointer is good until the stack next grows.
Value* ScriptMachine::slot_at(int64_t idx) {
  const int64_t base = stack_base();
  const int64_t at = idx > 0 ? base + idx - 1 : static_cast<int64_t>(top) + idx;
  if (idx == 0 || at < base || at >= static_cast<int64_t>(top)) return nullptr;
  return &stack[static_cast<size_t>(at)];
}

// --- machines --------------------------------------------------------------------------

const char* scriptTypeName(int32_t type) {
  switch (type) {
    case SCRIPT_TYPE_NULL: return "null";
    case SCRIPT_TYPE_INTEGER: return "integer";
    case SCRIPT_TYPE_FLOAT: return "float";
    case SCRIPT_TYPE_BOOL: return "bool";
    case SCRIPT_TYPE_STRING: return "string";
    case SCRIPT_TYPE_TABLE: return "table";
    case SCRIPT_TYPE_ARRAY: return "array";
    case SCRIPT_TYPE_CLOSURE: return "closure";
    case SCRIPT_TYPE_NATIVECLOSURE: return "nativeclosure";
    default: return "unknown";
  }
}

// Works on a copy of the limits and raises values too small to run with, so the caller's struct is
// untouched. A null limits pointer means the defaults of ScriptLimits.
ScriptMachine* scriptOpen(int64_t stack_size, const ScriptLimits* limits) {
  ScriptLimits chosen = limits ? *limits : ScriptLimits();
  if (chosen.memory_bytes < kMinMemory) chosen.memory_bytes = kMinMemory;
  if (chosen.max_call_depth < 2) chosen.max_call_depth = 2;
  if (chosen.max_nesting < 1) chosen.max_nesting = 1;
  ScriptMachine* vm = new ScriptMachine(chosen);
  // Room for the deepest allowed call chain plus one, so the frame vector does not reallocate
  // until it holds more than that.
  vm->frames.reserve(chosen.max_call_depth + 1);
  if (stack_size > kMaxInitialStack) stack_size = kMaxInitialStack;
  // Failing to reserve the requested room is not fatal: the error is dropped and the machine
  // starts with the stack it has.
  if (stack_size > 0 && !vm->ensure_stack(static_cast<size_t>(stack_size))) clear_error(vm);
  vm->initial_stack = vm->stack.size();
  return vm;
}

void scriptClose(ScriptMachine* vm) { delete vm; }

void scriptSetPrintFunc(ScriptMachine* vm, ScriptPrintFn print, ScriptPrintFn error) {
  vm->print_fn = print;
  vm->error_fn = error;
  // Cleared even when both functions are null, which is how a host silences a machine instead of
  // leaving it on the standard streams.
  vm->default_output = false;
}

void scriptSetErrorHandlers(ScriptMachine* vm) { vm->print_errors = true; }
void scriptEnableDebugInfo(ScriptMachine* vm, bool enable) { vm->debug_info = enable; }
void scriptSetUserPointer(ScriptMachine* vm, void* user) { vm->user = user; }
void* scriptGetUserPointer(ScriptMachine* vm) { return vm->user; }

// The table is taken from the top of the stack and stays there, for the host to pop or to register
// more into. Anything else on top, or an empty stack, gives false.
bool scriptRegisterMathLib(ScriptMachine* vm) {
  Value* target = vm->slot_at(-1);
  if (!target || target->type != Type::Table) return false;
  const bool ok = register_math_lib(vm, target->table());
  if (!ok) clear_error(vm);
  return ok;
}

bool scriptRegisterStringLib(ScriptMachine* vm) {
  Value* target = vm->slot_at(-1);
  if (!target || target->type != Type::Table) return false;
  const bool ok = register_string_lib(vm, target->table());
  if (!ok) clear_error(vm);
  return ok;
}

// --- the stack -------------------------------------------------------------------------

int64_t scriptGetTop(ScriptMachine* vm) { return vm->top - vm->stack_base(); }

// Counts from the current call's base, and a negative top is taken as 0. Cutting just lowers the
// top; when growing fails the stack keeps its old height.
void scriptSetTop(ScriptMachine* vm, int64_t top) {
  const size_t base = vm->stack_base();
  const size_t wanted = base + static_cast<size_t>(top < 0 ? 0 : top);
  if (wanted > vm->top) {
    if (!vm->ensure_stack(wanted)) {
      clear_error(vm);
      return;
    }
    // Slots above the top may still hold values from earlier use, so they are set to null before
    // they become visible.
    for (size_t i = vm->top; i < wanted; ++i) vm->stack[i] = Value();
  }
  vm->top = static_cast<uint32_t>(wanted);
}

// Bounded by the current call's own values, so a native function cannot pop into its caller's part
// of the stack. A negative count does nothing.
void scriptPop(ScriptMachine* vm, int64_t count) {
  const int64_t available = vm->top - vm->stack_base();
  if (count > available) count = available;
  if (count > 0) vm->top -= static_cast<uint32_t>(count);
}

void scriptPushRootTable(ScriptMachine* vm) { push_or_null(vm, vm->root); }
void scriptPushNull(ScriptMachine* vm) { push_or_null(vm, nullptr); }

void scriptPush(ScriptMachine* vm, int64_t idx) {
  const Value* v = vm->slot_at(idx);
  if (!v) return;
  const Value copy = *v;  // the push may move the stack
  if (!vm->push(copy)) clear_error(vm);
}

void scriptPushBool(ScriptMachine* vm, bool value) {
  if (!vm->push(Value::boolean(value))) clear_error(vm);
}

void scriptPushInteger(ScriptMachine* vm, int64_t value) {
  if (!vm->push(Value::integer(value))) clear_error(vm);
}

void scriptPushFloat(ScriptMachine* vm, float value) {
  if (!vm->push(Value::number(value))) clear_error(vm);
}

void scriptPushString(ScriptMachine* vm, const char* text, int64_t length) {
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  push_or_null(vm, vm->new_string(std::string_view(text, size)));
}

void scriptNewTable(ScriptMachine* vm) { push_or_null(vm, vm->new_table()); }
void scriptNewArray(ScriptMachine* vm, int64_t size) {
  push_or_null(vm, vm->new_array(static_cast<size_t>(size < 0 ? 0 : size)));
}
void scriptNewClosure(ScriptMachine* vm, ScriptNativeFn fn, const char* name) {
  push_or_null(vm, vm->new_native(fn, name ? name : "native"));
}

namespace {

// The object at idx and the top two values (key below value); null when they are missing.
Value* key_value_target(ScriptMachine* vm, int64_t idx) {
  // Counts from the current call's base, so slots that belong to the caller do not pass for a key
  // and a value.
  if (vm->top - vm->stack_base() < 2) return nullptr;
  return vm->slot_at(idx);
}

}  // namespace

bool scriptNewSlot(ScriptMachine* vm, int64_t idx, bool /*is_static*/) {
  Value* target = key_value_target(vm, idx);
  if (!target) return false;
  // Copied out because target points into the stack, which moves when it grows. With a table, a
  // key and a value pushed in that order, idx -3 names the table, as it was resolved before the
  // pops.
  const Value object = *target, key = vm->stack[vm->top - 2], value = vm->stack[vm->top - 1];
  const bool ok = vm->newslot(object, key, value);
  vm->top -= 2;
  if (!ok) clear_error(vm);
  return ok;
}

bool scriptSet(ScriptMachine* vm, int64_t idx) {
  Value* target = key_value_target(vm, idx);
  if (!target) return false;
  const Value object = *target, key = vm->stack[vm->top - 2], value = vm->stack[vm->top - 1];
  const bool ok = vm->set(object, key, value);
  vm->top -= 2;
  if (!ok) clear_error(vm);
  return ok;
}

bool scriptGet(ScriptMachine* vm, int64_t idx) {
  if (vm->top - vm->stack_base() < 1) return false;
  Value* target = vm->slot_at(idx);
  if (!target) return false;
  const Value object = *target, key = vm->stack[vm->top - 1];
  Value out;
  if (!vm->get(object, key, &out, false)) {
    --vm->top;
    clear_error(vm);
    return false;
  }
  // The result takes the key's slot, so success needs no push that could fail and the height stays
  // the same.
  vm->stack[vm->top - 1] = out;
  return true;
}

bool scriptArrayAppend(ScriptMachine* vm, int64_t idx) {
  if (vm->top - vm->stack_base() < 1) return false;
  Value* target = vm->slot_at(idx);
  if (!target || target->type != Type::Array) return false;
  const Value value = vm->stack[vm->top - 1];
  const bool ok = vm->array_push(target->array(), value);
  // The value leaves the stack after the append, so it is still held there while the array grows.
  --vm->top;
  if (!ok) clear_error(vm);
  return ok;
}

// --- compiling and calling -------------------------------------------------------------

bool scriptCompileBuffer(ScriptMachine* vm, const char* text, int64_t length, const char* source_name,
                         bool raise_error) {
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  NoGc hold(vm);  // the function is unreachable until it is pushed
  std::string error;
  Proto* proto = compile(vm, std::string_view(text, size), source_name ? source_name : "", &error);
  Closure* closure = proto ? vm->new_closure(proto) : nullptr;
  if (!closure || !vm->push(Value::object(closure))) {
    // An empty message means the text compiled but the closure could not be made or pushed; that
    // is reported as a memory error at 1:1, in the form of a compile error.
    if (error.empty()) error = std::string(source_name ? source_name : "") + ":1:1: error: memory limit exceeded";
    vm->last_error = error;
    if (raise_error && vm->print_errors) vm->print_error(error + "\n");
    clear_error(vm);
    return false;
  }
  return true;
}

// Runs the call on a copy of the function so that the original survives. With f, this, a on the
// stack and nparams 2, function_slot is 0; the two values move up one, f is copied to slot 1 and
// the call starts there. Afterwards the stack is f and the result, or f alone. nparams counts
// `this`, so it is at least 1 and must leave room for the function below.
bool scriptCall(ScriptMachine* vm, int64_t nparams, bool push_result, bool raise_error) {
  const int64_t available = vm->top - vm->stack_base();
  if (nparams < 1 || nparams >= available) {
    vm->last_error = "scriptCall: the function and its `this` are not on the stack";
    return false;
  }
  const uint32_t function_slot = vm->top - static_cast<uint32_t>(nparams) - 1;
  // The function stays where it is: the call runs on a copy placed above it.
  if (!vm->ensure_stack(static_cast<size_t>(vm->top) + 1)) {
    vm->top = function_slot + 1;
    clear_error(vm);
    return false;
  }
  // Runs from the top down, since each slot is overwritten by the one below it; the other
  // direction would spread a single value over all of them.
  for (uint32_t i = vm->top; i > function_slot + 1; --i) vm->stack[i] = vm->stack[i - 1];
  vm->stack[function_slot + 1] = vm->stack[function_slot];
  ++vm->top;
  const uint32_t func = function_slot + 1;

  // Set when no other call is running on this machine. The budget is refilled here alone, so a
  // native function that calls back into a script spends what is left of the outer call's budget
  // and cannot renew it.
  const bool outermost = vm->call_nesting == 0;
  if (outermost) {
    vm->budget_left = vm->limits.instruction_budget;
    vm->trace_wanted = raise_error && vm->print_errors;
    clear_error(vm);
  }
  ++vm->call_nesting;
  const bool ok = vm->call(func, static_cast<uint32_t>(nparams));
  --vm->call_nesting;
  if (ok) {
    // The result lies in the slot of the function's copy, so keeping one slot more or less decides
    // whether the host sees it.
    vm->top = push_result ? func + 1 : function_slot + 1;
  } else {
    vm->top = function_slot + 1;
    // The text is taken and the kind tested before clear_error, which drops both.
    vm->last_error = vm->error_text();
    // Budget and memory stops were reported when they happened.
    if (raise_error && vm->print_errors && vm->error_kind == ErrorKind::Error) {
      vm->print_error(vm->error_trace.empty() ? "error: " + vm->last_error + "\n" : vm->error_trace);
    }
    clear_error(vm);
  }
  if (outermost) {
    vm->trace_wanted = false;
    vm->trim_stack();
  }
  return ok;
}

// --- reading values --------------------------------------------------------------------

int32_t scriptGetType(ScriptMachine* vm, int64_t idx) {
  const Value* v = vm->slot_at(idx);
  return v ? type_tag(v->type) : 0;
}

// Like the other readers below, it leaves the output untouched when it returns false.
bool scriptGetInteger(ScriptMachine* vm, int64_t idx, int64_t* value) {
  const Value* v = vm->slot_at(idx);
  if (!v || !v->is_number()) return false;
  *value = v->type == Type::Integer ? v->i : float_to_int(v->f);
  return true;
}

bool scriptGetFloat(ScriptMachine* vm, int64_t idx, float* value) {
  const Value* v = vm->slot_at(idx);
  if (!v || !v->is_number()) return false;
  *value = v->as_float();
  return true;
}

bool scriptGetBool(ScriptMachine* vm, int64_t idx, bool* value) {
  const Value* v = vm->slot_at(idx);
  if (!v || v->type != Type::Bool) return false;
  *value = v->b;
  return true;
}

bool scriptGetString(ScriptMachine* vm, int64_t idx, const char** text, size_t* length) {
  const Value* v = vm->slot_at(idx);
  if (!v || v->type != Type::String) return false;
  *text = v->str()->chars();
  *length = v->str()->length;
  return true;
}

int64_t scriptThrowError(ScriptMachine* vm, const char* message) {
  vm->raise(message ? message : "");
  return SCRIPT_ERROR;
}

// The pointer is into the machine's own string and goes stale when the next error replaces that
// text.
const char* scriptLastError(ScriptMachine* vm) { return vm->last_error.c_str(); }

size_t scriptMemoryInUse(ScriptMachine* vm) { return vm->heap.bytes; }

void scriptCollectGarbage(ScriptMachine* vm) {
  // While a NoGc hold is in force, as during a compile, there are objects nothing reaches yet, and
  // a collection would free them.
  if (vm->no_gc != 0) return;
  vm->collect();
  vm->trim_stack();
}
