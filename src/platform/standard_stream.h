#pragma once

#include <string_view>

namespace mervox::platform {

enum class StandardStream { kOutput, kError };

// Writes all of `bytes` to the process's standard output or error, unbuffered,
// waiting while the stream takes nothing (a pipe nobody reads, a paused
// terminal). False when the stream is closed, missing or fails.
bool WriteStandardStream(StandardStream stream, std::string_view bytes);

}  // namespace mervox::platform
