// The methods every value type offers (len, conversions, slice, find, append, sort, raw*,
// call, ...). They are found when a slot lookup on the value misses: `a.len()`.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "system/script/script_native.h"

namespace Script {

namespace {

// Methods can be taken from one value and called on another (`f.call(other)`): each checks
// its `this`.
bool self_is(ScriptMachine* vm, const char* name, Type type) {
  // Argument 0 is the value the method was called on. Script arguments start at index 1, and
  // arg_count includes argument 0.
  if (vm->arg(0).type == type) return true;
  return vm->raise(std::string("'") + name + "' cannot be called on a '" + type_name(vm->arg(0).type) + "'");
}

// --- conversions -----------------------------------------------------------------------

// Text to number the way tointeger/tofloat read it: an optional sign and digits, or a
// decimal float; nothing else around it.
bool parse_number(std::string_view text, bool* is_float, int64_t* integer, float* number) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  int64_t i = 0;
  auto ri = std::from_chars(begin, end, i);
  // Both tests matter: "12.5" parses as 12 but stops at the dot, and "9223372036854775808" is out
  // of range for int64_t. Both go on to the float attempt.
  if (ri.ec == std::errc() && ri.ptr == end) {
    *is_float = false;
    *integer = i;
    return true;
  }
  double d = 0.0;
  auto rd = std::from_chars(begin, end, d);
  // The pointer must have reached the end again, so "1.5x" and "0x10" are refused.
  if ((rd.ec == std::errc() || rd.ec == std::errc::result_out_of_range) && rd.ptr == end) {
    *is_float = true;
    *number = static_cast<float>(d);
    return true;
  }
  return false;
}

// Shared by the number, bool and string delegates, hence the switch on the type of this. Since a
// script can call it on a value of another kind, the default case ends in an error.
int64_t value_tointeger(ScriptMachine* vm) {
  if (!check_arg_count(vm, "tointeger", 0, 0)) return SCRIPT_ERROR;
  const Value& self = vm->arg(0);
  switch (self.type) {
    case Type::Integer: return vm->ret(self);
    case Type::Float: return vm->ret(Value::integer(float_to_int(self.f)));
    case Type::Bool: return vm->ret(Value::integer(self.b ? 1 : 0));
    case Type::String: {
      bool is_float;
      int64_t i;
      float f;
      if (!parse_number(self.str()->view(), &is_float, &i, &f)) {
        vm->raise("cannot convert the string to a number");
        return SCRIPT_ERROR;
      }
      // parse_number writes either i or f, never both, so is_float must decide which one is read.
      return vm->ret(Value::integer(is_float ? float_to_int(f) : i));
    }
    default: break;
  }
  vm->raise("cannot convert to an integer");
  return SCRIPT_ERROR;
}

// The counterpart of value_tointeger with the same cases; a string written as an integer is parsed
// as one first and then converted, so "3" gives 3.0.
int64_t value_tofloat(ScriptMachine* vm) {
  if (!check_arg_count(vm, "tofloat", 0, 0)) return SCRIPT_ERROR;
  const Value& self = vm->arg(0);
  switch (self.type) {
    // A float holds whole numbers exactly up to 16777216; larger integers may be rounded.
    case Type::Integer: return vm->ret(Value::number(static_cast<float>(self.i)));
    case Type::Float: return vm->ret(self);
    case Type::Bool: return vm->ret(Value::number(self.b ? 1.0f : 0.0f));
    case Type::String: {
      bool is_float;
      int64_t i;
      float f;
      if (!parse_number(self.str()->view(), &is_float, &i, &f)) {
        vm->raise("cannot convert the string to a number");
        return SCRIPT_ERROR;
      }
      return vm->ret(Value::number(is_float ? f : static_cast<float>(i)));
    }
    default: break;
  }
  vm->raise("cannot convert to a float");
  return SCRIPT_ERROR;
}

int64_t value_tostring(ScriptMachine* vm) {
  if (!check_arg_count(vm, "tostring", 0, 0)) return SCRIPT_ERROR;
  Value out;
  // The conversion can fail, in which case out must not be returned.
  if (!vm->tostring(vm->arg(0), &out)) return SCRIPT_ERROR;
  return vm->ret(out);
}

int64_t number_tochar(ScriptMachine* vm) {
  if (!vm->arg(0).is_number()) {
    // Called for its error message alone: the value is neither integer nor float, so the check
    // fails and raises.
    self_is(vm, "tochar", Type::Integer);
    return SCRIPT_ERROR;
  }
  if (!check_arg_count(vm, "tochar", 0, 0)) return SCRIPT_ERROR;
  const Value& self = vm->arg(0);
  const int64_t code = self.type == Type::Integer ? self.i : float_to_int(self.f);
  // Keeps the low byte, so 65 and 321 both give "A" and -1 gives the byte 255.
  const char c = static_cast<char>(code & 0xff);
  return ret_string(vm, std::string_view(&c, 1));
}

// --- shared ----------------------------------------------------------------------------

int64_t value_len(ScriptMachine* vm) {
  if (!check_arg_count(vm, "len", 0, 0)) return SCRIPT_ERROR;
  const Value& self = vm->arg(0);
  switch (self.type) {
    case Type::String: return vm->ret(Value::integer(self.str()->length));
    case Type::Array: return vm->ret(Value::integer(static_cast<int64_t>(self.array()->items.size())));
    case Type::Table: return vm->ret(Value::integer(self.table()->size()));
    default: break;
  }
  vm->raise("len needs a string, an array or a table");
  return SCRIPT_ERROR;
}

// start and end (optional) of a slice of `length` items; negative values count from the end.
bool slice_range(ScriptMachine* vm, const char* name, size_t length, int64_t* start, int64_t* end) {
  if (!check_arg_count(vm, name, 1, 2)) return false;
  if (!arg_integer(vm, name, 1, start)) return false;
  *end = static_cast<int64_t>(length);
  // A null end counts as absent and leaves end at the full length.
  if (vm->arg_count() > 2 && !vm->arg(2).is_null() && !arg_integer(vm, name, 2, end)) return false;
  const int64_t n = static_cast<int64_t>(length);
  // With length 5, slice(-3, -1) becomes 2 to 4, the items at 2 and 3. A value still negative
  // after this lies before the start and is refused below.
  if (*start < 0) *start += n;
  if (*end < 0) *end += n;
  // Nothing is clamped. On success 0 <= start <= end <= length holds, and both slice methods rely
  // on it when they cast end - start to an unsigned size. start equal to end is a valid empty
  // slice.
  if (*start < 0 || *end > n || *start > *end) return vm->raise("slice out of range");
  return true;
}

// --- strings ---------------------------------------------------------------------------

int64_t string_slice(ScriptMachine* vm) {
  // Checked before str() is used, since this may be of another type when the method was taken from
  // a string and called elsewhere.
  if (!self_is(vm, "slice", Type::String)) return SCRIPT_ERROR;
  const String* self = vm->arg(0).str();
  int64_t start, end;
  if (!slice_range(vm, "slice", self->length, &start, &end)) return SCRIPT_ERROR;
  return ret_string(vm, self->view().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

int64_t string_find(ScriptMachine* vm) {
  if (!self_is(vm, "find", Type::String)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "find", 1, 2)) return SCRIPT_ERROR;
  const String* self = vm->arg(0).str();
  String* needle = nullptr;
  if (!arg_string(vm, "find", 1, &needle)) return SCRIPT_ERROR;
  int64_t start = 0;
  if (vm->arg_count() > 2 && !arg_integer(vm, "find", 2, &start)) return SCRIPT_ERROR;
  // start may equal the length: an empty needle is found there, and another one simply is not. The
  // test also rules out negatives before the cast to size_t.
  if (start < 0 || start > static_cast<int64_t>(self->length)) {
    vm->raise("find: start out of range");
    return SCRIPT_ERROR;
  }
  // Paid before the search, for the whole length even when start skips part of it.
  if (!vm->charge(self->length / 16)) return SCRIPT_ERROR;
  const size_t at = self->view().find(needle->view(), static_cast<size_t>(start));
  // No match is not an error; the method ends without a result value.
  if (at == std::string_view::npos) return 0;
  // The index counts from the beginning of the string, not from start.
  return vm->ret(Value::integer(static_cast<int64_t>(at)));
}

int64_t change_case(ScriptMachine* vm, const char* name, bool upper) {
  if (!self_is(vm, name, Type::String)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, name, 0, 0)) return SCRIPT_ERROR;
  std::string text(vm->arg(0).str()->view());
  for (char& c : text) {
    // toupper and tolower are undefined for negative values other than EOF, which bytes above 127
    // would be where char is signed.
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  // Bytes are mapped one for one, so the length stays the same; the original string is left alone,
  // as the work was done on a copy.
  return ret_string(vm, text);
}

int64_t string_tolower(ScriptMachine* vm) { return change_case(vm, "tolower", false); }
int64_t string_toupper(ScriptMachine* vm) { return change_case(vm, "toupper", true); }

// --- tables ----------------------------------------------------------------------------

int64_t table_rawget(ScriptMachine* vm) {
  if (!self_is(vm, "rawget", Type::Table)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "rawget", 1, 1)) return SCRIPT_ERROR;
  Value* v = vm->arg(0).table()->find(vm->arg(1));
  if (!v) {
    Value ignored;
    vm->get(Value(), vm->arg(1), &ignored);  // sets the "does not exist" error
    return SCRIPT_ERROR;
  }
  return vm->ret(*v);
}

int64_t table_rawset(ScriptMachine* vm) {
  if (!self_is(vm, "rawset", Type::Table)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "rawset", 2, 2)) return SCRIPT_ERROR;
  // Goes straight to the table's own slots and creates the key if needed; the table is returned so
  // that calls can be chained.
  if (!vm->table_newslot(vm->arg(0).table(), vm->arg(1), vm->arg(2))) return SCRIPT_ERROR;
  return vm->ret(vm->arg(0));
}

