#pragma once

// The string values of a registry key, read whole.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace mervox::platform::windows {

// One value of a key: its name and its data, as UTF-8.
struct RegistryString {
  std::string name;
  std::string value;
};

// The REG_SZ values of `root`\`path` (its 64-bit view), in the order the
// registry gives them; values of other types are left out. Data is read
// whatever its length, and up to its first NUL, which the registry does not
// require a writer to store. None when the key cannot be opened (missing or
// not ours to read), so that a caller can tell that from a key without values.
std::optional<std::vector<RegistryString>> ReadStringValues(HKEY root, const wchar_t* path);

}  // namespace mervox::platform::windows
