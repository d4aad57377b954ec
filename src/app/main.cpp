#include "app/startup.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream would hand its number on.
  standard_streams_open_closed();
  return solvane_main(argc, argv);
}
