#pragma once
// The script machine's state and the operations its interpreter, library and facade share
// (internal to src/system/script).
// - Memory: objects are made through the machine, which counts them against its bound.
//   An allocation may run a collection first, unless a NoGc guard is alive: code that holds
//   new objects not yet reachable from the stack or the root table takes one. A failed
//   allocation returns null with the error "memory limit exceeded" set.
// - Roots of a collection: the root table, the type method tables, the stack up to the
//   highest live frame window (script frames null their window on entry, so everything
//   below that mark was written during the life of a live frame), open captured locals and
//   the error in flight.
// - Errors: operations return false with the error set (error_value, error_kind). Ordinary
//   errors can be caught by scripts; budget and memory errors cannot and unwind every frame
//   of the host's call.
#include <string>
#include <string_view>
#include <vector>

#include "system/script/script.h"
#include "system/script/script_value.h"

namespace Script {

struct Frame {
  Closure* closure = nullptr;       // a script frame
  NativeClosure* native = nullptr;  // a native frame
  uint32_t pc = 0;                  // script frames: next instruction, saved at calls
  uint32_t base = 0;                // stack slot of `this`
  uint32_t top = 0;                 // script frames: stack top saved at calls; native: their top
  uint32_t window_end = 0;          // script frames: base + the function's stack size
  uint32_t handler_base = 0;        // handlers of this frame start here
  bool entry = false;               // entered from native code: its return leaves the loop
};

struct Handler {
  uint32_t pc;
  uint32_t sp;  // stack slot relative to the frame base
};

enum class ErrorKind : uint8_t { None, Error, Budget, Memory };

enum DelegateKind { kDelegateTable, kDelegateArray, kDelegateString, kDelegateNumber, kDelegateBool,
                    kDelegateFunction, kDelegateCount };

}  // namespace Script

struct ScriptMachine {
  explicit ScriptMachine(const ScriptLimits& limits);
  ~ScriptMachine();
  ScriptMachine(const ScriptMachine&) = delete;
  ScriptMachine& operator=(const ScriptMachine&) = delete;

  // --- state ---
  Script::Heap heap;
  ScriptLimits limits;
  Script::HeapVector<Script::Value> stack;
  uint32_t top = 0;  // the host's stack top, or the running native frame's
  size_t initial_stack = 0;  // what the host asked for at opening
  std::vector<Script::Frame> frames;
  std::vector<Script::Handler> handlers;
  Script::Table* root = nullptr;
  Script::Table* delegates[Script::kDelegateCount] = {};
  Script::Outer* open_outers = nullptr;
  Script::HeapVector<Script::String*> intern;
  size_t intern_count = 0;
  uint32_t no_gc = 0;
  uint32_t native_nesting = 0;  // interpreter loops running inside native calls
  int64_t budget_left = 0;
  uint32_t call_nesting = 0;  // host calls in progress (the budget belongs to the outermost)

  ScriptPrintFn print_fn = nullptr;
  ScriptPrintFn error_fn = nullptr;
  bool default_output = true;
  bool print_errors = false;
  bool debug_info = false;
  bool budget_reported = false;
  bool memory_reported = false;
  void* user = nullptr;

  Script::Value error_value;
  Script::ErrorKind error_kind = Script::ErrorKind::None;
  std::string last_error;
  std::string error_trace;  // where the error in flight was raised (only while printing)
  bool trace_wanted = false;

  // --- output ---
  void print(std::string_view text);
  void print_error(std::string_view text);

