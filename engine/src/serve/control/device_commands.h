#pragma once
// The "device" command: whether this engine may drive the computer it runs on, and what the
// computer-use driver sees there (host description, displays, windows). Device work itself
// runs inside a chat turn. Every reply is a JSON document with ok true; safe from any thread.

#include <string_view>

#include "link/control_plane.h"

namespace corvane::serve::control {

// Asks the driver of `device_use::make_cua_driver`.
link::ControlOutcome run_device_command(std::string_view arg);

}  // namespace corvane::serve::control
