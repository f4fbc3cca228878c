// Runs a program to its end and collects what it writes: for tests that read real tools' answers
// (ffprobe, ffmpeg) or run our own programs. The program is looked up on PATH when its name has no
// slash; its standard error goes to /dev/null unless it is collected too.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tro_test {

struct ProgramRun {
  int exitStatus = -1;  // the exit status, -1 when it ended by a signal
  std::string out;      // standard output (with standard error when collected)
};

inline ProgramRun runProgram(const std::vector<std::string>& argv, bool collectStderr = false) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (collectStderr)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ProgramRun run;
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace tro_test
