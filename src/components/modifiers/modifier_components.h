#pragma once
// The modifier family's start-up: installs the factories of the rows that are built
// (the arithmetic, noise, distance plane, distance radial, from position, frustum cull,
// normal and mesh proximity factors, the transfer, index, property and position-source
// factors, the extrude-ribbon input adapter; the nine vertex modifiers).
// Start-up calls it once before any project loads; calling it again changes nothing.
// Main thread only.
void modifier_components_init();
