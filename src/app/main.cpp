#include "app/startup.h"

int main(int argc, char** argv) { return solvane_main(argc, argv); }
