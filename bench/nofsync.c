/* Diagnostic only: preloaded into talven to show what flushing the written
 * files to disk costs. Makes fsync and fdatasync return at once. Never used
 * for the figures the goals are judged on. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
