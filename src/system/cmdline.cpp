/*
 * Holds a copy of the program's arguments and answers option lookups by scanning it from argument
 * 1 on. Both store overloads replace the list first and then work out the editor flag from it, so
 * the flag matches the stored list.
 */
#include "system/cmdline.h"

#include <strings.h>

namespace {
std::vector<std::string> g_args;
bool g_editor = false;  // "-ui" among the stored arguments

bool same_option(const std::string& arg, const char* name) {
  return strcasecmp(arg.c_str(), name) == 0;
}
}  // namespace

void cmdline_store(int argc, char** argv) {
  g_args.clear();
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] ? argv[i] : "");
  g_editor = cmdline_has_option("-ui");
}

void cmdline_store(const std::vector<std::string>& args) {
  g_args = args;
  g_editor = cmdline_has_option("-ui");
}

bool app_is_editor() { return g_editor; }

bool cmdline_has_option(const char* name) {
  for (size_t i = 1; i < g_args.size(); ++i)
    if (same_option(g_args[i], name)) return true;
  return false;
}

int cmdline_get_value_index(const char* name) {
  int argc = static_cast<int>(g_args.size());
  // Stops before the last argument so that i + 1 is a valid index; a name in last place therefore
  // gives 0.
  for (int i = 1; i < argc - 1; ++i)
    if (same_option(g_args[static_cast<size_t>(i)], name)) return i + 1;
  return 0;
}

std::string cmdline_get_option_value(const char* name) {
  int index = cmdline_get_value_index(name);
  return index ? g_args[static_cast<size_t>(index)] : std::string();
}

// A value is not itself tested as an option: "-project -project a" gives the single value
// "-project".
std::vector<std::string> cmdline_get_option_values() {
  std::vector<std::string> values;
  int argc = static_cast<int>(g_args.size());
  for (int i = 1; i < argc - 1; ++i) {
    if (same_option(g_args[static_cast<size_t>(i)], "-project")) {
      values.push_back(g_args[static_cast<size_t>(i + 1)]);
      ++i;  // continue after the value
    }
  }
  return values;
}
