/* Preloaded into the relay by soak.py: SIGUSR1 makes a thread of its own hand free heap memory
 * back to the system (malloc_trim) and append "heap-probe: in-use N free M" to the file named
 * by JR_HEAP_PROBE (the relay's standard error carries a line per request), the bytes the allocator has handed out and the bytes it holds unused. RSS alone cannot tell
 * a leak from memory the allocator keeps for reuse; these two numbers can. Test tooling only;
 * never part of the relay. */
#define _GNU_SOURCE  // pipe2
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int wake[2];
static int out = -1;

static void on_signal(int sig) {
  (void)sig;
  char c = 1;
  (void)!write(wake[1], &c, 1);
}

static void* reporter(void* arg) {
  (void)arg;
  char c;
  while (read(wake[0], &c, 1) == 1) {
    malloc_trim(0);
    struct mallinfo2 m = mallinfo2();
    dprintf(out, "heap-probe: in-use %zu free %zu\n", m.uordblks + m.hblkhd, m.fordblks);
  }
  return NULL;
}

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("JR_HEAP_PROBE");
  if (path == NULL) return;
  out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0 || pipe2(wake, O_CLOEXEC) != 0) return;
  pthread_t t;
  if (pthread_create(&t, NULL, reporter, NULL) != 0) return;
  struct sigaction sa = {0};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, NULL);
}
