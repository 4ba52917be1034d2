// A named mutex in the session's own namespace: one per signed-in session
// (another user's instance has its own), owned by whoever waits it first;
// the system abandons it when its owner ends.

#include <windows.h>

#include "platform/instance_lock.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> TakeInstanceLock(const std::string& name) {
  const std::wstring full = L"Local\\" + windows::Widen(name);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, full.c_str());
  if (mutex == nullptr) {
    const DWORD error = ::GetLastError();
    // Made in this session by a program of another user (run as), whose
    // mutex this user may not open: not this user's instance, so it never
    // makes this one give way.
    if (error == ERROR_ACCESS_DENIED) return Error{ErrorCode::kAccessDenied, name + " belongs to another user"};
    return windows::Win32Error("cannot make the lock " + name, error);
  }
  // The mutex may exist only because another start holds it open for a
  // moment; who owns it decides, not whether it exists.
  switch (::WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its owner ended without releasing it
      return std::unique_ptr<InstanceLock>(new MutexLock(mutex));
    case WAIT_TIMEOUT:
      ::CloseHandle(mutex);
      return Error{ErrorCode::kBusy, "another instance holds " + name};
    default: {
      const DWORD error = ::GetLastError();
      ::CloseHandle(mutex);
      return windows::Win32Error("cannot take the lock " + name, error);
    }
  }
}

}  // namespace mervox::platform
