#include "platform/windows/registry_values.h"

#include <algorithm>
#include <string_view>

#include "platform/windows/win_text.h"

namespace mervox::platform::windows {

namespace {

// The longest value name the registry allows, and its NUL.
constexpr DWORD kNameRoom = 16384;
// Most values fit; a longer one is read again with the room it asks for.
constexpr std::size_t kFirstDataRoom = 256;
// A value that keeps growing between two reads is given up after this many.
constexpr int kReadAttempts = 8;

}  // namespace

std::optional<std::vector<RegistryString>> ReadStringValues(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return std::nullopt;
  std::vector<RegistryString> values;
  std::wstring name(kNameRoom, L'\0');
  std::vector<wchar_t> data(kFirstDataRoom);
  for (DWORD index = 0;; ++index) {
    DWORD name_size = 0;
    DWORD data_size = 0;
    DWORD type = 0;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt) {
      name_size = kNameRoom;
      data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      status = ::RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &data_size);
      // The room it asks for and a character for a NUL, or twice the room
      // where it does not say.
      if (status == ERROR_MORE_DATA) data.resize(std::max<std::size_t>(data_size / sizeof(wchar_t) + 1, data.size() * 2));
    }
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring_view text(data.data(), data_size / sizeof(wchar_t));
    text = text.substr(0, text.find(L'\0'));
    values.push_back({Narrow(std::wstring_view(name.data(), name_size)), Narrow(text)});
  }
  ::RegCloseKey(key);
  return values;
}

}  // namespace mervox::platform::windows
