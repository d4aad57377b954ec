#pragma once
// The renderer's loaders of file-backed resources, handed to the core's resources.json
// reader (ResourceLoaders in engine/core/resources_file.h):
// - textures: a decoded image becomes a texture with a full mip chain; 8-bit colour
//   images are marked sRGB.
// - environment maps: a prefiltered cube from an equirectangular HDR file, and a
//   thumbnail 64 pixels wide for the editor.
// - model files: the model importer's object; scene files: the glTF reader.
// deferredInit installs them; tests that load resources without start-up call
// resource_loaders_install themselves. Main thread only.
void resource_loaders_install();
