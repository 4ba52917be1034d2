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

// What an upload is asked for.
struct UploadRequest {
  std::string_view hex_name;  // kSketchHex or kFirmwareHex
  std::string_view port;      // the page's port name
  std::string_view baud;      // the upload speed, passed on as the page gave it
};

// Uploads a HEX file (kSketchHex: the last compile's; kFirmwareHex: the stock
// firmware) to `board` (an Arduino Uno unless told) on the upload's port at
// its speed with avrdude, with the row's chip and programmer. Closes the
// held serial port first so that the uploader can open the board. The tool's
// lines are replies; "Flash Finished!\n" ends every run, whatever its outcome.
void Flash(ToolContext& ctx, const UploadRequest& upload, const BoardKind& board = kUno);

// Writes the page's script into the user's folder and puts it and the
// micro:bit runtime onto a micro:bit with uflash; the tool's lines are replies, then "Flash Finished!\n".
void FlashPython(ToolContext& ctx, std::string_view script);

}  // namespace mervox::toolchain
