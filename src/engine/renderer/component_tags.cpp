/*
 * Numbers the distinct tags of the current component tree and turns tag text into bit masks. The
 * numbering has to be gathered into TagIndexMap before masks are built, since tags_mask_from_text
 * reads that map as it stands.
 */
#include "engine/renderer/component_tags.h"

#include <set>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"

TagIndices TagIndexMap;

namespace {
constexpr size_t kMaskBits = 32;
}

TagIndices& gather_engine_component_tags(TagIndices& out) {
  std::set<std::string> distinct;
  if (CurrentRoot) {
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      distinct.insert((*it)->tags.begin(), (*it)->tags.end());
    }
  }
  if (distinct.size() > kMaskBits) {
    LOG_WARNING_AT("gather_engine_component_tags",
                   "More than 32 tags present. All tagging functionality might be malfunctioning");
  }
  // Without a CurrentRoot, out ends up empty.
  out.clear();
  int32_t index = 0;
  // The set is sorted and free of duplicates: tags b, a, b give a = 0 and b = 1.
  for (const std::string& tag : distinct) out[tag] = index++;
  return out;
}

uint32_t tags_mask_from_text(const std::string& text) {
  uint32_t mask = 0;
  size_t start = 0;
  for (size_t line = 1;; ++line) {
    const size_t feed = line < kMaskBits ? text.find('\n', start) : std::string::npos;
    const size_t length = feed == std::string::npos ? std::string::npos : feed - start;
    auto found = TagIndexMap.find(text.substr(start, length));
    // Index 33 gives 33 & 31 = 1, so it shares bit 1 with index 1; the masking also keeps the
    // shift below 32.
    if (found != TagIndexMap.end()) mask |= 1u << (static_cast<uint32_t>(found->second) & 31u);
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  return mask;
}
