/*
 * Exercises the process helpers from `process.h` against real child processes. `ZpSpawnProcess`
 * starts a program with optional pipes for its standard input, output and error, and optionally in
 * a new process group. `ZpWaitProcess` then reaps it and folds the outcome into one integer. Each
 * test reads a piped output to its end and closes it before waiting, so a child never blocks on a
 * full pipe. The command runners (`ZpRunCommand`, `ZpRunCommandArgv`, `ZpRunCommandCapturing`) are
 * checked to give the same status and messages whether `ZpSplitPlainCommand` lets them start the
 * program directly or they go through `/bin/sh`. Quoting with `ZpShellQuote` is what forces the
 * shell path.
 */
#include "process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Collects everything until fread returns 0; on a pipe that happens only once every writer has
// closed its end, so the call blocks until the child and anything holding its output are done.
std::string ReadAll(FILE* stream) {
  std::string text;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
  return text;
}

// Runs `script` through /bin/sh with its standard output piped back;
// returns what it printed and leaves the exit code in *code.
std::string SpawnShell(const std::string& script, int* code) {
  FILE* out = nullptr;
  const char* args[] = {"-c", script.c_str(), nullptr};
  // The argument vector excludes the program name, which the spawn supplies itself (see
  // ArgumentVectorStartsWithTheProgram). Null for the input and error pointers leaves those
  // streams unpiped.
  int64_t pid = ZpSpawnProcess(nullptr, &out, nullptr, false, "/bin/sh", args);
  EXPECT_GT(pid, 0);
  // On a failed spawn *code is left untouched, so callers must preset it.
  if (pid <= 0) return "";
  std::string text = ReadAll(out);
  fclose(out);
  *code = ZpWaitProcess(int(pid));
  return text;
}

std::string WriteScript(const ZpTestDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.WriteFile(name, "#!/bin/sh\n" + body);
  // Mode 0755 makes the script executable, so it can be started by path; the shebang line above
  // tells the system to run it with /bin/sh.
  chmod(path.c_str(), 0755);
  return path;
}

// The descriptors open in this process.
std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* dir = opendir("/proc/self/fd");
  EXPECT_NE(dir, nullptr);
  if (!dir) return open;
  // The directory stream has a descriptor of its own that appears in the listing; it is left out
  // because it closes again at closedir.
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", whose names begin with a dot.
    if (entry->d_name[0] != '.' && atoi(entry->d_name) != own) open.insert(atoi(entry->d_name));
  }
  closedir(dir);
  return open;
}

// The descriptor limit under which exactly `free` more descriptors can open.
rlim_t LimitLeaving(int free) {
  std::set<int> open = OpenDescriptors();
  int limit = 0;
  // Walks descriptor numbers from 0, spending one unit of `free` on each unused number and going
  // on past any open number. For example, with {0,1,2,5} open and free 3, the unused numbers 3, 4
  // and 6 are counted and the loop stops at 7.
  for (int left = free; left > 0 || open.count(limit); ++limit) {
    if (!open.count(limit)) --left;
  }
  return rlim_t(limit);
}

}  // namespace

TEST(SpawnProcessTest, PipesToAndFromTheChild) {
  FILE* in = nullptr;
  FILE* out = nullptr;
  const char* none[] = {nullptr};
  // "cat" has no slash, so it is looked up along PATH.
  int64_t pid = ZpSpawnProcess(&in, &out, nullptr, false, "cat", none);
  ASSERT_GT(pid, 0);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  fputs("through the pipe\n", in);
  // Closing the input is what gives cat end of file; otherwise ReadAll below would never return.
  fclose(in);
  EXPECT_EQ(ReadAll(out), "through the pipe\n");
  fclose(out);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 0);
}

