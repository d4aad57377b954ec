/* The main loop's clock as seen from outside, for graph_chain.sh: preloaded into the
 * program (LD_PRELOAD), it notes the monotonic time in nanoseconds, one line each, every
 * time the loop asks the window library for events (glfwPollEvents, or
 * glfwWaitEventsTimeout while the loop rests), which it does once per iteration. The
 * file is named by SOLVANE_FRAME_CLOCK; without it nothing is noted. Each line is one
 * write of its own, so the file is whole up to the moment the process ends.
 *
 *   cc -O2 -shared -fPIC -o frame_clock.so frame_clock_preload.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int clock_file = -2;

static void note(void) {
  if (clock_file == -2) {
    const char* path = getenv("SOLVANE_FRAME_CLOCK");
    clock_file = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (clock_file < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int length = snprintf(line, sizeof(line), "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (length > 0) (void)!write(clock_file, line, (size_t)length);
}

void glfwPollEvents(void) {
  static void (*next)(void) = NULL;
  if (!next) next = (void (*)(void))dlsym(RTLD_NEXT, "glfwPollEvents");
  note();
  next();
}

void glfwWaitEventsTimeout(double timeout) {
  static void (*next)(double) = NULL;
  if (!next) next = (void (*)(double))dlsym(RTLD_NEXT, "glfwWaitEventsTimeout");
  note();
  next(timeout);
}
