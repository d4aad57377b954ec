#pragma once
// Script machines: the interpreter of the script component's language (a subset of the
// language its stored scripts are written in), reached through a value stack.
// - A machine is opened with scriptOpen and closed with scriptClose; closing frees all it
//   holds, reference cycles included. Machines share nothing. A machine belongs to one
//   thread at a time (the component uses the main thread); rand/srand draw from that
//   thread's C random generator (system/crand.h).
// - Stack: values are pushed and popped by the host. A positive index counts from the
//   bottom (1 is the first value), a negative one from the top (-1 is the top). Inside a
//   native function the stack is that call's own: index 1 is `this`, 2.. the arguments,
//   and scriptGetTop is the argument count with `this` included.
// - Calls (scriptCall) run under an instruction budget: a call that uses it up stops with
//   the error "execution budget exceeded", which no script can catch; it is reported on the
//   error output once per machine, whatever raise_error says (a runaway would otherwise go
//   unseen). Everything the script wrote before stays; the machine stays usable and its
//   stack as scriptCall promises. A machine that outgrows its memory bound stops the call
//   the same way with "memory limit exceeded". Call depth and parser nesting are bounded
//   too ("stack overflow", "nesting too deep"); those errors are ordinary ones.
// - Errors: with raise_error, a compile error is printed through the error function as
//   "<source>:<line>:<column>: error: <message>\n" and a runtime error as
//   "<source>:<line>: error: <message>\n" with one "  called from <source>:<line>\n" line
//   per calling script frame. scriptLastError always holds the last message.
// - Output: print and error functions receive the texts as data; no script text is ever used
//   as a C format string.
// - The language offers no file, input/output, system, environment or process access.
#include <cstddef>
#include <cstdint>

struct ScriptMachine;

// Numeric type tags, as scriptGetType reports them (bit values, stable: hosts print them).
enum ScriptType : int32_t {
  SCRIPT_TYPE_NULL = 0x01,
  SCRIPT_TYPE_INTEGER = 0x02,
  SCRIPT_TYPE_FLOAT = 0x04,
  SCRIPT_TYPE_BOOL = 0x08,
  SCRIPT_TYPE_STRING = 0x10,
  SCRIPT_TYPE_TABLE = 0x20,
  SCRIPT_TYPE_ARRAY = 0x40,
  SCRIPT_TYPE_CLOSURE = 0x100,        // a script function
  SCRIPT_TYPE_NATIVECLOSURE = 0x200,  // a native function
};
// "null", "integer", "float", "bool", "string", "table", "array", "closure",
// "nativeclosure"; "unknown" for any other number.
const char* scriptTypeName(int32_t type);

// A native function: reads its arguments from the stack and returns 1 when it pushed a
// result (the top value is returned), 0 to return null, or SCRIPT_ERROR (see
// scriptThrowError) to raise an error.
using ScriptNativeFn = int64_t (*)(ScriptMachine* vm);
constexpr int64_t SCRIPT_ERROR = -1;

// Receives one piece of output text (not terminated, not a format).
using ScriptPrintFn = void (*)(ScriptMachine* vm, const char* text, size_t length);

struct ScriptLimits {
  // Instructions one scriptCall may run (nested calls included). New memory, bulk work in
  // library functions, collections and raised errors count too. A runaway call stopped by
  // this budget costs 1 to 7 ms of CPU on the project's machines (bench_script's runaway
  // rows), below a 60 Hz frame's 16.7 ms.
  int64_t instruction_budget = 1000000;
  uint32_t max_call_depth = 1000;    // script and native frames
  uint32_t max_nesting = 200;        // nested expressions and statements in a script text
  // Everything the machine holds, compiled code included. A full collection of a machine at
  // this bound takes a few milliseconds.
  size_t memory_bytes = 32u << 20;
};

// A machine whose root table holds the base library (print, error, array, assert, type,
// getroottable), with room for `stack_size` values before its stack grows.
ScriptMachine* scriptOpen(int64_t stack_size, const ScriptLimits* limits = nullptr);
void scriptClose(ScriptMachine* vm);

