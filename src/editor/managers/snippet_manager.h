#pragma once
// The "Snippet Manager" window over the snippet store (canvas/snippet_store.h).
// - ui_draw_snippet_manager, once per editor frame, with `open` as the window's close
//   button's flag (null: no close button): loads the store at its first call, shown or
//   not, so that the node editor's "Save As Snippet" adds to what the file holds (a
//   failed load is not retried); then, unless the window is closed or collapsed, "Save"
//   (the store into snippets.json) and one header per category, each snippet a button
//   that pastes it into the current project (ui_paste_snippet, with the node editor's
//   selection) and a "##Delete" button that removes it from the store only: the file
//   changes with "Save".
// Main thread only, inside the editor frame.
struct SnippetStore;

void ui_draw_snippet_manager(SnippetStore* store, bool* open = nullptr);
