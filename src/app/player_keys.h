#pragma once
// The keys the player acts on (ESC ends it), taken from the window's key events rather
// than read as the key's state once a frame: at the frame or two a second a heavy
// production leaves on a slow device, a tap shorter than a frame goes down and up
// between two frames, and its state never reads "down" when the frame looks.
// - player_keys_install puts a key callback on the window; it calls the callback it
//   replaces first (the user interface's input queue sees every key as before).
//   player_keys_uninstall puts the replaced callback back and forgets presses not taken.
// - player_escape_pressed answers true when ESC went down since install or since the
//   last call that answered true: a press waits until the loop asks, however many frames
//   that takes; holding the key is one press (the window's key repeats are not presses).
// Main thread only; the callback runs inside the window's event poll.
struct GLFWwindow;

void player_keys_install(GLFWwindow* window);
void player_keys_uninstall(GLFWwindow* window);
bool player_escape_pressed();
