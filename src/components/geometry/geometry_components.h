#pragma once
// The geometry family's start-up: installs the factories of the geometry operator rows
// that are built (mirror, attribute creation, subdivision, separation, instantiation,
// copy/deform, normal rebuild, animation baker, trace bounces and ribbon extrusion so far).
// Start-up calls it once before any project loads; calling it again changes nothing. Main
// thread only.
void geometry_components_init();
