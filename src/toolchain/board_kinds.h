#pragma once

// The boards that pages build for and upload to, as one table: what each
// needs of the builder and of its uploader. The code handler looks the
// page's target word up here; the compile and the flash take their board
// arguments from the row. A new board kind is one row, and its uploader.

#include <span>
#include <string_view>

namespace mervox::toolchain {

enum class Uploader {
  kAvrdude,  // a HEX file through the board's boot loader
  kUflash,   // a Python script onto a micro:bit's drive
};

struct BoardKind {
  std::string_view target;         // the page's word in "compile_flash": "uno"
  std::string_view builder_board;  // arduino-builder's -fqbn; empty: no compile
  Uploader uploader;
  std::string_view chip;        // avrdude's -p
  std::string_view programmer;  // avrdude's -c
};

inline constexpr BoardKind kBoardKinds[] = {
    {"uno", "arduino:avr:uno", Uploader::kAvrdude, "atmega328p", "arduino"},
    {"microbit", "", Uploader::kUflash, "", ""},
};

// The board of "compile", "flash" and "flash_firmware", which name none.
inline constexpr const BoardKind& kUno = kBoardKinds[0];

// The row of a target word, compared exactly; null for a word no row has.
inline const BoardKind* FindBoardKind(std::string_view target) {
  for (const BoardKind& kind : kBoardKinds) {
    if (kind.target == target) return &kind;
  }
  return nullptr;
}

}  // namespace mervox::toolchain
