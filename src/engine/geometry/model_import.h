#pragma once
// Model files loaded through the model importer into objects. Main thread only.
#include <string>

struct Object;

// A new object owning one geometry with all of the file's meshes as surfaces (path
// relative to the asset base folder); null when the file cannot be loaded (logged).
Object* entLoadLWO(const std::string& path);
