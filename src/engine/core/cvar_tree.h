#pragma once
// The console-variable tree (start-up's view of it). Loaded from a project's
// variables.json; saved back in editor mode only.
#include <string>

struct CvarTreeNode;

CvarTreeNode* CvarTreeLoad(const std::string& path);
void CvarTreeSave(CvarTreeNode* branch, const std::string& path);
// target 0: relative to the current branch.
CvarTreeNode* CvarTreePushBranch(const char* name, int target, CvarTreeNode* node);
CvarTreeNode* CvarTreePopBranch();
CvarTreeNode* CvarTreeGetRoot();
