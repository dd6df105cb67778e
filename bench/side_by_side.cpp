// Runs one command many times, as many at once as this process may use
// processors, each run given the next words of a list.
//
//   side_by_side [-n WORDS_PER_RUN] [-j RUNS_AT_ONCE] LIST COMMAND ARGS...
//
// LIST holds one word a line; each run is COMMAND ARGS followed by the next
// WORDS_PER_RUN words (default 1). RUNS_AT_ONCE defaults to the processors
// of this process's affinity mask. The runs' standard output goes to
// /dev/null, their standard error is kept. The list is read and every argv
// made before the first run starts, so that the time is the runs' own. Exits
// 1 if a run fails (the rest still run), 2 on a usage or start error.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: side_by_side [-n WORDS_PER_RUN] [-j RUNS_AT_ONCE] LIST COMMAND ARGS...\n");
  return 2;
}

int ProcessorsOfThisProcess() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool PositiveNumber(const char* text, int* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < 1 || number > 1000000) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int per_run = 1;
  int at_once = ProcessorsOfThisProcess();
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    int* value = std::strcmp(argv[first], "-n") == 0   ? &per_run
                 : std::strcmp(argv[first], "-j") == 0 ? &at_once
                                                       : nullptr;
    if (value == nullptr || !PositiveNumber(argv[first + 1], value)) return Usage();
    first += 2;
  }
  if (first + 2 > argc) return Usage();
  const char* list = argv[first];
  std::vector<char*> command(argv + first + 1, argv + argc);

  std::ifstream in(list);
  if (!in) {
    std::fprintf(stderr, "side_by_side: cannot read '%s'\n", list);
    return 2;
  }
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) words.push_back(line);
  if (words.size() % per_run != 0) {
    std::fprintf(stderr, "side_by_side: %zu words are not runs of %d\n", words.size(), per_run);
    return 2;
  }
  std::vector<std::vector<char*>> runs;
  for (size_t i = 0; i < words.size(); i += per_run) {
    std::vector<char*> run = command;
    for (int k = 0; k < per_run; ++k) run.push_back(&words[i + k][0]);
    run.push_back(nullptr);
    runs.push_back(std::move(run));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  size_t next = 0;
  int running = 0;
  int failed = 0;
  while (next < runs.size() || running > 0) {
    while (next < runs.size() && running < at_once) {
      pid_t child;
      int error = posix_spawnp(&child, runs[next][0], &actions, nullptr, runs[next].data(), environ);
      if (error != 0) {
        std::fprintf(stderr, "side_by_side: cannot start '%s': %s\n", runs[next][0],
                     std::strerror(error));
        while (running > 0 && wait(nullptr) > 0) --running;
        return 2;
      }
      ++next;
      ++running;
    }
    int status = 0;
    if (wait(&status) < 0) {
      std::perror("side_by_side: wait");
      return 2;
    }
    --running;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed > 0) std::fprintf(stderr, "side_by_side: %d of %zu runs failed\n", failed, runs.size());
  return failed > 0 ? 1 : 0;
}