TEST(SpawnProcessTest, SharedAndSeparateStandardError) {
  const char* args[] = {"-c", "echo out; echo err >&2; exit 3", nullptr};

  FILE* both = nullptr;
  // Passing the same pointer for output and error yields one stream carrying both, in the order
  // the child wrote them.
  int64_t pid = ZpSpawnProcess(nullptr, &both, &both, false, "/bin/sh", args);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadAll(both), "out\nerr\n");
  fclose(both);
  // The shell's `exit 3` comes back unchanged as the wait result.
  EXPECT_EQ(ZpWaitProcess(int(pid)), 3);

  FILE* out = nullptr;
  FILE* err = nullptr;
  pid = ZpSpawnProcess(nullptr, &out, &err, false, "/bin/sh", args);
  ASSERT_GT(pid, 0);
  // Separate pointers yield two distinct streams.
  ASSERT_NE(out, err);
  EXPECT_EQ(ReadAll(out), "out\n");
  EXPECT_EQ(ReadAll(err), "err\n");
  fclose(out);
  fclose(err);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 3);
}

// A child's standard error kept in a file of its own: the piped output
// stays apart, an output that is not piped joins the errors, and nothing
// reaches the caller's standard error.
TEST(SpawnProcessTest, StandardErrorIntoACapturedFile) {
  // The NUL byte checks that the captured text keeps everything after it: the expected string is
  // 11 bytes long.
  const char* args[] = {"-c", "echo out; printf 'err\\0and on\\n' >&2; exit 3", nullptr};
  testing::internal::CaptureStderr();
  ZpCapturedOutput spawned;
  ASSERT_GE(spawned.fd(), 0);
  FILE* out = nullptr;
  // The extra argument is a descriptor that receives the child's standard error, here a file, so
  // the output pipe carries only "out".
  int64_t pid = ZpSpawnProcess(nullptr, &out, nullptr, false, "/bin/sh", args, spawned.fd());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadAll(out), "out\n");
  fclose(out);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 3);
  EXPECT_EQ(spawned.Text(), std::string("err\0and on\n", 11));

  ZpCapturedOutput piped;
  // The command's output is not piped when writing to it, so both cat's output and the message
  // land in the captured file.
  FILE* pipe = ZpOpenPipe("cat; echo said >&2", "w", piped.fd());
  ASSERT_NE(pipe, nullptr);
  fputs("to the output\n", pipe);
  EXPECT_EQ(ZpClosePipe(pipe), 0);
  EXPECT_EQ(piped.Text(), "to the output\nsaid\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Constructed with false, no file is made: fd() is -1 and Text() is empty.
  ZpCapturedOutput unwanted(false);
  EXPECT_EQ(unwanted.fd(), -1);
  EXPECT_EQ(unwanted.Text(), "");
}

TEST(SpawnProcessTest, ArgumentVectorStartsWithTheProgram) {
  ZpTestDir dir;
  std::string script = WriteScript(dir, "show", "echo \"$0|$#|$1|$2\"\n");
  FILE* out = nullptr;
  // The empty argument is kept as a word of its own: $# is 2 and $2 is empty. $0 shows the program
  // path heading the vector.
  const char* args[] = {"one two", "", nullptr};
  int64_t pid = ZpSpawnProcess(nullptr, &out, nullptr, false, script.c_str(), args);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadAll(out), script + "|2|one two|\n");
  fclose(out);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 0);
}

TEST(SpawnProcessTest, OnlyNamesWithoutSlashAreSearchedAlongPath) {
  ZpTestDir dir;
  WriteScript(dir, "zp-found-on-path", "echo found\n");
  ZpScopedEnv path("PATH", (dir.Path() + ":/usr/bin:/bin").c_str());
  const char* none[] = {nullptr};

  FILE* out = nullptr;
  int64_t pid = ZpSpawnProcess(nullptr, &out, nullptr, false, "zp-found-on-path", none);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadAll(out), "found\n");
  fclose(out);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 0);

  // An absolute path is taken as it stands, even when PATH holds the name.
  pid = ZpSpawnProcess(nullptr, nullptr, nullptr, false, "/zp-found-on-path", none);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 255);

  pid = ZpSpawnProcess(nullptr, nullptr, nullptr, false, "zp-no-such-program", none);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 255);
}