// Print goes to `print`, error output to `error`; either may be null (output dropped).
// Until this is called a machine writes to standard output and standard error.
void scriptSetPrintFunc(ScriptMachine* vm, ScriptPrintFn print, ScriptPrintFn error);
// Turns on printing of compile errors and runtime errors raised by calls that ask for it.
void scriptSetErrorHandlers(ScriptMachine* vm);
// Line information is always kept; with debug info on, runtime error reports list the
// calling frames.
void scriptEnableDebugInfo(ScriptMachine* vm, bool enable);
void scriptSetUserPointer(ScriptMachine* vm, void* user);
void* scriptGetUserPointer(ScriptMachine* vm);

// Register the library's functions into the table on top of the stack.
// math: abs, fabs, sqrt, sin, cos, tan, asin, acos, atan, atan2, log, log10, exp, pow,
// floor, ceil, rand, srand, PI, RAND_MAX (32767).
bool scriptRegisterMathLib(ScriptMachine* vm);
// string: format, strip, split, startswith, endswith.
bool scriptRegisterStringLib(ScriptMachine* vm);

int64_t scriptGetTop(ScriptMachine* vm);
// Grows (with nulls) or cuts the stack to `top` values.
void scriptSetTop(ScriptMachine* vm, int64_t top);
void scriptPop(ScriptMachine* vm, int64_t count);

void scriptPushRootTable(ScriptMachine* vm);
// Pushes a copy of the value at idx (nothing when idx is outside the stack).
void scriptPush(ScriptMachine* vm, int64_t idx);
void scriptPushNull(ScriptMachine* vm);
void scriptPushBool(ScriptMachine* vm, bool value);
void scriptPushInteger(ScriptMachine* vm, int64_t value);
void scriptPushFloat(ScriptMachine* vm, float value);
// length -1: up to the first zero byte. The bytes are copied.
void scriptPushString(ScriptMachine* vm, const char* text, int64_t length);
void scriptNewTable(ScriptMachine* vm);
// An array of `size` nulls.
void scriptNewArray(ScriptMachine* vm, int64_t size);
// A native function value; `name` appears in error reports (may be null).
void scriptNewClosure(ScriptMachine* vm, ScriptNativeFn fn, const char* name);

// Pops a key and a value (key below value) and creates or replaces that slot of the
// table at idx (idx counted before the pops). Static slots do not exist here: is_static
// is accepted and ignored.
bool scriptNewSlot(ScriptMachine* vm, int64_t idx, bool is_static);
// Pops a key and a value and assigns an existing slot of the table or array at idx.
bool scriptSet(ScriptMachine* vm, int64_t idx);
// Pops a key and pushes the value of that slot of the object at idx (tables, arrays,
// strings, and the methods of every type). On failure the key is popped, nothing pushed.
bool scriptGet(ScriptMachine* vm, int64_t idx);
// Pops a value and appends it to the array at idx.
bool scriptArrayAppend(ScriptMachine* vm, int64_t idx);

// Compiles a script text; pushes the function it makes (to be called with `this`).
bool scriptCompileBuffer(ScriptMachine* vm, const char* text, int64_t length, const char* source_name,
                         bool raise_error);
// Calls the function below the top `nparams` values (`this` first, then the arguments).
// The arguments are popped whatever happens; the function stays; with push_result the
// result is pushed on success.
bool scriptCall(ScriptMachine* vm, int64_t nparams, bool push_result, bool raise_error);

int32_t scriptGetType(ScriptMachine* vm, int64_t idx);
// Numbers convert between integer and float; other types fail.
bool scriptGetInteger(ScriptMachine* vm, int64_t idx, int64_t* value);
bool scriptGetFloat(ScriptMachine* vm, int64_t idx, float* value);
bool scriptGetBool(ScriptMachine* vm, int64_t idx, bool* value);
// The bytes stay valid while the string is on the stack.
bool scriptGetString(ScriptMachine* vm, int64_t idx, const char** text, size_t* length);

// Sets the error a native raises; a native returns what this returns (SCRIPT_ERROR).
int64_t scriptThrowError(ScriptMachine* vm, const char* message);
const char* scriptLastError(ScriptMachine* vm);

// Bytes the machine holds now, and a full collection (for tests and measurement).
size_t scriptMemoryInUse(ScriptMachine* vm);
void scriptCollectGarbage(ScriptMachine* vm);
