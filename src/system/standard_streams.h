#pragma once
// Standard input, output and error that the starting program left closed (a launcher
// that closes them) are opened on /dev/null before anything else opens a file.
// Otherwise the next file opened takes their number: the X connection would become
// descriptor 1, console lines would go into the X protocol stream, and the program
// would wait forever on a server that no longer understands it.
// - standard_streams_open_closed is the first thing main does, on the main thread,
//   before any other thread exists. Descriptors that are open are left as they are.
void standard_streams_open_closed();
