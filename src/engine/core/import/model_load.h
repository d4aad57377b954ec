#pragma once
// Model files other than glTF loaded as one object (engine/geometry/import/model_import.h
// does the reading, checking and importing). Main thread only.
#include <string>

struct Object;

// A new object owning one geometry with a surface per mesh of the file (path relative to
// the asset base folder), named after the file name; null when the file cannot be read,
// is not a supported format, fails its checks or cannot be imported (logged).
Object* entLoadLWO(const std::string& path);