TEST(SpawnProcessTest, ChildGetsNoInheritedDescriptorsAboveTwo) {
  ZpTestDir dir;
  int fd = open(dir.WriteFile("held", "x").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int high = dup2(fd, 200);
  ASSERT_EQ(high, 200);
  int code = -1;
  // Each listed descriptor is tested in the child's /proc entry. The trailing ":" makes the script
  // end with 0 even when the last test fails.
  std::string listing = SpawnShell(
      "for fd in 3 " + std::to_string(fd) + " 200; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; :",
      &code);
  close(fd);
  close(high);
  EXPECT_EQ(listing, "");
  EXPECT_EQ(code, 0);
}

TEST(SpawnProcessTest, NewProcessGroupIsLedByTheChild) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer turns vfork into fork: the parent may look first";
#endif
  const char* args[] = {"5", nullptr};
  int64_t pid = ZpSpawnProcess(nullptr, nullptr, nullptr, true, "sleep", args);
  ASSERT_GT(pid, 0);
  // The group is looked up right after the spawn returns, so it must already be set by then.
  EXPECT_EQ(getpgid(pid_t(pid)), pid_t(pid));
  EXPECT_TRUE(ZpTerminateProcess(int(pid)));
  // A child ended by a signal is reported as 1000 plus the signal number.
  EXPECT_EQ(ZpWaitProcess(int(pid)), 1000 + SIGTERM);
}

TEST(SpawnProcessTest, TooManyArgumentsAreRefusedWithoutPipes) {
  // One argument beyond kZpMaxSpawnArguments. The output pointer is primed with a non-null marker
  // to show that a refusal returns 0 and resets it to nullptr.
  std::vector<const char*> args(kZpMaxSpawnArguments + 1, "x");
  args.push_back(nullptr);
  FILE* out = reinterpret_cast<FILE*>(&args);
  EXPECT_EQ(ZpSpawnProcess(nullptr, &out, nullptr, false, "true", args.data()), 0);
  EXPECT_EQ(out, nullptr);

  // Cutting the vector to exactly the maximum is accepted.
  args[kZpMaxSpawnArguments] = nullptr;
  int64_t pid = ZpSpawnProcess(nullptr, nullptr, nullptr, false, "true", args.data());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ZpWaitProcess(int(pid)), 0);
}

// With room for no pipe, one or two of the three asked for, nothing starts
// and the pipes that were made are closed again.
TEST(SpawnProcessTest, PipesThatCannotAllBeMadeAreClosedAgain) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::set<int> before = OpenDescriptors();
  // Each pipe takes two descriptors, so 1, 3 and 5 free leave room for no, one and two of the
  // three pipes requested.
  for (int free : {1, 3, 5}) {
    rlimit lowered = saved;
    lowered.rlim_cur = LimitLeaving(free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The streams start non-null so the test can see that a failed spawn clears each of them.
    FILE *in = stdin, *out = stdout, *err = stderr;
    const char* args[] = {"-c", "exit 0", nullptr};
    int64_t pid = ZpSpawnProcess(&in, &out, &err, false, "/bin/sh", args);
    // The limit is restored before any check, so the assertions themselves are not short of
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(pid, 0) << free << " descriptors free";
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
    // An unchanged descriptor set shows that every pipe made before the failure was closed.
    EXPECT_EQ(OpenDescriptors(), before) << free << " descriptors free";
  }
}

namespace {

// Running, not a zombie that nobody reaps.
bool Alive(pid_t pid) {
  std::string stat = ZpReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses can itself contain spaces or ')', so the last ')' is searched
  // for. The state letter sits two characters after it. An unreadable file gives "", which counts
  // as not alive.
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

bool EndsWithin(pid_t pid, int milliseconds) {
  // Polls every 10 ms until the time is spent or the process has gone.
  for (int waited = 0; waited < milliseconds && Alive(pid); waited += 10) usleep(10 * 1000);
  return !Alive(pid);
}

}  // namespace

// A child that leaves a process behind holding its standard output (and
// error): reading ends once the child has ended, with all that the child
// wrote, while the process left behind still runs.
TEST(SpawnProcessTest, OutputEndsWithTheChildNotWithWhatItLeftBehind) {
  for (bool shared : {false, true}) {
    FILE* out = nullptr;
    // The background sleep inherits the output. `echo $!` prints its pid as the second line, so
    // the text is "said", the pid, then "more".
    const char* args[] = {"-c", "echo said; sleep 30 & echo $!; echo more", nullptr};
    int64_t pid = ZpSpawnProcess(nullptr, &out, shared ? &out : nullptr, false, "/bin/sh", args);
    ASSERT_GT(pid, 0);
    // This returns even though the sleep still holds the pipe, which is the behaviour under test.
    std::string text = ReadAll(out);
    fclose(out);
    EXPECT_EQ(ZpWaitProcess(int(pid)), 0);
    size_t first = text.find('\n'), second = text.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, first + 1), "said\n");
    EXPECT_EQ(text.substr(second + 1), "more\n");
    // atoi stops at the newline that ends the pid line.
    pid_t left = pid_t(atoi(text.c_str() + first + 1));
    ASSERT_GT(left, 0);
    EXPECT_TRUE(Alive(left));
    // Removes the process left behind so it does not outlive the test.
    kill(left, SIGKILL);
  }
}

