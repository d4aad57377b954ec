/*
 * Keeps the tree of branches and their variables: registering, finding, visiting and pruning them.
 * Registering a variable starts in take_over, which notes what the old variable of that name held
 * and unlinks it; the typed function then fills in the fields, and finish appends the variable to
 * the branch. Lookups by name go through CvarList, which scans short lists and builds a hash index
 * for longer ones. Calls that name no explicit target work on the shared current-branch cursor,
 * which pushing and popping branches move, so the order of those calls decides where a variable
 * lands.
 */
#include "engine/core/cvar/cvar_tree.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/core/hooks.h"
#include "system/log.h"

CvarTreeNode CvarTreeRoot("", nullptr);
// Never null: it starts at the root, a push moves it to the child and a pop stops at the root.
CvarTreeNode* CvarTreeCurrentBranch = &CvarTreeRoot;

namespace {
// In bytes; CvarTreeFindByPath answers null for a longer path without logging.
constexpr size_t kMaxPathLength = 2047;
constexpr size_t kMaxPathComponents = 128;

// A target that is neither the root nor the node constant means the cursor. The node target passes
// a null node through, so callers test the result.
CvarTreeNode* resolve_target(int target, CvarTreeNode* node) {
  if (target == CvarTreeTargetRoot) return &CvarTreeRoot;
  if (target == CvarTreeTargetNode) return node;
  return CvarTreeCurrentBranch;
}

// The hash and the comparison of names must both use this folding, or equal names would land in
// different buckets of the index.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII only: bytes of other characters (UTF-8 sequences) compare as they are, whatever
// the locale.
bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// What a registration keeps of the variable it replaces: copied before the new
// variable's fields change, since the old variable may be the new one itself.
struct Kept {
  // Tells an old variable whose value is 0 from no old variable at all; only the latter lets the
  // default in.
  bool exists = false;
  float value[4] = {0, 0, 0, 0};
  std::string text;
  const char* const* options = nullptr;
  CvarCurve* curve = nullptr;
  std::string material_name;
};

// The start of every registration: find the old variable of that name, note what the
// new one keeps, unlink it (every entry) and destroy it when the tree owns it.
CvarTreeNode* take_over(Cvar* v, const std::string& name, int target, CvarTreeNode* node,
                        Kept& kept) {
  CvarTreeNode* branch = resolve_target(target, node);
  // Leaves before anything is changed, so a registration without a branch or variable has no
  // effect.
  if (!branch || !v) return nullptr;
  Cvar* existing = CvarTreeFindVariable(name, branch);
  if (existing) {
    kept.exists = true;
    std::copy(existing->value, existing->value + 4, kept.value);
    kept.text = existing->text;
    kept.options = existing->options;
    kept.curve = existing->curve;
    kept.material_name = existing->material_name;
    // Unlinked before it is destroyed: the list must not keep a dangling pointer, and the removal
    // still reads the variable's name.
    branch->variables.remove(existing);
    // When a tree-owned variable is registered again as itself, freeing it here would destroy the
    // one being registered.
    if (existing->heap_owned && existing != v) {
      // Called while both variables are alive, so that holders of the old pointer can move to the
      // new one. The new variable does not have its new fields yet.
      if (CoreHooks().cvar_replaced) CoreHooks().cvar_replaced(existing, v);
      branch->DestroyVariable(existing);
    }
  }
  return branch;
}

// The end of every registration: the common fields, then append.
void finish(Cvar* v, const std::string& name, int type, CvarTreeNode* branch) {
  v->type = type;
  // A variable registered before may still sit in a branch under its old name.
  if (!v->name.empty() && !names_equal_ignoring_case(v->name, name)) cvar_name_changed();
  // Must be set before the append, which files the variable in the index under the name it has at
  // that moment.
  v->name = name;
  // From here on CvarTreePrune leaves the variable in place.
  v->stale = false;
  branch->variables.push_back(v);
}

void set4(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}
}  // namespace

