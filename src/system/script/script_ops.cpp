// Operations on script values shared by the interpreter, the library and the facade:
// conversion to text, arithmetic, comparison, slot access, cloning.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "system/script/script_opcodes.h"
#include "system/script/script_vm.h"

using namespace Script;

namespace {

// Only the type error at the end of arith uses these; an opcode without an entry reads "?".
const char* op_symbol(uint8_t op) {
  switch (op) {
    case OP_ADD: return "+";
    case OP_SUB: return "-";
    case OP_MUL: return "*";
    case OP_DIV: return "/";
    case OP_MOD: return "%";
    case OP_BAND: return "&";
    case OP_BOR: return "|";
    case OP_BXOR: return "^";
    case OP_SHL: return "<<";
    case OP_SHR: return ">>";
    case OP_USHR: return ">>>";
    default: return "?";
  }
}

// The key as an error message names it.
std::string key_text(const Value& key) {
  // Strings come back unquoted and objects only as their type, so a missing table key reads
  // "(table)".
  std::string text;
  switch (key.type) {
    case Type::String: return std::string(key.str()->view());
    case Type::Integer: return std::to_string(key.i);
    case Type::Float: format_float(key.f, text); return text;
    case Type::Bool: return key.b ? "true" : "false";
    case Type::Null: return "null";
    default: return std::string("(") + type_name(key.type) + ")";
  }
}

// kDelegateCount means the type has no method table; test for it before indexing delegates with
// the result.
DelegateKind delegate_kind(Type type) {
  switch (type) {
    case Type::Table: return kDelegateTable;
    case Type::Array: return kDelegateArray;
    case Type::String: return kDelegateString;
    case Type::Integer:
    case Type::Float: return kDelegateNumber;
    case Type::Bool: return kDelegateBool;
    case Type::Closure:
    case Type::Native: return kDelegateFunction;
    default: return kDelegateCount;
  }
}

}  // namespace

namespace Script {

// Six significant digits in general format, as %g prints: 2.0 gives "2" and 1234567.0 gives
// "1.23457e+06". The text is added behind whatever out already holds.
void format_float(float value, std::string& out) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  out.append(buffer, result.ptr);
}

int64_t float_to_int(float value) {
  // NaN is the one value unequal to itself; it becomes 0 because casting it to an integer is
  // undefined.
  if (value != value) return 0;
  // As a float this constant rounds to 2^63, the first value past the int64_t range. Larger values
  // and infinities saturate here, so the cast below only ever truncates: -1.9 gives -1.
  if (value >= 9.2233720e18f) return INT64_MAX;
  if (value <= -9.2233720e18f) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace Script

// Appends without clearing out and raises nothing, so error_text can use it while an error is
// pending.
void ScriptMachine::append_text(const Value& v, std::string& out) {
  char buffer[64];
  switch (v.type) {
    case Type::Null: out.append("null"); return;
    case Type::Bool: out.append(v.b ? "true" : "false"); return;
    case Type::Integer: {
      const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v.i);
      out.append(buffer, result.ptr);
      return;
    }
    case Type::Float: format_float(v.f, out); return;
    case Type::String: out.append(v.str()->view()); return;
    default: {
      // type_name says "function" for script and native functions alike, so natives get their own
      // wording here.
      const char* kind = v.type == Type::Native ? "native function" : type_name(v.type);
      std::snprintf(buffer, sizeof(buffer), "(%s : %p)", kind, static_cast<void*>(v.o));
      out.append(buffer);
      return;
    }
  }
}

// A string is handed back as the same object; other values are written by append_text into a new
// string. The only failure is new_string returning null, and *out is then untouched.
bool ScriptMachine::tostring(const Value& v, Value* out) {
  if (v.type == Type::String) {
    *out = v;
    return true;
  }
  std::string text;
  append_text(v, text);
  String* s = new_string(text);
  if (!s) return false;
  *out = Value::object(s);
  return true;
}

