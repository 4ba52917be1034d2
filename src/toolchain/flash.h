#pragma once

#include <string_view>

#include "toolchain/board_kinds.h"
#include "toolchain/tool_context.h"

namespace mervox::toolchain {

inline constexpr std::string_view kHexFileNotFound = "ERROR: hex file not found!";
inline constexpr std::string_view kFlashFinished = "Flash Finished!\n";
// Sent, before "Flash Finished!\n", instead of running the uploader on a port
// name that names no serial port.
inline constexpr std::string_view kInvalidPort = "ERROR: invalid port name!";

// The HEX names that Flash accepts.
inline constexpr std::string_view kSketchHex = "project.ino.hex";
inline constexpr std::string_view kFirmwareHex = "firmware.hex";

// Uploads a HEX file (kSketchHex: the last compile's; kFirmwareHex: the stock
// firmware) to `board` (an Arduino Uno unless told) on `port` at `baud` with
// avrdude, with the row's chip and programmer. Closes the
// held serial port first so that the uploader can open the board. The tool's
// lines are replies; "Flash Finished!\n" ends every run, whatever its outcome.
void Flash(ToolContext& ctx, std::string_view hex_name, std::string_view port, std::string_view baud,
           const BoardKind& board = kUno);

// Writes the page's script into the user's folder and puts it and the
// micro:bit runtime onto a micro:bit with uflash; the tool's lines are replies, then "Flash Finished!\n".
void FlashPython(ToolContext& ctx, std::string_view script);

}  // namespace mervox::toolchain
