#pragma once

// Where everything the tools need lies, each path written once in its
// Windows form (platform::NativePath and NativeProgram give this system's).
// The compile, the flash, the code handler and the report read them here.

#include <string_view>

namespace mervox::toolchain::layout {

// The toolchain beside the service, relative to the installation folder.
inline constexpr std::string_view kArduino = "arduino";
inline constexpr std::string_view kBuilder = "arduino\\arduino-builder.exe";
inline constexpr std::string_view kHardware = "arduino\\hardware";
inline constexpr std::string_view kBuilderTools = "arduino\\tools-builder";
inline constexpr std::string_view kAvrTools = "arduino\\hardware\\tools\\avr";
inline constexpr std::string_view kPackages = "arduino\\packages";
inline constexpr std::string_view kLibraries = "arduino\\libraries";
inline constexpr std::string_view kAvrdude = "arduino\\hardware\\tools\\avr\\bin\\avrdude.exe";
inline constexpr std::string_view kAvrdudeConfig = "arduino\\hardware\\tools\\avr\\etc\\avrdude.conf";
inline constexpr std::string_view kPython = "..\\Python38\\python.exe";
inline constexpr std::string_view kUflash = "..\\Python38\\Lib\\uflash.py";
inline constexpr std::string_view kMicrobitRuntime = "firmware\\mbpy.hex";
inline constexpr std::string_view kStockFirmware = "firmware\\firmware.hex";

// What the service writes for the user, relative to the user's folder
// (platform::UserFilesFolder).
inline constexpr std::string_view kSketch = "arduino\\project\\project.ino";
inline constexpr std::string_view kBuildFolder = "arduino\\project\\build";
inline constexpr std::string_view kBuildCache = "arduino\\project\\build-cache";
inline constexpr std::string_view kSketchBuilt = "arduino\\project\\build\\project.ino.hex";
inline constexpr std::string_view kMicrobitScript = "firmware\\mbpy.py";

}  // namespace mervox::toolchain::layout
