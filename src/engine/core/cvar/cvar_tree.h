#pragma once
// The console-variable tree: named branches (CvarTreeNode) pointing to variables.
// - One global tree hangs from CvarTreeRoot (empty name); every component also builds
//   a detached tree of its own whose top branch has no parent.
// - Registering a variable under a name its branch already holds (names compared
//   without regard to ASCII case) takes the old variable's value over and removes the
//   old one; that is how values read from a file reach the members a component
//   registers later.
// - A branch does not own the variables or branches its creator put in it. It does own
//   what the tree itself made in it: the branches CvarTreePushBranch created and the
//   heap-owned variables the file reader created (AdoptVariable). Both stay alive until
//   the branch is destroyed, even after CvarTreePrune unlinked them, because pins and
//   keyframe tracks may still point to them; only a registration that replaces a
//   heap-owned variable destroys it at once, after telling the core's cvar_replaced hook
//   (hooks.h) which variable takes its place.
// - A branch finds a variable by name through an index once it holds more than a few,
//   so registering or reading n variables into one branch costs time in proportion to
//   n, not n squared; the answers are those of a scan of the list (CvarList).
// - Targets: 0 the root, 2 the node passed along (must not be null), anything else
//   (1 in use) the current branch.
// Main thread only; a factory's push, register and pop sequence must not interleave
// with another one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/cvar/cvar.h"

class EngineComponent;

// Variable names hashed and compared as registration matches them: without regard to
// ASCII case. Transparent, so string_views look up string keys.
struct CvarNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept;
};
struct CvarNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// A branch's variables in list order. Read like a vector; changed only through the
// members below, which keep its name index right.
// - find answers the first variable whose name equals the text without regard to ASCII
//   case, as a scan of the list would. Short lists are scanned; from kIndexFrom entries
//   on, the first look-up makes an index of the names, kept from then on by push_back
//   and remove, and made again after remove_if or clear, or once a registered variable
//   was renamed anywhere (cvar_name_generation, cvar.h).
// - The list may hold one variable twice, or two of one name (CvarTreeAddVariable does
//   not check): the index counts them, so removing the first finds the next.
class CvarList {
 public:
  using const_iterator = std::vector<Cvar*>::const_iterator;
  static constexpr size_t kIndexFrom = 16;

  CvarList();
  ~CvarList();
  CvarList(const CvarList&) = delete;
  CvarList& operator=(const CvarList&) = delete;

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  Cvar* operator[](size_t i) const { return list_[i]; }
  Cvar* front() const { return list_.front(); }
  Cvar* back() const { return list_.back(); }
  // Read as the vector it is (callers that take a const vector).
  operator const std::vector<Cvar*>&() const { return list_; }
  friend bool operator==(const CvarList& a, const std::vector<Cvar*>& b) { return a.list_ == b; }

  void push_back(Cvar* variable);
  // Removes every entry that is `variable`, keeping the order of the others; answers
  // how many went.
  size_t remove(Cvar* variable);
  // Removes the entries the predicate answers true for, keeping the order of the others.
  template <typename Predicate>
  void remove_if(Predicate predicate) {
    size_t kept = 0;
    for (Cvar* v : list_) {
      if (!predicate(v)) list_[kept++] = v;
    }
    list_.resize(kept);
    index_.reset();
  }
  void clear();
  Cvar* find(std::string_view name) const;

 private:
  struct Slot {
    Cvar* first = nullptr;  // the first entry of the list with that name
    size_t count = 0;       // entries of the list with that name
  };
  // Keys are copies of the names, so a variable destroyed after it left the list
  // leaves nothing dangling.
  using Index = std::unordered_map<std::string, Slot, CvarNameHash, CvarNameEqual>;

  // The index, made (again) when missing or older than the last rename.
  Index& index() const;
  bool index_current() const;

  std::vector<Cvar*> list_;
  mutable std::unique_ptr<Index> index_;
  mutable uint64_t index_generation_ = 0;
};

class CvarTreeNode {
 public:
  // Does not append itself to the parent's children: the creator does that.
  CvarTreeNode(const std::string& name, CvarTreeNode* parent);
  ~CvarTreeNode();
  CvarTreeNode(const CvarTreeNode&) = delete;
  CvarTreeNode& operator=(const CvarTreeNode&) = delete;

  // The colour as "#rrggbbaa", each channel times 255 truncated and clamped to 0..255.
  // The text lives in one static buffer that the next call overwrites.
  const char* ColorToHex() const;

  // Makes `child` a branch this node frees with itself (it does not link it).
  void AdoptChild(CvarTreeNode* child);
  // Makes `variable` heap owned by this branch, freed with it (it does not link it).
  Cvar* AdoptVariable(Cvar* variable);
  // Frees a variable this branch owns; false (and nothing freed) for any other.
  bool DestroyVariable(Cvar* variable);
  // Back to a new branch's state, freeing what this branch made (test hook for the root).
  void Reset();

