#pragma once

#include <string_view>

#include "toolchain/board_kinds.h"
#include "toolchain/tool_context.h"

namespace mervox::toolchain {

inline constexpr std::string_view kArduinoNotFound = "ERROR: arduino not found!";
inline constexpr std::string_view kCompileFailed = "Compile Failed!";
inline constexpr std::string_view kCompileFinished = "Compile Finished!\n";

// Builds the page's sketch for `board` (an Arduino Uno unless told) with the
// Arduino toolchain in the installation folder: writes it to the project's
// sketch file, runs the builder (each output line is a reply) and replies
// whether the HEX file came out. The builder's exit status plays no part. A
// sketch that cannot be written or a build folder that cannot be emptied
// (a HEX file in it may be an earlier compile's) fails the compile with a
// console line saying why, and the builder does not run. What the page and
// a following upload learn of the outcome is the reply and the HEX file.
void Compile(ToolContext& ctx, std::string_view source, const BoardKind& board = kUno);

}  // namespace mervox::toolchain
