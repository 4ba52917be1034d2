#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/status.h"

namespace mervox::platform {

// One readable end of a pipe.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes, waiting for at least one; 0 means the stream has
  // ended.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
};

// Limits of one tool run; zero means none.
struct ProcessLimits {
  std::uint64_t memory_bytes = 0;  // address space (POSIX RLIMIT_AS) / job memory (Windows)
};

// A tool process whose standard output and standard error come back on two
// pipes. Made in two steps so that readers can be waiting on the pipes before
// the program runs. Reaps its child on destruction if Wait was not called.
class PipedProcess {
 public:
  virtual ~PipedProcess() = default;

  virtual InputStream& Output() = 0;  // the program's standard output
  virtual InputStream& Errors() = 0;  // the program's standard error

  // Starts argv[0] with the other elements as its arguments, each passed as
  // exactly one argument. argv[0] is used as given (relative to `cwd`, never
  // looked up along PATH). Standard input is the null device; no window; the
  // environment is inherited. On failure no process runs and both streams end.
  // The process and every process it starts are kept within `limits` and can
  // be ended together (Terminate).
  virtual Status Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const ProcessLimits& limits = {}) = 0;

  // Waits until the started process has exited; its status is not wanted.
  virtual void Wait() = 0;

  // Waits until the process has exited or `timeout` has passed; true when it
  // has exited (or never started).
  virtual bool WaitFor(std::chrono::milliseconds timeout) = 0;

  // Ends the process and every process it started (POSIX: its own process
  // group, SIGKILL; Windows: the job). Safe to call more than once, after exit
  // and from another thread while Wait or WaitFor runs.
  virtual void Terminate() = 0;

  // Ends whatever the run left behind once the process has exited: processes
  // it started that are still running, even those that left its process
  // group (POSIX: the service is their reaper and each run marks its
  // processes). On Windows the job does this when the process goes.
  virtual void EndLeftovers() {}

  // Called once the process has exited: reads still return what the program
  // wrote, then end as soon as the pipes are empty, even if a process it left
  // behind still holds them open.
  virtual void EndReadsWhenDrained() = 0;
};

// Opens the two pipes of a process that is yet to start.
Result<std::unique_ptr<PipedProcess>> CreatePipedProcess();

}  // namespace mervox::platform
