#pragma once
// What a routed model call is made of: the binding resolved for it and the request that the
// budget pre-check and the usage record of one model-target call receive. Plain values.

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

namespace corvane::routing {

using invocation::targets::EmbedKind;
using invocation::targets::ModelUsageKind;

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

}  // namespace corvane::routing
