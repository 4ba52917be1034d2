#include "platform/windows/tray_windows.h"

#include <shellapi.h>
// after windows.h
#include <commctrl.h>

#include <cwchar>
#include <mutex>

#include "platform/main_loop.h"
#include "platform/tray.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace windows {

HMENU BuildTrayMenu(const TraySettings& settings) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  if (!::AppendMenuW(menu, MF_STRING | MF_ENABLED, kDiagnosticsCommand, Widen(settings.diagnostics_entry).c_str()) ||
      !::AppendMenuW(menu, MF_STRING | MF_ENABLED, kExitCommand, Widen(settings.exit_entry).c_str())) {
    const DWORD error = ::GetLastError();
    ::DestroyMenu(menu);
    ::SetLastError(error);
    return nullptr;
  }
  return menu;
}

}  // namespace windows

namespace {

using windows::ErrorText;
using windows::Widen;

// Copies a text into a fixed shell field, cut to fit (with its zero).
template <std::size_t N>
void Fill(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = Widen(text);
  const std::size_t n = std::min(wide.size(), N - 1);
  std::wmemcpy(field, wide.data(), n);
  field[n] = L'\0';
}

// The shell sends this to every top-level window when the taskbar is made
// anew (Explorer restarted): the icons must be added again.
UINT TaskbarCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

class WindowsTray final : public Tray {
 public:
  WindowsTray(const TraySettings& settings, Console& console)
      : settings_(settings), console_(console), tool_tip_(settings.tool_tip), click_balloon_(settings.click_balloon) {}

  ~WindowsTray() override {
    RemoveIcon();
    if (menu_ != nullptr) ::DestroyMenu(menu_);
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (icon_ != nullptr) ::DestroyIcon(icon_);
  }

  // The steps of the build, in order; false when there is no tray to go on with.
  bool Build() {
    if (!CreateHiddenWindow()) return false;
    LoadIconImage();
    menu_ = windows::BuildTrayMenu(settings_);
    if (menu_ == nullptr) Fail("cannot make the menu entries");
    if (!AddIcon()) {
      // The notification area is not there yet (a service started before
      // the shell at log-on): the window stays, and the shell's
      // "TaskbarCreated" brings the icon.
      console_.Print("the notification area is not ready: the icon comes when it is\n");
      return true;
    }
    ShowIcon();
    ShowStartBalloon();
    return true;
  }

  void ShowState(const std::string& tool_tip, const std::string& balloon) override {
    {
      std::lock_guard lock(state_mutex_);
      pending_ = State{tool_tip, balloon};
    }
    ::PostMessageW(window_, windows::kTrayStateMessage, 0, 0);
  }

 private:
  struct State {
    std::string tool_tip;
    std::string balloon;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case windows::kTrayCallbackMessage:
        // Version 4: the event in the low word, the icon's id in the high word.
        tray->OnIconEvent(LOWORD(lparam));
        return 0;
      case windows::kTrayStateMessage:
        tray->ApplyState();
        return 0;
      case WM_CLOSE:
        // taskkill without /F, or another program asking us to go: end in
        // order as the exit entry does, rather than lose the window and
        // keep running without an icon.
        QuitMainLoop();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The system may end the process as soon as this returns, so the
        // end happens here.
        if (wparam) tray->EndSession();
        return 0;
      default:
        break;
    }
    if (message == TaskbarCreatedMessage() && message != 0) {
      tray->added_ = false;
      if (tray->AddIcon()) {
        tray->ShowIcon();
        tray->ShowStartBalloon();  // once, for an icon that was late
      }
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void OnIconEvent(UINT event) {
    switch (event) {
      case WM_LBUTTONDOWN:
        ShowBalloon(click_balloon_, icon_ != nullptr ? NIIF_USER | NIIF_LARGE_ICON : NIIF_NONE);
        break;
      case WM_RBUTTONUP:
        ShowMenu();
        break;
      default:  // other buttons, and clicks on a balloon
        break;
    }
  }

  void ShowMenu() {
    if (menu_ == nullptr) return;
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window
    // is in the foreground.
    ::SetForegroundWindow(window_);
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
        menu_, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr));
    ::PostMessageW(window_, WM_NULL, 0, 0);
    if (chosen == windows::kExitCommand) QuitMainLoop();
    if (chosen == windows::kDiagnosticsCommand && settings_.on_diagnostics) settings_.on_diagnostics();
  }