// A child ends with the run that started it, also when the run is killed
// and can do nothing about it.
TEST(SpawnProcessTest, ChildEndsWhenTheRunIsKilled) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The forked process plays the run: it spawns a sleep in a new group, reports its pid through
  // the pipe, then waits in pause until it is killed.
  pid_t run = fork();
  if (run == 0) {
    close(report[0]);
    const char* args[] = {"30", nullptr};
    int64_t pid = ZpSpawnProcess(nullptr, nullptr, nullptr, true, "sleep", args);
    // A failed report ends the run with 2, and the parent's read assertion then fails.
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(2);
    pause();
    _exit(0);
  }
  close(report[1]);
  int64_t child = 0;
  ASSERT_EQ(read(report[0], &child, sizeof child), ssize_t(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Alive(pid_t(child)));
  // SIGKILL gives the run no chance to clean up, so any ending of the child must come from how it
  // was spawned.
  kill(run, SIGKILL);
  int status = 0;
  // Reaping the run first means the child's end is judged against a run that is truly gone.
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(EndsWithin(pid_t(child), 5000)) << "the child of a killed run still runs";
  // Cleanup in case the check failed.
  if (Alive(pid_t(child))) kill(pid_t(child), SIGKILL);
}

TEST(WaitProcessTest, StatusCodes) {
  // Pids of 0 or below give 2000. A pid that is not a child of this process gives 2001.
  EXPECT_EQ(ZpWaitProcess(0), 2000);
  EXPECT_EQ(ZpWaitProcess(-5), 2000);
  EXPECT_EQ(ZpWaitProcess(getpid()), 2001);  // not our child

  const char* args[] = {"30", nullptr};
  int64_t pid = ZpSpawnProcess(nullptr, nullptr, nullptr, false, "sleep", args);
  ASSERT_GT(pid, 0);
  kill(pid_t(pid), SIGKILL);
  // 1009 is 1000 plus SIGKILL's number, 9.
  EXPECT_EQ(ZpWaitProcess(int(pid)), 1009);
}

namespace {
// Does nothing. It is installed with sigaction and no SA_RESTART, so the signal interrupts a wait
// in progress instead of being ignored.
void IgnoreHangup(int) {}
}  // namespace

