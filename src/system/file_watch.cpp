#include "system/file_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <unordered_map>

#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr int kVisitBudget = 32;
constexpr size_t kMaxCollected = 256;

// The entries of one (callback, owner): registering, removing and handing over look
// only at these, so their cost does not grow with the whole list (a scene of many
// renderers watches hundreds of thousands of shader files).
struct OwnerKey {
  ResourceWatchCallback callback;
  void* owner;
  bool operator==(const OwnerKey& other) const { return callback == other.callback && owner == other.owner; }
};
struct OwnerKeyHash {
  size_t operator()(const OwnerKey& key) const {
    const size_t a = reinterpret_cast<size_t>(key.callback);
    const size_t b = reinterpret_cast<size_t>(key.owner);
    return a ^ (b * 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};
using OwnerIndex = std::unordered_map<OwnerKey, std::vector<ResourceWatchEntry*>, OwnerKeyHash>;

// Never destroyed: owners that unregister from their destructors may outlive
// this file's statics at exit.
// Registration order; a removed entry leaves a null until the list is compacted.
std::vector<ResourceWatchEntry*>& g_entries = *new std::vector<ResourceWatchEntry*>();
OwnerIndex& g_owners = *new OwnerIndex();
size_t g_holes = 0;
int g_cursor = 0;
bool g_list_changed = false;
// While a watch call (resUpdateAll, resSweepAll) runs callbacks, removed entries wait
// here and are freed when it ends.
bool g_updating = false;
std::vector<ResourceWatchEntry*> g_removed_during_update;

void release(ResourceWatchEntry* entry) {
  if (g_updating)
    g_removed_during_update.push_back(entry);
  else
    delete entry;
}

// Drops the nulls of removed entries; the cursor keeps pointing at the same live entry.
// Never while a watch call runs callbacks: its collected entries are checked by slot.
void compact() {
  if (g_holes == 0 || g_updating) return;
  size_t live = 0;
  int cursor = 0;
  for (size_t i = 0; i < g_entries.size(); ++i) {
    if (static_cast<int>(i) == g_cursor) cursor = static_cast<int>(live);
    if (!g_entries[i]) continue;
    g_entries[i]->list_slot = live;
    g_entries[live++] = g_entries[i];
  }
  if (g_cursor >= static_cast<int>(g_entries.size())) cursor = static_cast<int>(live);
  g_entries.resize(live);
  g_cursor = cursor;
  g_holes = 0;
}

// Takes the entry out of the registration list (a null until compaction) and frees it.
void remove_listed(ResourceWatchEntry* entry) {
  if (entry->list_slot < g_entries.size() && g_entries[entry->list_slot] == entry) {
    g_entries[entry->list_slot] = nullptr;
    ++g_holes;
  }
  release(entry);
  g_list_changed = true;
  // Half the list empty: compact now, so walks and searches stay short.
  if (g_holes * 2 > g_entries.size()) compact();
}

std::vector<ResourceWatchEntry*>* owner_entries(ResourceWatchCallback callback, void* owner) {
  auto it = g_owners.find(OwnerKey{callback, owner});
  return it == g_owners.end() ? nullptr : &it->second;
}

ResourceWatchEntry* find_entry(const std::string& path, ResourceWatchCallback callback, void* owner) {
  if (std::vector<ResourceWatchEntry*>* list = owner_entries(callback, owner))
    for (ResourceWatchEntry* e : *list)
      if (e->path == path) return e;
  return nullptr;
}

void drop_from_owner(ResourceWatchEntry* entry) {
  auto it = g_owners.find(OwnerKey{entry->callback, entry->owner});
  if (it == g_owners.end()) return;
  std::vector<ResourceWatchEntry*>& list = it->second;
  auto at = std::find(list.begin(), list.end(), entry);
  if (at != list.end()) list.erase(at);
  if (list.empty()) g_owners.erase(it);
}

// Entries removed during resUpdateAll are still allocated, so reading their slot is safe.
bool is_listed(const ResourceWatchEntry* entry) {
  return entry->list_slot < g_entries.size() && g_entries[entry->list_slot] == entry;
}

}  // namespace

bool resRegister(const std::string& path, ResourceWatchCallback callback, void* owner) {
  if (find_entry(path, callback, owner)) return false;

  auto* entry = new (std::nothrow) ResourceWatchEntry{};
  if (!entry) return false;
  entry->path = path;

  DataFileStatus status{};
  if (path.empty() || !dataFileStat(path, &status)) {
    LOG_INFO("Failed to register resource:<%s>", path.c_str());
    delete entry;
    return false;
  }
  entry->modification_time = status.modification_time;
  entry->size = status.size;
  entry->is_directory = status.is_directory;
  entry->countdown = 0;
  entry->callback = callback;
  entry->owner = owner;
  if (entry->is_directory) {
    entry->folder_hash = hashdirectory(dataGetFullPath(path));
    LOG_INFO("Initial hash for directory <%s> : 0x%x", path.c_str(), entry->folder_hash);
  }
  entry->list_slot = g_entries.size();
  g_entries.push_back(entry);
  g_owners[OwnerKey{callback, owner}].push_back(entry);
  return true;
}

void resUnregister(const std::string& path, ResourceWatchCallback callback, void* owner) {
  ResourceWatchEntry* entry = find_entry(path, callback, owner);
  if (!entry) return;
  drop_from_owner(entry);
  remove_listed(entry);
}

void resUnregisterOwner(ResourceWatchCallback callback, void* owner) {
  auto it = g_owners.find(OwnerKey{callback, owner});
  if (it == g_owners.end()) return;
  std::vector<ResourceWatchEntry*> removed = std::move(it->second);
  g_owners.erase(it);
  for (ResourceWatchEntry* entry : removed) {
    if (is_listed(entry)) {
      g_entries[entry->list_slot] = nullptr;
      ++g_holes;
    }
    release(entry);
  }
  g_list_changed = true;
  if (g_holes * 2 > g_entries.size()) compact();
}

void resReassignOwner(ResourceWatchCallback callback, void* owner, void* new_owner) {
  std::vector<ResourceWatchEntry*>* list = owner_entries(callback, owner);
  if (!list || owner == new_owner) return;
  std::vector<ResourceWatchEntry*> moving = std::move(*list);
  g_owners.erase(OwnerKey{callback, owner});
  std::vector<std::string> duplicates;
  for (ResourceWatchEntry* e : moving) {
    if (find_entry(e->path, callback, new_owner)) {
      duplicates.push_back(e->path);
      // Listed under the old owner until it is removed below.
      g_owners[OwnerKey{callback, owner}].push_back(e);
    } else {
      e->owner = new_owner;
      g_owners[OwnerKey{callback, new_owner}].push_back(e);
    }
  }
  for (const std::string& path : duplicates) resUnregister(path, callback, owner);
}

namespace {

using StatusCache = std::unordered_map<std::string, DataFileStatus>;

// Examines one entry (its status from `statuses` when another entry of this call had
// the same path) and collects it when its countdown runs out. True when its path was
// examined afresh, which is what a call's budget counts.
bool visit(ResourceWatchEntry* entry, StatusCache& statuses, std::vector<ResourceWatchEntry*>& collected) {
  DataFileStatus status{};
  bool charged = false;
  auto cached = statuses.find(entry->path);
  if (cached != statuses.end()) {
    status = cached->second;
  } else if (dataFileStat(entry->path, &status)) {
    statuses.emplace(entry->path, status);
    charged = true;
  } else {
    // Deleted, moved or locked: keep the old values, so a later change shows.
    return false;
  }

  uint32_t hash = entry->is_directory ? hashdirectory(dataGetFullPath(entry->path)) : 0;
  if (hash != entry->folder_hash || status.size != entry->size ||
      status.modification_time != entry->modification_time) {
    entry->countdown = 2;
    entry->folder_hash = hash;
    entry->size = status.size;
    entry->modification_time = status.modification_time;
  } else if (collected.size() < kMaxCollected && entry->countdown > 0) {
    if (--entry->countdown == 0) collected.push_back(entry);
  }
  return charged;
}

// Calls the collected entries' callbacks, in collection order, and ends the call; the
// lines are logged under the name of the call (`caller`).
void run_collected(const std::vector<ResourceWatchEntry*>& collected, const char* caller) {
  g_updating = true;
  for (ResourceWatchEntry* entry : collected) {
    // Removed entries are not freed before the end of this call, so the address
    // cannot belong to an entry registered by an earlier callback.
    if (g_list_changed && !is_listed(entry)) {
      LOG_INFO_AT(caller, "Resource already removed from the list. No callback called");
      continue;
    }
    LOG_INFO_AT(caller, "Reloading resource %p for path:<%s>", static_cast<void*>(entry), entry->path.c_str());
    if (entry->callback) entry->callback(entry, entry->owner);
  }
  g_updating = false;
  for (ResourceWatchEntry* entry : g_removed_during_update) delete entry;
  g_removed_during_update.clear();
  g_list_changed = false;
}

}  // namespace

void resUpdateAll() {
  compact();
  if (g_cursor >= static_cast<int>(g_entries.size())) {
    g_cursor = 0;
    return;
  }

  StatusCache statuses;
  int budget = kVisitBudget;
  std::vector<ResourceWatchEntry*> collected;

  while (budget > 0) {
    if (visit(g_entries[static_cast<size_t>(g_cursor)], statuses, collected)) --budget;
    ++g_cursor;
    if (g_cursor >= static_cast<int>(g_entries.size())) {
      if (budget > 0) g_cursor = 0;
      break;
    }
  }
  run_collected(collected, "resUpdateAll");
}

void resSweepAll() {
  compact();
  if (g_entries.empty()) {
    g_cursor = 0;
    return;
  }
  StatusCache statuses;
  statuses.reserve(g_entries.size());
  std::vector<ResourceWatchEntry*> collected;
  // No callback runs before every entry was visited, so the list cannot change meanwhile.
  for (ResourceWatchEntry* entry : g_entries) visit(entry, statuses, collected);
  run_collected(collected, "resSweepAll");
}

uint32_t hashdirectory(const std::string& folder) {
  namespace fs = std::filesystem;
  std::string pattern = folder;
  pattern += (!folder.empty() && folder.back() == '/') ? "*" : "/*";

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LOG_ERROR("Failed to inspect directory:%s", pattern.c_str());
    return 0;
  }
  uint32_t hash = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // Last-write time in 100 ns units, so edits within one second still differ.
    uint64_t time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
                    static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100ull;
    hash += static_cast<uint32_t>(static_cast<uint64_t>(st.st_size)) + static_cast<uint32_t>(time);
  }
  return hash;
}

const std::vector<ResourceWatchEntry*>& resWatchList() {
  compact();
  return g_entries;
}

void resResetForTests() {
  for (ResourceWatchEntry* entry : g_entries) delete entry;
  g_entries.clear();
  g_owners.clear();
  g_holes = 0;
  g_cursor = 0;
  g_list_changed = false;
}
