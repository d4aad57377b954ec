#pragma once
// Start-up of the image component family: installs the factories of its types in the
// type table (the output buffer, the post effects, the texture generators and the texture processors). Called
// once by start-up before any project loads; calling it again changes nothing. Main
// thread only.
void image_components_init();
