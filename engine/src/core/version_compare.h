#pragma once
// The order of two version texts by their numeric parts, shared by the roles pack's engine
// bounds and the daemon's client version check. Pure; never fails.

#include <compare>
#include <string_view>

namespace corvane {

// Splits each text at every ".", "-" and "+" and compares the pieces as unsigned decimal
// numbers from the left, a missing piece counting as 0. A piece that is empty, holds anything
// but ASCII digits or does not fit 64 bits counts as 0, so "1.2.3-rc1" equals "1.2.3" and
// "1..2" equals "1.0.2".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace corvane
