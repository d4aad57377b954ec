#include "system/vulkan/window_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

bool known(const ScreenRect& rect) { return rect.width > 0 && rect.height > 0; }

// The area a window on this monitor is held within: its work area, else its screen.
ScreenRect holding_area(const MonitorArea& monitor) { return known(monitor.work) ? monitor.work : monitor.screen; }

// How far a coordinate lies outside [low, low + size); 0 inside (the far edge belongs to
// the next monitor).
int64_t outside(int at, int low, int size) {
  if (at < low) return int64_t{low} - at;
  if (at >= low + size) return int64_t{at} - (int64_t{low} + size - 1);
  return 0;
}

// How far the point is from the rectangle, squared; 0 on it.
int64_t distance_squared(const ScreenRect& rect, int x, int y) {
  const int64_t dx = outside(x, rect.x, rect.width);
  const int64_t dy = outside(y, rect.y, rect.height);
  return dx * dx + dy * dy;
}

// Within [low, low + room - size], or at low when the size does not fit.
int hold(int asked, int low, int room, int size) { return std::max(low, std::min(asked, low + room - size)); }

}  // namespace

WindowPlacement place_window_on_monitors(int asked_x, int asked_y, int width, int height,
                                         const std::vector<MonitorArea>& monitors) {
  WindowPlacement placement;
  placement.x = asked_x;
  placement.y = asked_y;
  // The monitor the point lies on, else the nearest one; a monitor's place is its screen,
  // or its work area when its screen's size is not known.
  const MonitorArea* chosen = nullptr;
  int64_t nearest = std::numeric_limits<int64_t>::max();
  for (const MonitorArea& monitor : monitors) {
    if (!known(holding_area(monitor))) continue;
    const ScreenRect& place = known(monitor.screen) ? monitor.screen : monitor.work;
    const int64_t distance = distance_squared(place, asked_x, asked_y);
    if (distance < nearest) {
      nearest = distance;
      chosen = &monitor;
    }
  }
  if (!chosen) return placement;
  placement.area = holding_area(*chosen);
  placement.x = hold(asked_x, placement.area.x, placement.area.width, width);
  placement.y = hold(asked_y, placement.area.y, placement.area.height, height);
  placement.moved = placement.x != asked_x || placement.y != asked_y;
  return placement;
}