int64_t table_rawdelete(ScriptMachine* vm) {
  if (!self_is(vm, "rawdelete", Type::Table)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "rawdelete", 1, 1)) return SCRIPT_ERROR;
  Value old;
  // Deleting a missing key is no error: the method returns no value, where rawget would raise.
  if (!vm->arg(0).table()->remove(vm->arg(1), &old)) return 0;
  return vm->ret(old);
}

int64_t table_rawin(ScriptMachine* vm) {
  if (!self_is(vm, "rawin", Type::Table)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "rawin", 1, 1)) return SCRIPT_ERROR;
  // Tests for the slot, not for its value, so a key that holds null still counts as present.
  return vm->ret(Value::boolean(vm->arg(0).table()->find(vm->arg(1)) != nullptr));
}

// --- arrays ----------------------------------------------------------------------------

int64_t array_append(ScriptMachine* vm) {
  if (!self_is(vm, "append", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "append", 1, 1)) return SCRIPT_ERROR;
  // Growing the array can fail; the error is then already set.
  if (!vm->array_push(vm->arg(0).array(), vm->arg(1))) return SCRIPT_ERROR;
  return vm->ret(vm->arg(0));
}

int64_t array_pop(ScriptMachine* vm) {
  if (!self_is(vm, "pop", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "pop", 0, 0)) return SCRIPT_ERROR;
  HeapVector<Value>& items = vm->arg(0).array()->items;
  if (items.empty()) {
    vm->raise("pop on an empty array");
    return SCRIPT_ERROR;
  }
  // Copied out before pop_back, which ends the life of the item in the array.
  const Value last = items.back();
  items.pop_back();
  return vm->ret(last);
}

