#pragma once
// Image files: reading and writing the pixel formats the program uses.
#include <cstdint>

// Writes width by height RGBA8 pixels as a PNG file; false when it cannot be written.
bool imgSavePNG(const char* path, const uint8_t* pixels, int width, int height);
