#include "engine/api/image_file.h"

// Stands in for the PNG writer until image files exist: nothing is written.
bool imgSavePNG(const char*, const uint8_t*, int, int) { return false; }
