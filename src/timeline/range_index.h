#pragma once
// Frame ranges, and an index of a list of them by frame for what is asked every frame:
// which ranges meet a span of frames (the timeline widget draws and hit-tests only the
// ranges in view) and whether any range holds a frame (the active projects).
// - The index is a cache of one list: Refresh rebuilds it (n log n for n ranges) when the
//   list changed since it was built, which it learns from Forget (called by whoever
//   hands the list out for writing), or from the list's address or length; otherwise
//   Refresh costs nothing. Queries then cost log n plus what they report. An edit of one
//   range in place is followed by Changed, which costs n without the sort.
// - The list keeps its stored order (indices name ranges); the index never reorders it.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

// First and last frame, both included.
struct FrameRange {
  int32_t first = 0;
  int32_t last = 0;
  bool operator==(const FrameRange&) const = default;
};

class RangeIndex {
 public:
  // The list may have changed: the next Refresh rebuilds.
  void Forget() { built_ = false; }
  // Range `changed` of the list it was built from was just edited in place (a drag
  // step): the index follows in time linear in the list, without sorting it again.
  void Changed(const std::vector<FrameRange>& ranges, size_t changed);
  // Up to date with `ranges` afterwards; true when it had to rebuild.
  bool Refresh(const std::vector<FrameRange>& ranges);

  // Whether a range holds the frame (first <= frame <= last).
  bool Holds(int64_t frame) const;
  // Appends the indices of the ranges that share a frame with first..last, in no
  // particular order. A range whose ends are swapped spans the frames between them
  // here (the widget draws it across them), though it holds no frame.
  void Meeting(int64_t first, int64_t last, std::vector<int>& out) const;

 private:
  bool built_ = false;
  const FrameRange* data_ = nullptr;  // the list it was built from
  size_t size_ = 0;
  // Ranges sorted by their lower end: that end, the range's index and, for Holds, the
  // greatest last frame of a range holding frames up to each position.
  std::vector<int32_t> low_;
  std::vector<int32_t> index_;
  std::vector<int64_t> held_until_;  // INT64_MIN before the first range holding frames
  // The greatest upper end under each node of a binary tree over the sorted positions
  // (leaves at leaves_ + position), so that Meeting descends only where a range
  // reaches the span.
  std::vector<int32_t> reach_;
  size_t leaves_ = 0;

  // held_until_ from sorted position `from` on, and the whole of reach_.
  void Summarise(const std::vector<FrameRange>& ranges, size_t from);
};
