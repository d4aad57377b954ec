// The player shares the window set-up with the editor but must carry none of the
// editor's objects: no event log window, shader editor or dropped-file list, and a frame
// that draws no editor window. The objects, once made, live for the whole process, so the
// case runs in a process of its own (a death test re-running just this case).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "editor/debug/event_log_window.h"
#include "editor/properties/shader_editor.h"
#include "editor/managers/resource_manager.h"
#include "editor/shell/ui.h"
#include "system/cmdline.h"

namespace player_mode_test {

int g_windows_drawn = 0;
void count_window(const char*) { ++g_windows_drawn; }

TEST(PlayerModeTest, SetUpInPlayerModeMakesNoEditorObjects) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cmdline_store({"solvane"});
        uiSetup();
        ui_set_window_probe_for_tests(count_window);
        ui_draw_editor();  // no toolkit context: only the save prompt's early return may run
        const bool none = EventLogWindow == nullptr && ShaderEditor == nullptr && DroppedFileList == nullptr;
        std::_Exit(none && g_windows_drawn == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace player_mode_test
