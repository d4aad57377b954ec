#include "engine/api/texture.h"

// Stands in for the texture table until it exists: no texture is ever made.
void txtDestroyImage(int32_t) {}
