#pragma once
// A parameter block's layout as a table: each row names a field, where the C++ record puts
// it and where the kernel's block declares it; a wrong row fails naming its field.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace instancing_test {

struct Offset {
  const char* field;
  size_t got;
  size_t expected;
};

inline void ExpectOffsets(const std::vector<Offset>& rows) {
  for (const Offset& row : rows) EXPECT_EQ(row.got, row.expected) << row.field;
}

}  // namespace instancing_test
