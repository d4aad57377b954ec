#pragma once
// Start-up of the scene component family: installs the factories of its types in the
// type table (the scene player, row 0; the mesh renderer, row 1; the ray tracer, row 4;
// the voxelizer, row 5; the light, row 6; the shadow-map capture, row 7; the camera, row 8; the null, row 9;
// the scene group, row 84). Called once by start-up before any project loads; calling it
// again changes nothing. Main thread only.
void scene_components_init();
