#include "system/data_file.h"

// The list of used asset files ("resources_used.txt") is written by resource
// loading; until that exists, recording a name does nothing.
void dataRecordUsedFile(const std::string& name) { (void)name; }