CvarList::CvarList() = default;
// Frees the index but no variable: the list only points at them.
CvarList::~CvarList() = default;

// Names that differ only in ASCII case hash alike, as CvarNameEqual requires: "Speed" and "SPEED"
// share one slot.
size_t CvarNameHash::operator()(std::string_view text) const noexcept {
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and change
    // the upper bits of the hash as well.
    hash ^= static_cast<unsigned char>(fold(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool CvarNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return names_equal_ignoring_case(a, b);
}

// The generation is not kept per list, so a change of it outdates the index of every list built
// before.
bool CvarList::index_current() const { return index_ && index_generation_ == cvar_name_generation(); }

// Makes the index anew from the list when it is missing or outdated. Each slot holds the earliest
// entry of a name and the number of entries under it: a list of "a", "B", "A" gives "a" a count of
// 2 with the first entry in front, and "b" a count of 1.
CvarList::Index& CvarList::index() const {
  if (!index_current()) {
    index_ = std::make_unique<Index>();
    index_->reserve(list_.size());
    for (Cvar* v : list_) {
      Slot& slot = (*index_)[v->name];
      if (!slot.first) slot.first = v;
      ++slot.count;
    }
    index_generation_ = cvar_name_generation();
  }
  return *index_;
}

void CvarList::push_back(Cvar* variable) {
  list_.push_back(variable);
  if (!index_) return;
  // An outdated index is dropped rather than extended, since its slots may stand under former
  // names; a later lookup builds a new one if it needs it.
  if (!index_current()) {
    index_.reset();
    return;
  }
  Slot& slot = (*index_)[variable->name];
  // A later duplicate is only counted, so that a lookup keeps answering the earliest entry.
  if (!slot.first) slot.first = variable;
  ++slot.count;
}

// Takes out every entry of this pointer and returns how many there were; other variables of the
// same name stay. The variable must still be alive, because its name leads to the index slot.
size_t CvarList::remove(Cvar* variable) {
  const size_t before = list_.size();
  list_.erase(std::remove(list_.begin(), list_.end(), variable), list_.end());
  const size_t removed = before - list_.size();
  if (removed == 0 || !index_) return removed;
  if (!index_current()) {
    index_.reset();
    return removed;
  }
  auto slot = index_->find(std::string_view(variable->name));
  if (slot == index_->end() || slot->second.count < removed) {
    index_.reset();  // not what the index says the list holds: made again when needed
    return removed;
  }
  // With the same variable listed twice and no other of that name, removed is 2, the count falls
  // from 2 to 0 and the slot goes. With another variable of that name the count stays at 1 and the
  // slot needs a new first entry.
  slot->second.count -= removed;
  if (slot->second.count == 0) {
    index_->erase(slot);
  } else if (slot->second.first == variable) {
    // Another entry of that name stays: the first of them in list order.
    slot->second.first = nullptr;
    for (Cvar* v : list_) {
      if (names_equal_ignoring_case(v->name, variable->name)) {
        slot->second.first = v;
        break;
      }
    }
    // A count that promises an entry the list does not have means the index cannot be relied on,
    // so it is dropped.
    if (!slot->second.first) index_.reset();
  }
  return removed;
}

void CvarList::clear() {
  list_.clear();
  index_.reset();
}

// Both ways answer the first match in list order. Once an index exists it is used even if the list
// has shrunk below kIndexFrom.
Cvar* CvarList::find(std::string_view name) const {
  if (!index_ && list_.size() < kIndexFrom) {
    for (Cvar* v : list_) {
      if (names_equal_ignoring_case(v->name, name)) return v;
    }
    return nullptr;
  }
  const Index& names = index();
  auto slot = names.find(name);
  return slot == names.end() ? nullptr : slot->second.first;
}

// Only records the parent; the parent does not learn of the child until CvarTreePushBranch adopts
// and links it.
CvarTreeNode::CvarTreeNode(const std::string& name, CvarTreeNode* parent)
    : name(name), parent(parent) {}

CvarTreeNode::~CvarTreeNode() = default;

// Takes ownership only. The child is not visible to lookups until it is also put into children.
void CvarTreeNode::AdoptChild(CvarTreeNode* child) { created_children_.emplace_back(child); }

// Takes ownership and sets the mark by which take_over knows it may destroy the variable. Listing
// it in variables is a separate step.
Cvar* CvarTreeNode::AdoptVariable(Cvar* variable) {
  variable->heap_owned = true;
  owned_variables_.emplace_back(variable);
  return variable;
}

// Frees the variable if this branch owns it, otherwise returns false and frees nothing. It does
// not unlink, so the caller must have removed it from the list first.
bool CvarTreeNode::DestroyVariable(Cvar* variable) {
  for (auto it = owned_variables_.begin(); it != owned_variables_.end(); ++it) {
    if (it->get() == variable) {
      owned_variables_.erase(it);
      return true;
    }
  }
  return false;
}

// Clears the lists of plain pointers before the owning ones, so that none points at freed objects.
// Name and parent stay. The cursor is not touched, so a caller must move it if it stands in a
// branch below this one.
void CvarTreeNode::Reset() {
  variables.clear();
  children.clear();
  created_children_.clear();
  owned_variables_.clear();
  caption.clear();
  set4(color, 0, 0, 0, 1);
  owner = nullptr;
  open = saved = visible = true;
}

const char* CvarTreeNode::ColorToHex() const {
  // Shared by all calls: the text holds only until the next one, so use or copy it at once.
  static char buffer[32];
  int c[4];
  for (int i = 0; i < 4; ++i) {
    float scaled = color[i] * 255.0f;
    // Truncated toward zero and clamped; NaN counts as 0.
    c[i] = scaled >= 255.0f ? 255 : (scaled > 0.0f ? static_cast<int>(scaled) : 0);
  }
  // A color of 1, 0.5, 0, 1 scales to 255, 127.5, 0, 255 and gives "#ff7f00ff".
  std::snprintf(buffer, sizeof(buffer), "#%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
  return buffer;
}

CvarTreeNode* CvarTreeGetRoot() { return &CvarTreeRoot; }

// Finds or creates the child and moves the cursor to it, whatever the target was. A later pop goes
// to the child's parent, not to where the cursor stood before: pushing under the root from a deep
// branch and popping ends at the root.
CvarTreeNode* CvarTreePushBranch(const std::string& name, int target, CvarTreeNode* node) {
  CvarTreeNode* branch = resolve_target(target, node);
  if (!branch) return nullptr;
  CvarTreeNode* child = CvarTreeFindChild(name, target, node);
  if (!child) {
    child = new CvarTreeNode(name, branch);
    // Two steps are needed: adopting keeps the child alive, and the entry in children makes it
    // part of the tree.
    branch->AdoptChild(child);
    branch->children.push_back(child);
  }
  CvarTreeCurrentBranch = child;
  return child;
}

CvarTreeNode* CvarTreePopBranch() {
  CvarTreeNode* current = CvarTreeCurrentBranch;
  if (current->parent) {
    CvarTreeCurrentBranch = current->parent;
  } else if (current != &CvarTreeRoot) {
    // A branch without a parent that is not the root leads back to the root.
    CvarTreeCurrentBranch = &CvarTreeRoot;
  } else {
    LOG_WARNING("Reached tree root node. Can not go to parent");
  }
  return CvarTreeCurrentBranch;
}

// Branch names compare exactly, unlike variable names: "Light" and "light" are two children.
CvarTreeNode* CvarTreeFindChild(const std::string& name, int target, CvarTreeNode* node) {
  CvarTreeNode* branch = resolve_target(target, node);
  if (!branch) return nullptr;
  for (CvarTreeNode* child : branch->children) {
    if (child->name == name) return child;
  }
  return nullptr;
}

Cvar* CvarTreeFindVariable(const std::string& name, CvarTreeNode* branch) {
  return branch ? branch->variables.find(name) : nullptr;
}

// Appends without looking for a variable of the same name. With duplicates, lookups answer the
// earlier one.
void CvarTreeAddVariable(Cvar* variable, int target, CvarTreeNode* node) {
  CvarTreeNode* branch = resolve_target(target, node);
  if (branch && variable) branch->variables.push_back(variable);
}

// An old value, such as one read from a file, wins over the default: with 0.7 kept and a default
// of 0.5 the value is 0.7 and default_value is 0.5. The other typed registrations with a default
// follow this pattern unless noted.
void CvarTreeRegisterFloat(Cvar* v, const std::string& name, float def, float min, float max,
                           int target, CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, kept.exists ? kept.value[0] : def, 0, 0, 0);
  set4(v->default_value, def, 0, 0, 0);
  v->min = min;
  v->max = max;
  v->text.clear();
  finish(v, name, CvarTypeFloat, branch);
}

void CvarTreeRegisterInt(Cvar* v, const std::string& name, int32_t def, int target,
                         CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  // The old variable may have had another type, so a fraction is cut toward zero: 2.9 becomes 2
  // and -2.9 becomes -2.
  set4(v->value, kept.exists ? std::trunc(kept.value[0]) : static_cast<float>(def), 0, 0, 0);
  set4(v->default_value, static_cast<float>(def), 0, 0, 0);
  v->min = v->max = 0.0f;
  v->text.clear();
  finish(v, name, CvarTypeInt, branch);
}

// Replaces the old variable like the others but keeps nothing of it: a button starts at 0.
void CvarTreeRegisterButton(Cvar* v, const std::string& name, int target, CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, 0, 0, 0, 0);
  v->min = 0.0f;
  v->max = 1.0f;
  v->text.clear();
  finish(v, name, CvarTypeButton, branch);
}

void CvarTreeRegisterColor(Cvar* v, const std::string& name, const float* rgba, int target,
                           CvarTreeNode* node) {
  // Tested before take_over, which would already have unlinked the old variable.
  if (!rgba) return;
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  const float* source = kept.exists ? kept.value : rgba;
  set4(v->value, source[0], source[1], source[2], source[3]);
  set4(v->default_value, rgba[0], rgba[1], rgba[2], rgba[3]);
  v->min = v->max = 0.0f;
  v->text.clear();
  finish(v, name, CvarTypeColor, branch);
}

void CvarTreeRegisterVec3(Cvar* v, const std::string& name, const float* xyz, int target,
                          CvarTreeNode* node) {
  if (!xyz) return;
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  const float* source = kept.exists ? kept.value : xyz;
  // The fourth component is zeroed, so the alpha of a former color does not linger.
  set4(v->value, source[0], source[1], source[2], 0);
  set4(v->default_value, xyz[0], xyz[1], xyz[2], 0);
  v->min = v->max = 0.0f;
  v->text.clear();
  finish(v, name, CvarTypeVec3, branch);
}

void CvarTreeRegisterChoice(Cvar* v, const std::string& name, const char* const* options,
                            int32_t def, int target, CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, kept.exists ? kept.value[0] : static_cast<float>(def), 0, 0, 0);
  v->min = 0.0f;
  v->max = 1.0f;
  v->text.clear();
  // An option table on the old variable wins over the one passed in; a variable without one takes
  // the new table.
  v->options = kept.options ? kept.options : options;
  finish(v, name, CvarTypeChoice, branch);
}

