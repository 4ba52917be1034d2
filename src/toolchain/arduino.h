#pragma once

#include <string_view>

#include "toolchain/tool_context.h"

namespace mervox::toolchain {

inline constexpr std::string_view kArduinoNotFound = "ERROR: arduino not found!";
inline constexpr std::string_view kCompileFailed = "Compile Failed!";
inline constexpr std::string_view kCompileFinished = "Compile Finished!\n";

// Builds the page's sketch for an Arduino Uno with the Arduino toolchain in
// the installation folder: writes it to the project's sketch file, runs the
// builder (each output line is a reply) and replies whether the HEX file came
// out. The builder's exit status plays no part.
void Compile(ToolContext& ctx, std::string_view source);

}  // namespace mervox::toolchain
