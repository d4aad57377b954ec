#pragma once
// The glTF library as the model generator uses it: the writer only. Images are written
// as the embedded bytes they are, so no image codec is compiled in.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