// Tries two integers, then two numbers as floats, then concatenation; what is left raises. *out is
// written only on success.
bool ScriptMachine::arith(uint8_t op, const Value& a, const Value& b, Value* out) {
  if (a.type == Type::Integer && b.type == Type::Integer) {
    // Signed overflow is undefined in C++, so sums, differences and products are formed unsigned
    // and wrap: the largest integer plus 1 gives the smallest.
    const uint64_t x = static_cast<uint64_t>(a.i);
    const uint64_t y = static_cast<uint64_t>(b.i);
    // Only the low six bits count, which keeps the C++ shift defined: shifting by 65 shifts by 1,
    // and by -1 shifts by 63.
    const unsigned shift = static_cast<unsigned>(b.i & 63);
    int64_t r = 0;
    switch (op) {
      case OP_ADD: r = static_cast<int64_t>(x + y); break;
      case OP_SUB: r = static_cast<int64_t>(x - y); break;
      case OP_MUL: r = static_cast<int64_t>(x * y); break;
      case OP_DIV:
        if (b.i == 0) return raise("division by zero");
        r = b.i == -1 ? static_cast<int64_t>(0 - x) : a.i / b.i;  // the minimum ÷ -1 wraps
        break;
      case OP_MOD:
        if (b.i == 0) return raise("modulo by zero");
        // The minimum % -1 overflows in C++ like the division does; the remainder by -1 is 0 for
        // every operand. Otherwise the sign follows the left operand: -7 % 2 is -1.
        r = b.i == -1 ? 0 : a.i % b.i;
        break;
      case OP_BAND: r = static_cast<int64_t>(x & y); break;
      case OP_BOR: r = static_cast<int64_t>(x | y); break;
      case OP_BXOR: r = static_cast<int64_t>(x ^ y); break;
      case OP_SHL: r = static_cast<int64_t>(x << shift); break;
      // Shifts the signed operand, so the sign is kept: -8 >> 1 is -4.
      case OP_SHR: r = a.i >> shift; break;
      // Shifts the unsigned copy, so zeros come in from the left: -1 >>> 60 is 15.
      case OP_USHR: r = static_cast<int64_t>(x >> shift); break;
      default: return raise("invalid arithmetic");
    }
    *out = Value::integer(r);
    return true;
  }
  // One float operand is enough to make the whole operation a float one: 1 + 0.5 is 1.5. Integers
  // beyond 2^24 may lose digits in the conversion, as 16777217 becomes 16777216.
  if (a.is_number() && b.is_number()) {
    const float x = a.as_float();
    const float y = b.as_float();
    switch (op) {
      case OP_ADD: *out = Value::number(x + y); return true;
      case OP_SUB: *out = Value::number(x - y); return true;
      case OP_MUL: *out = Value::number(x * y); return true;
      // Unlike the integer case, a zero divisor does not raise here; the result is an infinity or
      // NaN.
      case OP_DIV: *out = Value::number(x / y); return true;
      case OP_MOD: *out = Value::number(std::fmod(x, y)); return true;
      default: break;
    }
  } else if (op == OP_ADD && (a.type == Type::String || b.type == Type::String)) {
    if (a.type == Type::String && b.type == Type::String) {
      String* s = new_string2(a.str()->view(), b.str()->view());
      if (!s) return false;
      *out = Value::object(s);
      return true;
    }
    // With one string operand the other is converted as append_text writes it: "a" + 1 gives "a1"
    // and null + "x" gives "nullx".
    std::string left, right;
    append_text(a, left);
    append_text(b, right);
    String* s = new_string2(left, right);
    if (!s) return false;
    *out = Value::object(s);
    return true;
  }
  return raise(std::string("cannot apply '") + op_symbol(op) + "' to '" + type_name(a.type) + "' and '" +
               type_name(b.type) + "'");
}

// *order is -1, 0 or 1, or 2 when a NaN makes two numbers unordered; callers must handle the 2.
// Only two numbers or two strings compare, anything else raises.
bool ScriptMachine::compare(const Value& a, const Value& b, int* order) {
  if (a.type == Type::Integer && b.type == Type::Integer) {
    *order = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    return true;
  }
  if (a.is_number() && b.is_number()) {
    const float x = a.as_float();
    const float y = b.as_float();
    *order = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));
    return true;
  }
  if (a.type == Type::String && b.type == Type::String) {
    const std::string_view x = a.str()->view();
    const std::string_view y = b.str()->view();
    // Compares bytes, not letters of a language: "Z" sorts before "a", and a prefix before the
    // longer string, "ab" before "abc".
    const int c = x.compare(y);
    *order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return true;
  }
  return raise(std::string("cannot compare '") + type_name(a.type) + "' and '" + type_name(b.type) + "'");
}

// Looks in the value itself first and in the methods of its type last, so a table's own slot hides
// a method of the same name. With raise_missing false, a false result means "not there" and no
// error is set.
bool ScriptMachine::get(const Value& obj, const Value& key, Value* out, bool raise_missing) {
  switch (obj.type) {
    case Type::Table:
      if (Value* v = obj.table()->find(key)) {
        *out = *v;
        return true;
      }
      break;
    case Type::Array:
      if (key.is_number()) {
        // Float indexes are truncated toward zero, so 1.9 reads item 1 and -0.5 reads item 0.
        const int64_t i = key.type == Type::Integer ? key.i : float_to_int(key.f);
        const HeapVector<Value>& items = obj.array()->items;
        if (i >= 0 && static_cast<uint64_t>(i) < items.size()) {
          *out = items[static_cast<size_t>(i)];
          return true;
        }
        // A numeric key ends the search here, since methods are found by string keys only.
        return raise_missing ? raise("the index '" + key_text(key) + "' does not exist") : false;
      }
      break;
    case Type::String:
      if (key.is_number()) {
        const int64_t i = key.type == Type::Integer ? key.i : float_to_int(key.f);
        // Indexing a string yields the byte as an integer from 0 to 255, not a one-character
        // string.
        const String* s = obj.str();
        if (i >= 0 && static_cast<uint64_t>(i) < s->length) {
          *out = Value::integer(static_cast<unsigned char>(s->chars()[i]));
          return true;
        }
        return raise_missing ? raise("the index '" + key_text(key) + "' does not exist") : false;
      }
      break;
    default: break;
  }
  // The methods of the value's type.
  const DelegateKind kind = delegate_kind(obj.type);
  if (key.type == Type::String && kind != kDelegateCount) {
    if (Value* v = delegates[kind]->find(key)) {
      *out = *v;
      return true;
    }
  }
  return raise_missing ? raise("the index '" + key_text(key) + "' does not exist") : false;
}

