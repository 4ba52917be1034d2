#pragma once

// Another program holding a port: the flock(1) tool takes the device's
// exclusive lock and keeps it while `cat` runs, that is until we close cat's
// input.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace mervox::testing {

class PortHolder {
 public:
  explicit PortHolder(const std::string& device) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string flock = "flock", exclusive = "-x", path = device, cat = "cat";
    char* argv[] = {flock.data(), exclusive.data(), path.data(), cat.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "flock", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start flock");
    // cat runs only once the lock is taken: its echo proves the lock is held.
    if (::write(input_, "x\n", 2) != 2) throw std::runtime_error("flock input");
    char echo[2];
    if (::read(output_, echo, 2) != 2) throw std::runtime_error("flock did not take the lock");
  }
  ~PortHolder() {
    ::close(input_);  // cat ends, the lock goes with it
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace mervox::testing
