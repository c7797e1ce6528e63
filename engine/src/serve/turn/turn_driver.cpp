#include "serve/turn/turn_driver.h"

#include <stop_token>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/event_log.h"
#include "agent/run_events.h"
#include "agent/stop_signal.h"
#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "flow/complexity_call.h"
#include "flow/turn_flow.h"
#include "invocation/trace.h"
#include "link/turn_scope.h"
#include "pipeline/goal_pipeline.h"
#include "published_config/state/bundle.h"
#include "published_config/state/state_claim.h"
#include "routing/model_caps.h"
#include "runtime/task_context.h"
#include "runtime/turn_settling.h"
#include "runtime/turn_tokens.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"
#include "mcp/mcp_services.h"
#include "serve/turn/approver_asker.h"
#include "serve/turn/sink_notices.h"
#include "serve/turn/content_filter.h"
#include "serve/turn/turn_roles.h"
#include "serve/turn_approver.h"
#include "serve/turn_frame_bridge.h"
#include "threads/history_window.h"
#include "threads/thread_store.h"
#include "turns/turn_events.h"

namespace corvane::serve::turn {
namespace {

using published_config::state::ConfigStateKey;

constexpr std::size_t kTurnEventCapacity = 256;

void refuse(link::FrameSink& sink, std::string text) { sink.send_event(link::TurnEvent::Error{std::move(text)}); }

bool records_thread(const std::string& thread_id) {
  return !thread_id.empty() && threads::is_valid_thread_id(thread_id);
}

// What the user is told when their thread cannot be read or written; the path and the system's
// cause go to the engine's log, once per thread and cause, not into the reply.
constexpr std::string_view kHistoryUnreadableNotice =
    "This conversation's earlier messages could not be read, so this answer does not see them. The engine's log "
    "names the cause.";
constexpr std::string_view kExchangeNotSavedNotice =
    "This exchange was not saved to the conversation's history. The engine's log names the cause.";

void tell_thread_fault(link::FrameSink& sink, std::string_view notice, std::string_view fault,
                       const std::string& thread_id, const EngineError& error) {
  status_warning_once(fmt::format("thread {}: {} ({}): {}", thread_id, fault,
                                  (config::data_dir("threads") / thread_id).string(), error.message()));
  sink.send_event(link::TurnEvent::Notice{"thread", std::string(notice)});
}

// A thread with no messages yet has no history; one whose files cannot be read is told apart,
// so the user knows the answer ran without what was said before.
std::vector<threads::ChatMessage> load_history(const std::string& thread_id, link::FrameSink& sink) {
  if (!records_thread(thread_id)) return {};
  auto window = threads::open_default_thread_store().and_then(
      [&](const threads::ThreadStore& store) { return threads::load_thread_history_window(store, thread_id); });
  if (!window) {
    tell_thread_fault(sink, kHistoryUnreadableNotice, "history unreadable", thread_id, window.error());
    return {};
  }
  return std::move(*window);
}

threads::ChatMessage recorded_message(std::string role, std::string content) {
  threads::ChatMessage message = agent::new_chat_message(std::move(role), std::move(content));
  message.id = uuid_v4();
  message.created_at = threads::thread_timestamp_now();
  return message;
}

// The answer was already streamed, so a failure here does not fail the turn; but the user is
// told that the exchange is not in the history, and the log says where and why.
void record_turn(const std::string& thread_id, const std::string& text, const Result<std::string>& outcome,
                 link::FrameSink& sink) {
  if (!records_thread(thread_id)) return;
  std::vector<threads::ChatMessage> exchange;
  exchange.push_back(recorded_message("user", text));
  if (outcome) exchange.push_back(recorded_message("assistant", *outcome));
  auto recorded = threads::open_default_thread_store().and_then([&](const threads::ThreadStore& store) {
    return threads::append_thread_messages(store, thread_id, exchange);
  });
  if (!recorded) {
    tell_thread_fault(sink, kExchangeNotSavedNotice, "the exchange was not saved", thread_id, recorded.error());
  }
}

// The analyzer is asked only when the configuration bound the complexity analyzer to a model
// of its own.
std::optional<std::string> analyzer_model_for(const std::optional<routing::SegmentConfig>& bindings) {
  if (!bindings) return std::nullopt;
  const model::ModelRef& ref = bindings->binding(routing::RoleSlot::ComplexityAnalyzer);
  std::string name;
  if (const auto* embedded = std::get_if<model::ModelRef::Embedded>(&ref.target)) {
    name = embedded->id;
  } else {
    name = std::get<model::ModelRef::Catalog>(ref.target).name;
  }
  if (name.empty() || name == "__internal__") return std::nullopt;
  return std::string(routing::role_slot_name(routing::RoleSlot::ComplexityAnalyzer));
}

// Asks the flow to stop once the turn is cancelled (at once when it already is); stops
// watching when destroyed. The request runs on the thread that cancels the turn.
class CancelWatch {
 public:
  CancelWatch(const link::CancelReceiver& cancel, agent::StopSender& stop) : callback_(cancel.token(), Request{&stop}) {}

