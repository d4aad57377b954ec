#pragma once
// The instancing family's start-up: installs the factories of the generator rows
// (41 to 51) whose classes are built (the replicator, path, manual, geometry, image,
// particle, ribbon, light and trace-bounces generators so far) and of the seven
// instance modifiers (85 to 91). Start-up calls it once before any project loads;
// calling it again changes nothing. Main thread only.
void instancing_components_init();
