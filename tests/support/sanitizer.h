#pragma once
// SOLVANE_TEST_ASAN is 1 in a build under AddressSanitizer, whichever compiler made it
// (GCC names it with a macro, clang through __has_feature): tests that time themselves
// or count on a speed use it to leave out or scale what the sanitizer slows.
#if defined(__SANITIZE_ADDRESS__)
#define SOLVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOLVANE_TEST_ASAN 1
#endif
#endif
#ifndef SOLVANE_TEST_ASAN
#define SOLVANE_TEST_ASAN 0
#endif