// A handled signal that interrupts the wait (such as the crash handler's
// SIGHUP report, installed without SA_RESTART) does not fail it.
TEST(WaitProcessTest, InterruptedWaitGoesOn) {
  // The handler is installed in a forked tester so the test process keeps its own SIGHUP handling.
  pid_t tester = fork();
  if (tester == 0) {
    struct sigaction action {};
    action.sa_handler = IgnoreHangup;
    sigaction(SIGHUP, &action, nullptr);
    // $PPID is the tester, so the hangup arrives while it waits; the script then exits 4.
    const char* args[] = {"-c", "sleep 0.2; kill -HUP $PPID; sleep 0.2; exit 4", nullptr};
    int64_t pid = ZpSpawnProcess(nullptr, nullptr, nullptr, false, "/bin/sh", args);
    // The tester's exit code carries the wait result; 99 marks a failed spawn.
    _exit(pid > 0 ? ZpWaitProcess(int(pid)) : 99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(TerminateProcessTest, RefusesPidsThatNameProcessGroups) {
  // Zero and negative pids would address whole process groups through kill, so both are refused
  // with false.
  EXPECT_FALSE(ZpTerminateProcess(0));
  EXPECT_FALSE(ZpTerminateProcess(-1));
}

TEST(RunCommandTest, EveryArgumentArrivesAsOneWordAndNothingRuns) {
  ZpTestDir dir;
  // The script writes each argument in brackets, one per line, to the file named by ZP_OUT.
  std::string show = WriteScript(dir, "show", "for a; do printf '[%s]\\n' \"$a\"; done > \"$ZP_OUT\"\n");
  std::string out = dir / "out";
  ZpScopedEnv outEnv("ZP_OUT", out.c_str());
  std::string trap = dir / "ran";
  // Several words would create the trap file if a shell interpreted them. The others test quoting,
  // expansion, empty and multi-line words.
  std::vector<std::string> words = {
      "two words",      "it's",           "say \"hi\"",   "$(touch " + trap + ")",
      "`touch " + trap + "`", "back\\slash", "$HOME",        "'",
      "",               "line\nbreak",    "; touch " + trap, "*",
  };
  std::vector<const char*> args;
  std::string expected;
  for (const std::string& word : words) {
    args.push_back(word.c_str());
    expected += "[" + word + "]\n";
  }
  args.push_back(nullptr);

  // Returns a raw wait status, decoded here with the W macros.
  int status = ZpRunCommandArgv(show.c_str(), args.data());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ZpReadWholeFile(out), expected);
  // The absence of the trap file shows no word was run as shell code.
  EXPECT_NE(access(trap.c_str(), F_OK), 0) << "an argument ran as shell code";

  // The variadic form takes the program, then its arguments, ending with nullptr.
  status = ZpRunCommand(show.c_str(), words[3].c_str(), words[1].c_str(), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ZpReadWholeFile(out), "[" + words[3] + "]\n[it's]\n");
  EXPECT_NE(access(trap.c_str(), F_OK), 0);
}

TEST(RunCommandTest, ReturnsTheShellStatus) {
  // "exit" is a shell word and not a plain program, so it runs through the shell, and the status
  // is the shell's.
  int status = ZpRunCommand("exit", "7", nullptr);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ShellQuoteTest, SingleQuotesWithEscapedQuotes) {
  EXPECT_EQ(ZpShellQuote(""), "''");
  EXPECT_EQ(ZpShellQuote("a b"), "'a b'");
  // The embedded quote closes the quoted part, is escaped on its own, and opens a new one.
  EXPECT_EQ(ZpShellQuote("it's"), "'it'\\''s'");
}

TEST(OpenPipeTest, UsesOnlyTheFirstCharacterOfTheMode) {
  ZpTestDir dir;
  std::string target = dir / "written";
  // "wb" acts as "w"; the target is quoted so its path reaches cat as one word.
  FILE* pipe = ZpOpenPipe(("cat > " + ZpShellQuote(target.c_str())).c_str(), "wb");
  ASSERT_NE(pipe, nullptr);
  fputs("via the shell", pipe);
  EXPECT_EQ(ZpClosePipe(pipe), 0);
  EXPECT_EQ(ZpReadWholeFile(target), "via the shell");

  pipe = ZpOpenPipe("echo back; exit 4", "rb");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(ReadAll(pipe), "back\n");
  // Closing the pipe returns the command's wait status.
  int status = ZpClosePipe(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
}

TEST(RunCommandTest, OnlyPlainWordsSkipTheShell) {
  struct Case {
    const char* command;
    // Only commands made of plain words split. Assignments, shell words such as exit, echo, test
    // and if, quoting, expansion, redirection, globbing, tilde, braces, newlines, comments, "!",
    // "^" and non-ASCII bytes are all refused.
    std::vector<std::string> words;  // empty: through the shell
  } cases[] = {
      {"texmeld", {"texmeld"}},
      {"  texmeld\t-nomipmap  ", {"texmeld", "-nomipmap"}},
      {"/opt/tools/tex-meld_2.1", {"/opt/tools/tex-meld_2.1"}},
      {"./bin/tool a=b x,y:z@w%v+u", {"./bin/tool", "a=b", "x,y:z@w%v+u"}},
      {"", {}},
      {"   ", {}},
      {"A=1 texmeld", {}},
      {"exit", {}},
      {"echo hi", {}},
      {"test -f x", {}},
      {"if", {}},
      {"texmeld 'a b'", {}},
      {"texmeld \"a\"", {}},
      {"texmeld $HOME", {}},
      {"texmeld `x`", {}},
      {"texmeld a\\ b", {}},
      {"texmeld a;b", {}},
      {"texmeld a&", {}},
      {"texmeld a|b", {}},
      {"texmeld <a", {}},
      {"texmeld >a", {}},
      {"texmeld (a)", {}},
      {"texmeld *.tif", {}},
      {"texmeld a?", {}},
      {"texmeld [ab]", {}},
      {"texmeld ~/x", {}},
      {"texmeld {a,b}", {}},
      {"texmeld a\nb", {}},
      {"texmeld #comment", {}},
      {"texmeld !", {}},
      {"texmeld a^b", {}},
      {"texm\xc3\xa9ld", {}},
  };
  for (const Case& c : cases) {
    // The list is primed with a leftover entry, to show that it is replaced on success and emptied
    // on refusal.
    std::vector<std::string> words{"left over"};
    EXPECT_EQ(ZpSplitPlainCommand(c.command, &words), !c.words.empty()) << c.command;
    EXPECT_EQ(words, c.words) << c.command;
  }
  std::vector<std::string> words;
  ZpScopedEnv noPath("PATH", nullptr);
  // With PATH unset, even a plain name is refused.
  EXPECT_FALSE(ZpSplitPlainCommand("texmeld", &words));
}

namespace {

// Runs `run` with this process's standard error written to a file; returns
// what arrived there.
template <typename Run>
std::string StandardErrorOf(const ZpTestDir& dir, Run run) {
  std::string path = dir / "stderr";
  // Flushing before the swap keeps text buffered earlier out of the file. The flush after `run`
  // puts its buffered text in before descriptor 2 is restored from the saved copy.
  fflush(stderr);
  int saved = dup(2);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 2);
  close(file);
  run();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ZpReadWholeFile(path);
}

}  // namespace

// The same program, once by plain words and once quoted (so through the
// shell), ends with the same status and the same messages.
TEST(RunCommandTest, DirectRunsEndAsShellRuns) {
  ZpTestDir dir;
  std::string parentFile = dir / "ppid";
  ZpScopedEnv parentEnv("ZP_PARENT", parentFile.c_str());
  // The script records its parent's pid and exits with its first argument.
  std::string parent = WriteScript(dir, "parent", "echo $PPID > \"$ZP_PARENT\"\nexit \"$1\"\n");
  std::string killed = WriteScript(dir, "killed", "kill -KILL $$\n");
  // Mode 0644 leaves this script unexecutable, so both run paths must fail to start it alike.
  std::string locked = dir.WriteFile("locked", "#!/bin/sh\n");
  chmod(locked.c_str(), 0644);
  struct Case {
    std::string program;
    std::vector<const char*> args;
  } cases[] = {
      {parent, {"0", nullptr}},
      {parent, {"3", nullptr}},
      {killed, {nullptr}},
      {locked, {nullptr}},
      {"zp-no-such-program", {"a", nullptr}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    // Every program here counts as plain words, so the first run is direct; quoting it forces the
    // shell for the second.
    ASSERT_TRUE(ZpSplitPlainCommand(c.program.c_str(), &words)) << c.program;
    int direct = 0, shell = 0;
    std::string directErr =
        StandardErrorOf(dir, [&] { direct = ZpRunCommandArgv(c.program.c_str(), c.args.data()); });
    std::string quoted = ZpShellQuote(c.program.c_str());
    std::string shellErr =
        StandardErrorOf(dir, [&] { shell = ZpRunCommandArgv(quoted.c_str(), c.args.data()); });
    EXPECT_EQ(direct, shell) << c.program;
    EXPECT_EQ(directErr, shellErr) << c.program;
  }
  // The plain words started the program itself, without a shell between.
  unlink(parentFile.c_str());
  EXPECT_EQ(ZpRunCommand(parent.c_str(), "0", nullptr), 0);
  // The script's parent is this test process, so no shell stood between.
  EXPECT_EQ(ZpReadWholeFile(parentFile), std::to_string(getpid()) + "\n");

  int status = ZpRunCommand("zp-no-such-program", nullptr);
  // A missing program gives 127, and death by a signal gives 128 plus its number, both as the
  // shell reports them.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  status = ZpRunCommand(killed.c_str(), nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << status;
}

// A direct run leads a process group of its own, as the shell did.
TEST(RunCommandTest, DirectRunLeadsItsOwnProcessGroup) {
  ZpTestDir dir;
  std::string out = dir / "group";
  ZpScopedEnv outEnv("ZP_OUT", out.c_str());
  // ps prints the script's pid and process group.
  std::string show = WriteScript(dir, "show", "ps -o pid=,pgid= -p $$ > \"$ZP_OUT\"\n");
  ASSERT_EQ(ZpRunCommand(show.c_str(), nullptr), 0);
  int pid = 0, group = 0;
  ASSERT_EQ(sscanf(ZpReadWholeFile(out).c_str(), "%d %d", &pid, &group), 2);
  EXPECT_EQ(pid, group);
  // The group is the script's own, not the test's.
  EXPECT_NE(group, getpgrp());
}

// What a command says comes back in order, its outputs and the shell's own
// messages alike, and none of it reaches the caller's standard error.
TEST(RunCommandTest, CapturedOutputKeepsItsOrder) {
  ZpTestDir dir;
  std::string talk = WriteScript(dir, "talk", "echo out1; echo err1 >&2; echo out2; exit 5\n");
  std::string killed = WriteScript(dir, "killed", "echo last words; kill -TERM $$\n");
  struct Case {
    std::string command;
    int exitStatus;
    std::string output;
  } cases[] = {
      {talk, 5, "out1\nerr1\nout2\n"},
      {ZpShellQuote(talk.c_str()), 5, "out1\nerr1\nout2\n"},
      {killed, 128 + SIGTERM, "last words\nTerminated\n"},
      {ZpShellQuote(killed.c_str()), 128 + SIGTERM, "last words\nTerminated\n"},
      {"zp-no-such-program", 127, "/bin/sh: 1: zp-no-such-program: not found\n"},
      {"'zp-no-such-program'", 127, "/bin/sh: 1: zp-no-such-program: not found\n"},
  };
  for (const Case& c : cases) {
    // Primed so the test shows the output is replaced, not appended to.
    std::string output = "left over";
    int status = 0;
    const char* none[] = {nullptr};
    std::string seen = StandardErrorOf(
        dir, [&] { status = ZpRunCommandCapturing(c.command.c_str(), none, &output); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << c.command << status;
    EXPECT_EQ(output, c.output) << c.command;
    // Nothing reaches the caller's standard error, whichever path was taken.
    EXPECT_EQ(seen, "") << c.command;
  }
}

// The shell passes PWD on as the name of the working directory; so does a
// direct run, whatever PWD the caller had.
TEST(RunCommandTest, DirectRunsSeeThePwdTheShellGives) {
  ZpTestDir dir;
  std::string show = WriteScript(dir, "show", "echo \"$PWD\"\n");
  std::string quoted = ZpShellQuote(show.c_str());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const char* none[] = {nullptr};
  // PWD unset, naming a missing directory, relative, and correct.
  const char* pwds[] = {nullptr, "/nonexistent", "relative", cwd};
  for (const char* pwd : pwds) {
    ZpScopedEnv env("PWD", pwd);
    std::string direct, shell;
    ZpRunCommandCapturing(show.c_str(), none, &direct);
    ZpRunCommandCapturing(quoted.c_str(), none, &shell);
    EXPECT_EQ(direct, shell) << (pwd ? pwd : "(unset)");
    // Both runs report the real working directory, not the PWD the caller had.
    EXPECT_EQ(direct, std::string(cwd) + "\n") << (pwd ? pwd : "(unset)");
  }
}
