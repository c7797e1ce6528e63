#pragma once
// Approval decision polling: while a connection is subscribed, the socket server asks the
// product's API, once per period, for approval decisions of the subscribed machine since the
// greatest approval id seen so far, and publishes each decision it has not delivered before to
// every subscribed connection (id 0 frames, written by the connection task).
//
// `HitlPollState` is owned by the socket server; its members are guarded by their own mutexes
// (`delivered` before `cursor` when both are taken). Polls run one at a time on the server's
// thread. Every failure of a poll is silent and changes nothing.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {

struct HitlPollState {
  std::mutex cursor_mutex;
  std::string cursor;  // the byte-wise greatest approval id seen; guarded by `cursor_mutex`
  std::mutex delivered_mutex;
  std::set<std::string> delivered;  // every id published; only grows; guarded by `delivered_mutex`
  // Set once the refusal to send a credential in the clear has been written to standard error.
  bool warned_plain_credential = false;
};

// The poll URL: "{base}/v1/hitl/poll?machineId={}&since={}" with both values percent-encoded,
// the base being CORVANE_API_BASE, else CORVANE_API_URL (each when set and not empty, taken as
// is), else the built-in API origin, without trailing "/".
std::string hitl_poll_url(const std::string& machine_id, const std::string& cursor);

// One element of the reply's "items": needs a string "publicId"; "status" (a string, else
// empty) becomes the decision; a string "note" of a "decision" object becomes the note.
std::optional<HitlDecision> parse_hitl_poll_item(const json::Value& item);

// The records whose ids were not delivered before, in reply order; the cursor follows the
// greatest id of all of them, new or not.
std::vector<HitlDecision> select_new_hitl_decisions(HitlPollState& poll, const std::vector<HitlDecision>& records);

// Sends each new decision on the state's broadcast channel; answers how many were new.
std::size_t publish_hitl_decisions(DaemonServerState& state, HitlPollState& poll,
                                   const std::vector<HitlDecision>& records);

// One poll as the server's timer runs it: nothing without a stored subscription. A credential
// goes only where credentials may travel (https, or http to a loopback host); otherwise the
// poll is skipped, said once on standard error.
void run_hitl_poll(DaemonServerState& state, HitlPollState& poll);

// A receiver of the decisions published from now on, counted in `hitl_subscribers` for as
// long as it lives.
class HitlSubscriptionHold {
 public:
  explicit HitlSubscriptionHold(DaemonServerState& state);
  ~HitlSubscriptionHold();
  HitlSubscriptionHold(const HitlSubscriptionHold&) = delete;
  HitlSubscriptionHold& operator=(const HitlSubscriptionHold&) = delete;

  runtime::Broadcast<HitlDecision>::Receiver& receiver() { return receiver_; }

 private:
  DaemonServerState& state_;
  runtime::Broadcast<HitlDecision>::Receiver receiver_;
};

}  // namespace corvane::daemon_server
