#pragma once
// Lookup textures and built-in root materials, created once after deferredInit().
void materialsInit();
