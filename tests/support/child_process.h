/*
 * Starts a program with its own directory and environment, collects its output in a file and ends
 * it. The constructor spawns the process, and started() tells whether that worked. Output and
 * WaitForOutput read the file while the program may still be writing. WaitExit reaps the process
 * and stores its exit code, which the destructor uses to decide whether there is anything left to
 * kill.
 */
#pragma once

// Runs a real program for black-box tests: output to a file, a signal to end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mervox::testing {

class ChildProcess {
 public:
  // Starts `argv` in `cwd` with `env_overrides` on top of this environment;
  // standard output and error go to `output_file`.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::map<std::string, std::string>& env_overrides, const std::filesystem::path& output_file)
      : output_file_(output_file) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Overrides replace inherited values by name, so no variable is passed twice.
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers refer into env_strings, which is complete by now; adding to it later could
    // move the strings.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added. The output file is opened before the directory
    // change, so a relative path is resolved from the test's own directory.
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and its position, so errors and normal output don't
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // An empty mask keeps the child from inheriting signals blocked in the test, which would hold
    // back those sent by Signal.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  ~ChildProcess() {
    // A stored exit code means the process was already reaped, and its number may belong to
    // another process by now.
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) { kill(pid_, sig); }

  // The exit code if the program ends within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    // A process can be reaped just once, so later calls answer from the stored code.
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checks at least once, even with a limit of zero.
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  std::string Output() const {
    std::ifstream in(output_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path output_file_;
};

}  // namespace mervox::testing
