#include "platform/windows/tray_windows.h"

#include <shellapi.h>

#include <cwchar>

#include "platform/main_loop.h"
#include "platform/tray.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace windows {

HMENU BuildTrayMenu(const std::string& exit_entry) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  if (!::AppendMenuW(menu, MF_STRING | MF_ENABLED, kExitCommand, Widen(exit_entry).c_str())) {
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

class WindowsTray final : public Tray {
 public:
  WindowsTray(const TraySettings& settings, Console& console) : settings_(settings), console_(console) {}

  ~WindowsTray() override {
    if (added_) {
      NOTIFYICONDATAW data = Base();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (menu_ != nullptr) ::DestroyMenu(menu_);
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (icon_ != nullptr) ::DestroyIcon(icon_);
  }

  // The steps of the build, in order; false when there is no tray to go on with.
  bool Build() {
    if (!CreateHiddenWindow()) return false;
    LoadIconImage();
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
    data = Base();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    Fill(data.szTip, settings_.tool_tip);
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot set the tool tip");
    menu_ = windows::BuildTrayMenu(settings_.exit_entry);
    if (menu_ == nullptr) Fail("cannot make the menu entry");
    data = Base();
    data.uFlags = NIF_STATE;
    data.dwState = 0;
    data.dwStateMask = NIS_HIDDEN;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) Fail("cannot show the notification icon");
    ShowBalloon(settings_.start_balloon, NIIF_INFO);
    return true;
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray != nullptr && message == windows::kTrayCallbackMessage) {
      // Version 4: the event in the low word, the icon's id in the high word.
      tray->OnIconEvent(LOWORD(lparam));
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void OnIconEvent(UINT event) {
    switch (event) {
      case WM_LBUTTONDOWN:
        ShowBalloon(settings_.click_balloon, icon_ != nullptr ? NIIF_USER | NIIF_LARGE_ICON : NIIF_NONE);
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

  // The file first, then an icon resource of that name in the program file.
  void LoadIconImage() {
    const std::wstring path = settings_.icon_file.wstring();
    const DWORD size_flags = LR_DEFAULTSIZE;
    icon_ = static_cast<HICON>(::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | size_flags));
    if (icon_ != nullptr) return;
    const DWORD file_error = ::GetLastError();
    const std::wstring name = settings_.icon_file.filename().wstring();
    icon_ = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), name.c_str(), IMAGE_ICON, 0, 0, size_flags));
    if (icon_ != nullptr) return;
    console_.Print("cannot load icon " + windows::Narrow(name) + " from " + windows::Narrow(path) + ": " +
                   ErrorText(file_error) + "\n");
  }

  void ShowBalloon(const std::string& text, DWORD kind) {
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
};

}  // namespace

std::unique_ptr<Tray> ShowTray(const TraySettings& settings, Console& console) {
  auto tray = std::make_unique<WindowsTray>(settings, console);
  if (!tray->Build()) return nullptr;
  return tray;
}

}  // namespace mervox::platform
