#pragma once
// The end of the program on a condition it cannot go on from: one error line under the
// function name "die", then exit code 10 (the program's code for fatal conditions).
// Exit handlers and static destructors run as on any exit. Any thread.
[[noreturn]] void die(const char* message);
