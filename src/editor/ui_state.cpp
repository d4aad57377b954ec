#include "editor/ui_state.h"

UiState EditorUiState;
