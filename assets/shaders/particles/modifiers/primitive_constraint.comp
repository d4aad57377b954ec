#version 460
// The primitive constraint's shared program. No work is defined for it: it is built once
// and never dispatched, so it only has to compile.
layout (local_size_x = 64) in;

void main()
{
}
