#include "engine/core/cvar_tree.h"

// The variable tree does not exist yet: loading, saving and branch moves do nothing.
CvarTreeNode* CvarTreeLoad(const std::string&) { return nullptr; }
void CvarTreeSave(CvarTreeNode*, const std::string&) {}
CvarTreeNode* CvarTreePushBranch(const char*, int, CvarTreeNode*) { return nullptr; }
CvarTreeNode* CvarTreePopBranch() { return nullptr; }
CvarTreeNode* CvarTreeGetRoot() { return nullptr; }