int64_t array_insert(ScriptMachine* vm) {
  if (!self_is(vm, "insert", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "insert", 2, 2)) return SCRIPT_ERROR;
  Array* self = vm->arg(0).array();
  int64_t index;
  if (!arg_integer(vm, "insert", 1, &index)) return SCRIPT_ERROR;
  // index may equal the size, which appends. remove has the stricter bound, as it needs an
  // existing item.
  if (index < 0 || index > static_cast<int64_t>(self->items.size())) {
    vm->raise("insert: index out of range");
    return SCRIPT_ERROR;
  }
  const Value value = vm->arg(2);
  // Charged before the array is touched, so running out of budget leaves it as it was.
  if (!vm->charge(self->items.size() / 8)) return SCRIPT_ERROR;
  if (!vm->array_push(self, value)) return SCRIPT_ERROR;
  // The value was appended at the end; the rotation moves it to index and shifts the later items
  // up by one. Inserting x at 1 into [a, b, c] goes from [a, b, c, x] to [a, x, b, c].
  std::rotate(self->items.begin() + index, self->items.end() - 1, self->items.end());
  return vm->ret(vm->arg(0));
}

int64_t array_remove(ScriptMachine* vm) {
  if (!self_is(vm, "remove", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "remove", 1, 1)) return SCRIPT_ERROR;
  HeapVector<Value>& items = vm->arg(0).array()->items;
  int64_t index;
  if (!arg_integer(vm, "remove", 1, &index)) return SCRIPT_ERROR;
  if (index < 0 || index >= static_cast<int64_t>(items.size())) {
    vm->raise("remove: index out of range");
    return SCRIPT_ERROR;
  }
  if (!vm->charge(items.size() / 8)) return SCRIPT_ERROR;
  // Saved before erase, which moves the later items down over this place.
  const Value removed = items[static_cast<size_t>(index)];
  items.erase(items.begin() + index);
  return vm->ret(removed);
}