  // --- memory ---
  // Bytes more may be allocated (collecting first when allowed); else the memory error.
  bool reserve(size_t bytes);
  void collect();
  void collect_if_due(size_t incoming);
  Script::String* new_string(std::string_view text);  // null on memory error
  Script::String* new_string2(std::string_view a, std::string_view b);  // a then b
  void intern_insert(Script::String* s);
  void rehash_strings(size_t buckets);
  Script::Table* new_table();
  Script::Array* new_array(size_t size);
  Script::Closure* new_closure(Script::Proto* proto);
  Script::NativeClosure* new_native(ScriptNativeFn fn, std::string_view name);
  Script::Proto* new_proto();
  Script::Outer* new_outer();
  bool array_push(Script::Array* array, const Script::Value& value);
  bool array_resize(Script::Array* array, size_t size, const Script::Value& fill);
  bool table_newslot(Script::Table* table, const Script::Value& key, const Script::Value& value);
  bool ensure_stack(size_t slots);
  // Gives back the stack a deep recursion grew, between host calls only: the stack moves.
  void trim_stack();
  // Charges bulk work (bytes copied, elements moved) against the budget; false once it is used
  // up (the budget error is then set).
  bool charge(size_t units);

  // --- errors ---
  bool raise(std::string_view message);
  bool raise_value(const Script::Value& value);
  bool raise_budget();
  bool raise_memory();
  std::string error_text() const;  // the error in flight as text

  // --- value operations (false: error set) ---
  bool tostring(const Script::Value& v, Script::Value* out);
  void append_text(const Script::Value& v, std::string& out);  // no allocation
  bool arith(uint8_t op, const Script::Value& a, const Script::Value& b, Script::Value* out);
  bool compare(const Script::Value& a, const Script::Value& b, int* order);
  bool get(const Script::Value& obj, const Script::Value& key, Script::Value* out, bool raise_missing = true);
  bool set(const Script::Value& obj, const Script::Value& key, const Script::Value& value);
  bool newslot(const Script::Value& obj, const Script::Value& key, const Script::Value& value);
  bool remove(const Script::Value& obj, const Script::Value& key, Script::Value* old_value);
  bool get_free(const Script::Value& self, Script::String* name, Script::Value* out);
  bool set_free(const Script::Value& self, Script::String* name, const Script::Value& value);
  bool clone(const Script::Value& v, Script::Value* out);
  bool contains(const Script::Value& obj, const Script::Value& key, bool* out);

  // --- calls ---
  // Calls the function at stack slot `func` with `nargs` values above it (`this` first); the
  // result replaces the function. The stack top must be func + 1 + nargs.
  bool call(uint32_t func, uint32_t nargs);
  bool run();  // the interpreter loop for the script frame on top (an entry frame)
  bool enter_closure(uint32_t func, uint32_t nargs, bool entry);
  bool call_native(uint32_t func, uint32_t nargs);
  void close_outers(uint32_t level);
  Script::Outer* find_outer(uint32_t slot);
  // Unwinds frames from the top to the innermost handler within this interpreter loop's
  // frames (those above `floor`); false when the error leaves the loop.
  bool unwind(size_t floor);
  void capture_trace();
  int32_t current_line(const Script::Frame& frame) const;

  // --- native helpers: the running native frame ---
  uint32_t arg_count() const { return top - frames.back().base; }
  Script::Value& arg(uint32_t i) { return stack[frames.back().base + i]; }  // 0 is `this`
  bool push(const Script::Value& v);
  int64_t ret(const Script::Value& v) { return push(v) ? 1 : SCRIPT_ERROR; }
  Script::Value* slot_at(int64_t idx);  // facade index to slot (null when out of range)
  uint32_t stack_base() const { return frames.empty() ? 0 : frames.back().base; }
};

namespace Script {

// Holds off collections while C++ code keeps objects the collector cannot see.
struct NoGc {
  ScriptMachine* vm;
  explicit NoGc(ScriptMachine* m) : vm(m) { ++vm->no_gc; }
  ~NoGc() { --vm->no_gc; }
  NoGc(const NoGc&) = delete;
  NoGc& operator=(const NoGc&) = delete;
};

// Library registration (script_lib_*.cpp).
void register_base_lib(ScriptMachine* vm);
void register_delegates(ScriptMachine* vm);
bool register_math_lib(ScriptMachine* vm, Table* into);
bool register_string_lib(ScriptMachine* vm, Table* into);

// "%g" text of a float (six significant digits), as scripts see floats printed.
void format_float(float value, std::string& out);
// Float to integer without undefined behaviour: truncates, saturates, NaN gives 0.
int64_t float_to_int(float value);

}  // namespace Script
