#pragma once
// The glTF parsing library as the parser configures it: its file access goes through
// the parser's callbacks (no default file system functions), it decodes no image and
// opens no image file (URIs are kept as written). Included only by gltf_parser.cpp and
// by gltf_parser_library.cpp, which compiles the library's implementation once.
#include <fstream>  // the library's writers use it without including it

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>