int64_t array_resize(ScriptMachine* vm) {
  if (!self_is(vm, "resize", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "resize", 1, 2)) return SCRIPT_ERROR;
  int64_t size;
  if (!arg_integer(vm, "resize", 1, &size)) return SCRIPT_ERROR;
  // Refused before the cast below, where -1 would turn into an enormous size.
  if (size < 0) {
    vm->raise("resize needs a size of 0 or more");
    return SCRIPT_ERROR;
  }
  // Without a second argument new places are filled with null.
  const Value fill = vm->arg_count() > 2 ? vm->arg(2) : Value();
  if (!vm->array_resize(vm->arg(0).array(), static_cast<size_t>(size), fill)) return SCRIPT_ERROR;
  return vm->ret(vm->arg(0));
}

int64_t array_slice(ScriptMachine* vm) {
  if (!self_is(vm, "slice", Type::Array)) return SCRIPT_ERROR;
  const HeapVector<Value>& items = vm->arg(0).array()->items;
  int64_t start, end;
  if (!slice_range(vm, "slice", items.size(), &start, &end)) return SCRIPT_ERROR;
  // The new array has its final size from the start, so the copy below writes into existing items.
  // slice_range guarantees that the difference is not negative.
  Array* out = vm->new_array(static_cast<size_t>(end - start));
  if (!out) return SCRIPT_ERROR;
  const HeapVector<Value>& source = vm->arg(0).array()->items;
  // Copies the values one level deep: an array or table inside is shared by both arrays.
  std::copy(source.begin() + start, source.begin() + end, out->items.begin());
  return vm->ret(Value::object(out));
}

int64_t array_find(ScriptMachine* vm) {
  if (!self_is(vm, "find", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "find", 1, 1)) return SCRIPT_ERROR;
  const HeapVector<Value>& items = vm->arg(0).array()->items;
  if (!vm->charge(items.size() / 4)) return SCRIPT_ERROR;
  for (size_t i = 0; i < items.size(); ++i) {
    // Returns the index of the first equal item; without one the method ends with no value.
    if (values_equal(items[i], vm->arg(1))) return vm->ret(Value::integer(static_cast<int64_t>(i)));
  }
  return 0;
}

// A comparator call runs a nested interpreter loop: more work than its few instructions.
constexpr size_t kComparatorCallUnits = 8;

// Calls comparator(a, b) with the root table as `this`; order > 0 when a goes after b.
bool sort_order(ScriptMachine* vm, const Value& comparator, const Value& a, const Value& b, int* order) {
  // Without a comparator the machine's own ordering decides, and it may fail for values it cannot
  // order.
  if (comparator.is_null()) return vm->compare(a, b, order);
  if (!vm->charge(kComparatorCallUnits)) return false;
  // The slot where the function goes. call expects the function there, followed by this and the
  // arguments, and leaves the result in the same slot.
  const uint32_t func = vm->top;
  if (!vm->push(comparator) || !vm->push(Value::object(vm->root)) || !vm->push(a) || !vm->push(b)) return false;
  // The 3 counts this, a and b.
  if (!vm->call(func, 3)) return false;
  const Value result = vm->stack[func];
  // Drops the result, so the stack has the same height after each comparison; otherwise a long
  // sort would keep pushing it up.
  vm->top = func;
  if (result.type == Type::Integer) {
    *order = result.i > 0 ? 1 : (result.i < 0 ? -1 : 0);
  } else if (result.type == Type::Float) {
    *order = result.f > 0 ? 1 : (result.f < 0 ? -1 : 0);
  } else {
    return vm->raise("a sort function must return a number");
  }
  return true;
}