// Replaces existing slots only; creating one is newslot's job. Methods of the type are not
// consulted, so assigning to a method name the table lacks raises.
bool ScriptMachine::set(const Value& obj, const Value& key, const Value& value) {
  if (obj.type == Type::Table) {
    if (Value* v = obj.table()->find(key)) {
      *v = value;
      return true;
    }
    return raise("the index '" + key_text(key) + "' does not exist");
  }
  if (obj.type == Type::Array) {
    if (key.is_number()) {
      const int64_t i = key.type == Type::Integer ? key.i : float_to_int(key.f);
      HeapVector<Value>& items = obj.array()->items;
      if (i >= 0 && static_cast<uint64_t>(i) < items.size()) {
        items[static_cast<size_t>(i)] = value;
        return true;
      }
    }
    return raise("the index '" + key_text(key) + "' does not exist");
  }
  return raise(std::string("cannot assign a slot of a '") + type_name(obj.type) + "'");
}

bool ScriptMachine::newslot(const Value& obj, const Value& key, const Value& value) {
  if (obj.type != Type::Table) {
    return raise(std::string("cannot create a slot in a '") + type_name(obj.type) + "'");
  }
  return table_newslot(obj.table(), key, value);
}

// The removed value goes to *old_value, which the delete instructions push as their result. Arrays
// are refused like every other non-table.
bool ScriptMachine::remove(const Value& obj, const Value& key, Value* old_value) {
  if (obj.type != Type::Table) {
    return raise(std::string("cannot delete a slot of a '") + type_name(obj.type) + "'");
  }
  if (!obj.table()->remove(key, old_value)) return raise("the index '" + key_text(key) + "' does not exist");
  return true;
}

// Unlike get, this does not search the type's methods: a free name is a slot of `this` or of the
// root table, or an error.
bool ScriptMachine::get_free(const Value& self, String* name, Value* out) {
  const Value key = Value::object(name);
  if (self.type == Type::Table) {
    if (Value* v = self.table()->find(key)) {
      *out = *v;
      return true;
    }
  }
  if (Value* v = root->find(key)) {
    *out = *v;
    return true;
  }
  return raise("the index '" + std::string(name->view()) + "' does not exist");
}

// Writes where get_free would read: if both `this` and the root table have the name, only the slot
// of `this` changes.
bool ScriptMachine::set_free(const Value& self, String* name, const Value& value) {
  const Value key = Value::object(name);
  Value* slot = self.type == Type::Table ? self.table()->find(key) : nullptr;
  if (!slot) slot = root->find(key);
  if (!slot) return raise("the index '" + std::string(name->view()) + "' does not exist");
  *slot = value;
  return true;
}

// Copies one level: nested tables and arrays are shared between source and copy. Strings,
// functions and plain values come back as they are.
bool ScriptMachine::clone(const Value& v, Value* out) {
  // Until it is stored in *out, only a C++ local knows the copy, so a collection during the
  // inserts could free it.
  NoGc hold(this);
  if (v.type == Type::Table) {
    const Table* source = v.table();
    Table* copy = new_table();
    if (!copy) return false;
    for (const TableEntry& e : source->entries) {
      // Removed entries are skipped, so the copy has the live entries in the same order without
      // the gaps.
      if (e.key.is_null()) continue;
      if (!table_newslot(copy, e.key, e.value)) return false;
    }
    *out = Value::object(copy);
    return true;
  }
  if (v.type == Type::Array) {
    const HeapVector<Value>& items = v.array()->items;
    Array* copy = new_array(items.size());
    if (!copy) return false;
    std::copy(items.begin(), items.end(), copy->items.begin());
    *out = Value::object(copy);
    return true;
  }
  *out = v;
  return true;
}

bool ScriptMachine::contains(const Value& obj, const Value& key, bool* out) {
  if (obj.type == Type::Table) {
    *out = obj.table()->find(key) != nullptr;
    return true;
  }
  if (obj.type == Type::Array) {
    // Arrays are asked for an index, not a value: 2 is in a three-item array whatever it holds.
    // The -1 stands for non-numeric keys, which are never found.
    const int64_t i = key.type == Type::Integer ? key.i : (key.type == Type::Float ? float_to_int(key.f) : -1);
    *out = key.is_number() && i >= 0 && static_cast<uint64_t>(i) < obj.array()->items.size();
    return true;
  }
  return raise(std::string("'in' cannot look into a '") + type_name(obj.type) + "'");
}
