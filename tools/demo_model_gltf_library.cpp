// The glTF library's implementation, compiled once in a file of its own so that the
// generator's own code keeps the project's warnings.
#define TINYGLTF_IMPLEMENTATION
#include "demo_model_gltf.h"
