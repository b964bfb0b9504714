// The floor for quiltavo-each's job: for each image given, a new folder
// beside it (its name without the extension) and the tool started there on
// the image, its standard output the driver's own, one after the other.
// Nothing else: no folder search, no judgement, no log of its own. Part of
// the benchmark, never installed.
//
//   quiltavo_each_floor TOOL IMAGE...   (each IMAGE an absolute path)

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: quiltavo_each_floor TOOL IMAGE...\n", stderr);
    return 2;
  }
  int failed = 0;
  for (int k = 2; k < argc; ++k) {
    std::string folder = argv[k];
    folder.resize(folder.find_last_of('.'));
    if (mkdir(folder.c_str(), 0777) != 0) {
      ++failed;
      continue;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char* child[] = {argv[1], argv[k], nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, child, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  return failed == 0 ? 0 : 1;
}
