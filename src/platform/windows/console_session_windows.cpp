// The console session on Windows: the session that the physical screen
// shows (WTSGetActiveConsoleSessionId) against this process's own
// (ProcessIdToSessionId). A hidden window of the main thread hears of each
// switch (WM_WTSSESSION_CHANGE, fast user switching, lock screen, remote
// take-over) and asks again.

#include <windows.h>
#include <wtsapi32.h>

#include "platform/console_session.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"MervoxServiceSessions";

ScreenOwner AskOwner() {
  const DWORD console = ::WTSGetActiveConsoleSessionId();
  DWORD own = 0;
  // No session on the screen (during a switch), or none known for us.
  if (console == 0xFFFFFFFF || !::ProcessIdToSessionId(::GetCurrentProcessId(), &own)) return ScreenOwner::kUnknown;
  return console == own ? ScreenOwner::kThisSession : ScreenOwner::kOtherSession;
}

class WtsWatch final : public ConsoleSessionWatch {
 public:
  explicit WtsWatch(std::function<void(ScreenOwner)> on_change) : on_change_(std::move(on_change)) {}

  ~WtsWatch() override {
    if (window_ == nullptr) return;
    if (registered_) ::WTSUnRegisterSessionNotification(window_);
    ::DestroyWindow(window_);
  }

  void Start(Console& console) {
    last_ = AskOwner();
    on_change_(last_);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      console.Print("cannot follow session switches: " + windows::ErrorText(::GetLastError()) + "\n");
      return;
    }
    window_ = ::CreateWindowExW(0, kWindowClass, L"MervoxService sessions", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, instance, this);
    if (window_ == nullptr) {
      console.Print("cannot follow session switches: " + windows::ErrorText(::GetLastError()) + "\n");
      return;
    }
    registered_ = ::WTSRegisterSessionNotification(window_, NOTIFY_FOR_ALL_SESSIONS) != FALSE;
    if (!registered_) {
      console.Print("cannot follow session switches: " + windows::ErrorText(::GetLastError()) + "\n");
    }
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* watch = reinterpret_cast<WtsWatch*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (watch != nullptr && message == WM_WTSSESSION_CHANGE) {
      watch->Changed();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void Changed() {
    const ScreenOwner now = AskOwner();
    if (now == last_) return;
    last_ = now;
    on_change_(now);
  }

  std::function<void(ScreenOwner)> on_change_;
  ScreenOwner last_ = ScreenOwner::kUnknown;
  HWND window_ = nullptr;
  bool registered_ = false;
};

}  // namespace

std::unique_ptr<ConsoleSessionWatch> WatchConsoleSession(std::function<void(ScreenOwner)> on_change,
                                                         Console& console) {
  auto watch = std::make_unique<WtsWatch>(std::move(on_change));
  watch->Start(console);
  return watch;
}

}  // namespace mervox::platform
