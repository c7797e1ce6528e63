#pragma once

#include <string_view>

namespace corvane {

// The version this build reports to the release service and compares staged releases with.
inline constexpr std::string_view kEngineVersion = "0.0.1";

}  // namespace corvane
