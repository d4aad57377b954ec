#pragma once
// Values and heap objects of the script machine (internal to src/system/script).
// - A Value is a tagged 16-byte copyable record: null, bool, 64-bit integer, 32-bit float,
//   or a pointer to a heap object (string, table, array, closure, native closure).
// - Every heap object belongs to exactly one machine's Heap: it is linked into the heap's
//   object list at creation and freed by that heap's collector (or when the machine closes,
//   cycles included). Objects never move.
// - The heap counts the bytes of its objects and of the containers inside them (through
//   HeapAllocator); the machine compares the count with its memory bound.
// - Strings are immutable and interned: two strings with the same bytes are one object, so
//   string equality and table lookups with string keys compare pointers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct ScriptMachine;
using ScriptNativeFn = int64_t (*)(ScriptMachine* vm);

namespace Script {

enum class Type : uint8_t {
  Null,
  Bool,
  Integer,
  Float,
  String,
  Table,
  Array,
  Closure,
  Native,
  // Internal objects that scripts never see as values.
  Proto,
  Outer,
};

struct Object {
  Object* gc_next = nullptr;
  Type type;
  bool marked = false;
  explicit Object(Type t) : type(t) {}
};

struct String;
struct Table;
struct Array;
struct Closure;
struct NativeClosure;

struct Value {
  Type type = Type::Null;
  union {
    bool b;
    int64_t i;
    float f;
    Object* o;
  };

  Value() : i(0) {}
  static Value null() { return Value(); }
  static Value boolean(bool v) {
    Value r;
    r.type = Type::Bool;
    r.b = v;
    return r;
  }
  static Value integer(int64_t v) {
    Value r;
    r.type = Type::Integer;
    r.i = v;
    return r;
  }
  static Value number(float v) {
    Value r;
    r.type = Type::Float;
    r.f = v;
    return r;
  }
  static Value object(Object* obj) {
    Value r;
    r.type = obj->type;
    r.o = obj;
    return r;
  }

  bool is_null() const { return type == Type::Null; }
  bool is_number() const { return type == Type::Integer || type == Type::Float; }
  bool is_object() const { return type >= Type::String; }
  // null, false, 0 and 0.0 are false; everything else is true.
  bool truthy() const {
    switch (type) {
      case Type::Null: return false;
      case Type::Bool: return b;
      case Type::Integer: return i != 0;
      case Type::Float: return f != 0.0f;
      default: return true;
    }
  }
  float as_float() const { return type == Type::Integer ? static_cast<float>(i) : f; }
  String* str() const { return reinterpret_cast<String*>(o); }
  Table* table() const { return reinterpret_cast<Table*>(o); }
  Array* array() const { return reinterpret_cast<Array*>(o); }
  Closure* closure() const { return reinterpret_cast<Closure*>(o); }
  NativeClosure* native() const { return reinterpret_cast<NativeClosure*>(o); }
};

// Same type and same payload (integers and floats are different keys; 0.0 and -0.0 are one).
bool raw_equal(const Value& a, const Value& b);
uint32_t value_hash(const Value& v);

// --- Memory accounting ---------------------------------------------------------------

struct Heap {
  size_t bytes = 0;       // everything the machine's objects hold
  size_t limit = 0;       // the machine's memory bound
  size_t threshold = 0;   // a collection runs at the next safe point once bytes pass this
  Object* objects = nullptr;
};

template <class T>
struct HeapAllocator {
  using value_type = T;
  Heap* heap = nullptr;
  HeapAllocator() = default;
  explicit HeapAllocator(Heap* h) : heap(h) {}
  template <class U>
  HeapAllocator(const HeapAllocator<U>& other) : heap(other.heap) {}
  T* allocate(size_t n) {
    heap->bytes += n * sizeof(T);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    heap->bytes -= n * sizeof(T);
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const HeapAllocator<U>& other) const {
    return heap == other.heap;
  }
};

template <class T>
using HeapVector = std::vector<T, HeapAllocator<T>>;

// --- Objects ---------------------------------------------------------------------------

struct String : Object {
  uint32_t hash;
  uint32_t length;
  String* intern_next = nullptr;  // chain of the machine's intern table
  String(uint32_t h, uint32_t len) : Object(Type::String), hash(h), length(len) {}
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  char* chars() { return reinterpret_cast<char*>(this + 1); }
  std::string_view view() const { return {chars(), length}; }
};

struct Array : Object {
  HeapVector<Value> items;
  explicit Array(Heap* heap) : Object(Type::Array), items(HeapAllocator<Value>(heap)) {}
};

// A table keeps its entries in insertion order; the index maps hashes to entries.
// A removed entry keeps its place with a null key until the next rebuild, so iteration
// by entry position survives removals made while iterating.
struct TableEntry {
  Value key;
  Value value;
};

struct Table : Object {
  HeapVector<TableEntry> entries;
  HeapVector<int32_t> index;  // -1: empty slot; else an entry position
  uint32_t live = 0;

