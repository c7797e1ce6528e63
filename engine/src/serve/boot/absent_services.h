#pragma once
// What the broker link is handed while this build has no served-turn driver or control
// plane: each turn is answered with one error frame that says so, and each control operation
// with a failed outcome that says so, instead of the engine pretending to serve. Stateless;
// safe from any thread.

#include <memory>

#include "link/control_plane.h"
#include "link/turn_handler.h"

namespace corvane::serve::boot {

std::shared_ptr<link::TurnHandler> absent_turn_handler();
std::shared_ptr<link::ControlPlane> absent_control_plane();

}  // namespace corvane::serve::boot