void CvarTreeRegisterCurve(Cvar* v, const std::string& name, CvarCurve* curve, int target,
                           CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, 0, 0, 0, 0);
  v->min = v->max = 0.0f;
  v->text.clear();
  // Carries over the pointer, not the points, so edits to the old variable's curve stay in effect.
  v->curve = kept.curve ? kept.curve : curve;
  v->root_material = v->material = nullptr;
  finish(v, name, CvarTypeCurve, branch);
}

void CvarTreeRegisterMaterial(Cvar* v, const std::string& name, Material* root, int target,
                              CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  v->min = v->max = 0.0f;
  v->text.clear();
  v->root_material = root;
  v->material = root;
  // The old choice is carried over by name and looked up again under the given root. If the name
  // is not found, the root itself stays selected.
  if (kept.exists && !kept.material_name.empty() && root) {
    Material* found = cvar_find_material(root, kept.material_name);
    if (found) {
      v->material = found;
    } else {
      LOG_WARNING("Loaded material <%s> for root_material <%s> does not exist, ignoring",
                  kept.material_name.c_str(), cvar_material_name(root).c_str());
    }
  }
  finish(v, name, CvarTypeMaterial, branch);
}

void CvarTreeRegisterBool(Cvar* v, const std::string& name, float def, int target,
                          CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, kept.exists ? kept.value[0] : def, 0, 0, 0);
  set4(v->default_value, def, 0, 0, 0);
  v->min = 0.0f;
  v->max = 1.0f;
  v->text.clear();
  finish(v, name, CvarTypeBool, branch);
}

