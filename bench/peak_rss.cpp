// Runs a program and prints its peak resident set size in KiB.
//
// Linked statically and kept tiny on purpose: a child's peak also counts what
// its parent had mapped before exec, so a launcher with a large footprint
// (a Python interpreter, say) would hide the figure being measured.
//
//   peak_rss FOLDER STDOUT-FILE PROGRAM [ARG...]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: peak_rss FOLDER STDOUT-FILE PROGRAM [ARG...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(argv[1]) != 0 || out < 0 || dup2(out, 1) < 0) {
      _exit(127);
    }
    close(out);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "peak_rss: %s did not run to a clean end\n", argv[3]);
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}
