#include "system/die.h"

#include <cstdlib>

#include "system/log.h"

void die(const char* message) {
  // The quoted message ends in the two characters backslash and n, not in a line break:
  // the line itself ends as every log line does.
  log_printf(SV_LOG_COLOR_ERROR "[%s : %4d]\"%s\\n\"", "die", __LINE__, message ? message : "");
  log_end_line();
  std::exit(10);
}
