#pragma once

#include <string_view>

namespace halvane {

// The operating system and processor architecture this agent was built for,
// named the way the server expects ("linux", "amd64").
#if defined(__linux__)
inline constexpr std::string_view kBuildOs = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "darwin";
#elif defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#else
inline constexpr std::string_view kBuildOs = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "arm64";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArch = "386";
#elif defined(__arm__)
inline constexpr std::string_view kBuildArch = "arm";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace halvane
