/*
 * Answers frame queries over a list of ranges from arrays sorted by each range's lower end.
 * Refresh sorts the whole list, Changed moves a single entry, and both rely on Summarise for a
 * running maximum that serves Holds and a tree of maxima that serves Meeting. Both queries binary
 * search the lower ends, then use those maxima to find ranges that also last long enough. They
 * read only the arrays, so Refresh has to run first once the list has changed.
 */
#include "timeline/range_index.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

bool RangeIndex::Refresh(const std::vector<FrameRange>& ranges) {
  if (built_ && data_ == ranges.data() && size_ == ranges.size()) return false;
  built_ = true;
  data_ = ranges.data();
  size_ = ranges.size();

  std::vector<std::pair<int32_t, int32_t>> by_low(size_);
  for (size_t i = 0; i < size_; ++i) {
    by_low[i] = {std::min(ranges[i].first, ranges[i].last), static_cast<int32_t>(i)};
  }
  std::sort(by_low.begin(), by_low.end());

  low_.resize(size_);
  index_.resize(size_);
  for (size_t p = 0; p < size_; ++p) {
    low_[p] = by_low[p].first;
    index_[p] = by_low[p].second;
  }
  held_until_.resize(size_);
  leaves_ = 1;
  while (leaves_ < size_) leaves_ *= 2;
  // Node n has children 2n and 2n + 1, so three ranges get four leaves, at 4 to 7; the spare one
  // stays at INT32_MIN and raises no maximum.
  reach_.assign(2 * leaves_, INT32_MIN);
  Summarise(ranges, 0);
  return true;
}

void RangeIndex::Summarise(const std::vector<FrameRange>& ranges, size_t from) {
  int64_t held = from > 0 ? held_until_[from - 1] : INT64_MIN;
  for (size_t p = from; p < size_; ++p) {
    const FrameRange& range = ranges[static_cast<size_t>(index_[p])];
    // A range with swapped ends holds no frame, so its position just carries the earlier maximum
    // on.
    if (range.first <= range.last) held = std::max<int64_t>(held, range.last);
    held_until_[p] = held;
  }
  for (size_t p = 0; p < size_; ++p) {
    const FrameRange& range = ranges[static_cast<size_t>(index_[p])];
    reach_[leaves_ + p] = std::max(range.first, range.last);
  }
  // Children have higher numbers than their parent, so counting down finds them already filled.
  for (size_t node = leaves_ - 1; node >= 1; --node) reach_[node] = std::max(reach_[2 * node], reach_[2 * node + 1]);
}

void RangeIndex::Changed(const std::vector<FrameRange>& ranges, size_t changed) {
  // The arrays describe another list or length here, so they are dropped and the next Refresh
  // rebuilds them.
  if (!built_ || data_ != ranges.data() || size_ != ranges.size() || changed >= size_) {
    built_ = false;
    return;
  }
  // Out of its sorted place, then in at its new lower end.
  const size_t was = static_cast<size_t>(
      std::find(index_.begin(), index_.end(), static_cast<int32_t>(changed)) - index_.begin());
  low_.erase(low_.begin() + static_cast<std::ptrdiff_t>(was));
  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(was));
  const int32_t low = std::min(ranges[changed].first, ranges[changed].last);
  const size_t now = static_cast<size_t>(std::upper_bound(low_.begin(), low_.end(), low) - low_.begin());
  low_.insert(low_.begin() + static_cast<std::ptrdiff_t>(now), low);
  index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(now), static_cast<int32_t>(changed));
  // Positions before both the old and the new place keep their running maximum.
  Summarise(ranges, std::min(was, now));
}

bool RangeIndex::Holds(int64_t frame) const {
  const size_t below = static_cast<size_t>(
      std::upper_bound(low_.begin(), low_.end(), frame, [](int64_t f, int32_t low) { return f < low; }) - low_.begin());
  // With ranges 0..300 and 100..150, frame 200 gives below = 2 and a greatest end of 300, so the
  // frame is held.
  return below > 0 && held_until_[below - 1] >= frame;
}

void RangeIndex::Meeting(int64_t first, int64_t last, std::vector<int>& out) const {
  if (first > last || size_ == 0) return;
  // Positions before `below` start at or before the span's last frame; of those, the
  // ones whose upper end reaches its first frame meet it.
  const size_t below = static_cast<size_t>(
      std::upper_bound(low_.begin(), low_.end(), last, [](int64_t f, int32_t low) { return f < low; }) - low_.begin());
  struct Node {
    size_t node;
    size_t begin;
    size_t width;
  };
  // Depth first, left child on top: at most two entries per level of the tree.
  Node stack[2 * 64];
  size_t depth = 0;
  stack[depth++] = {1, 0, leaves_};
  while (depth > 0) {
    const Node at = stack[--depth];
    // Spare leaves lie at or past size_, so the first test drops them before index_ is read.
    if (at.begin >= below || reach_[at.node] < first) continue;
    if (at.width == 1) {
      out.push_back(index_[at.begin]);
      continue;
    }
    const size_t half = at.width / 2;
    stack[depth++] = {2 * at.node + 1, at.begin + half, half};
    stack[depth++] = {2 * at.node, at.begin, half};
  }
}
