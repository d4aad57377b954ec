#pragma once
// Ending the program from outside: SIGINT (Ctrl-C in the terminal), SIGTERM and SIGHUP
// (the terminal closed, or the ssh session lost) ask the program to end the way closing
// its window does; a console that has gone away never ends it.
// - quit_signal_install is called once at start-up, on the main thread, before the
//   window opens. From then on the first SIGINT, SIGTERM or SIGHUP only raises a flag;
//   the main loop polls it once per iteration and ends, so the exit callbacks (the
//   editor's saves) run as after a window close. While the projects load, the loader
//   polls it and ends the program without saving (app/project_loader.h).
// - One hangup is one request, however many SIGHUPs it arrives as: a terminal closed
//   under an interactive shell sends two about a millisecond apart (the shell resends
//   its own to its jobs, then the kernel hangs up the foreground group as the shell
//   exits). A SIGHUP therefore never ends the process at once, and neither does a
//   SIGTERM within kHangupCompanionSeconds of a SIGHUP: a closing session sends the
//   two together (SIGTERM, then SIGHUP), and pending signals are taken lowest number
//   first, so the SIGHUP may land first.
// - Any other second request is meant as one and ends the process at once with exit
//   code 128 + its signal number, saving nothing: a second Ctrl-C, a SIGTERM after a
//   first request (outside that window), or a SIGINT after a hangup. It is the way out
//   of a loop that no longer polls. The temporary file of a save in progress is removed
//   first (system/temporary_files.h), so the file it was to replace stays whole and
//   nothing half-written is left beside it.
// - A SIGINT or SIGHUP that the parent left ignored stays ignored: a shell's background
//   job is not meant to hear the terminal's Ctrl-C, nor a program started under nohup
//   its hangup.
// - A write to a pipe whose reader has gone (the console piped into a pager that was
//   closed) fails with EPIPE instead of ending the process with SIGPIPE; the log then
//   stops writing to the console (system/log.h). SIGPIPE is caught by a handler that
//   does nothing rather than ignored, so the programs the editor starts (the folder
//   opener) begin with it at its default, as the exec resets caught signals; one the
//   parent left ignored stays ignored.
// - The handlers only touch lock-free atomics, read the monotonic clock, unlink the
//   marked files and call _exit, or do nothing at all, so they are safe whichever
//   thread the signal lands on and whatever that thread was doing.
void quit_signal_install();
// How long after a SIGHUP a SIGTERM still counts as part of the same hangup.
inline constexpr double kHangupCompanionSeconds = 1.0;
// True once a first SIGINT, SIGTERM or SIGHUP arrived. Any thread.
bool quit_signal_received();
