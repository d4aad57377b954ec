// The glTF parsing library's implementation, compiled once, in a file of its own so
// that the sanitizer setting it needs (see src/CMakeLists.txt) stays off the parser.
#define TINYGLTF_IMPLEMENTATION
#include "engine/geometry/import/gltf_parser_library.h"
