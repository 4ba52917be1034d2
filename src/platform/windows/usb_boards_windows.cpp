#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <setupapi.h>
#include <usbiodef.h>

#include <cwctype>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>

#include "platform/usb_boards.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

std::uint16_t HexAfter(const std::wstring& id, const wchar_t* tag) {
  const std::size_t at = id.find(tag);
  if (at == std::wstring::npos) return 0;
  try {
    return static_cast<std::uint16_t>(std::stoul(id.substr(at + 4, 4), nullptr, 16));
  } catch (const std::exception&) {
    return 0;
  }
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

std::string DeviceId(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN] = {};
  if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return windows::Narrow(id);
}

}  // namespace

std::vector<PortlessBoard> FindPortlessBoards() {
  std::vector<UsbNodeFacts> nodes;
  HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return {};
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    UsbNodeFacts node;
    node.instance_id = DeviceId(device.DevInst);
    const std::wstring id = Upper(windows::Widen(node.instance_id));
    node.vendor = HexAfter(id, L"VID_");
    node.product = HexAfter(id, L"PID_");
    if (node.vendor == 0) continue;

    wchar_t compatible[2048] = {};
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_COMPATIBLEIDS, nullptr,
                                            reinterpret_cast<BYTE*>(compatible), sizeof compatible - 2 * sizeof(wchar_t),
                                            nullptr)) {
      for (const wchar_t* entry = compatible; *entry; entry += std::wcslen(entry) + 1) {
        if (Upper(entry).find(L"CLASS_02&SUBCLASS_02") != std::wstring::npos) node.cdc_serial = true;
      }
    }
    ULONG status = 0;
    ULONG problem = 0;
    if (::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM))
      node.problem = problem;
    wchar_t driver[256] = {};
    node.has_driver = ::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, nullptr,
                                                          reinterpret_cast<BYTE*>(driver), sizeof driver, nullptr);
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE) {
      node.has_port = ::RegQueryValueExW(key, L"PortName", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      ::RegCloseKey(key);
    }
    // An interface of a composite board (USB\VID_0D28&PID_0204&MI_01\...).
    DEVINST parent = 0;
    if (id.find(L"&MI_") != std::wstring::npos && ::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
      node.parent_id = DeviceId(parent);
    nodes.push_back(std::move(node));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return ClassifyUsbNodes(nodes);
}

PortlessAdvice AdviceFor(const PortlessBoard& board) {
  switch (board.cause) {
    case PortlessCause::kNoDriver: {
      const std::string code = board.problem ? " (device problem code " + std::to_string(board.problem) + ")" : "";
      return {"未安装它的驱动", "请在编程平台的菜单中选择“安装驱动”，然后重新插入开发板",
              "no driver is installed for it" + code,
              "install the driver from the platform's menu (install-driver runs drivers\\install.bat), then plug it in again"};
    }
    case PortlessCause::kClaimed:
      return {"它被其他程序占用", "请关闭占用它的程序，然后重新插入开发板", "in use by another program",
              "end the program that holds it, then plug the board in again"};
    case PortlessCause::kNoAccess:
      return {"当前用户无权打开它", "请联系管理员", "this user may not open it", "ask the administrator"};
  }
  return {};
}

namespace {

// CM_Register_Notification, where cfgmgr32.dll has it (Windows 8 and later):
// looked up at run time, so that a system without it still starts the
// program.
using RegisterFn = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterFn = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

// A function that the system looked up by name, as its own type. The cast
// goes by void(*)(), which GCC takes as "any function" and does not warn of.
template <class Fn>
Fn ProcAs(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

class CmDeviceWatch : public DeviceWatch {
 public:
  CmDeviceWatch(boost::asio::any_io_executor executor, std::function<void()> changed)
      : executor_(std::move(executor)), changed_(std::move(changed)) {}
  ~CmDeviceWatch() override {
    // Waits for a callback that runs, and no callback comes after.
    if (handle_ != nullptr) unregister_(handle_);
  }

  bool Start() {
    HMODULE module = ::GetModuleHandleW(L"cfgmgr32.dll");
    if (module == nullptr) module = ::LoadLibraryW(L"cfgmgr32.dll");
    if (module == nullptr) return false;
    auto do_register = ProcAs<RegisterFn>(module, "CM_Register_Notification");
    unregister_ = ProcAs<UnregisterFn>(module, "CM_Unregister_Notification");
    if (do_register == nullptr || unregister_ == nullptr) return false;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
    return do_register(&filter, this, &CmDeviceWatch::OnNotice, &handle_) == CR_SUCCESS;
  }

 private:
  static DWORD CALLBACK OnNotice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                 DWORD) {
    auto* self = static_cast<CmDeviceWatch*>(context);
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
      boost::asio::post(self->executor_, self->changed_);
    return ERROR_SUCCESS;
  }

  boost::asio::any_io_executor executor_;
  std::function<void()> changed_;
  UnregisterFn unregister_ = nullptr;
  HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

std::unique_ptr<DeviceWatch> WatchUsbDevices(boost::asio::any_io_executor executor, std::function<void()> changed) {
  auto watch = std::make_unique<CmDeviceWatch>(std::move(executor), std::move(changed));
  if (!watch->Start()) return nullptr;
  return watch;
}

}  // namespace mervox::platform
