#pragma once
// The editor frame's own parts besides its windows: the layout presets, the global
// keys and the "Help" window.
// - Layout presets: Shift+F9/F10/F11 write the toolkit's window settings, serialised
//   anew for each file, to "imgui.ini" and then "imgui_preset_<0|1|2>.ini" in the
//   working folder, each whole (temporary file, rename); a file that cannot be written
//   is skipped without a message. F9/F10/F11 without Shift (Ctrl and Alt not looked at)
//   ask for that preset to be loaded at the start of the next frame, a later key of the
//   same frame winning; ui_layout_load_pending loads it before the toolkit frame begins
//   (a missing file changes nothing; a damaged one gives what the toolkit can read).
// - ui_layout_load_file reads the layout file "imgui.ini" into the toolkit before its
//   first frame (uiSetup calls it) and takes its name from the toolkit, keeping its own
//   record of it, so that the toolkit never opens the file itself, to read or to write.
//   Layout files are read as the whole-file readers read (system/data_file.h): a FIFO,
//   a device or a folder there is never opened, one warning names it, and then
//   "imgui.ini" is neither read nor written in this run (by neither save below). A
//   missing one is made by the first save.
// - ui_layout_save_when_wanted, once per frame just after the toolkit's frame began:
//   when the toolkit asks for its layout to be saved (a few seconds after a window was
//   moved, resized or placed), writes it whole to the layout file through the atomic
//   writer (system/file_write.h: what is there by then and is no regular file, a FIFO
//   or a link to a device, is left as it is), without a message when that fails.
// - Keys that toggle or save (the presets, Space, Ctrl+L/G/H) act once per press, never on
//   the toolkit's key repeat: held over two slow frames they would act twice.
// - ui_shell_keys: the presets, then Space: while the shader editor had the keyboard in
//   the last frame the toolkit is told it wants the keyboard for the rest of the frame;
//   otherwise, when the toolkit does not want it, Space pauses or resumes the production
//   (Sequencer::TogglePause).
// - ui_shell_window_keys: Ctrl+L, Ctrl+G and Ctrl+H toggle the event log, GPU timing and
//   help windows whichever window has the focus, but never while text is being typed.
// - ui_layout_save_at_exit: exit callback (registered by uiSetup after the project
//   files' saves): the window layout as it stands, written whole to "imgui.ini" as the
//   saves above are, once per exit round, so that the last changes are kept however the
//   program then ends (the toolkit's own shutdown writes nothing). Nothing in player
//   mode, during a backup (the layout is not a project file), for a context that keeps
//   no layout file (one ui_layout_load_file did not take, or refused), or before the
//   toolkit has read the file: writing then would put an empty layout over the user's.
// Main thread only, inside a user-interface frame (ui_layout_load_pending: before it;
// ui_layout_save_at_exit: after the main loop, outside any frame).
inline constexpr const char* kLayoutPresetFiles[3] = {"imgui_preset_0.ini", "imgui_preset_1.ini",
                                                       "imgui_preset_2.ini"};
inline constexpr const char* kLayoutFile = "imgui.ini";

// The preset to load at the next frame start; null: none.
extern const char* PendingLayoutPreset;

void ui_layout_load_file();
void ui_layout_load_pending();
void ui_layout_save_when_wanted();
void ui_layout_save(const char* preset_file);
void ui_layout_save_at_exit();
void ui_shell_keys();
void ui_shell_window_keys();

// The "Help" window's text.
extern const char* const kHelpText;
// The "Help" window, while `open` is set (its close button clears it).
void ui_draw_help(bool* open);
