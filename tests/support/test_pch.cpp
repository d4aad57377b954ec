// The source of the tests' precompiled header target (cmake/SolvaneTest.cmake); the
// header itself is all it builds.