  explicit Table(Heap* heap)
      : Object(Type::Table), entries(HeapAllocator<TableEntry>(heap)), index(HeapAllocator<int32_t>(heap)) {}

  Value* find(const Value& key);
  // Inserts or replaces. The caller has checked the key (not null, not NaN) and the memory
  // that insert_bytes() names.
  void set(const Value& key, const Value& value);
  bool remove(const Value& key, Value* old_value);
  uint32_t size() const { return live; }
  // Bytes an insertion of a new key may allocate (0 when there is room).
  size_t insert_bytes() const;
  // The first live entry at or after position `from`; -1 when there is none.
  int64_t next_live(int64_t from) const;

 private:
  void rebuild(size_t entry_capacity);
};

struct UpvalueDesc {
  bool from_parent_local;  // a local slot of the enclosing function, else one of its upvalues
  uint32_t index;
};

// A compiled function: code, constants, nested functions and what a closure must capture.
struct Proto : Object {
  HeapVector<uint32_t> code;
  HeapVector<int32_t> lines;  // source line of each code word
  HeapVector<Value> constants;
  HeapVector<Proto*> protos;
  HeapVector<UpvalueDesc> upvalues;
  String* name = nullptr;
  String* source = nullptr;
  uint32_t nparams = 0;    // declared parameters, `this` not included
  uint32_t ndefaults = 0;  // the last ndefaults parameters have default values
  bool varargs = false;    // extra arguments go to the array `vargv`
  uint32_t maxstack = 0;   // stack slots the frame needs, `this` included
  int32_t line = 0;
  explicit Proto(Heap* heap)
      : Object(Type::Proto),
        code(HeapAllocator<uint32_t>(heap)),
        lines(HeapAllocator<int32_t>(heap)),
        constants(HeapAllocator<Value>(heap)),
        protos(HeapAllocator<Proto*>(heap)),
        upvalues(HeapAllocator<UpvalueDesc>(heap)) {}
};

// A captured local: open while its frame runs (the value lives in the stack slot), closed
// (the value lives here) once the local's scope has ended.
struct Outer : Object {
  uint32_t slot = 0;
  bool open = true;
  Value closed;
  Outer* next_open = nullptr;
  Outer() : Object(Type::Outer) {}
  Value& ref(Value* stack) { return open ? stack[slot] : closed; }
};

struct Closure : Object {
  Proto* proto;
  HeapVector<Outer*> outers;
  HeapVector<Value> defaults;
  Closure(Heap* heap, Proto* p)
      : Object(Type::Closure), proto(p), outers(HeapAllocator<Outer*>(heap)), defaults(HeapAllocator<Value>(heap)) {}
};

struct NativeClosure : Object {
  ScriptNativeFn fn;
  String* name;
  NativeClosure(ScriptNativeFn f, String* n) : Object(Type::Native), fn(f), name(n) {}
};

// The name scripts see for a type ("integer", "table", ...), as typeof gives it.
const char* type_name(Type type);

}  // namespace Script
