// Model bytes as the asset file "models/in.model", read by the model importer: the
// format recognition, the layout checks, the import library's reading and the checks
// of what it made. Files the bytes name are looked for beside it, where there is only
// the input itself (names outside the folder are refused): one OBJ seed names itself as
// its material library, so the material reader reads the same mutated bytes.
#include "engine/geometry/import/model_read.h"
#include "fuzz_target.h"

// The import library's readers leak a little on some malformed files (its STL and
// LightWave readers on their error paths); those blocks are allocated inside the
// library, so only leaks whose stacks reach it are let through. Our own leaks still fail.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }

SOLVANE_FUZZ_TARGET(model_import) {
  fuzz_begin_input();
  fuzz_write_asset("models/in.model", data, size);
  model_read_file("models/in.model");
  return 0;
}
