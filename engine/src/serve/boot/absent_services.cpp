/*
 * Supplies a turn handler and a control plane that refuse whatever they are asked. A turn gets a
 * single error event on its own sink; commands and thread operations get an outcome whose text
 * starts with the requested name. Neither class has any fields, so the order of calls does not
 * matter.
 */
#include "serve/boot/absent_services.h"

#include <string_view>

namespace corvane::serve::boot {
namespace {

constexpr std::string_view kNoTurnDriver = "this engine build cannot answer turns yet: the served-turn driver is not built";
constexpr std::string_view kNoControlPlane = "this engine build has no control commands yet: the control plane is not built";

class AbsentTurnHandler final : public link::TurnHandler {
 public:
  // Only the sink is used, and it must not be null: it is dereferenced unchecked.
  void handle_turn(const std::string&, const std::string&, const std::string&, const std::string&,
                   std::shared_ptr<link::FrameSink> sink, link::CancelReceiver) override {
    sink->send_event(link::TurnEvent::Error{std::string(kNoTurnDriver)});
  }
};

class AbsentControlPlane final : public link::ControlPlane {
 public:
  bool answer_request(const std::string&, const std::string&) override { return false; }
  // The verb "status" gives "status: this engine build has no control commands yet: ...", with no
  // second value and a false flag.
  link::ControlOutcome run_command(const std::string& verb, const std::string&, const std::string&) override {
    return {std::string(verb) + ": " + std::string(kNoControlPlane), std::nullopt, false};
  }
  link::ControlOutcome run_thread_op(const std::string& op, const std::string&, const std::string&) override {
    return {std::string(op) + ": " + std::string(kNoControlPlane), std::nullopt, false};
  }
};

}  // namespace

std::shared_ptr<link::TurnHandler> absent_turn_handler() { return std::make_shared<AbsentTurnHandler>(); }
std::shared_ptr<link::ControlPlane> absent_control_plane() { return std::make_shared<AbsentControlPlane>(); }

}  // namespace corvane::serve::boot
