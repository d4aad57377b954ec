#version 460
// Builds the ray tracer's tile dispatch elements (entry BUILD_RT_DISPATCH_ELEMENTS_MAIN);
// compiles with the pass's defines and does nothing until the tracing passes fill it in.
#ifndef TILE_SIZE
#define TILE_SIZE 64
#endif

layout (local_size_x = TILE_SIZE) in;

#ifdef BUILD_RT_DISPATCH_ELEMENTS_MAIN
void BUILD_RT_DISPATCH_ELEMENTS_MAIN()
{
}
#endif
