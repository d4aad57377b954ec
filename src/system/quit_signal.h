#pragma once
// Ending the program from outside: SIGINT (Ctrl-C in the terminal) and SIGTERM ask the
// program to end the way closing its window does.
// - quit_signal_install is called once at start-up, on the main thread, before the
//   window opens. From then on the first SIGINT or SIGTERM only raises a flag; the main
//   loop polls it once per iteration and ends, so the exit callbacks (the editor's
//   saves) run as after a window close. While the projects load, the loader polls it
//   and ends the program without saving (app/project_loader.h).
// - A second SIGINT or SIGTERM ends the process at once with exit code 128 + the
//   signal number, saving nothing: the way out of a loop that no longer polls. The
//   temporary file of a save in progress is removed first (system/temporary_files.h), so
//   the file it was to replace stays whole and nothing half-written is left beside it.
// - A SIGINT that the parent left ignored (a shell's background job) stays ignored.
// - The handler only swaps a lock-free atomic sig_atomic_t, unlinks the marked files and
//   calls _exit, so it is safe whichever thread the signal lands on and whatever that
//   thread was doing.
void quit_signal_install();
// True once a first SIGINT or SIGTERM arrived. Any thread.
bool quit_signal_received();
