#pragma once
// The script machine's instruction set (internal).
// An instruction is one 32-bit word: the opcode in the low 8 bits and a signed 24-bit
// argument above it; the few instructions with two arguments take a second whole word.
// The machine is a stack machine: a frame's slot 0 is `this`, then the parameters, then
// the locals in declaration order; expression temporaries sit above the locals. Jump
// arguments count words from the word after the instruction (and its second word).
#include <cstdint>

namespace Script {

enum Op : uint8_t {
  OP_NOP,
  OP_PUSH_NULL,
  OP_PUSH_TRUE,
  OP_PUSH_FALSE,
  OP_PUSH_INT,    // arg: the integer
  OP_PUSH_CONST,  // arg: constant index
  OP_PUSH_ROOT,
  OP_POP,   // arg: count
  OP_DUP,   // a -> a a
  OP_DUP2,  // a b -> a b a b
  OP_ROT,   // arg n: moves the top value down n-1 places (x1 .. xn -> xn x1 .. xn-1)
  OP_LOAD_LOCAL,   // arg: slot
  OP_STORE_LOCAL,  // arg: slot; the value stays on the stack
  OP_LOAD_OUTER,   // arg: upvalue index
  OP_STORE_OUTER,  // arg: upvalue index; the value stays
  // Free names: read from `this`, then the root table; `=` writes where the name exists.
  OP_GET_FREE,      // arg: name constant
  OP_SET_FREE,      // value -> value
  OP_NEWSLOT_FREE,  // value -> value (a slot of `this`)
  OP_DELETE_FREE,   // -> old value
  // `::name`
  OP_GET_ROOT,
  OP_SET_ROOT,
  OP_NEWSLOT_ROOT,
  OP_DELETE_ROOT,
  // obj.name with the name a constant
  OP_GET_K,      // obj -> value
  OP_SET_K,      // obj value -> value
  OP_NEWSLOT_K,  // obj value -> value
  OP_DELETE_K,   // obj -> old value
  // obj[key]
  OP_GET,      // obj key -> value
  OP_SET,      // obj key value -> value
  OP_NEWSLOT,  // obj key value -> value
  OP_DELETE,   // obj key -> old value
  // Method calls bind `this` to the object the function came from.
  OP_PREP_METHOD_K,  // obj -> function obj
  OP_PREP_METHOD,    // obj key -> function obj
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_NEG,
  OP_NOT,
  OP_BNOT,
  OP_BAND,
  OP_BOR,
  OP_BXOR,
  OP_SHL,
  OP_SHR,
  OP_USHR,
  OP_EQ,
  OP_NE,
  OP_LT,
  OP_LE,
  OP_GT,
  OP_GE,
  OP_CMP3,
  OP_IN,
  OP_TYPEOF,
  OP_CLONE,
  OP_INC,  // arg: +1 or -1; numbers only
  OP_JMP,
  OP_JMP_FALSE,       // pops the condition
  OP_JMP_TRUE,        // pops the condition
  OP_JMP_FALSE_KEEP,  // `&&`: jumps keeping a false value, else pops it
  OP_JMP_TRUE_KEEP,   // `||`
  OP_CALL,            // arg: argument count, `this` included; function this args -> result
  OP_RETURN,
  OP_RETURN_NULL,
  OP_CLOSURE,    // arg: nested function index; pops its default values
  OP_CLOSE_TOP,  // arg: slot; closes captured locals from it up and cuts the stack there
  OP_NEWTABLE,
  OP_NEWARRAY,      // arg: capacity
  OP_ARRAY_APPEND,  // array value -> array
  OP_TABLE_INIT_K,  // table value -> table (a slot named by a constant)
  OP_TABLE_INIT,    // table key value -> table
  OP_FOREACH_PREP,  // arg: slot of the container; the iterator position is the next slot
  OP_FOREACH_NEXT,  // arg: container slot; word 2: jump when done; sets key and value slots
  OP_TRY_PUSH,      // arg: jump to the handler; word 2: stack slot the handler restores
  OP_TRY_POP,       // arg: count
  OP_THROW,
  OP_COUNT
};

inline uint32_t encode(Op op, int32_t arg) {
  return static_cast<uint32_t>(op) | (static_cast<uint32_t>(arg) << 8);
}
inline Op op_of(uint32_t word) { return static_cast<Op>(word & 0xff); }
inline int32_t arg_of(uint32_t word) { return static_cast<int32_t>(word) >> 8; }

constexpr int32_t kMaxArg = (1 << 23) - 1;
constexpr int32_t kMinArg = -(1 << 23);

}  // namespace Script
