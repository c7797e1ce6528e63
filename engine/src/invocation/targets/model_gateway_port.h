#pragma once
// What the model target needs of the model gateway of the routing layer, which sits above
// this tier: the role bindings with the binding resolver, the budget pre-check, the usage
// records and the accounting of role streams. The routing layer's `ModelGateway` implements
// it; boot hands the model target a copy. Implementations are shared read-only between
// tasks and every member is safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "invocation/targets/model_payload.h"
#include "ledger/usage_ledger.h"
#include "llm/client.h"
#include "llm/model_call_trace.h"
#include "model/role_slot.h"
#include "threads/thread_records.h"

namespace corvane::invocation::targets {

using model::parse_role_kind;
using model::role_slot_name;
using model::RoleSlot;

// A binding made ready for a call: the model name handed to the client, the name shown for
// it ("embedded" for an embedded binding, else the catalog entry's name; used in usage
// records, provenance and circuit keys), the client and whether it runs on this host.
struct ResolvedBinding {
  std::string model;
  std::string display_id;
  std::shared_ptr<const llm::ModelClient> client;
  bool embedded = false;
};

// What the pre-check and the usage record of one gateway model call receive. `messages` is
// borrowed for the call.
struct ModelCallRequest {
  std::optional<std::string> system;
  std::string thread_id;
  std::string description;
  std::span<const threads::ChatMessage> messages;
  RoleSlot role = RoleSlot::Agent;
  ModelUsageKind kind = ModelUsageKind::Chat;
};

class ModelGatewayPort {
 public:
  virtual ~ModelGatewayPort() = default;

  // The role's binding, from the table read when the gateway was built, through the resolver.
  virtual Result<ResolvedBinding> resolve_role_binding(RoleSlot role) const = 0;
  // The embedded binding `id` through the resolver.
  virtual Result<ResolvedBinding> resolve_embedded_binding(std::string_view id) const = 0;

  // Before a role call: the day's usage against the daily limits and the token caps, for the
  // call's segment (its role's name) and model. A reached limit that asks waits for the turn's
  // user, at most until `stop` fires. The refusal is the call's error.
  virtual Result<void> precheck_model_budget(std::string_view segment, std::string_view model_id,
                                             std::stop_token stop) const = 0;

  // After a one-shot call: one usage line (segment = the role's name) and the turn's counters.
  // An append failure is logged, never returned.
  virtual void record_model_usage(const ModelCallRequest& request, const ResolvedBinding& binding,
                                  std::uint32_t tokens_sent, std::uint32_t tokens_recv) const = 0;
  // After an embedding that gave vectors: one "embedder" line and the turn's counters.
  virtual void record_embed_usage(EmbedKind kind, std::span<const std::string> texts,
                                  std::string_view thread_id) const = 0;

  // Relays a role stream's reply unchanged and accounts for it when it ends (its last chunk,
  // the client's end, or the consumer dropping the returned stream): the trace's END block,
  // `record` appended once with tokensRecv = chars(text)/4, and the tokens added to the
  // calling turn's counters under the cap keys of the record's segment.
  virtual Result<llm::ModelStream> account_role_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                                       llm::ModelCallTrace trace) const = 0;
};

}  // namespace corvane::invocation::targets
