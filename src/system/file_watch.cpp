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

// Never destroyed: owners that unregister from their destructors may outlive
// this file's statics at exit.
std::vector<ResourceWatchEntry*>& g_entries = *new std::vector<ResourceWatchEntry*>();
int g_cursor = 0;
bool g_list_changed = false;
// While resUpdateAll runs, removed entries wait here and are freed when it ends.
bool g_updating = false;
std::vector<ResourceWatchEntry*> g_removed_during_update;

void release(ResourceWatchEntry* entry) {
  if (g_updating)
    g_removed_during_update.push_back(entry);
  else
    delete entry;
}

bool is_listed(const ResourceWatchEntry* entry) {
  return std::find(g_entries.begin(), g_entries.end(), entry) != g_entries.end();
}

}  // namespace

bool resRegister(const std::string& path, ResourceWatchCallback callback, void* owner) {
  for (const ResourceWatchEntry* e : g_entries)
    if (e->path == path && e->callback == callback && e->owner == owner) return false;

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
  g_entries.push_back(entry);
  return true;
}

void resUnregister(const std::string& path, ResourceWatchCallback callback, void* owner) {
  auto it = std::find_if(g_entries.begin(), g_entries.end(), [&](const ResourceWatchEntry* e) {
    return e->path == path && e->callback == callback && e->owner == owner;
  });
  if (it == g_entries.end()) return;
  ResourceWatchEntry* entry = *it;
  g_entries.erase(it);
  release(entry);
  g_list_changed = true;
}

void resUnregisterOwner(ResourceWatchCallback callback, void* owner) {
  auto it = std::stable_partition(g_entries.begin(), g_entries.end(), [&](const ResourceWatchEntry* e) {
    return !(e->callback == callback && e->owner == owner);
  });
  if (it == g_entries.end()) return;
  for (auto removed = it; removed != g_entries.end(); ++removed) release(*removed);
  g_entries.erase(it, g_entries.end());
  g_list_changed = true;
}

void resReassignOwner(ResourceWatchCallback callback, void* owner, void* new_owner) {
  std::vector<std::string> duplicates;
  for (ResourceWatchEntry* e : g_entries) {
    if (e->callback != callback || e->owner != owner) continue;
    bool taken = std::any_of(g_entries.begin(), g_entries.end(), [&](const ResourceWatchEntry* other) {
      return other->path == e->path && other->callback == callback && other->owner == new_owner;
    });
    if (taken)
      duplicates.push_back(e->path);
    else
      e->owner = new_owner;
  }
  for (const std::string& path : duplicates) resUnregister(path, callback, owner);
}

void resUpdateAll() {
  if (g_cursor >= static_cast<int>(g_entries.size())) {
    g_cursor = 0;
    return;
  }

  std::unordered_map<std::string, DataFileStatus> statuses;
  int budget = kVisitBudget;
  std::vector<ResourceWatchEntry*> collected;

  while (budget > 0) {
    ResourceWatchEntry* entry = g_entries[static_cast<size_t>(g_cursor)];
    DataFileStatus status{};
    bool examined = true;
    auto cached = statuses.find(entry->path);
    if (cached != statuses.end()) {
      status = cached->second;
    } else if (dataFileStat(entry->path, &status)) {
      statuses.emplace(entry->path, status);
      --budget;
    } else {
      // Deleted, moved or locked: keep the old values, so a later change shows.
      examined = false;
    }

    if (examined) {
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
    }

    ++g_cursor;
    if (g_cursor >= static_cast<int>(g_entries.size())) {
      if (budget > 0) g_cursor = 0;
      break;
    }
  }

  g_updating = true;
  for (ResourceWatchEntry* entry : collected) {
    // Removed entries are not freed before the end of this call, so the address
    // cannot belong to an entry registered by an earlier callback.
    if (g_list_changed && !is_listed(entry)) {
      LOG_INFO("Resource already removed from the list. No callback called");
      continue;
    }
    LOG_INFO("Reloading resource %p for path:<%s>", static_cast<void*>(entry), entry->path.c_str());
    if (entry->callback) entry->callback(entry, entry->owner);
  }
  g_updating = false;
  for (ResourceWatchEntry* entry : g_removed_during_update) delete entry;
  g_removed_during_update.clear();
  g_list_changed = false;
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

const std::vector<ResourceWatchEntry*>& resWatchList() { return g_entries; }

void resResetForTests() {
  for (ResourceWatchEntry* entry : g_entries) delete entry;
  g_entries.clear();
  g_cursor = 0;
  g_list_changed = false;
}
