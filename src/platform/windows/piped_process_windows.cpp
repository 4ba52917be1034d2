#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/piped_process.h"
#include "platform/windows/child_startup.h"
#include "platform/tool_paths.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {
namespace {

using windows::Handle;

// Set once the process has exited and its streams may end when empty.
class DrainedFlag {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // Waits up to `pause` or until Set.
  void Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Reads an anonymous pipe without ever blocking in ReadFile: a blocked read
// could not be ended when a process the tool left behind keeps the write end
// open. It reads only what PeekNamedPipe reports and otherwise pauses briefly.
class PipeReader final : public InputStream {
 public:
  PipeReader(HANDLE pipe, DrainedFlag& drained) : pipe_(pipe), drained_(drained) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (size == 0) return std::size_t{0};
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return std::size_t{0};  // every writer has gone
        return windows::Win32Error("cannot read a pipe", error);
      }
      if (available > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, available));
        if (!::ReadFile(pipe_, buffer, want, &n, nullptr)) {
          const DWORD error = ::GetLastError();
          if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
          return windows::Win32Error("cannot read a pipe", error);
        }
        return static_cast<std::size_t>(n);
      }
      if (drained_.IsSet()) return std::size_t{0};
      drained_.Pause(std::chrono::milliseconds(5));
    }
  }

 private:
  HANDLE pipe_;
  DrainedFlag& drained_;
};

Result<std::pair<Handle, Handle>> MakePipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // The write end is inheritable; the handle list below decides which child gets it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) {
    return windows::Win32Error("cannot open a pipe", ::GetLastError());
  }
  Handle r(read_end);
  Handle w(write_end);
  ::SetHandleInformation(r.get(), HANDLE_FLAG_INHERIT, 0);
  return std::pair<Handle, Handle>(std::move(r), std::move(w));
}

class WindowsPipedProcess final : public PipedProcess {
 public:
  WindowsPipedProcess(std::pair<Handle, Handle> out, std::pair<Handle, Handle> err)
      : out_read_(std::move(out.first)),
        out_write_(std::move(out.second)),
        err_read_(std::move(err.first)),
        err_write_(std::move(err.second)),
        output_(out_read_.get(), drained_),
        errors_(err_read_.get(), drained_) {}

  // Closing the job ends whatever of the run still lives (there is nothing
  // to reap on Windows).
  ~WindowsPipedProcess() override = default;

  InputStream& Output() override { return output_; }
  InputStream& Errors() override { return errors_; }

  Status Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const ProcessLimits& limits) override {
    Status started = Spawn(argv, cwd, limits.memory_bytes);
    // Only the child may hold the write ends now: the readers see the end of
    // the streams once it exits, or at once if it never ran.
    out_write_.reset();
    err_write_.reset();
    return started;
  }

  void Wait() override { WaitFor(std::chrono::milliseconds::max()); }

  // True when the process has exited within `timeout` (or never ran).
  bool WaitFor(std::chrono::milliseconds timeout) override {
    if (!process_) return true;
    const DWORD ms = timeout >= std::chrono::milliseconds(INFINITE) ? INFINITE : static_cast<DWORD>(timeout.count());
    return ::WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
  }

  // Ends the process and every process it started (the job).
  void Terminate() override {
    if (job_) ::TerminateJobObject(job_.get(), 1);
  }

  void EndReadsWhenDrained() override { drained_.Set(); }

 private:
  Status Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, std::uint64_t memory_bytes) {
    if (argv.empty()) return Error{ErrorCode::kInvalidArgument, "no program given"};
    if (process_ || !out_write_) return Error{ErrorCode::kInvalidArgument, "the process was already started"};
    // A tool that reads its working folder in the ANSI code page gets a name
    // it can use (platform::ToolPath).
    const std::wstring dir = platform::ToolPath(cwd).wstring();
    const std::wstring program = windows::ProgramPath(argv[0], dir);
    std::wstring command_line = windows::CommandLine(argv);

    Handle null_in = windows::OpenNullDevice(GENERIC_READ);
    if (!null_in) return windows::Win32Error("cannot open NUL", ::GetLastError());

    // Only this run's pipe ends and the null device are inherited, so that
    // two runs started at once never hold each other's pipes open.
    windows::ChildStartup startup(null_in.get(), out_write_.get(), err_write_.get(), SW_HIDE);
    if (Status prepared = startup.Prepare(); !prepared.ok()) {
      return WithContext("cannot start " + argv[0], prepared);
    }

    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return windows::Win32Error("cannot start " + argv[0], ::GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memory_bytes > 0) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
      limits.JobMemoryLimit = static_cast<SIZE_T>(memory_bytes);
    }
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return windows::Win32Error("cannot start " + argv[0], ::GetLastError());
    }

    // Created suspended, so that it is inside the job before it can start
    // anything of its own.
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), startup.get(), &info)) {
      return windows::Win32Error("cannot start " + argv[0], ::GetLastError());
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(process.get(), 1);
      return windows::Win32Error("cannot start " + argv[0], error);
    }
    ::ResumeThread(thread.get());
    process_ = std::move(process);
    job_ = std::move(job);
    return Status::Ok();
  }

  Handle out_read_, out_write_, err_read_, err_write_;
  DrainedFlag drained_;
  PipeReader output_, errors_;
  Handle process_;
  Handle job_;
};

}  // namespace

Result<std::unique_ptr<PipedProcess>> CreatePipedProcess() {
  auto out = MakePipe();
  if (!out.ok()) return out.error();
  auto err = MakePipe();
  if (!err.ok()) return err.error();
  return std::unique_ptr<PipedProcess>(
      std::make_unique<WindowsPipedProcess>(std::move(out.value()), std::move(err.value())));
}

}  // namespace mervox::platform
