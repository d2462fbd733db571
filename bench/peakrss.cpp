// Runs a command and prints its peak resident set size in kilobytes, for
// machines without /usr/bin/time.
//
//   peakrss OUTFILE command [args...]
//
// Writes the figure to OUTFILE ("-": standard error) and exits with the
// command's status (128 + the signal when a signal ended it).
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fputs("usage: peakrss OUTFILE command [args...]\n", stderr);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("peakrss: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("peakrss: exec");
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) {
    std::perror("peakrss: wait4");
    return 2;
  }
  std::FILE *out = std::strcmp(argv[1], "-") == 0 ? stderr : std::fopen(argv[1], "w");
  if (!out) {
    std::perror("peakrss: output");
    return 2;
  }
  std::fprintf(out, "%ld\n", ru.ru_maxrss);  // kilobytes on Linux
  if (out != stderr) std::fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
