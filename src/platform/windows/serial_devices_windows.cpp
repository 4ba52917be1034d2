// The present devices of the Ports class from SetupAPI: the COM name from
// the device's registry key, the USB IDs from its hardware ID, the serial
// number from a USB instance ID, and the driver service.

#include <windows.h>
// after windows.h
#include <devguid.h>
#include <setupapi.h>

#include <cwctype>

#include "platform/serial_devices.h"
#include "platform/windows/win_text.h"

namespace mervox::platform {

namespace {

using windows::Narrow;

std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[1024] = {};
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr))
    return {};
  return buffer;  // a multi-string gives its first entry
}

std::wstring PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    name[0] = L'\0';
  ::RegCloseKey(key);
  return name;
}

// The four hex digits after `tag` ("VID_") in a hardware ID, or empty.
std::string IdAfter(const std::wstring& id, const wchar_t* tag) {
  const std::size_t at = id.find(tag);
  if (at == std::wstring::npos) return {};
  return Narrow(id.substr(at + 4, 4));
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const std::filesystem::path&) {
  std::vector<SerialDeviceInfo> devices;
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    const std::wstring port = PortName(set, device);
    if (port.empty()) continue;
    SerialDeviceInfo info;
    info.name = Narrow(port);
    info.path = "\\\\.\\" + info.name;
    std::wstring hardware = Property(set, device, SPDRP_HARDWAREID);
    for (wchar_t& c : hardware) c = static_cast<wchar_t>(std::towupper(c));
    info.usb_vendor_id = IdAfter(hardware, L"VID_");
    info.usb_product_id = IdAfter(hardware, L"PID_");
    info.driver = Narrow(Property(set, device, SPDRP_SERVICE));
    wchar_t instance[512] = {};
    if (hardware.starts_with(L"USB\\") &&
        ::SetupDiGetDeviceInstanceIdW(set, &device, instance, static_cast<DWORD>(std::size(instance)), nullptr)) {
      // USB\VID_2341&PID_0043\SERIAL: the last part is the device's serial
      // number unless the system made one up (it then holds '&').
      const std::wstring id = instance;
      const std::wstring last = id.substr(id.rfind(L'\\') + 1);
      if (last.find(L'&') == std::wstring::npos) info.serial_number = Narrow(last);
    }
    devices.push_back(std::move(info));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return devices;
}

}  // namespace mervox::platform
