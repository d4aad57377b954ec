// Inspector labels from "#note rename" lines of a compiled program.
#include "components/framework/shader_note_renames.h"

#include <gtest/gtest.h>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "support/core_fixture.h"

namespace {

using ShaderNoteRenamesTest = CoreTest;

// Pieces at spaces, "rename" first, at least three pieces; the
// name compared without case; the label runs to the note's end.
TEST_F(ShaderNoteRenamesTest, RenameNotesTable) {
  CvarTreeNode branch("b", nullptr);
  Cvar param1, param2;
  {
    ScopedCvarBranch scope(&branch);
    CvarTreeRegisterFloat(&param1, "Param1", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&param2, "Param2", 0.0f, 0.0f, 1.0f);
  }
  struct Row {
    const char* note;
    const char* param1_label;  // what Param1 shows afterwards
    size_t applied;
  };
  const Row rows[] = {
      {" rename Param1 Wave  speed", "Wave  speed", 1},
      {" rename param1 Radius", "Radius", 1},
      {" rename Param1", "Radius", 0},
      {" Rename Param1 Other", "Radius", 0},
      {" renamed Param1 Other", "Radius", 0},
      {" rename Missing Other", "Radius", 0},
      {"", "Radius", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(shader_notes_apply_renames({row.note}, &branch), row.applied);
    EXPECT_EQ(param1.label, row.param1_label);
    EXPECT_EQ(param2.label, "");
  }
  Cvar* both[] = {&param1, &param2};
  param2.label = "x";
  shader_notes_clear_labels(both, 2);
  EXPECT_EQ(param1.label, "");
  EXPECT_EQ(param2.label, "");
}

}  // namespace
