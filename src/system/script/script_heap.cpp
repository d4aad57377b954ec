// The script machine's memory: object creation against the memory bound, string interning
// and the mark-and-sweep collector.
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "system/script/script_vm.h"

using namespace Script;

namespace {

// Owns every object a script creates and keeps their total size under the caller's bound. Creation
// goes through reserve, which may collect, then tests the bound and charges the budget;
// make_object then links the block at the head of heap.objects. Strings are also chained in the
// intern buckets, so equal texts share one String, and those buckets do not keep a string alive. A
// collection marks from the machine's roots, drops unmarked strings from the buckets and sweeps
// the object list. Since a creation may collect, an object held only in a local variable must be
// made reachable, or covered by NoGc, before the next one.
constexpr size_t kMinThresholdGrowth = 256 * 1024;
constexpr size_t kInitialStringBuckets = 256;
constexpr size_t kBytesPerUnit = 2;
constexpr size_t kBytesPerHashUnit = 8;

// Mixes eight bytes at a time, then the remaining 0 to 7 bytes padded with zeros. The length goes
// into the seed, so that texts differing only in trailing zero bytes still start from different
// states. The memcpy loads allow any alignment.
uint32_t hash_bytes(const char* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// Must give the same figure make_object added to heap.bytes, including the extra byte of a
// string's terminator; otherwise the count would drift with each freed object. Memory held by an
// object's containers is not part of it.
size_t object_size(const Object* o) {
  switch (o->type) {
    case Type::String: return sizeof(String) + static_cast<const String*>(o)->length + 1;
    case Type::Table: return sizeof(Table);
    case Type::Array: return sizeof(Array);
    case Type::Closure: return sizeof(Closure);
    case Type::Native: return sizeof(NativeClosure);
    case Type::Proto: return sizeof(Proto);
    case Type::Outer: return sizeof(Outer);
    default: return 0;
  }
}

// Unlinks nothing: the caller must already have taken the object off heap.objects and, for an
// interned string, out of its bucket. The size is read first because it depends on the type and
// length stored in the object.
void destroy_object(Heap& heap, Object* o) {
  const size_t size = object_size(o);
  switch (o->type) {
    case Type::Table: static_cast<Table*>(o)->~Table(); break;
    case Type::Array: static_cast<Array*>(o)->~Array(); break;
    case Type::Closure: static_cast<Closure*>(o)->~Closure(); break;
    case Type::Proto: static_cast<Proto*>(o)->~Proto(); break;
    default: break;  // strings, natives and outers own no containers
  }
  ::operator delete(o);
  heap.bytes -= size;
}

}  // namespace

ScriptMachine::ScriptMachine(const ScriptLimits& l)
    : limits(l), stack(HeapAllocator<Value>(&heap)), intern(HeapAllocator<String*>(&heap)) {
  // Building the libraries must not fail, whatever bound the caller chose.
  heap.limit = std::numeric_limits<size_t>::max();
  heap.threshold = std::numeric_limits<size_t>::max();
  intern.assign(kInitialStringBuckets, nullptr);
  {
    // The root table and the library objects are built step by step while some are held only by
    // local variables, so no collection may run until they are linked.
    NoGc hold(this);
    root = new_table();
    Script::register_delegates(this);
    Script::register_base_lib(this);
  }
  // The real bound applies only from here on. The first collection becomes due once 256 KiB have
  // been added to what the libraries take.
  heap.limit = limits.memory_bytes;
  heap.threshold = heap.bytes + kMinThresholdGrowth;
}

// Frees the whole list without marking. The next pointer is read before the object is destroyed,
// and the intern buckets are not followed again, so their stale pointers do no harm.
ScriptMachine::~ScriptMachine() {
  Object* o = heap.objects;
  while (o) {
    Object* next = o->gc_next;
    destroy_object(heap, o);
    o = next;
  }
  heap.objects = nullptr;
}

// --- allocation ------------------------------------------------------------------------

void ScriptMachine::collect_if_due(size_t incoming) {
  if (no_gc == 0 && heap.bytes + incoming > heap.threshold) collect();
}

// The order matters: collecting first lets garbage make room before the bound is tested. The test
// subtracts instead of adding, so a huge request cannot overflow, and the first comparison keeps
// that subtraction from wrapping. Nothing is added to heap.bytes here; a request of 1000 bytes
// only costs 500 budget units.
bool ScriptMachine::reserve(size_t bytes) {
  collect_if_due(bytes);
  if (bytes > heap.limit || heap.bytes > heap.limit - bytes) return raise_memory();
  // New memory is the dearest work a script can ask for (first use of a page costs far more
  // than an instruction), so it counts against the budget too.
  return charge(bytes / kBytesPerUnit);
}

namespace {

// extra is room behind the object, used for a string's characters. A collection can happen only in
// reserve, before the object exists, so the new object itself is not at risk until the next
// reservation. Returns null with the error already raised.
template <class T, class... Args>
T* make_object(ScriptMachine* vm, size_t extra, Args&&... args) {
  const size_t size = sizeof(T) + extra;
  if (!vm->reserve(size)) return nullptr;
  void* memory = ::operator new(size);
  vm->heap.bytes += size;
  T* obj = new (memory) T(std::forward<Args>(args)...);
  obj->gc_next = vm->heap.objects;
  vm->heap.objects = obj;
  return obj;
}

}  // namespace

namespace {

// The mask replaces a modulo and needs a bucket count that is a power of two. Hash and length are
// compared first, so memcmp runs only on likely matches and never past the shorter text.
String* find_interned(const HeapVector<String*>& intern, uint32_t hash, std::string_view text) {
  for (String* s = intern[hash & (intern.size() - 1)]; s; s = s->intern_next) {
    if (s->hash == hash && s->length == text.size() && std::memcmp(s->chars(), text.data(), text.size()) == 0) {
      return s;
    }
  }
  return nullptr;
}

}  // namespace

// buckets must be a power of two. The nodes are relinked in place using their stored hash, so no
// string is moved or hashed again; only the order within a chain changes.
void ScriptMachine::rehash_strings(size_t buckets) {
  HeapVector<String*> rehashed(buckets, nullptr, intern.get_allocator());
  const size_t mask = buckets - 1;
  for (String* head : intern) {
    while (head) {
      String* next = head->intern_next;
      head->intern_next = rehashed[head->hash & mask];
      rehashed[head->hash & mask] = head;
      head = next;
    }
  }
  intern.swap(rehashed);
}

// s must have its final hash and must not be in the table yet. Growth starts at one string per
// bucket: with 256 buckets, the 257th string doubles them to 512.
void ScriptMachine::intern_insert(String* s) {
  // More buckets when there is room under the bound (no collection may run here: s is not
  // reachable yet); without room the chains just grow longer.
  const size_t grown_bytes = intern.size() * 2 * sizeof(String*);
  if (intern_count >= intern.size() && heap.bytes + grown_bytes <= heap.limit) rehash_strings(intern.size() * 2);
  String*& bucket = intern[s->hash & (intern.size() - 1)];
  s->intern_next = bucket;
  bucket = s;
  ++intern_count;
}

String* ScriptMachine::new_string(std::string_view text) {
  if (text.size() > heap.limit) {
    raise_memory();
    return nullptr;
  }
  // Charged even when the text turns out to exist already, since looking it up costs work in
  // proportion to its length.
  if (!charge(text.size() / kBytesPerHashUnit)) return nullptr;  // hashing and comparing
  const uint32_t hash = hash_bytes(text.data(), text.size());
  if (String* existing = find_interned(intern, hash, text)) return existing;
  // This call can collect before the characters are copied, so text must not point into a string
  // that nothing reachable holds.
  String* s = make_object<String>(this, text.size() + 1, hash, static_cast<uint32_t>(text.size()));
  if (!s) return nullptr;
  if (!text.empty()) std::memcpy(s->chars(), text.data(), text.size());
  s->chars()[text.size()] = '\0';
  intern_insert(s);
  return s;
}

// Joins two texts without a temporary buffer. The String is created with a placeholder hash,
// filled, and hashed only then, because the hash covers the joined bytes. Both sources must
// survive the collection that creating it may trigger.
String* ScriptMachine::new_string2(std::string_view a, std::string_view b) {
  const size_t length = a.size() + b.size();
  if (length > heap.limit) {
    raise_memory();
    return nullptr;
  }
  // Written in place once; dropped again when an equal string exists already.
  String* s = make_object<String>(this, length + 1, 0u, static_cast<uint32_t>(length));
  if (!s) return nullptr;
  if (!a.empty()) std::memcpy(s->chars(), a.data(), a.size());
  if (!b.empty()) std::memcpy(s->chars() + a.size(), b.data(), b.size());
  s->chars()[length] = '\0';
  s->hash = hash_bytes(s->chars(), length);
  if (String* existing = find_interned(intern, s->hash, s->view())) {
    heap.objects = s->gc_next;  // s is the newest object, first in the list
    // s was never put into a bucket, so taking it off the object list is enough before freeing it.
    destroy_object(heap, s);
    return existing;
  }
  intern_insert(s);
  return s;
}

Table* ScriptMachine::new_table() { return make_object<Table>(this, 0, &heap); }

Array* ScriptMachine::new_array(size_t size) {
  // Dividing the bound avoids an overflow in size * sizeof(Value) below.
  if (size > heap.limit / sizeof(Value)) {
    raise_memory();
    return nullptr;
  }
  if (!reserve(size * sizeof(Value) + sizeof(Array))) return nullptr;
  Array* array = make_object<Array>(this, 0, &heap);
  if (array) array->items.resize(size);
  return array;
}

Closure* ScriptMachine::new_closure(Proto* proto) { return make_object<Closure>(this, 0, &heap, proto); }

NativeClosure* ScriptMachine::new_native(ScriptNativeFn fn, std::string_view name) {
  // The name string is referenced only by a local until the native holds it, and creating the
  // native could otherwise collect it.
  NoGc hold(this);
  String* n = new_string(name);
  if (!n) return nullptr;
  return make_object<NativeClosure>(this, 0, fn, n);
}

Proto* ScriptMachine::new_proto() { return make_object<Proto>(this, 0, &heap); }

Outer* ScriptMachine::new_outer() { return make_object<Outer>(this, 0); }

// Capacity goes 4, 8, 16 and so on, so repeated pushes cost constant time on average. The whole
// new block is reserved because the old one still exists while the elements are moved. The
// reservation can collect, so array and value must be reachable.
bool ScriptMachine::array_push(Array* array, const Value& value) {
  HeapVector<Value>& items = array->items;
  if (items.size() == items.capacity()) {
    const size_t grown = items.capacity() < 4 ? 4 : items.capacity() * 2;
    if (grown > heap.limit / sizeof(Value) || !reserve(grown * sizeof(Value))) return raise_memory();
    items.reserve(grown);
  }
  items.push_back(value);
  return true;
}

// Shrinking, or growing within the present capacity, reserves nothing. New slots get fill;
// existing ones keep their values.
bool ScriptMachine::array_resize(Array* array, size_t size, const Value& fill) {
  if (size > array->items.size()) {
    if (size > heap.limit / sizeof(Value)) return raise_memory();
    if (size > array->items.capacity() && !reserve((size - array->items.size()) * sizeof(Value))) return false;
  }
  array->items.resize(size, fill);
  return true;
}

bool ScriptMachine::table_newslot(Table* table, const Value& key, const Value& value) {
  if (key.is_null()) return raise("null cannot be used as a table key");
  // NaN differs from itself, so a slot stored under it could not be found again by comparison.
  if (key.type == Type::Float && key.f != key.f) return raise("NaN cannot be used as a table key");
  if (Value* existing = table->find(key)) {
    *existing = value;
    return true;
  }
  const size_t bytes = table->insert_bytes();
  // Reserving before set means a refusal leaves the table unchanged. Overwriting an existing key
  // above takes this path out entirely and needs no memory.
  if (bytes && !reserve(bytes)) return false;
  table->set(key, value);
  return true;
}

// Works only when no frame is active. The factor of two avoids shrinking and regrowing repeatedly:
// with top 0 and an initial_stack of 1024, nothing happens up to 2048 slots, and above that the
// stack is cut to 1024.
void ScriptMachine::trim_stack() {
  if (!frames.empty() || stack.size() <= 2 * (static_cast<size_t>(top) + initial_stack)) return;
  stack.resize(static_cast<size_t>(top) + initial_stack);
  stack.shrink_to_fit();
}

// Doubles until slots fit: from 64, a need of 200 gives 256, and 192 added slots are reserved. The
// resize can move the stack, so pointers and references into it must be fetched again after a
// call.
bool ScriptMachine::ensure_stack(size_t slots) {
  if (slots <= stack.size()) return true;
  size_t grown = stack.size() < 64 ? 64 : stack.size();
  while (grown < slots) grown *= 2;
  if (!reserve((grown - stack.size()) * sizeof(Value))) return false;
  stack.resize(grown);
  return true;
}

// The clamp keeps the conversion to a signed number in range. Outside any call the budget still
// goes down, but no error is raised.
bool ScriptMachine::charge(size_t units) {
  budget_left -= static_cast<int64_t>(units > static_cast<size_t>(INT64_MAX / 2) ? INT64_MAX / 2 : units);
  if (budget_left < 0 && call_nesting > 0) return raise_budget();
  return true;
}

// --- collection ------------------------------------------------------------------------

namespace {

// Uses an explicit list instead of recursion, so deeply nested data cannot exhaust the native
// stack. An object is marked when first met, which makes cycles end and puts each object on the
// list at most once. Strings refer to nothing and are only marked.
struct Marker {
  std::vector<Object*> gray;
  size_t visited = 0;

