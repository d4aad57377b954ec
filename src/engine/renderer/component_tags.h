#pragma once
// Component tags as bits: every project frame the distinct tags of all the project's
// components are numbered 0, 1, 2, ... (in sorted order) in the global TagIndexMap, and
// a tag list given as text (one tag per line) becomes a 32-bit mask with bit
// (index mod 32) set for every listed tag the map knows.
// - The scene frame driver replaces the map before the components are processed, so
//   every mask built during one project frame uses the same numbering; numberings of
//   different frames may differ.
// - Tags compare exactly (case-sensitive). More than 32 tags alias: index 32 sets bit 0.
// Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>

using TagIndices = std::unordered_map<std::string, int32_t>;

// The current project frame's tag numbering.
extern TagIndices TagIndexMap;

// Collects the distinct tags of every component of the current project's tree, numbers
// them in sorted order into out (replacing what it held) and returns it. More than 32
// tags log a warning and go on.
TagIndices& gather_engine_component_tags(TagIndices& out);
// The mask of a text of tags, one per line, looked up in TagIndexMap. Only the first 32
// lines count: whatever follows the 32nd line feed is part of the 32nd line. Lines the
// map does not hold, empty ones included, add nothing.
uint32_t tags_mask_from_text(const std::string& text);