// A bottom-up merge sort on copies kept on the stack: any comparator (one that lies, one
// that changes the array) leaves memory safe, and equal items keep their order.
int64_t array_sort(ScriptMachine* vm) {
  if (!self_is(vm, "sort", Type::Array)) return SCRIPT_ERROR;
  if (!check_arg_count(vm, "sort", 0, 1)) return SCRIPT_ERROR;
  const Value comparator = vm->arg_count() > 1 ? vm->arg(1) : Value();
  // A null comparator means natural order and is let through; another value has to be a function.
  if (!comparator.is_null() && !arg_function(vm, "sort", 1)) return SCRIPT_ERROR;
  Array* self = vm->arg(0).array();
  const size_t n = self->items.size();
  // Both buffers are pushed as soon as they exist, so they stay referenced during the next
  // allocation and while the comparator runs. The merging touches these two and not the script's
  // array.
  Array* work = vm->new_array(n);
  if (!work || !vm->push(Value::object(work))) return SCRIPT_ERROR;
  Array* spare = vm->new_array(n);
  if (!spare || !vm->push(Value::object(spare))) return SCRIPT_ERROR;
  std::copy(self->items.begin(), self->items.end(), work->items.begin());
  // Each pass merges sorted runs of width items into runs twice as long. Five items take three
  // passes, with widths 1, 2 and 4.
  for (size_t width = 1; width < n; width *= 2) {
    // Paid per pass, so the cost grows with n times the number of passes even when no comparator
    // is given.
    if (!vm->charge(n / 4)) return SCRIPT_ERROR;
    for (size_t left = 0; left < n; left += 2 * width) {
      // Clamped to n for the last runs: with n 5 and width 2, the pass at left 4 has middle and
      // right at 5 and just copies one item.
      const size_t middle = std::min(left + width, n);
      const size_t right = std::min(left + 2 * width, n);
      size_t i = left, j = middle, k = left;
      while (i < middle && j < right) {
        int order;
        const Value a = work->items[i];
        const Value b = work->items[j];
        if (!sort_order(vm, comparator, a, b, &order)) return SCRIPT_ERROR;
        // The right item goes first only when the left one is strictly greater; on a tie the left
        // one wins, which keeps equal items in order.
        spare->items[k++] = order > 0 ? work->items[j++] : work->items[i++];
      }
      while (i < middle) spare->items[k++] = work->items[i++];
      while (j < right) spare->items[k++] = work->items[j++];
    }
    // After the swap work holds the sorted runs again, so the result is in work however many
    // passes there were, also when n is 0 or 1 and there were none.
    work->items.swap(spare->items);
  }
  // Replaces the whole content, so items the comparator added to or removed from the array during
  // the sort have no effect on the result.
  self->items.assign(work->items.begin(), work->items.end());
  return vm->ret(vm->arg(0));
}

// --- functions -------------------------------------------------------------------------

// f.call(this, args...): f with that this and those arguments.
int64_t function_call(ScriptMachine* vm) {
  const uint32_t count = vm->arg_count();
  // Argument 0 is f itself and argument 1 the value for its this, so two is the minimum.
  if (count < 2) {
    vm->raise("'call' needs the value for this");
    return SCRIPT_ERROR;
  }
  const uint32_t func = vm->top;
  // For f.call(t, 1, 2) this pushes f, t, 1 and 2, the layout that call expects: count is 4, and
  // count - 1 passes t and the two numbers.
  for (uint32_t i = 0; i < count; ++i) {
    if (!vm->push(vm->arg(i))) return SCRIPT_ERROR;
  }
  if (!vm->call(func, count - 1)) return SCRIPT_ERROR;
  // call has left the result of f on the stack, and it becomes the result of this method.
  return 1;
}

struct Method {
  const char* name;
  ScriptNativeFn fn;
};

// Creates the method table for one kind of value and fills it; the slot lookup of that kind falls
// back to it.
void add_methods(ScriptMachine* vm, DelegateKind kind, std::initializer_list<Method> methods) {
  vm->delegates[kind] = vm->new_table();
  for (const Method& m : methods) set_native(vm, vm->delegates[kind], m.name, m.fn);
}

}  // namespace

// Integers and floats share one table. The conversions and len are one native under several kinds
// and switch on the type, while slice and find have separate natives for strings and arrays, so a
// new kind needs either a case in the shared native or a native of its own.
void register_delegates(ScriptMachine* vm) {
  add_methods(vm, kDelegateNumber,
              {{"tointeger", value_tointeger}, {"tofloat", value_tofloat}, {"tostring", value_tostring},
               {"tochar", number_tochar}});
  add_methods(vm, kDelegateBool,
              {{"tointeger", value_tointeger}, {"tofloat", value_tofloat}, {"tostring", value_tostring}});
  add_methods(vm, kDelegateString,
              {{"len", value_len}, {"tointeger", value_tointeger}, {"tofloat", value_tofloat},
               {"tostring", value_tostring}, {"slice", string_slice}, {"find", string_find},
               {"tolower", string_tolower}, {"toupper", string_toupper}});
  add_methods(vm, kDelegateTable,
              {{"len", value_len}, {"rawget", table_rawget}, {"rawset", table_rawset},
               {"rawdelete", table_rawdelete}, {"rawin", table_rawin}, {"tostring", value_tostring}});
  add_methods(vm, kDelegateArray,
              {{"len", value_len}, {"append", array_append}, {"pop", array_pop}, {"insert", array_insert},
               {"remove", array_remove}, {"resize", array_resize}, {"sort", array_sort}, {"slice", array_slice},
               {"find", array_find}, {"tostring", value_tostring}});
  add_methods(vm, kDelegateFunction,
              {{"call", function_call}, {"tostring", value_tostring}});
}

}  // namespace Script
