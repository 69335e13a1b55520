/* Preloaded into a relay built with AddressSanitizer by faults.py: SIGUSR2 runs LeakSanitizer's
 * recoverable leak check on a thread of its own while the relay keeps running, and writes
 * "lsan-probe: clean" or "lsan-probe: leaks" to standard error after the report. The relay
 * has no orderly exit, so this is how a run that ends with a kill still gets a leak check.
 * Test tooling only; never part of the relay. */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int __lsan_do_recoverable_leak_check(void);

static int wake[2];

static void on_signal(int sig) {
  (void)sig;
  char c = 1;
  (void)!write(wake[1], &c, 1);
}

static void* checker(void* arg) {
  (void)arg;
  char c;
  while (read(wake[0], &c, 1) == 1) {
    int leaks = __lsan_do_recoverable_leak_check();
    dprintf(2, "lsan-probe: %s\n", leaks ? "leaks" : "clean");
  }
  return NULL;
}

__attribute__((constructor)) static void start(void) {
  if (pipe(wake) != 0) return;
  pthread_t t;
  if (pthread_create(&t, NULL, checker, NULL) != 0) return;
  struct sigaction sa = {0};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &sa, NULL);
}