  std::string caption;  // shown as "{name} ({caption})" when not empty
  std::string name;     // compared exactly
  CvarList variables;
  std::vector<CvarTreeNode*> children;
  float color[4] = {0, 0, 0, 1};
  EngineComponent* owner = nullptr;  // set on a component's top branch only
  CvarTreeNode* parent = nullptr;
  bool open = true;
  bool saved = true;    // clear: the writer skips the branch and its subtree
  bool visible = true;  // clear: the inspector hides the branch

 private:
  std::vector<std::unique_ptr<CvarTreeNode>> created_children_;
  std::vector<std::unique_ptr<Cvar>> owned_variables_;
};

enum CvarTreeTarget : int32_t {
  CvarTreeTargetRoot = 0,
  CvarTreeTargetCurrent = 1,
  CvarTreeTargetNode = 2,
};

extern CvarTreeNode CvarTreeRoot;
extern CvarTreeNode* CvarTreeCurrentBranch;

CvarTreeNode* CvarTreeGetRoot();

// Cursor.
CvarTreeNode* CvarTreePushBranch(const std::string& name, int target, CvarTreeNode* node);
CvarTreeNode* CvarTreePopBranch();

// Makes a branch the current branch for a scope (a factory registering its variables,
// a file being read); the branch current before is current again when the scope ends,
// on every way out.
class ScopedCvarBranch {
 public:
  explicit ScopedCvarBranch(CvarTreeNode* branch) : previous_(CvarTreeCurrentBranch), branch_(branch) {
    CvarTreeCurrentBranch = branch;
  }
  // Pushes the branch as CvarTreePushBranch does (made when missing); when it cannot
  // be pushed the cursor stays and branch() is null.
  ScopedCvarBranch(const std::string& name, int target, CvarTreeNode* node)
      : previous_(CvarTreeCurrentBranch), branch_(CvarTreePushBranch(name, target, node)) {}
  ~ScopedCvarBranch() { CvarTreeCurrentBranch = previous_; }
  ScopedCvarBranch(const ScopedCvarBranch&) = delete;
  ScopedCvarBranch& operator=(const ScopedCvarBranch&) = delete;

  CvarTreeNode* branch() const { return branch_; }

 private:
  CvarTreeNode* previous_;
  CvarTreeNode* branch_;
};

// Lookup and insertion.
CvarTreeNode* CvarTreeFindChild(const std::string& name, int target, CvarTreeNode* node);
Cvar* CvarTreeFindVariable(const std::string& name, CvarTreeNode* branch);
void CvarTreeAddVariable(Cvar* variable, int target, CvarTreeNode* node);

// Registration: the variable, its name, the type's own arguments, then the target.
void CvarTreeRegisterFloat(Cvar* v, const std::string& name, float def, float min, float max,
                           int target = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterInt(Cvar* v, const std::string& name, int32_t def, int target = 1,
                         CvarTreeNode* node = nullptr);
void CvarTreeRegisterButton(Cvar* v, const std::string& name, int target = 1,
                            CvarTreeNode* node = nullptr);
void CvarTreeRegisterColor(Cvar* v, const std::string& name, const float* rgba, int target = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec3(Cvar* v, const std::string& name, const float* xyz, int target = 1,
                          CvarTreeNode* node = nullptr);
void CvarTreeRegisterChoice(Cvar* v, const std::string& name, const char* const* options,
                            int32_t def, int target = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterCurve(Cvar* v, const std::string& name, CvarCurve* curve, int target = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterMaterial(Cvar* v, const std::string& name, Material* root,
                              int target = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterBool(Cvar* v, const std::string& name, float def, int target = 1,
                          CvarTreeNode* node = nullptr);
void CvarTreeRegisterResource(Cvar* v, const std::string& name, const std::string& def,
                              int32_t resource_type, int target = 1,
                              CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec2(Cvar* v, const std::string& name, float x, float y, int target = 1,
                          CvarTreeNode* node = nullptr);
void CvarTreeRegisterText(Cvar* v, const std::string& name, const std::string& def,
                          int target = 1, CvarTreeNode* node = nullptr);

// Paths, ids and traversal. Traversal is depth first: a branch's own variables in list
// order, then each child's subtree in list order.
// The branch's path below its top branch ("Material 0/Layer"); empty for a top branch.
std::string CvarTreeGetPath(CvarTreeNode* branch);
// The first component of the path must be the top's name; paths of 2048 characters or
// more are not found.
CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* top);
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* branch);
// Every variable of that type (-1: every type).
std::vector<Cvar*> CvarTreeCollectVariables(CvarTreeNode* branch, int type);
// The same, appended to `out`.
void CvarTreeCollectVariables(std::vector<Cvar*>& out, CvarTreeNode* branch, int type);
bool CvarTreeAnyVariable(CvarTreeNode* branch, const std::function<bool(Cvar*)>& predicate);
bool CvarTreeAnyVariable(CvarTreeNode* branch,
                         const std::function<bool(CvarTreeNode*, Cvar*)>& predicate);
// The branch's owner, else the nearest ancestor's owner, else null.
EngineComponent* CvarTreeFindOwner(CvarTreeNode* branch);
// Unlinks stale variables and the child branches left empty, recursively; the branch
// passed in stays.
void CvarTreePrune(CvarTreeNode* branch);

// Test hook: an empty root with the cursor on it.
void cvar_tree_reset_for_tests();