  void object(Object* o) {
    if (!o || o->marked) return;
    o->marked = true;
    ++visited;
    if (o->type != Type::String) gray.push_back(o);
  }
  void value(const Value& v) {
    if (v.is_object()) object(v.o);
  }
  void drain() {
    while (!gray.empty()) {
      Object* o = gray.back();
      gray.pop_back();
      switch (o->type) {
        case Type::Table:
          for (const TableEntry& e : static_cast<Table*>(o)->entries) {
            value(e.key);
            value(e.value);
          }
          break;
        case Type::Array:
          for (const Value& v : static_cast<Array*>(o)->items) value(v);
          break;
        case Type::Closure: {
          Closure* c = static_cast<Closure*>(o);
          object(c->proto);
          for (Outer* outer : c->outers) object(outer);
          for (const Value& v : c->defaults) value(v);
          break;
        }
        case Type::Native: object(static_cast<NativeClosure*>(o)->name); break;
        case Type::Proto: {
          Proto* p = static_cast<Proto*>(o);
          for (const Value& v : p->constants) value(v);
          for (Proto* child : p->protos) object(child);
          object(p->name);
          object(p->source);
          break;
        }
        case Type::Outer: {
          Outer* outer = static_cast<Outer*>(o);
          if (!outer->open) value(outer->closed);
          break;
        }
        default: break;
      }
    }
  }
};

}  // namespace

void ScriptMachine::collect() {
  Marker marker;
  marker.object(root);
  for (Table* t : delegates) marker.object(t);
  marker.value(error_value);
  // Values may lie above top: a closure's frame reaches to its window_end, a native's to its top.
  // Scanning to the highest of these covers the suspended callers as well.
  size_t mark_end = top;
  for (const Frame& f : frames) {
    marker.object(f.closure);
    marker.object(f.native);
    const size_t end = f.closure ? f.window_end : f.top;
    if (end > mark_end) mark_end = end;
  }
  if (mark_end > stack.size()) mark_end = stack.size();
  for (size_t i = 0; i < mark_end; ++i) marker.value(stack[i]);
  for (Outer* o = open_outers; o; o = o->next_open) marker.object(o);
  marker.drain();

  // Forget dead strings in the intern table before freeing them.
  for (String*& head : intern) {
    String** link = &head;
    while (*link) {
      if ((*link)->marked) {
        link = &(*link)->intern_next;
      } else {
        *link = (*link)->intern_next;
        --intern_count;
      }
    }
  }
  // Clearing the mark on survivors here prepares the next collection, as marking skips objects
  // whose flag is set.
  size_t freed = 0;
  Object** link = &heap.objects;
  while (*link) {
    Object* o = *link;
    if (o->marked) {
      o->marked = false;
      link = &o->gc_next;
    } else {
      *link = o->gc_next;
      destroy_object(heap, o);
      ++freed;
    }
  }

  // Give back what a passing peak of strings left in the bucket array.
  while (intern.size() > kInitialStringBuckets && intern_count * 4 < intern.size()) {
    rehash_strings(intern.size() / 2);
  }

  // Next collection once as much again is allocated (at least 256 KiB), but never later
  // than half-way to the bound, so garbage does not push a live set under the bound over it.
  const size_t live = heap.bytes;
  // With a bound of 64 MiB, 10 MiB live gives a threshold of 20 MiB; 50 MiB live leaves 14, so
  // growth is cut to 7 and the threshold is 57 MiB.
  size_t growth = live > kMinThresholdGrowth ? live : kMinThresholdGrowth;
  const size_t room = live < heap.limit ? (heap.limit - live) / 2 : 0;
  if (growth > room) growth = room;
  heap.threshold = live + growth;
  // Collection work counts against the budget of the call it happens in.
  budget_left -= static_cast<int64_t>(marker.visited + freed);
}
