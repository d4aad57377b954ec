// The script machine's interpreter: calls, frames, captured locals, error unwinding and the
// instruction loop.
#include <cstdio>
#include <cstring>

#include "system/script/script_native.h"
#include "system/script/script_opcodes.h"
#include "system/script/script_vm.h"

using namespace Script;

namespace {

// Interpreter loops nested through native functions (sort comparators, call): each one is
// a C++ stack frame, so they are bounded apart from the script call depth.
constexpr uint32_t kMaxNestedLoops = 64;

// Budget units beside the instructions for work a single instruction starts: a native call
// (frame, argument checks) and a raised error (its message, the unwinding).
constexpr size_t kNativeCallUnits = 8;
constexpr size_t kErrorUnits = 64;

}  // namespace

// --- output and errors -----------------------------------------------------------------

void ScriptMachine::print(std::string_view text) {
  // A host callback takes precedence; without one, text reaches the standard stream only if
  // default_output is set and is otherwise dropped.
  if (print_fn) {
    print_fn(this, text.data(), text.size());
  } else if (default_output) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void ScriptMachine::print_error(std::string_view text) {
  if (error_fn) {
    error_fn(this, text.data(), text.size());
  } else if (default_output) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// Stores the message as a string value that a script handler can receive. The result is false on
// every path, so callers can write `return raise(...)`.
bool ScriptMachine::raise(std::string_view message) {
  NoGc hold(this);
  if (!charge(kErrorUnits)) return false;
  last_error.assign(message);
  String* s = new_string(message);
  if (!s) return false;  // the memory error took its place
  error_value = Value::object(s);
  error_kind = ErrorKind::Error;
  return false;
}

// Used by throw, where any value may be the error. error_text reads error_value and error_kind, so
// both are set before last_error is built.
bool ScriptMachine::raise_value(const Value& value) {
  if (!charge(kErrorUnits)) return false;
  error_value = value;
  error_kind = ErrorKind::Error;
  last_error = error_text();
  return false;
}

// The Budget kind keeps unwind from offering this to script handlers, so a script cannot catch it
// and run on. The flag limits the printed line to one however often the error is raised.
bool ScriptMachine::raise_budget() {
  error_value = Value();
  error_kind = ErrorKind::Budget;
  last_error = "execution budget exceeded";
  if (!budget_reported) {
    budget_reported = true;
    print_error("execution budget exceeded\n");
  }
  return false;
}

// Builds no script string, since allocating one could fail for the same reason; the value stays
// null and the kind carries the meaning.
bool ScriptMachine::raise_memory() {
  error_value = Value();
  error_kind = ErrorKind::Memory;
  last_error = "memory limit exceeded";
  if (!memory_reported) {
    memory_reported = true;
    print_error("memory limit exceeded\n");
  }
  return false;
}

std::string ScriptMachine::error_text() const {
  switch (error_kind) {
    case ErrorKind::Budget: return "execution budget exceeded";
    case ErrorKind::Memory: return "memory limit exceeded";
    default: break;
  }
  // Only an ordinary error has a value worth printing. The cast is needed because append_text is
  // not declared const.
  std::string text;
  const_cast<ScriptMachine*>(this)->append_text(error_value, text);
  return text;
}

int32_t ScriptMachine::current_line(const Frame& frame) const {
  if (!frame.closure) return 0;
  const Proto* p = frame.closure->proto;
  // The saved pc already points past the instruction being run, so its line is that of the word
  // before. A frame that has not started reports the function's own line.
  if (frame.pc == 0 || frame.pc > p->lines.size()) return p->line;
  return p->lines[frame.pc - 1];
}

// Must run before unwind pops frames, because the frames are the trace. The innermost script frame
// gives the error line, the ones outside it give "called from" lines, and native frames are
// skipped.
void ScriptMachine::capture_trace() {
  // A deep recursion lists its innermost callers only.
  constexpr int kMaxCallers = 16;
  error_trace.clear();
  bool first = true;
  int callers = 0;
  char line[32];
  for (size_t i = frames.size(); i-- > 0;) {
    const Frame& f = frames[i];
    if (!f.closure) continue;
    if (!first && ++callers > kMaxCallers) {
      error_trace.append("  ...\n");
      break;
    }
    const Proto* p = f.closure->proto;
    std::snprintf(line, sizeof(line), ":%d", current_line(f));
    if (first) {
      error_trace.append(p->source ? p->source->view() : std::string_view("?"));
      error_trace.append(line);
      error_trace.append(": error: ");
      error_trace.append(error_text());
      error_trace.push_back('\n');
      first = false;
      // Without debug_info the trace ends after the line with the error itself.
      if (!debug_info) break;
    } else {
      error_trace.append("  called from ");
      error_trace.append(p->source ? p->source->view() : std::string_view("?"));
      error_trace.append(line);
      error_trace.push_back('\n');
    }
  }
  // No script frame was active, so there is no source or line to name.
  if (first) error_trace = "error: " + error_text() + "\n";
}

// --- captured locals -------------------------------------------------------------------

Outer* ScriptMachine::find_outer(uint32_t slot) {
  // Open outers are kept highest slot first.
  Outer** link = &open_outers;
  while (*link && (*link)->slot > slot) link = &(*link)->next_open;
  // Closures capturing the same local must share one Outer; with two, a write through one closure
  // would be invisible to the other.
  if (*link && (*link)->slot == slot) return *link;
  Outer* outer = new_outer();
  if (!outer) return nullptr;
  outer->slot = slot;
  // The allocation may have collected, but not changed the open list.
  link = &open_outers;
  while (*link && (*link)->slot > slot) link = &(*link)->next_open;
  outer->next_open = *link;
  *link = outer;
  return outer;
}

// Gives every captured local at or above level its own storage before the stack slots are reused.
// The list runs from the highest slot down, so the loop can stop at the first one below level.
void ScriptMachine::close_outers(uint32_t level) {
  while (open_outers && open_outers->slot >= level) {
    Outer* outer = open_outers;
    outer->closed = stack[outer->slot];
    outer->open = false;
    open_outers = outer->next_open;
    outer->next_open = nullptr;
  }
}

// --- calls -----------------------------------------------------------------------------

bool ScriptMachine::enter_closure(uint32_t func, uint32_t nargs, bool entry) {
  // Nothing has been pushed yet at any failure in this method, so after an error the caller's
  // frame is still the innermost.
  if (frames.size() >= limits.max_call_depth) return raise("stack overflow");
  Closure* cl = stack[func].closure();
  const Proto* p = cl->proto;
  const uint32_t base = func + 1;
  const uint32_t nparams = p->nparams + 1;  // `this` included
  // nargs counts `this` as well. For f(a, b = 2, c = 3), nparams is 4 and required is 2; a call
  // f(1) has nargs 2, so slots 2 and 3 take defaults[0] and defaults[1].
  const uint32_t required = nparams - p->ndefaults;
  if (nargs < required || (nargs > nparams && !p->varargs)) {
    char message[96];
    std::snprintf(message, sizeof(message), "wrong number of parameters (%u given, %u expected)", nargs - 1,
                  p->nparams);
    return raise(message);
  }
  // Has to come before s is computed: growing the stack may move it, which is why functions and
  // frames are passed around as indexes.
  if (!ensure_stack(static_cast<size_t>(base) + p->maxstack + nargs + 1)) return false;
  Value* s = stack.data() + base;
  for (uint32_t i = nargs; i < nparams; ++i) s[i] = cl->defaults[i - required];
  uint32_t used = nparams;
  if (p->varargs) {
    // With nparams 3 and nargs 5, extra is 2: slots 3 and 4 move into the array, which then takes
    // slot 3 itself.
    const uint32_t extra = nargs > nparams ? nargs - nparams : 0;
    Array* rest = new_array(extra);  // the arguments stay on the stack meanwhile
    if (!rest) return false;
    for (uint32_t i = 0; i < extra; ++i) rest->items[i] = s[nparams + i];
    s[nparams] = Value::object(rest);
    used = nparams + 1;
  }
  // Locals start as null and must not show what an earlier call or the surplus arguments left in
  // these slots.
  for (uint32_t i = used; i < p->maxstack; ++i) s[i] = Value();
  Frame frame;
  frame.closure = cl;
  frame.base = base;
  frame.top = base + used;
  frame.window_end = base + p->maxstack;
  // Handlers below this mark belong to outer frames; unwind uses it to tell whether this frame has
  // one of its own.
  frame.handler_base = static_cast<uint32_t>(handlers.size());
  // An entry frame ends the interpreter loop when it returns or fails; other frames continue in
  // the caller's loop.
  frame.entry = entry;
  frames.push_back(frame);
  return true;
}

// The native function reports through its result: negative is failure, 0 is a null result, and a
// positive number means the value on top of the stack is the result.
bool ScriptMachine::call_native(uint32_t func, uint32_t nargs) {
  if (frames.size() >= limits.max_call_depth) return raise("stack overflow");
  if (!charge(kNativeCallUnits)) return false;
  NativeClosure* native = stack[func].native();
  Frame frame;
  frame.native = native;
  frame.base = func + 1;
  frame.top = func + 1 + nargs;
  frame.handler_base = static_cast<uint32_t>(handlers.size());
  top = func + 1 + nargs;
  frames.push_back(frame);
  const int64_t result = native->fn(this);
  frames.pop_back();
  // The frame is already popped here. A native that failed without raising gets a general message,
  // so a false result does not leave the error kind at None.
  if (result < 0) {
    top = func + 1;
    if (error_kind == ErrorKind::None) raise("native function failed");
    return false;
  }
  // The result replaces the function in its slot, where script calls leave theirs too. The stack
  // is indexed afresh because the native may have called back into scripts and made it grow.
  stack[func] = (result > 0 && top > func + 1) ? stack[top - 1] : Value();
  top = func + 1;
  return true;
}

// For callers outside the instruction loop, such as native functions. Expects the function at
// stack[func] with `this` and the arguments above it; on success the result is in stack[func] and
// top just above it.
bool ScriptMachine::call(uint32_t func, uint32_t nargs) {
  // Records how far the calling native has filled the stack, as its frame still holds the top from
  // when it was entered.
  if (!frames.empty() && frames.back().native) frames.back().top = top;
  const Value& fn = stack[func];
  if (fn.type == Type::Native) return call_native(func, nargs);
  if (fn.type != Type::Closure) {
    return raise(std::string("attempt to call a '") + type_name(fn.type) + "'");
  }
  // Each pass through here runs another C++ run(), so a limit on script frames alone would not
  // protect the C++ stack.
  if (native_nesting >= kMaxNestedLoops) return raise("stack overflow");
  if (!enter_closure(func, nargs, true)) return false;
  ++native_nesting;
  const bool ok = run();
  --native_nesting;
  top = func + 1;
  return ok;
}

// True means a handler took the error and the loop can resume in the innermost frame; false means
// this loop's frames are gone and the error is still pending for the caller.
bool ScriptMachine::unwind(size_t floor) {
  const bool catchable = error_kind == ErrorKind::Error;
  // Where the error happened is only written down when no handler can take it, so that
  // errors caught in a loop cost no text.
  if (trace_wanted && catchable && handlers.empty() && error_trace.empty()) capture_trace();
  // Frames below floor belong to outer loops, which unwind them after the failing native has
  // returned.
  while (frames.size() > floor) {
    Frame& f = frames.back();
    // Handlers are stacked across all frames; only those above handler_base were pushed by this
    // frame. Budget and memory errors pass over them.
    if (catchable && handlers.size() > f.handler_base) {
      const Handler h = handlers.back();
      handlers.pop_back();
      // Captured locals from the try block must be closed before the next line overwrites the
      // first of their slots with the error value.
      close_outers(f.base + h.sp);
      stack[f.base + h.sp] = error_value;
      f.pc = h.pc;
      // One above the error value, so the handler starts with it on top of the stack.
      f.top = f.base + h.sp + 1;
      error_value = Value();
      error_kind = ErrorKind::None;
      error_trace.clear();
      return true;
    }
    close_outers(f.base);
    // Drops what this frame pushed, or the frame outside would take those handlers for its own.
    handlers.resize(f.handler_base);
    const bool entry = f.entry;
    frames.pop_back();
    if (entry) break;
  }
  return false;
}

// --- the loop --------------------------------------------------------------------------

bool ScriptMachine::run() {
  // Index of the frame this loop was started for; unwinding must not go below it.
  const size_t floor = frames.size() - 1;
  Frame* fr;
  Closure* cl;
  const uint32_t* code;
  const uint32_t* pc;
  const Value* K;
  Value* base;
  Value* sp;

reentry:
  // The loop works on cached pointers, which are reloaded from the innermost frame after every
  // change of frame. A frame must therefore have pc and top saved before control leaves it.
  fr = &frames.back();
  cl = fr->closure;
  code = cl->proto->code.data();
  pc = code + fr->pc;
  K = cl->proto->constants.data();
  base = stack.data() + fr->base;
  sp = stack.data() + fr->top;

  for (;;) {
    // Every instruction costs one unit, jumps included, so even an empty endless loop ends.
    if (--budget_left < 0) {
      raise_budget();
      goto error;
    }
    // pc moves on before the instruction runs, so jumps count from the following word and a second
    // word can be read with another *pc++.
    const uint32_t word = *pc++;
    switch (op_of(word)) {
      case OP_NOP: break;
      case OP_PUSH_NULL: *sp++ = Value(); break;
      case OP_PUSH_TRUE: *sp++ = Value::boolean(true); break;
      case OP_PUSH_FALSE: *sp++ = Value::boolean(false); break;
      case OP_PUSH_INT: *sp++ = Value::integer(arg_of(word)); break;
      case OP_PUSH_CONST: *sp++ = K[arg_of(word)]; break;
      case OP_PUSH_ROOT: *sp++ = Value::object(root); break;
      case OP_POP: sp -= arg_of(word); break;
      case OP_DUP:
        sp[0] = sp[-1];
        ++sp;
        break;
      case OP_DUP2:
        sp[0] = sp[-2];
        sp[1] = sp[-1];
        sp += 2;
        break;
      case OP_ROT: {
        const int32_t n = arg_of(word);
        const Value moved = sp[-1];
        // For n = 3, x1 x2 x3 first becomes x1 x1 x2, and storing the saved x3 at the bottom gives
        // x3 x1 x2.
        for (int32_t i = 1; i < n; ++i) sp[-i] = sp[-i - 1];
        sp[-n] = moved;
        break;
      }
      case OP_LOAD_LOCAL: *sp++ = base[arg_of(word)]; break;
      case OP_STORE_LOCAL: base[arg_of(word)] = sp[-1]; break;
      // ref is resolved at each access: an open local lives in the stack, which may have moved,
      // and a closed one in the Outer.
      case OP_LOAD_OUTER: *sp++ = cl->outers[arg_of(word)]->ref(stack.data()); break;
      case OP_STORE_OUTER: cl->outers[arg_of(word)]->ref(stack.data()) = sp[-1]; break;

      case OP_GET_FREE: {
        const Value& key = K[arg_of(word)];
        // Short path for names found in `this`; get_free repeats that lookup and then tries the
        // root table.
        if (base[0].type == Type::Table) {
          if (Value* v = base[0].table()->find(key)) {
            *sp++ = *v;
            break;
          }
        }
        Value v;
        if (!get_free(base[0], key.str(), &v)) goto error;
        *sp++ = v;
        break;
      }
      case OP_SET_FREE:
        if (!set_free(base[0], K[arg_of(word)].str(), sp[-1])) goto error;
        break;
      case OP_NEWSLOT_FREE:
        // Creates the slot in `this` with no fallback to the root table, so it raises when `this`
        // is not a table. Deleting a free name works the same way.
        if (!newslot(base[0], K[arg_of(word)], sp[-1])) goto error;
        break;
      case OP_DELETE_FREE: {
        Value old;
        if (!remove(base[0], K[arg_of(word)], &old)) goto error;
        *sp++ = old;
        break;
      }
      case OP_GET_ROOT: {
        Value v;
        // Goes through get, so `::name` can also find a method of tables, which a free name
        // cannot.
        if (!get(Value::object(root), K[arg_of(word)], &v)) goto error;
        *sp++ = v;
        break;
      }
      case OP_SET_ROOT:
        if (!set(Value::object(root), K[arg_of(word)], sp[-1])) goto error;
        break;
      case OP_NEWSLOT_ROOT:
        if (!table_newslot(root, K[arg_of(word)], sp[-1])) goto error;
        break;
      case OP_DELETE_ROOT: {
        Value old;
        if (!remove(Value::object(root), K[arg_of(word)], &old)) goto error;
        *sp++ = old;
        break;
      }

      case OP_GET_K: {
        const Value& key = K[arg_of(word)];
        if (sp[-1].type == Type::Table) {
          if (Value* v = sp[-1].table()->find(key)) {
            sp[-1] = *v;
            break;
          }
        }
        Value v;
        if (!get(sp[-1], key, &v)) goto error;
        sp[-1] = v;
        break;
      }
      case OP_SET_K: {
        const Value& key = K[arg_of(word)];
        Value* slot = sp[-2].type == Type::Table ? sp[-2].table()->find(key) : nullptr;
        if (slot) {
          *slot = sp[-1];
        } else if (!set(sp[-2], key, sp[-1])) {
          goto error;
        }
        // The assigned value takes the object's place and stays as the result of the expression,
        // which makes chained assignment work.
        sp[-2] = sp[-1];
        --sp;
        break;
      }
      case OP_NEWSLOT_K:
        if (!newslot(sp[-2], K[arg_of(word)], sp[-1])) goto error;
        sp[-2] = sp[-1];
        --sp;
        break;
      case OP_DELETE_K: {
        Value old;
        if (!remove(sp[-1], K[arg_of(word)], &old)) goto error;
        sp[-1] = old;
        break;
      }
      case OP_GET: {
        const Value& obj = sp[-2];
        const Value& key = sp[-1];
        // Integer indexes within bounds are served here; floats, strings, negative and too large
        // indexes go to get, which converts or raises.
        if (obj.type == Type::Array && key.type == Type::Integer && key.i >= 0 &&
            static_cast<uint64_t>(key.i) < obj.array()->items.size()) {
          sp[-2] = obj.array()->items[static_cast<size_t>(key.i)];
          --sp;
          break;
        }
        // obj and key refer to the stack slots themselves, so the result is built aside and stored
        // only after get is done with them.
        Value v;
        if (!get(obj, key, &v)) goto error;
        sp[-2] = v;
        --sp;
        break;
      }
      case OP_SET: {
        const Value& obj = sp[-3];
        const Value& key = sp[-2];
        if (obj.type == Type::Array && key.type == Type::Integer && key.i >= 0 &&
            static_cast<uint64_t>(key.i) < obj.array()->items.size()) {
          obj.array()->items[static_cast<size_t>(key.i)] = sp[-1];
        } else if (!set(obj, key, sp[-1])) {
          goto error;
        }
        sp[-3] = sp[-1];
        sp -= 2;
        break;
      }
      case OP_NEWSLOT:
        if (!newslot(sp[-3], sp[-2], sp[-1])) goto error;
        sp[-3] = sp[-1];
        sp -= 2;
        break;
      case OP_DELETE: {
        Value old;
        if (!remove(sp[-2], sp[-1], &old)) goto error;
        sp[-2] = old;
        --sp;
        break;
      }
      case OP_PREP_METHOD_K: {
        // Copied, because its slot is about to receive the function. OP_CALL expects the function
        // below and the object above it as `this`.
        const Value obj = sp[-1];
        Value fn;
        if (!get(obj, K[arg_of(word)], &fn)) goto error;
        sp[-1] = fn;
        *sp++ = obj;
        break;
      }
      case OP_PREP_METHOD: {
        const Value obj = sp[-2];
        Value fn;
        if (!get(obj, sp[-1], &fn)) goto error;
        sp[-2] = fn;
        sp[-1] = obj;
        break;
      }

      case OP_ADD: {
        Value& a = sp[-2];
        const Value& b = sp[-1];
        if (a.type == Type::Integer && b.type == Type::Integer) {
          // Wraps as arith does; the two paths must agree, since the operand types alone decide
          // which one runs.
          a.i = static_cast<int64_t>(static_cast<uint64_t>(a.i) + static_cast<uint64_t>(b.i));
        } else if (a.type == Type::Float && b.type == Type::Float) {
          a.f += b.f;
        } else {
          Value out;
          if (!arith(OP_ADD, a, b, &out)) goto error;
          a = out;
        }
        --sp;
        break;
      }
      case OP_SUB: {
        Value& a = sp[-2];
        const Value& b = sp[-1];
        if (a.type == Type::Integer && b.type == Type::Integer) {
          a.i = static_cast<int64_t>(static_cast<uint64_t>(a.i) - static_cast<uint64_t>(b.i));
        } else if (a.type == Type::Float && b.type == Type::Float) {
          a.f -= b.f;
        } else {
          Value out;
          if (!arith(OP_SUB, a, b, &out)) goto error;
          a = out;
        }
        --sp;
        break;
      }
      case OP_MUL: {
        Value& a = sp[-2];
        const Value& b = sp[-1];
        if (a.type == Type::Integer && b.type == Type::Integer) {
          a.i = static_cast<int64_t>(static_cast<uint64_t>(a.i) * static_cast<uint64_t>(b.i));
        } else if (a.type == Type::Float && b.type == Type::Float) {
          a.f *= b.f;
        } else {
          Value out;
          if (!arith(OP_MUL, a, b, &out)) goto error;
          a = out;
        }
        --sp;
        break;
      }
      case OP_DIV:
      case OP_MOD:
      case OP_BAND:
      case OP_BOR:
      case OP_BXOR:
      case OP_SHL:
      case OP_SHR:
      case OP_USHR: {
        Value out;
        if (!arith(static_cast<uint8_t>(op_of(word)), sp[-2], sp[-1], &out)) goto error;
        sp[-2] = out;
        --sp;
        break;
      }
      case OP_NEG: {
        Value& a = sp[-1];
        if (a.type == Type::Integer) {
          a.i = static_cast<int64_t>(0 - static_cast<uint64_t>(a.i));
        } else if (a.type == Type::Float) {
          a.f = -a.f;
        } else {
          raise(std::string("cannot negate a '") + type_name(a.type) + "'");
          goto error;
        }
        break;
      }
      case OP_NOT: sp[-1] = Value::boolean(!sp[-1].truthy()); break;
      case OP_BNOT:
        if (sp[-1].type != Type::Integer) {
          raise(std::string("cannot apply '~' to a '") + type_name(sp[-1].type) + "'");
          goto error;
        }
        sp[-1].i = ~sp[-1].i;
        break;
      case OP_EQ:
        sp[-2] = Value::boolean(values_equal(sp[-2], sp[-1]));
        --sp;
        break;
      case OP_NE:
        sp[-2] = Value::boolean(!values_equal(sp[-2], sp[-1]));
        --sp;
        break;
      case OP_LT:
      case OP_LE:
      case OP_GT:
      case OP_GE:
      case OP_CMP3: {
        // Same codes as compare gives. With a NaN the order is 2, which no test below accepts, so
        // all four comparisons are false.
        int order;
        const Value& a = sp[-2];
        const Value& b = sp[-1];
        if (a.type == Type::Integer && b.type == Type::Integer) {
          order = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        } else if (!compare(a, b, &order)) {
          goto error;
        }
        bool result = false;
        switch (op_of(word)) {
          case OP_LT: result = order == -1; break;
          case OP_LE: result = order == -1 || order == 0; break;
          case OP_GT: result = order == 1; break;
          case OP_GE: result = order == 1 || order == 0; break;
          default:
            // A three-way result has no number for "unordered", so this form raises where the
            // others answer false.
            if (order == 2) {
              raise("cannot order NaN");
              goto error;
            }
            sp[-2] = Value::integer(order);
            --sp;
            // Goes straight to the next instruction, past the code below that would store a bool.
            continue;
        }
        sp[-2] = Value::boolean(result);
        --sp;
        break;
      }
      case OP_IN: {
        bool found;
        // The container is on top and the key below it, in the order `key in container` is
        // written.
        if (!contains(sp[-1], sp[-2], &found)) goto error;
        sp[-2] = Value::boolean(found);
        --sp;
        break;
      }
      case OP_TYPEOF: {
        String* name = new_string(type_name(sp[-1].type));
        if (!name) goto error;
        sp[-1] = Value::object(name);
        break;
      }
      case OP_CLONE: {
        Value copy;
        if (!clone(sp[-1], &copy)) goto error;
        sp[-1] = copy;
        break;
      }
      case OP_INC: {
        Value& a = sp[-1];
        if (a.type == Type::Integer) {
          // With -1 the argument becomes 2^64 - 1, and adding that wraps to a subtraction: 5
          // becomes 4.
          a.i = static_cast<int64_t>(static_cast<uint64_t>(a.i) + static_cast<uint64_t>(int64_t{arg_of(word)}));
        } else if (a.type == Type::Float) {
          a.f += static_cast<float>(arg_of(word));
        } else {
          raise(std::string("cannot increment or decrement a '") + type_name(a.type) + "'");
          goto error;
        }
        break;
      }

      case OP_JMP: pc += arg_of(word); break;
      case OP_JMP_FALSE:
        --sp;
        // sp now points at the popped condition, which stays readable until something is pushed
        // over it.
        if (!sp->truthy()) pc += arg_of(word);
        break;
      case OP_JMP_TRUE:
        --sp;
        if (sp->truthy()) pc += arg_of(word);
        break;
      case OP_JMP_FALSE_KEEP:
        // The deciding operand itself is the result of `&&`: 0 && x leaves 0, not false. Otherwise
        // it is popped to make way for the right side.
        if (!sp[-1].truthy()) {
          pc += arg_of(word);
        } else {
          --sp;
        }
        break;
      case OP_JMP_TRUE_KEEP:
        if (sp[-1].truthy()) {
          pc += arg_of(word);
        } else {
          --sp;
        }
        break;

      case OP_CALL: {
        const uint32_t nargs = static_cast<uint32_t>(arg_of(word));
        // With sp at index 20 and nargs 3, the function is at 16, `this` at 17 and the two
        // arguments at 18 and 19.
        const uint32_t func = static_cast<uint32_t>(sp - stack.data()) - nargs - 1;
        fr->pc = static_cast<uint32_t>(pc - code);
        // The result will replace the function at func, so on resuming the stack ends one above
        // it.
        fr->top = func + 1;
        const Type type = stack[func].type;
        if (type == Type::Closure) {
          if (!enter_closure(func, nargs, false)) goto error;
          goto reentry;
        }
        if (type == Type::Native) {
          if (!call_native(func, nargs)) {
            fr = &frames.back();
            goto error;
          }
          // Calls made by the native can have grown both the frame list and the stack, so these
          // pointers are taken again; the code and constants have not moved.
          fr = &frames.back();
          base = stack.data() + fr->base;
          sp = stack.data() + func + 1;
          break;
        }
        raise(std::string("attempt to call a '") + type_name(type) + "'");
        goto error;
      }
      case OP_RETURN:
      case OP_RETURN_NULL: {
        // Copied first, before the frame it may come from is dismantled.
        const Value result = op_of(word) == OP_RETURN ? sp[-1] : Value();
        const uint32_t frame_base = fr->base;
        close_outers(frame_base);
        // A return from inside a try block leaves its handlers behind; they must go with the
        // frame.
        handlers.resize(fr->handler_base);
        // The slot below the base held the function, which is where the caller looks for the
        // result.
        stack[frame_base - 1] = result;
        const bool entry = fr->entry;
        frames.pop_back();
        if (entry) {
          top = frame_base;
          return true;
        }
        goto reentry;
      }
      case OP_CLOSURE: {
        Proto* child = cl->proto->protos[static_cast<size_t>(arg_of(word))];
        // Until it is pushed, the new closure is reachable only from C++, while creating the
        // outers can start a collection.
        NoGc hold(this);
        Closure* made = new_closure(child);
        if (!made) goto error;
        if (!reserve((child->ndefaults + child->upvalues.size()) * sizeof(Value))) goto error;
        // The default values lie on top of the stack in parameter order, so defaults[0] belongs to
        // the first parameter that has one.
        made->defaults.assign(sp - child->ndefaults, sp);
        sp -= child->ndefaults;
        made->outers.reserve(child->upvalues.size());
        for (const UpvalueDesc& desc : child->upvalues) {
          // A local of this frame is captured by its absolute stack slot; anything further out is
          // an Outer this closure already holds and is shared as it is.
          Outer* outer = desc.from_parent_local ? find_outer(fr->base + desc.index) : cl->outers[desc.index];
          if (!outer) goto error;
          made->outers.push_back(outer);
        }
        *sp++ = Value::object(made);
        break;
      }
      case OP_CLOSE_TOP: {
        const uint32_t level = fr->base + static_cast<uint32_t>(arg_of(word));
        // Closing comes before the cut, as the slots above it are free to be overwritten
        // afterwards.
        if (open_outers && open_outers->slot >= level) close_outers(level);
        sp = base + arg_of(word);
        break;
      }
      case OP_NEWTABLE: {
        Table* t = new_table();
        if (!t) goto error;
        *sp++ = Value::object(t);
        break;
      }
      case OP_NEWARRAY: {
        Array* a = new_array(0);
        if (!a) goto error;
        *sp++ = Value::object(a);
        const size_t capacity = static_cast<size_t>(arg_of(word));
        if (!reserve(capacity * sizeof(Value))) goto error;
        a->items.reserve(capacity);
        break;
      }
      case OP_ARRAY_APPEND:
        if (!array_push(sp[-2].array(), sp[-1])) goto error;
        --sp;
        break;
      case OP_TABLE_INIT_K:
        if (!table_newslot(sp[-2].table(), K[arg_of(word)], sp[-1])) goto error;
        --sp;
        break;
      case OP_TABLE_INIT:
        if (!table_newslot(sp[-3].table(), sp[-2], sp[-1])) goto error;
        sp -= 2;
        break;
      case OP_FOREACH_PREP: {
        const Value& container = base[arg_of(word)];
        if (container.type != Type::Table && container.type != Type::Array && container.type != Type::String) {
          raise(std::string("cannot iterate a '") + type_name(container.type) + "'");
          goto error;
        }
        base[arg_of(word) + 1] = Value::integer(0);
        break;
      }
      case OP_FOREACH_NEXT: {
        const int32_t slot = arg_of(word);
        // Read even when the loop goes on, because pc has to get past the second word; the jump
        // counts from there.
        const int32_t done = static_cast<int32_t>(*pc++);
        const Value container = base[slot];
        int64_t position = base[slot + 1].i;
        Value key, value;
        bool more = false;
        if (container.type == Type::Array) {
          const HeapVector<Value>& items = container.array()->items;
          if (position < static_cast<int64_t>(items.size())) {
            key = Value::integer(position);
            value = items[static_cast<size_t>(position)];
            ++position;
            more = true;
          }
        } else if (container.type == Type::Table) {
          // The position is an entry position, not a count. With entry 1 removed, position 1 finds
          // entry 2 and is stored as 3, so gaps are stepped over once.
          const int64_t at = container.table()->next_live(position);
          if (at >= 0) {
            const TableEntry& entry = container.table()->entries[static_cast<size_t>(at)];
            key = entry.key;
            value = entry.value;
            position = at + 1;
            more = true;
          }
        } else {
          const String* s = container.str();
          if (position < static_cast<int64_t>(s->length)) {
            key = Value::integer(position);
            value = Value::integer(static_cast<unsigned char>(s->chars()[position]));
            ++position;
            more = true;
          }
        }
        if (!more) {
          pc += done;
          break;
        }
        base[slot + 1].i = position;
        base[slot + 2] = key;
        base[slot + 3] = value;
        // The four slots are container, position, key and value; the loop body starts with an
        // empty temporary area above them.
        sp = base + slot + 4;
        break;
      }
      case OP_TRY_PUSH: {
        const int32_t offset = arg_of(word);
        const uint32_t level = *pc++;
        // The target counts from after both words and is kept relative to the code. level is
        // relative to the frame's base, which unwind adds again.
        handlers.push_back({static_cast<uint32_t>(pc - code + offset), level});
        break;
      }
      case OP_TRY_POP: handlers.resize(handlers.size() - static_cast<size_t>(arg_of(word))); break;
      case OP_THROW:
        raise_value(sp[-1]);
        goto error;
      default:
        raise("invalid instruction");
        goto error;
    }
  }

error:
  // Saved so that current_line finds the failing instruction. fr must be the innermost frame here,
  // hence the reload after a failed native call.
  fr->pc = static_cast<uint32_t>(pc - code);
  // A handler has been set up in some frame of this loop, perhaps an outer one, so everything is
  // reloaded from there.
  if (unwind(floor)) goto reentry;
  return false;
}
