#pragma once
// A component's parameter block against the structure the shader declares: each field
// the component names, found in the reflected block "<block>_params" at the component's
// named offset, and the whole structure no larger than the buffer the component uploads
// (so every field the shader reads is one the component writes). A failure names the
// field. Any thread; no device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/shader_block_layout.h"

namespace testsupport {

using FieldOffsets = std::vector<std::pair<const char*, uint32_t>>;

inline void expect_params_layout(const std::vector<uint32_t>& spirv, const std::string& block,
                                 const FieldOffsets& fields, uint64_t buffer_size) {
  const BlockLayout layout = reflect_block_layout(spirv, block);
  const std::string params = block + "_params";
  for (const auto& [field, offset] : fields) {
    const auto found = layout.find(params + "." + field);
    if (found == layout.end()) {
      ADD_FAILURE() << "no field " << field << " in " << params;
      continue;
    }
    EXPECT_EQ(found->second.offset, offset) << field;
  }
  const auto whole = layout.find(params);
  if (whole == layout.end()) {
    ADD_FAILURE() << "no structure " << params;
    return;
  }
  EXPECT_LE(whole->second.size, buffer_size) << params;
}

}  // namespace testsupport
