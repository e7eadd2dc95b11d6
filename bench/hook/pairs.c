/* Interleaved pairs of whole-process runs: A, B, A, B, ... each started without a shell,
 * with standard input opened from its own file for every run, timed from the spawn to the
 * end of the wait. Prints the median and mean of each and the ratio A over B.
 *
 *   hook_pairs RUNS INPUT_A PROGRAM_A [ARGS...] -- INPUT_B PROGRAM_B [ARGS...]
 *
 * Ten warm-up pairs run first and are not counted. Any run that does not exit 0 ends the
 * benchmark with status 1. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static int run_once(const char* input, char** argv, double* ms) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
  pid_t pid;
  const double start = now_ms();
  const int err = posix_spawn(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  *ms = now_ms() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static void summary(const char* name, double* t, int n, double* median, double* mean) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += t[i];
  qsort(t, (size_t)n, sizeof *t, cmp);
  *median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  *mean = sum / n;
  printf("%s: median %.3f ms, mean %.3f ms, min %.3f ms (%d runs)\n", name, *median, *mean, t[0], n);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s RUNS INPUT_A PROGRAM_A [ARGS...] -- INPUT_B PROGRAM_B [ARGS...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  int sep = 0;
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) sep = i;
  if (runs <= 0 || sep == 0 || sep + 2 >= argc) return 2;
  const char* input_a = argv[2];
  char** prog_a = argv + 3;
  argv[sep] = NULL;
  const char* input_b = argv[sep + 1];
  char** prog_b = argv + sep + 2;
  double* ta = calloc((size_t)runs, sizeof *ta);
  double* tb = calloc((size_t)runs, sizeof *tb);
  if (!ta || !tb) return 2;
  double ignored;
  for (int i = 0; i < 10; ++i)
    if (run_once(input_a, prog_a, &ignored) || run_once(input_b, prog_b, &ignored)) return 1;
  for (int i = 0; i < runs; ++i)
    if (run_once(input_a, prog_a, &ta[i]) || run_once(input_b, prog_b, &tb[i])) return 1;
  double med_a, mean_a, med_b, mean_b;
  summary(prog_a[0], ta, runs, &med_a, &mean_a);
  summary(prog_b[0], tb, runs, &med_b, &mean_b);
  printf("ratio of medians %.2f, of means %.2f\n", med_a / med_b, mean_a / mean_b);
  return 0;
}
