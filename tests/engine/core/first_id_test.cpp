#include <gtest/gtest.h>

#include <ctime>

#include "engine/core/engine_component.h"

namespace {

// Runs alone in its own program, so nothing has taken an id yet.
TEST(FirstIds, InstanceIdsStartAtOneAndUuidsAtTheStartTime) {
  InputPin pin("in", {PinTypeValue}, true);
  EXPECT_EQ(pin.id, 1);
  OutputPin out("out", PinTypeValue);
  EXPECT_EQ(out.id, 2);
  int64_t now = static_cast<int64_t>(std::time(nullptr)) << 10;
  int64_t uuid = static_cast<int64_t>(uuid_generate());
  EXPECT_LE(uuid, now);
  EXPECT_GT(uuid, now - (int64_t{3600} << 10));
}

}  // namespace
