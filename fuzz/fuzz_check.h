#pragma once

// Property checks of the fuzz targets. They stay on in optimised builds, where assert() is
// compiled out, and abort so that libFuzzer and the replay programs report the input.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void hvFuzzFail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define HV_FUZZ_FAIL(what) hvFuzzFail(__FILE__, __LINE__, what)
#define HV_FUZZ_CHECK(condition)                \
  do {                                          \
    if (!(condition)) HV_FUZZ_FAIL(#condition); \
  } while (false)
