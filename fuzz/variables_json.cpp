// variables.json text read into a tree holding a few registered variables of each
// kind, so stored values meet matching, mismatching and unknown names.
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(variables_json) {
  fuzz_begin_input();
  cvar_tree_reset_for_tests();
  static Cvar amount, count, flag, tint, text, texture;
  {
    ScopedCvarBranch scene("Scene", CvarTreeTargetRoot, nullptr);
    CvarTreeRegisterFloat(&amount, "amount", 0.5f, 0, 1);
    CvarTreeRegisterInt(&count, "count", 3);
    CvarTreeRegisterBool(&flag, "flag", 1);
    const float rgba[4] = {1, 0.5f, 0.25f, 1};
    CvarTreeRegisterColor(&tint, "tint", rgba);
    CvarTreeRegisterText(&text, "text", "hello");
    CvarTreeRegisterResource(&texture, "texture", "", 15);
  }
  CvarTreeLoadFromString(std::string(reinterpret_cast<const char*>(data), size), CvarTreeTargetRoot, nullptr,
                         "variables.json");
  CvarTreeNodeToText(&CvarTreeRoot);  // what was read must also write back
  cvar_tree_reset_for_tests();
  return 0;
}
