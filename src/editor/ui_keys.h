#pragma once
// Key tests of the editor's windows. The toolkit's key state is indexed by GLFW key
// codes (the GLFW back end fills io.KeysDown with them): ui_key_pressed(GLFW_KEY_F9).
// Main thread, inside a user-interface frame.

// Pressed this frame, counting the toolkit's key repeat.
bool ui_key_pressed(int glfw_key);
// Pressed this frame, without repeat.
bool ui_key_pressed_once(int glfw_key);
bool ui_key_down(int glfw_key);
bool ui_ctrl_held();
bool ui_shift_held();
bool ui_alt_held();
// Ctrl held (Shift and Alt not) and the key pressed, counting repeat.
bool ui_ctrl_key_pressed(int glfw_key);
// The same without repeat: for keys that toggle something, which a key held over two
// slow frames would otherwise toggle back.
bool ui_ctrl_key_pressed_once(int glfw_key);
// Text is being typed: a text field has the keyboard, so single keys are not commands.
bool ui_text_is_being_typed();