void CvarTreeRegisterResource(Cvar* v, const std::string& name, const std::string& def,
                              int32_t resource_type, int target, CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, 0, 0, 0, 0);
  v->min = v->max = 0.0f;
  // The text takes the part the number has elsewhere: if an old variable existed its text wins,
  // even when empty.
  v->text = kept.exists ? kept.text : def;
  v->resource_type = resource_type;
  v->root_material = v->material = nullptr;
  finish(v, name, CvarTypeResource, branch);
}

void CvarTreeRegisterVec2(Cvar* v, const std::string& name, float x, float y, int target,
                          CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, kept.exists ? kept.value[0] : x, kept.exists ? kept.value[1] : y, 0, 0);
  set4(v->default_value, x, y, 0, 0);
  v->min = v->max = 0.0f;
  v->text.clear();
  finish(v, name, CvarTypeVec2, branch);
}

void CvarTreeRegisterText(Cvar* v, const std::string& name, const std::string& def, int target,
                          CvarTreeNode* node) {
  Kept kept;
  CvarTreeNode* branch = take_over(v, name, target, node, kept);
  if (!branch) return;
  set4(v->value, 0, 0, 0, 0);
  v->min = v->max = 0.0f;
  v->text = kept.exists ? kept.text : def;
  v->root_material = v->material = nullptr;
  finish(v, name, CvarTypeText, branch);
}

