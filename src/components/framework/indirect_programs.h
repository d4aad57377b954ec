#pragma once
// The shared indirect-draw compute programs; later calls do nothing.
void fx_init_indirect_programs();
