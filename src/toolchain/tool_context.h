#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "toolchain/output_slot.h"
#include "util/console.h"

namespace mervox::toolchain {

// What the build and flash operations need of the service.
struct ToolContext {
  // The installation folder: every tool path resolves against it and every
  // tool runs in it.
  std::filesystem::path workdir;
  Console& console;
  OutputSlot& output_chan;
  // Sends one reply text to the page (each relayed line is one reply too).
  std::function<void(std::string_view)> reply;
  // Closes the serial port that the service holds, if any, so that a tool can
  // open the board's port.
  std::function<void()> close_held_port;
};

}  // namespace mervox::toolchain
