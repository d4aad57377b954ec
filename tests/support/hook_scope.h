#pragma once
// Rows of a layer's hook table (the XxxHookTable of a layer's hooks.h) set for one
// test: the whole table as it was comes back when the scope ends, so a stand-in never
// leaks into the next test. Besides start-up, tests/support and the benchmarks'
// helpers are the only places that write hook rows; tests go through these scopes.
#include <utility>

namespace testsupport {

template <typename Table>
class HookScope {
 public:
  explicit HookScope(Table& table) : table_(table), saved_(table) {}
  ~HookScope() { table_ = saved_; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

  // Sets one row: scope.set(&CoreHookTable::active_scene, my_view).
  template <typename Row, typename Value>
  HookScope& set(Row Table::*row, Value&& value) {
    table_.*row = std::forward<Value>(value);
    return *this;
  }
  // Empties every row, as before start-up fills them.
  HookScope& clear() {
    table_ = Table{};
    return *this;
  }

 private:
  Table& table_;
  Table saved_;
};

}  // namespace testsupport
