// Insertion-ordered hash table of the script machine.
#include <cstring>

#include "system/script/script_value.h"

namespace Script {

namespace {

// Callers mask the hash to a power of two, so the shifts and multiplications must carry high bits
// down into the low ones.
uint32_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

constexpr size_t kMinEntries = 4;

// At least twice the live count, as a power of two from 4 up: 2 live entries give 4, 3 give 8, 5
// give 16.
size_t grown_capacity(uint32_t live) {
  size_t capacity = kMinEntries;
  while (capacity < static_cast<size_t>(live) * 2) capacity *= 2;
  return capacity;
}

}  // namespace

// Strings compare by pointer, which holds only because they are interned. NaN equals nothing,
// itself included, so it could never be found as a key.
bool raw_equal(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::Null: return true;
    case Type::Bool: return a.b == b.b;
    case Type::Integer: return a.i == b.i;
    case Type::Float: return a.f == b.f;
    default: return a.o == b.o;
  }
}

// Must give one hash to keys that raw_equal calls equal. Unequal keys may collide; find still
// tells them apart.
uint32_t value_hash(const Value& v) {
  switch (v.type) {
    case Type::Null: return 0;
    case Type::Bool: return v.b ? 1u : 2u;
    case Type::Integer: return mix64(static_cast<uint64_t>(v.i));
    case Type::Float: {
      if (v.f == 0.0f) return 3u;  // 0.0 and -0.0 are one key
      uint32_t bits;
      std::memcpy(&bits, &v.f, sizeof(bits));
      return mix64(bits ^ 0x9e3779b97f4a7c15ull);
    }
    case Type::String: return v.str()->hash;
    default: return mix64(reinterpret_cast<uintptr_t>(v.o));
  }
}

const char* type_name(Type type) {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Integer: return "integer";
    case Type::Float: return "float";
    case Type::String: return "string";
    case Type::Table: return "table";
    case Type::Array: return "array";
    case Type::Closure:
    case Type::Native: return "function";
    case Type::Proto: return "function prototype";
    case Type::Outer: return "outer";
  }
  return "unknown";
}

// Linear probing: a collision moves to the next slot, wrapping at the end. The index has at least
// twice as many slots as entries fit, so an empty slot always ends the loop. The pointer is valid
// until the entries are next rebuilt.
Value* Table::find(const Value& key) {
  if (index.empty()) return nullptr;
  const size_t mask = index.size() - 1;
  for (size_t slot = value_hash(key) & mask;; slot = (slot + 1) & mask) {
    const int32_t at = index[slot];
    if (at < 0) return nullptr;
    TableEntry& entry = entries[static_cast<size_t>(at)];
    if (raw_equal(entry.key, key)) return &entry.value;
  }
}

// Must apply the same test and growth rule as set, or the memory check would not match what set
// allocates.
size_t Table::insert_bytes() const {
  if (entries.size() < entries.capacity() && !index.empty()) return 0;
  const size_t capacity = grown_capacity(live);
  return capacity * sizeof(TableEntry) + capacity * 2 * sizeof(int32_t);
}

void Table::rebuild(size_t entry_capacity) {
  // Drop removed entries, keep the order of the others.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key.is_null()) continue;
    if (kept != i) entries[kept] = entries[i];
    ++kept;
  }
  entries.resize(kept);
  if (entry_capacity > entries.capacity()) {
    HeapVector<TableEntry> grown(entries.get_allocator());
    grown.reserve(entry_capacity);
    grown.assign(entries.begin(), entries.end());
    entries.swap(grown);
  }
  size_t index_size = kMinEntries * 2;
  while (index_size < entries.capacity() * 2) index_size *= 2;
  // Entry positions have changed, so the index is refilled from scratch; this also drops the slots
  // that led to removed entries.
  index.assign(index_size, -1);
  const size_t mask = index_size - 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t slot = value_hash(entries[i].key) & mask;
    while (index[slot] >= 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<int32_t>(i);
  }
}

void Table::set(const Value& key, const Value& value) {
  if (Value* existing = find(key)) {
    *existing = value;
    return;
  }
  // Removed entries take up room too. With capacity 4 and 2 live entries, the rebuild keeps
  // capacity 4 and just closes the gaps.
  if (entries.size() == entries.capacity() || index.empty()) rebuild(grown_capacity(live));
  const size_t mask = index.size() - 1;
  size_t slot = value_hash(key) & mask;
  while (index[slot] >= 0) slot = (slot + 1) & mask;
  index[slot] = static_cast<int32_t>(entries.size());
  entries.push_back({key, value});
  ++live;
}

bool Table::remove(const Value& key, Value* old_value) {
  Value* found = find(key);
  if (!found) return false;
  if (old_value) *old_value = *found;
  // find returns the address of the value; stepping back by its offset gives the whole entry.
  TableEntry* entry = reinterpret_cast<TableEntry*>(reinterpret_cast<char*>(found) - offsetof(TableEntry, value));
  // The index slot keeps pointing at the removed entry so probe chains stay whole; a null
  // key never equals a lookup key.
  entry->key = Value();
  // Cleared so that the dead entry no longer refers to an object.
  entry->value = Value();
  --live;
  return true;
}

int64_t Table::next_live(int64_t from) const {
  for (int64_t i = from < 0 ? 0 : from; i < static_cast<int64_t>(entries.size()); ++i) {
    if (!entries[static_cast<size_t>(i)].key.is_null()) return i;
  }
  return -1;
}

}  // namespace Script
