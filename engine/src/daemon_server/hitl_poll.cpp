/*
 * Runs one round of the approval poll: it copies the subscription and cursor, asks the API for
 * decisions since that cursor, and sends the new ones to the subscribed connections.
 * `HitlPollState` carries the cursor and the set of delivered ids from round to round, so a
 * decision the API repeats is not sent again. A round that fails leaves both as they were, and the
 * next one asks the same question.
 */
#include "daemon_server/hitl_poll.h"

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/url_encoding.h"
#include "net_guard/loopback.h"

namespace corvane::daemon_server {
namespace {

std::string poll_api_base() {
  std::string base;
  for (const char* name : {"CORVANE_API_BASE", "CORVANE_API_URL"}) {
    auto value = env_get(name);
    if (value && !value->empty()) {
      base = std::move(*value);
      break;
    }
  }
  if (base.empty()) base = std::string(account::kDefaultApiEndpoint);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// Both values are percent-encoded, so an `&` or `=` inside them cannot add or change a parameter.
std::string hitl_poll_url(const std::string& machine_id, const std::string& cursor) {
  return fmt::format("{}/v1/hitl/poll?machineId={}&since={}", poll_api_base(), url_encode_component(machine_id),
                     url_encode_component(cursor));
}

// Only `publicId` is required, since delivery is tracked by it. A missing or wrongly typed status
// or note leaves that field at its default and keeps the record.
std::optional<HitlDecision> parse_hitl_poll_item(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("publicId");
  if (id == item.end() || !id->is_string()) return std::nullopt;
  HitlDecision decision;
  decision.approval_id = id->get<std::string>();
  if (auto status = item.find("status"); status != item.end() && status->is_string()) {
    decision.decision = status->get<std::string>();
  }
  // The names cross over: the outcome comes from `status`, while the object called `decision`
  // supplies only the note.
  if (auto detail = item.find("decision"); detail != item.end() && detail->is_object()) {
    if (auto note = detail->find("note"); note != detail->end() && note->is_string()) {
      decision.note = note->get<std::string>();
    }
  }
  return decision;
}

std::vector<HitlDecision> select_new_hitl_decisions(HitlPollState& poll, const std::vector<HitlDecision>& records) {
  std::vector<HitlDecision> fresh;
  // Both locks are held for the whole batch, `delivered_mutex` first; other code that takes both
  // must use the same order.
  std::lock_guard delivered(poll.delivered_mutex);
  std::lock_guard cursor(poll.cursor_mutex);
  for (const auto& record : records) {
    // Ids are compared as strings and the cursor never moves back. From cursor `b`, the records
    // `c` and `a` leave it at `c`, and `a` is still delivered if it is new.
    if (record.approval_id > poll.cursor) poll.cursor = record.approval_id;
    if (poll.delivered.insert(record.approval_id).second) fresh.push_back(record);
  }
  return fresh;
}

std::size_t publish_hitl_decisions(DaemonServerState& state, HitlPollState& poll,
                                   const std::vector<HitlDecision>& records) {
  auto fresh = select_new_hitl_decisions(poll, records);
  // Sent after the poll locks are released, so sending never holds up a reader of the cursor. Each
  // id is already marked as delivered by then.
  for (const auto& decision : fresh) state.hitl_decisions.send(decision);
  return fresh.size();
}

void run_hitl_poll(DaemonServerState& state, HitlPollState& poll) {
  std::optional<HitlSubscription> subscription;
  {
    // The subscription is copied, as is the cursor below, so neither lock is held during the HTTP
    // request.
    std::lock_guard lock(state.hitl_subscription_mutex);
    subscription = state.hitl_subscription;
  }
  if (!subscription) return;
  std::string cursor;
  {
    std::lock_guard lock(poll.cursor_mutex);
    cursor = poll.cursor;
  }
  net::HttpRequest request;
  request.url = hitl_poll_url(subscription->machine_id, cursor);
  if (subscription->credential) {
    // Checked before the header is added, so a credential never leaves over a URL that fails the
    // test. The notice is printed once per poll state, but every such round is skipped. A
    // subscription without a credential is polled regardless.
    if (!net_guard::may_carry_credentials(request.url)) {
      if (!poll.warned_plain_credential) {
        poll.warned_plain_credential = true;
        status_line(fmt::format(
            "approval poll skipped \xe2\x80\x94 the credential would travel in the clear to {} (https or a loopback "
            "host needed)",
            poll_api_base()));
      }
      return;
    }
    request.headers.push_back({subscription->credential->first, subscription->credential->second});
  }
  auto response = state.egress.client().send(request);
  if (!response || response->status < 200 || response->status > 299) return;
  std::vector<HitlDecision> records;
  if (auto body = json::parse(response->body)) {
    // A body of another shape gives no records, and a malformed item is dropped without losing its
    // neighbours.
    if (auto items = body->find("items"); body->is_object() && items != body->end() && items->is_array()) {
      for (const auto& item : *items) {
        if (auto record = parse_hitl_poll_item(item)) records.push_back(std::move(*record));
      }
    }
  }
  if (!records.empty()) publish_hitl_decisions(state, poll, records);
}

// The comma operator raises the count before subscribing, so the receiver never exists uncounted.
// The hold keeps a reference to `state`, which must outlive it.
HitlSubscriptionHold::HitlSubscriptionHold(DaemonServerState& state)
    : state_(state), receiver_((state.hitl_subscribers.fetch_add(1), state.hitl_decisions.subscribe())) {}

// The count drops before `receiver_` is destroyed, as members go after the destructor's body.
HitlSubscriptionHold::~HitlSubscriptionHold() { state_.hitl_subscribers.fetch_sub(1); }

}  // namespace corvane::daemon_server