// Gives the names from below the top branch down, joined by slashes: branch "b" in "a" under the
// root gives "a/b". A null or parentless branch gives an empty path.
std::string CvarTreeGetPath(CvarTreeNode* branch) {
  std::vector<const std::string*> names;
  // The top branch (the first without a parent) is left out.
  for (CvarTreeNode* b = branch; b && b->parent; b = b->parent) names.push_back(&b->name);
  std::string path;
  // The names were gathered from the branch upward, so they are read backwards.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '/';
    path += **it;
  }
  return path;
}

// The first component must be the name of top itself: from a top named "a", "a/b/c" leads to child
// "b" and then its child "c", and "a" alone answers top. Names compare exactly.
CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* top) {
  if (path.empty()) {
    LOG_WARNING("Empty path encountered");
    return nullptr;
  }
  if (!top || path.size() > kMaxPathLength) return nullptr;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // At the component limit the last part takes the whole rest, slashes included, which bounds
    // the number of parts.
    if (slash == std::string::npos || parts.size() + 1 == kMaxPathComponents) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.front() != top->name) {
    LOG_WARNING("Root node <%s> for path <%s> not matching\\n", top->name.c_str(), path.c_str());
    return nullptr;
  }
  CvarTreeNode* current = top;
  for (size_t i = 1; i < parts.size(); ++i) {
    CvarTreeNode* next = nullptr;
    for (CvarTreeNode* child : current->children) {
      if (child->name == parts[i]) {
        next = child;
        break;
      }
    }
    if (!next) {
      LOG_WARNING("Path <%s> could not be resolved to tree node", path.c_str());
      return nullptr;
    }
    current = next;
  }
  return current;
}

