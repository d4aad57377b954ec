#pragma once
// The command line, stored once at start-up and read by every option lookup for the
// rest of the run. Option names match without regard to case; an option's value is
// the argument that follows it. Main thread only.
#include <string>
#include <vector>

void cmdline_store(int argc, char** argv);
// Stores a copy of the given arguments (argument 0 is the program name).
void cmdline_store(const std::vector<std::string>& args);

bool cmdline_has_option(const char* name);
// Index of the argument after the first occurrence of name among 1..argc-2; 0 if none.
int cmdline_get_value_index(const char* name);
std::string cmdline_get_option_value(const char* name);
// Every value of "-project", in command-line order.
std::vector<std::string> cmdline_get_option_values();

// True in editor mode ("-ui"): the one question any layer asks about the mode. It is
// answered when the command line is stored, not on each call.
bool app_is_editor();
