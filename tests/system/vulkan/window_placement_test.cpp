// Where "-left" puts a window on desktops of one or more monitors, read from the monitor
// list alone: on the monitor its asked corner lies on, within that monitor's work area
// (its whole screen when it reports none), never off every screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/vulkan/window_placement.h"

namespace {

// Two 1920x1080 monitors side by side, the primary (listed first) on the left with a
// panel along its bottom, the second with one along its top.
const std::vector<MonitorArea> kSideBySide = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
    {{1920, 0, 1920, 1080}, {1920, 40, 1920, 1040}},
};
// The primary below a second monitor that holds the desktop's origin.
const std::vector<MonitorArea> kOneAbove = {
    {{0, 1080, 1920, 1080}, {0, 1080, 1920, 1080}},
    {{0, 0, 2560, 1080}, {0, 0, 2560, 1050}},
};
// Side by side, neither reporting a work area.
const std::vector<MonitorArea> kNoWorkAreas = {
    {{0, 0, 1920, 1080}, {}},
    {{1920, 0, 1280, 1024}, {}},
};

TEST(WindowPlacement, TheWindowStaysWithinTheMonitorItsAskedCornerLiesOn) {
  struct Row {
    const char* label;
    const std::vector<MonitorArea>* monitors;
    int asked_x;
    int width, height;
    int x, y;  // where it goes (asked y is 30 throughout)
  } rows[] = {
      {"on the primary, as asked", &kSideBySide, 200, 800, 600, 200, 30},
      {"-left 1920: the second monitor's left edge, below its panel", &kSideBySide, 1920, 800, 600, 1920, 40},
      {"on the second, past its right edge", &kSideBySide, 3500, 800, 600, 3040, 40},
      {"on the primary, past its right edge: held on the primary", &kSideBySide, 1500, 800, 600, 1120, 30},
      {"wider than the second's work area: at its left edge", &kSideBySide, 2000, 2500, 600, 1920, 40},
      {"taller than the primary's work area: at its top", &kSideBySide, 100, 800, 1200, 100, 0},
      {"one above: the upper monitor holds (100, 30)", &kOneAbove, 100, 800, 600, 100, 30},
      {"one above: past the upper monitor's right edge", &kOneAbove, 2500, 800, 600, 1760, 30},
      {"no work areas: the second monitor's whole screen", &kNoWorkAreas, 1920, 800, 600, 1920, 30},
      {"no work areas: past the second's right edge", &kNoWorkAreas, 3100, 800, 600, 2400, 30},
      {"no work areas: taller than the second's screen", &kNoWorkAreas, 2000, 800, 1100, 2000, 0},
      {"off every monitor to the right: the nearest one's edge", &kSideBySide, 5000, 800, 600, 3040, 40},
      {"off every monitor to the left: the primary's edge", &kSideBySide, -500, 800, 600, 0, 30},
      {"off every monitor, none with a work area", &kNoWorkAreas, 9000, 800, 600, 2400, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const WindowPlacement placement = place_window_on_monitors(row.asked_x, 30, row.width, row.height, *row.monitors);
    EXPECT_EQ(placement.x, row.x);
    EXPECT_EQ(placement.y, row.y);
    EXPECT_EQ(placement.moved, row.x != row.asked_x || row.y != 30);
  }
}

// The area the log line names is the one the window was held within.
TEST(WindowPlacement, NamesTheAreaItHeldTheWindowWithin) {
  const WindowPlacement second = place_window_on_monitors(3500, 30, 800, 600, kSideBySide);
  EXPECT_EQ(second.area.x, 1920);
  EXPECT_EQ(second.area.y, 40);
  EXPECT_EQ(second.area.width, 1920);
  EXPECT_EQ(second.area.height, 1040);
  const WindowPlacement whole_screen = place_window_on_monitors(3100, 30, 800, 600, kNoWorkAreas);
  EXPECT_EQ(whole_screen.area.x, 1920);
  EXPECT_EQ(whole_screen.area.width, 1280);
  EXPECT_EQ(whole_screen.area.height, 1024);
}

// Without a monitor of known size (none listed, or one reporting no size at all) nothing
// holds the window: it goes where it was asked.
TEST(WindowPlacement, WithoutAMonitorOfKnownSizeTheWindowGoesWhereAsked) {
  for (const std::vector<MonitorArea>& monitors :
       {std::vector<MonitorArea>{}, std::vector<MonitorArea>{{{0, 0, 0, 0}, {}}}}) {
    const WindowPlacement placement = place_window_on_monitors(5000, 30, 800, 600, monitors);
    EXPECT_EQ(placement.x, 5000);
    EXPECT_EQ(placement.y, 30);
    EXPECT_FALSE(placement.moved);
  }
}

}  // namespace