namespace {
// Depth-first over variables: own variables first, then each child's subtree. Stops at
// the first true answer. An explicit stack keeps deep trees off the call stack.
bool visit_variables(CvarTreeNode* branch,
                     const std::function<bool(CvarTreeNode*, Cvar*)>& visit) {
  if (!branch) return false;
  struct Entry {
    CvarTreeNode* node;
    size_t next_child;
  };
  std::vector<Entry> stack;
  auto enter = [&](CvarTreeNode* node) {
    // The visitor must not add or remove variables of the branch being visited, since this loop
    // runs over the live list.
    for (Cvar* v : node->variables) {
      if (visit(node, v)) return true;
    }
    stack.push_back({node, 0});
    return false;
  };
  if (enter(branch)) return true;
  while (!stack.empty()) {
    Entry& top = stack.back();
    if (top.next_child >= top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before the child is entered, because entering pushes onto the stack
    // and may move its entries, leaving the reference to the top entry dangling.
    CvarTreeNode* child = top.node->children[top.next_child++];
    if (enter(child)) return true;
  }
  return false;
}
}  // namespace

// Answers the first match in visiting order, or null when there is none or the branch is null.
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* branch) {
  Cvar* found = nullptr;
  visit_variables(branch, [&](CvarTreeNode*, Cvar* v) {
    if (v->uuid != uuid) return false;
    found = v;
    return true;
  });
  return found;
}

std::vector<Cvar*> CvarTreeCollectVariables(CvarTreeNode* branch, int type) {
  std::vector<Cvar*> result;
  visit_variables(branch, [&](CvarTreeNode*, Cvar* v) {
    // The type -1 takes variables of every type. Stale ones are included while they are still
    // linked.
    if (type == -1 || v->type == type) result.push_back(v);
    return false;
  });
  return result;
}

// Appends, so what the caller already gathered stays in front.
void CvarTreeCollectVariables(std::vector<Cvar*>& out, CvarTreeNode* branch, int type) {
  std::vector<Cvar*> found = CvarTreeCollectVariables(branch, type);
  out.insert(out.end(), found.begin(), found.end());
}

bool CvarTreeAnyVariable(CvarTreeNode* branch, const std::function<bool(Cvar*)>& predicate) {
  return visit_variables(branch, [&](CvarTreeNode*, Cvar* v) { return predicate(v); });
}

bool CvarTreeAnyVariable(CvarTreeNode* branch,
                         const std::function<bool(CvarTreeNode*, Cvar*)>& predicate) {
  return visit_variables(branch, predicate);
}

// The nearest owner wins, starting with the branch itself and going up through its parents.
EngineComponent* CvarTreeFindOwner(CvarTreeNode* branch) {
  for (CvarTreeNode* b = branch; b; b = b->parent) {
    if (b->owner) return b->owner;
  }
  return nullptr;
}

// Drops stale variables and then empty branches throughout the subtree. The branch passed in is
// never removed, even if it ends up empty.
void CvarTreePrune(CvarTreeNode* branch) {
  if (!branch) return;
  // Stale variables are only unlinked: the branch that owns them keeps them alive.
  branch->variables.remove_if([](const Cvar* v) { return v->stale; });
  // Children come first, so that emptiness travels upward: if "a" holds only "b" and "b" only a
  // stale variable, "b" is emptied, "a" then loses "b", and the parent of "a" drops "a".
  for (CvarTreeNode* child : branch->children) CvarTreePrune(child);
  auto& children = branch->children;
  // Only unlinks: the branches stay owned by their creator, so pointers to them remain valid.
  // Pushing the same name later creates a new branch.
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](CvarTreeNode* c) {
                                  return c->variables.empty() && c->children.empty();
                                }),
                 children.end());
}

void cvar_tree_reset_for_tests() {
  CvarTreeRoot.Reset();
  // The reset has freed the branches below the root, and the cursor may have stood in one of them.
  CvarTreeCurrentBranch = &CvarTreeRoot;
}
