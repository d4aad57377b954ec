// Curve helpers shared by the curve-transfer and distance factors, whose templates
// include this file before their own. Placeholder: it declares nothing yet; the helpers
// arrive with the factors' computations.
#ifndef MATERIALS_COMMONS_CURVES_GLSL
#define MATERIALS_COMMONS_CURVES_GLSL

#endif
