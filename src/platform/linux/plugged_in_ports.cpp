#include "platform/linux/plugged_in_ports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <tuple>

namespace mervox::platform::posix {

namespace {

// Kinds of USB serial device, in the order they are numbered: boards with
// their own USB chip (the Uno's ttyACM) before USB-to-serial adapters.
constexpr std::array<std::string_view, 2> kDeviceKinds = {"ttyACM", "ttyUSB"};

// A decimal number without sign or leading zero (a lone "0" is fine).
std::optional<int> Decimal(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct Device {
  std::size_t kind;
  int number;
  std::string name;
};

std::optional<Device> ParseDevice(const std::string& name) {
  for (std::size_t kind = 0; kind < kDeviceKinds.size(); ++kind) {
    if (!name.starts_with(kDeviceKinds[kind])) continue;
    if (auto number = Decimal(std::string_view(name).substr(kDeviceKinds[kind].size())))
      return Device{kind, *number, name};
  }
  return std::nullopt;
}

// What a path finally names, so that a link and a device entry can be
// compared; empty when it cannot be resolved.
std::filesystem::path Identity(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return ec ? std::filesystem::path() : resolved;
}

// A number for a device that has none: the lowest free one up to the last
// a page sees, else the one of the absent device unseen longest (which
// forgets it), else the lowest free one above.
template <class KnownDevices>
int FreshNumber(KnownDevices& known, const std::set<int>& taken, std::set<int>& reserved,
                const std::set<std::string>& present) {
  for (int n = kFirstPluggedInNumber; n <= kLastPluggedInNumber; ++n) {
    if (!taken.contains(n) && !reserved.contains(n)) return n;
  }
  auto oldest = known.end();
  for (auto it = known.begin(); it != known.end(); ++it) {
    if (present.contains(it->first) || taken.contains(it->second.number)) continue;
    if (oldest == known.end() ||
        std::tie(it->second.last_seen, it->second.number) < std::tie(oldest->second.last_seen, oldest->second.number)) {
      oldest = it;
    }
  }
  if (oldest != known.end()) {
    const int n = oldest->second.number;
    reserved.erase(n);
    known.erase(oldest);
    return n;
  }
  int n = kLastPluggedInNumber + 1;
  while (taken.contains(n)) ++n;
  return n;
}

}  // namespace

std::optional<int> ComNumber(std::string_view name) {
  if (!name.starts_with("COM")) return std::nullopt;
  std::optional<int> number = Decimal(name.substr(3));
  if (!number || *number == 0) return std::nullopt;
  return number;
}

std::vector<std::pair<int, std::string>> NumberPluggedInPorts(const std::vector<std::string>& device_names,
                                                               const std::set<int>& linked_numbers,
                                                               const std::set<std::string>& linked_devices) {
  std::vector<Device> devices;
  for (const std::string& name : device_names) {
    if (linked_devices.contains(name)) continue;
    if (std::optional<Device> device = ParseDevice(name)) devices.push_back(std::move(*device));
  }
  std::sort(devices.begin(), devices.end(),
            [](const Device& a, const Device& b) { return std::tie(a.kind, a.number) < std::tie(b.kind, b.number); });

  std::vector<std::pair<int, std::string>> numbered;
  int number = kFirstPluggedInNumber;
  for (Device& device : devices) {
    while (linked_numbers.contains(number)) ++number;
    numbered.emplace_back(number++, std::move(device.name));
  }
  return numbered;
}

namespace {

// The USB serial devices of `present` in the order they are numbered:
// ttyACM before ttyUSB, each in numeric order. Other names are left out.
std::vector<PluggedInNumbering::Present> InNumberingOrder(const std::vector<PluggedInNumbering::Present>& present) {
  using Present = PluggedInNumbering::Present;
  std::vector<Present> ordered;
  for (const Present& p : present) {
    if (ParseDevice(p.device)) ordered.push_back(p);
  }
  std::sort(ordered.begin(), ordered.end(), [](const Present& a, const Present& b) {
    const Device da = *ParseDevice(a.device), db = *ParseDevice(b.device);
    return std::tie(da.kind, da.number) < std::tie(db.kind, db.number);
  });
  return ordered;
}

}  // namespace

std::set<int> PluggedInNumbering::ReservedNumbers(const std::set<std::string>& present_identities) const {
  std::set<int> reserved;
  for (const auto& [identity, known] : known_) {
    if (!present_identities.contains(identity)) reserved.insert(known.number);
  }
  return reserved;
}

std::vector<std::pair<int, std::string>> PluggedInNumbering::Assign(const std::vector<Present>& present,
                                                                    const std::set<int>& linked_numbers) {
  const std::vector<Present> ordered = InNumberingOrder(present);
  std::lock_guard lock(mutex_);
  const unsigned long long now = ++assigns_;
  // Devices gone, or whose name another device took, lose their place; so
  // does one whose number a new link took.
  std::map<std::string, Held> kept;
  std::set<int> taken = linked_numbers;
  for (const Present& p : ordered) {
    auto it = plugged_.find(p.device);
    if (it == plugged_.end() || it->second.identity != p.identity || taken.contains(it->second.number)) continue;
    taken.insert(it->second.number);
    kept.insert(*it);
  }
  plugged_ = std::move(kept);

  std::set<std::string> present_identities;
  for (const Present& p : ordered) {
    if (p.identity.empty()) continue;
    present_identities.insert(p.identity);
    if (auto known = known_.find(p.identity); known != known_.end()) known->second.last_seen = now;
  }
  std::set<int> reserved = ReservedNumbers(present_identities);

  for (const Present& p : ordered) {
    if (plugged_.contains(p.device)) continue;
    int number = 0;
    if (!p.identity.empty()) {
      auto known = known_.find(p.identity);
      if (known != known_.end() && !taken.contains(known->second.number)) number = known->second.number;
    }
    if (number == 0) number = FreshNumber(known_, taken, reserved, present_identities);
    taken.insert(number);
    plugged_[p.device] = Held{number, p.identity};
    // A number no page sees is not worth keeping for a device's return.
    if (p.identity.empty()) continue;
    if (number <= kLastPluggedInNumber) {
      known_[p.identity] = Known{number, now};
    } else {
      known_.erase(p.identity);
    }
  }

  std::vector<std::pair<int, std::string>> numbered;
  for (const auto& [device, held] : plugged_) numbered.emplace_back(held.number, device);
  std::sort(numbered.begin(), numbered.end());
  return numbered;
}

std::string StableIdentity(const SystemFolders& system, const std::string& device) {
  SerialDeviceInfo info;
  DescribeFromSysfs(system.sys, device, info);
  if (!info.serial_number.empty()) {
    return "usb:" + info.usb_vendor_id + ":" + info.usb_product_id + ":" + info.serial_number;
  }
  const std::filesystem::path target = Identity(system.dev / device);
  if (target.empty()) return {};
  for (const char* kind : {"by-id", "by-path"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(system.dev / "serial" / kind, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (Identity(it->path()) == target) return std::string(kind) + ":" + it->path().filename().string();
    }
  }
  return {};
}

std::vector<std::pair<int, std::string>> PluggedInPorts(const std::filesystem::path& ports_dir,
                                                        const SystemFolders& system, PluggedInNumbering* numbering) {
  std::error_code ec;
  std::set<int> linked_numbers;
  std::set<std::filesystem::path> linked_targets;
  for (std::filesystem::directory_iterator it(ports_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& entry = it->path();
    if (std::optional<int> number = ComNumber(entry.filename().string())) linked_numbers.insert(*number);
    if (std::filesystem::path target = Identity(entry); !target.empty()) linked_targets.insert(std::move(target));
  }

  std::vector<std::string> device_names;
  std::set<std::string> linked_devices;
  ec.clear();
  for (std::filesystem::directory_iterator it(system.dev, ec), end; !ec && it != end; it.increment(ec)) {
    std::string device = it->path().filename().string();
    if (!ParseDevice(device)) continue;
    if (linked_targets.contains(Identity(it->path()))) linked_devices.insert(device);
    device_names.push_back(std::move(device));
  }
  if (!numbering) return NumberPluggedInPorts(device_names, linked_numbers, linked_devices);

  std::vector<PluggedInNumbering::Present> present;
  for (const std::string& device : device_names) {
    if (linked_devices.contains(device)) continue;
    present.push_back({device, StableIdentity(system, device)});
  }
  return numbering->Assign(present, linked_numbers);
}

std::optional<std::filesystem::path> PluggedInDevice(const std::filesystem::path& ports_dir, std::string_view name,
                                                     const SystemFolders& system, PluggedInNumbering* numbering) {
  const std::optional<int> wanted = ComNumber(name);
  if (!wanted) return std::nullopt;
  for (const auto& [number, device] : PluggedInPorts(ports_dir, system, numbering)) {
    if (number == *wanted) return system.dev / device;
  }
  return std::nullopt;
}

std::filesystem::path LinkOrPluggedIn(const std::filesystem::path& ports_dir, std::string_view name,
                                      const SystemFolders& system, PluggedInNumbering* numbering) {
  std::filesystem::path linked = ports_dir / std::filesystem::path(name);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(linked, ec))) return linked;
  return PluggedInDevice(ports_dir, name, system, numbering).value_or(linked);
}

}  // namespace mervox::platform::posix

namespace mervox::platform {

PortNames::PortNames() : state_(std::make_unique<State>()) {}
PortNames::~PortNames() = default;

}  // namespace mervox::platform
