#pragma once
// The particle family's start-up: installs the factories of the particle rows that are
// built (the container and accelerator, the primitive, screen, particles and ribbon
// emitters, the modifiers that move, end and paint particles, and the instanced and
// blended renderers). Start-up calls it once
// before any project loads; calling it again changes nothing. Main thread only.
void particle_components_init();
