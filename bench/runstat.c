/* Runs one command and reports what it cost, as measured by the kernel:
 * wall time, the child's user + system CPU time and its peak resident set.
 *
 *   runstat RESULT_FILE COMMAND [ARG...]
 *
 * Writes "wall_seconds user_seconds sys_seconds maxrss_kib exit_code" to
 * RESULT_FILE and exits with the command's exit code. Standard input and
 * output pass through.
 *
 * The parent of the measured process must be small: a child's peak RSS
 * starts out as its parent's (fork copies the address space, and vfork
 * shares it until exec), so a measuring Python process would add its own
 * tens of megabytes. This program adds well under one. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: runstat RESULT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("runstat: fork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    perror("runstat: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("runstat: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror("runstat: result file");
    return 2;
  }
  fprintf(out, "%.6f %.6f %.6f %ld %d\n", wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
          ru.ru_maxrss, code);
  fclose(out);
  return code;
}