 private:
  struct Request {
    agent::StopSender* stop;
    void operator()() const { stop->request_stop(); }
  };
  std::stop_callback<Request> callback_;
};

}  // namespace

FlowRunner flow_interpreter() {
  return [](std::string_view prompt, flow::TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
            TurnEventBroadcast events) {
    return flow::run_turn_flow(prompt, context, std::move(sink), std::move(events));
  };
}

TurnDriver::TurnDriver(TurnDriverSettings settings) : settings_(std::move(settings)) {}

TurnDriver::~TurnDriver() = default;

void TurnDriver::handle_turn(const std::string& turn_id, const std::string& config_id, const std::string& text,
                             const std::string& thread_id, std::shared_ptr<link::FrameSink> sink,
                             link::CancelReceiver cancel) {
  (void)serve_turn(turn_id, config_id, text, thread_id, sink, cancel);
}

Result<std::string> TurnDriver::serve_turn(const std::string& turn_id, const std::string& config_id,
                                           const std::string& text, const std::string& thread_id,
                                           const std::shared_ptr<link::FrameSink>& sink,
                                           const link::CancelReceiver& cancel,
                                           std::shared_ptr<agent::Approver> approver) {
  if (settings_.refusal) {
    refuse(*sink, *settings_.refusal);
    return tl::unexpected(EngineError::validation(*settings_.refusal));
  }
  bool on_default = config_id.empty() || config_id == settings_.default_config_id;
  ConfigStateKey key = on_default
                           ? published_config::state::config_state_key(settings_.default_config_id,
                                                                       settings_.default_version)
                           : published_config::state::config_state_key_initial(config_id);
  if (!settings_.default_warmed && on_default) {
    refuse(*sink, std::string(kWarmupRefusal));
    return tl::unexpected(EngineError::validation(std::string(kWarmupRefusal)));
  }
  if (auto claimed = published_config::state::claim_config_state_folder(on_default ? settings_.default_config_id
                                                                                   : config_id);
      !claimed) {
    refuse(*sink, claimed.error().message());
    return tl::unexpected(claimed.error());
  }
  auto lease = published_config::state::lease_config_state_bundle(*settings_.bundles, key, settings_.memory_on);
  // Held until the turn returns, whatever ends it: a question asked after that finds no turn.
  std::optional<approvals::SurfaceRegistration> surface;
  if (settings_.surfaces) surface.emplace(approvals::register_approval_surface(settings_.surfaces, turn_id, sink));

  PromptVerdict verdict = check_prompt(text);
  if (const auto* rejected = std::get_if<PromptRejected>(&verdict)) {
    refuse(*sink, "prompt rejected by the content filter: " + rejected->reason);
    return tl::unexpected(EngineError::validation(rejected->reason));
  }
  if (const auto* flagged = std::get_if<PromptFlagged>(&verdict)) {
    journal_prompt_flags(thread_id, text, flagged->labels);
  }

  if (!approver) approver = std::make_shared<TurnApprover>(turn_id, sink, settings_.pending);
  // What the boot held back is said where the user looks: on the first turn served.
  if (settings_.first_turn_notice) {
    if (auto notice = settings_.first_turn_notice->take()) {
      sink->send_event(link::TurnEvent::Notice{"mcp", std::move(*notice)});
    }
  }
  TurnScopeResolution scope = resolve_turn_scope(on_default ? std::string() : config_id, key,
                                                 published_config::state::config_state_key(
                                                     settings_.default_config_id, settings_.default_version),
                                                 settings_.model_client, caches_, settings_.configs);

  const routing::ModelBand band = routing::configured_model_band();
  flow::PlannerBlock planner{settings_.gate};
  planner.gate.model_band = band;
  planner.roles = retrieve_turn_roles(text, band);
  planner.gate.analyzer_model = analyzer_model_for(caches_.bindings(scope_key_of(key)));
  planner.gate.analyzer = flow::routing_analyzer(scope.client);
  planner.binding = pipeline::served_turn_planner_binding(scope.client, planner.roles, band);

  RenderedTurnScopes scoped = render_turn_scopes(link::current_turn_scopes(), settings_.fetch_artifact);
  std::string system_prompt = scoped.agent ? scoped.agent->content : settings_.persona_prompt;
  if (!scoped.block.empty()) system_prompt += "\n\n" + scoped.block;

  flow::TurnContext context = settings_.services;
  context.system_prompt = std::move(system_prompt);
  context.history = load_history(thread_id, *sink);
  context.thread_id = thread_id;
  context.planner = std::move(planner);
  context.model_client = scope.client;
  context.approver = approver;
  context.memory = lease->memory;
  context.flow = std::move(scope.flow);
  agent::StopSender stop;
  context.stop = stop.signal();

  Result<std::string> outcome = tl::unexpected(EngineError::internal("no flow interpreter is installed"));
  // What the flow leaves to be written while the exchange is recorded: the turn is done only
  // once that is on disk too, whichever way it ends.
  auto settling = std::make_shared<runtime::TurnSettling>();
  {
    CancelWatch watch(cancel, stop);
    runtime::TaskContext tokens = runtime::current_task_context();
    tokens.turn_tokens = std::make_shared<runtime::TurnTokenState>();
    tokens.settling = settling;
    tokens.asker = std::make_shared<ApproverAsker>(approver);
    tokens.notices = std::make_shared<SinkNotices>(sink);
    runtime::TaskContextScope token_scope(std::move(tokens));
    std::string agent_id = scoped.agent ? std::string(trim_unicode(scoped.agent->id)) : std::string();
    runtime::ComponentBindingScope bindings_scope("agent", agent_id);
    invocation::TraceScope trace_scope(invocation::TraceContext{turn_id, std::nullopt, turn_id});
    auto events = std::make_shared<runtime::Broadcast<agent::RunEvent>>(kTurnEventCapacity);
    // In production `run_flow` is the flow interpreter (`flow_interpreter()` above, which runs
    // `flow/turn_flow.cpp`); a test may put a scripted flow in its place.
    if (settings_.run_flow) outcome = settings_.run_flow(text, context, make_turn_frame_bridge(sink), events);
  }
  // Only a cancel that reached the flow while it ran drops the turn; one that comes after the
  // flow finished (its answer already streamed) leaves the exchange to be recorded.
  if (context.stop.stop_requested()) {
    settling->wait();
    return tl::unexpected(EngineError::internal("the turn was cancelled"));
  }
  record_turn(thread_id, text, outcome, *sink);
  settling->wait();
  if (!outcome) return tl::unexpected(outcome.error());
  return outcome;
}

}  // namespace corvane::serve::turn
