#pragma once
// The timeline's rows that start-up fills from the editor (Shift, how the sequencer
// window begins, the item recorder, the explicit save), for tests of the sequencer
// window without start-up. The table comes back as it was when the scope ends.
#include "editor/editor_save.h"
#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "editor/ui_keys.h"
#include "support/hook_scope.h"
#include "timeline/hooks.h"

namespace testsupport {

class TimelineEditorHooksScope {
 public:
  TimelineEditorHooksScope() {
    hooks_.set(&TimelineHookTable::shift_held, ui_shift_held)
        .set(&TimelineHookTable::begin_window, ui_begin_editor_window)
        .set(&TimelineHookTable::item_drawn,
             [](const char* label) {
               if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record(label);
             })
        .set(&TimelineHookTable::save_text, editor_save_text);
  }

 private:
  HookScope<TimelineHookTable> hooks_{TimelineHooks()};
};

}  // namespace testsupport
