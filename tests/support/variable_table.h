#pragma once
// The row type of every component family's variable tables, and the check that walks a
// node's variables against one: a component's tests state what it registers as rows of
// name, type, value after creation, slider range and keyframing, branch by branch.
// What only some variables carry (labels, resource types, unsaved flags) the tests check
// beside the table.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"

// One row of a component's variable table: name, type, value after creation (all four
// components), range (compared for floats, whose sliders have one) and whether it can be
// keyframed. Values are compared exactly: they come from the same literals.
struct VariableRow {
  const char* name;
  int type;
  std::array<float, 4> initial;
  float min, max;
  bool keyframed;
};

// The variables are exactly these rows, in this order.
inline void expect_variables(const std::vector<Cvar*>& variables, const VariableRow* rows, size_t count) {
  ASSERT_EQ(variables.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const VariableRow& row = rows[i];
    const Cvar& v = *variables[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(v.name, row.name) << "registered at " << i;
    EXPECT_EQ(v.type, row.type);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.value[k], row.initial[k]) << "component " << k;
    if (row.type == CvarTypeFloat) {
      EXPECT_EQ(v.min, row.min);
      EXPECT_EQ(v.max, row.max);
    }
    EXPECT_EQ(v.keyframeable, row.keyframed);
  }
}

// The node holds exactly these variables in this order, each as its row says.
template <size_t N>
void expect_variable_table(const CvarTreeNode& node, const VariableRow (&rows)[N]) {
  expect_variables(node.variables, rows, N);
}
inline void expect_variable_table(const CvarTreeNode& node, const std::vector<VariableRow>& rows) {
  expect_variables(node.variables, rows.data(), rows.size());
}
