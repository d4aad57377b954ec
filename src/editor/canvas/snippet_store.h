#pragma once
// Snippets: saved groups of components the user drops into any project. The store keeps
// them in memory by category (0 "Material", 1 "Misc"); snippets.json in the "global"
// project's folder keeps them on disk; the node editor's "Save As Snippet" makes them
// (node_commands.h) and the "Snippet Manager" window (managers/snippet_manager.h) lists,
// pastes and deletes them.
// - The store is loaded once, at the window's first call in the editor frame, open or
//   closed (ui_load_snippets; a failed load is not retried), and written only by the
//   window's "Save".
// - snippets.json: {"snippets": [{"category": 0|1, "description": text, "json": the
//   components' graph text}, ...]}, four spaces per level, elements in category order
//   then list order; a store without snippets is written as the text null.
// - A file that is not JSON, an element that is not an object, or whose "category" is
//   not a number or whose "description" or "json" is not a string ends the load there:
//   "Malformed snippets file <path>: <what and where>" in the log and the event log;
//   the snippets read before stay. An element lacking a key, or whose category is not
//   the number 0 or 1 (1.0 is 1; 0.5 is neither), is skipped with the same line and the
//   load goes on. Either way the file is marked as not loaded whole, so "Save" leaves
//   it as it is and writes the store beside it (editor_save.h).
// - The file lives only in the "global" project: without one the store loads empty and
//   "Save" reports that it has nowhere to write.
// - A failed write is reported in the log and the event log; the store stays as it is.
// - ui_paste_snippet reads the snippet's graph text into a new child group of the
//   current project's root, named by the description: fresh component uuids, the
//   snippet's layout kept with its top-left node at the new-node spot
//   (graph_layout.h), every pasted node selected on the canvas and in the node
//   editor's selection (which keeps what it held). Text that yields no group pastes
//   nothing.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace UI {
class NodeEditor;
}
class ComponentGroup;

struct Snippet {
  std::string description;
  std::string json;  // {"components": [...]} as the graph writer makes it
};

constexpr int kSnippetCategoryCount = 2;
constexpr int kSnippetNoCategory = 2;

struct SnippetStore {
  // True when no snippet of the category (0 or 1) has exactly this description and the
  // description is not empty.
  bool IsDescriptionValid(int category, const std::string& description) const;
  // Appends a copy; a category other than 0 or 1 is ignored.
  void Add(int category, const Snippet& snippet);

  bool loaded = false;
  std::vector<Snippet> lists[kSnippetCategoryCount];
  // The snippet the node editor's "Save As Snippet" is making.
  std::string pending_description;
  std::string pending_json;
  int32_t pending_category = kSnippetNoCategory;  // none chosen
};

// "Material" for 0, "Misc" for 1, empty otherwise.
const char* ui_snippet_category_name(int category);
// Asset-relative: the "global" project's folder + "/snippets.json"; empty when there
// is no "global" project.
std::string ui_snippets_path();
void ui_load_snippets(SnippetStore* store);
// False when the text could not be made or written (reported).
bool ui_save_snippets(const SnippetStore& store);
// The new group, or null when the text gave none.
ComponentGroup* ui_paste_snippet(const Snippet& snippet, UI::NodeEditor* editor);
