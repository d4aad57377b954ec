#pragma once
// The local transform of a drawing component from its "position", "rotation" (Euler
// angles in degrees) and "scale" variables: the row-major T * R * S, with the rotation's
// column j scaled by scale component j, the translation in elements 3, 7 and 11 and a
// bottom row of (0, 0, 0, 1). Shared by the renderers that place themselves this way.
#include "engine/core/cvar/cvar.h"
#include "engine/core/math.h"

Matrix fx_local_transform(const Cvar& position, const Cvar& rotation, const Cvar& scale);