  void ApplyState() {
    State state;
    {
      std::lock_guard lock(state_mutex_);
      state = std::move(pending_);
    }
    if (state.tool_tip.empty()) return;
    tool_tip_ = state.tool_tip;
    click_balloon_ = state.tool_tip;
    SetToolTip();
    if (!state.balloon.empty()) ShowBalloon(state.balloon, NIIF_INFO);
  }

  void EndSession() {
    RemoveIcon();
    if (settings_.on_session_end) settings_.on_session_end();
    std::fflush(stdout);
    ::ExitProcess(0);
  }

  bool CreateHiddenWindow() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = windows::kTrayWindowClass;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      Fail("cannot register the main window");
      return false;
    }
    // Ordinary overlapped style, never shown.
    window_ = ::CreateWindowExW(0, windows::kTrayWindowClass, L"MervoxService", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (window_ == nullptr) {
      Fail("cannot create the main window");
      return false;
    }
    return true;
  }

  // The file first, then the application icon built into the program file;
  // each at the size the shell draws tray icons at on this screen.
  void LoadIconImage() {
    const std::wstring path = settings_.icon_file.wstring();
    const int width = ::GetSystemMetrics(SM_CXSMICON);
    const int height = ::GetSystemMetrics(SM_CYSMICON);
    icon_ = static_cast<HICON>(::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, width, height, LR_LOADFROMFILE));
    if (icon_ != nullptr) return;
    const DWORD file_error = ::GetLastError();
    if (SUCCEEDED(::LoadIconMetric(::GetModuleHandleW(nullptr), windows::kIconResource, LIM_SMALL, &icon_))) {
      console_.Print("cannot load icon icon.ico from " + windows::Narrow(path) + ": " + ErrorText(file_error) +
                     "; showing the program's own icon\n");
      return;
    }
    icon_ = nullptr;
    console_.Print("cannot load icon icon.ico from " + windows::Narrow(path) + ": " + ErrorText(file_error) + "\n");
  }

  // Adds the icon (hidden), with its version, image and tool tip.
  bool AddIcon() {
    NOTIFYICONDATAW data = Base();
    data.uFlags = NIF_MESSAGE | NIF_STATE;
    data.uCallbackMessage = windows::kTrayCallbackMessage;
    data.dwState = NIS_HIDDEN;
    data.dwStateMask = NIS_HIDDEN;
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
      Fail("cannot add the notification icon");
      return false;
    }
    added_ = true;
    data = Base();
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!::Shell_NotifyIconW(NIM_SETVERSION, &data)) Fail("cannot set the notification icon's version");
    if (icon_ != nullptr) {
      data = Base();
      data.uFlags = NIF_ICON;
      data.hIcon = icon_;
      if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot set the notification icon's image");
    }
    SetToolTip();
    return true;
  }

  void ShowStartBalloon() {
    if (start_balloon_shown_) return;
    start_balloon_shown_ = true;
    ShowBalloon(settings_.start_balloon, NIIF_INFO);
  }

  void SetToolTip() {
    if (!added_) return;  // the icon takes it when it comes
    NOTIFYICONDATAW data = Base();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    Fill(data.szTip, tool_tip_);
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot set the tool tip");
  }

  void ShowIcon() {
    NOTIFYICONDATAW data = Base();
    data.uFlags = NIF_STATE;
    data.dwState = 0;
    data.dwStateMask = NIS_HIDDEN;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot show the notification icon");
  }

  void RemoveIcon() {
    if (!added_) return;
    NOTIFYICONDATAW data = Base();
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }

  void ShowBalloon(const std::string& text, DWORD kind) {
    if (!added_) return;
    NOTIFYICONDATAW data = Base();
    data.uFlags = NIF_INFO;
    Fill(data.szInfoTitle, settings_.balloon_title);
    Fill(data.szInfo, text);
    data.dwInfoFlags = kind;
    if (kind & NIIF_USER) data.hBalloonIcon = icon_;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot show the balloon");
  }

  NOTIFYICONDATAW Base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = windows::kTrayIconId;
    return data;
  }

  void Fail(const std::string& what) { console_.Print(what + ": " + ErrorText(::GetLastError()) + "\n"); }

  TraySettings settings_;
  Console& console_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  bool added_ = false;
  bool start_balloon_shown_ = false;
  std::string tool_tip_;       // main thread only
  std::string click_balloon_;  // main thread only
  std::mutex state_mutex_;
  State pending_;
};

}  // namespace

std::unique_ptr<Tray> ShowTray(const TraySettings& settings, Console& console) {
  auto tray = std::make_unique<WindowsTray>(settings, console);
  if (!tray->Build()) return nullptr;
  return tray;
}

}  // namespace mervox::platform
