/*
 * Turns replies into readable debug text and maps error causes to their names and back.
 * `render_response` visits the variant, and each handler builds its text with `Rendering`, nesting
 * the output of small helpers for lists, optionals, strings and numbers. Values are turned into
 * strings before they reach `Rendering`, so quoting is settled by the handler and not by the
 * class. The two cause functions share one constant table whose positions are the enum's values.
 */
#include "daemon/response_bodies.h"

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode_text.h"

namespace corvane::daemon {

namespace {

// In the order of `EngineError::Cause`.
constexpr std::array<std::string_view, 7> kErrorCauseNames = {
    "unspecified", "timed_out", "cancelled", "unauthenticated", "not_found", "unreachable", "grammar_decode"};

// A float as its debug form writes it: "0.9", "1.0", "1e-07".
std::string float_text(float value) {
  std::string text = fmt::format("{}", value);
  // A whole number comes out of the formatter as "1" and gets ".0" to show that it is a float.
  // "0.9" and "1e-07" are recognised by the point and the "e", "nan" and "inf" by their letters,
  // and stay as they are.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

// The separator goes before each item but the first, so no trailing comma has to be removed and an
// empty vector gives "[]".
template <typename T, typename Render>
std::string list(const std::vector<T>& items, Render render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}

std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    // Without the cast, a byte such as 0xFF would print as -1 where `char` is signed; with it, it
    // prints as 255.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

template <typename T, typename Render>
std::string optional(const std::optional<T>& value, Render render) {
  // `render` runs only when a value is set: a 5 gives "Some(5)", no value gives "None".
  return value ? "Some(" + render(*value) + ")" : "None";
}

// "Name { a: 1, b: \"x\" }", or the bare name without fields.
class Rendering {
 public:
  explicit Rendering(std::string_view name) : out_(name) {}
  // Inserts `value` unchanged, so a string has to pass through `text` first to be quoted. Returns
  // the object itself so that calls can be chained.
  Rendering& field(std::string_view name, const std::string& value) {
    // The first field opens the brace and later ones add a comma; `first_` therefore also records
    // whether there is a brace to close.
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += fmt::format("{}: {}", name, value);
    return *this;
  }
  // "Health" with one field a: 1 ends as "Health { a: 1 }", while a name without fields stays
  // bare, with no empty braces.
  std::string done() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// Also passed by name as a callback to `optional`; a second overload would leave the template
// unable to deduce which one is meant.
std::string text(const std::string& value) { return debug_quoted(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }
std::string boolean(bool value) { return value ? "true" : "false"; }

std::string render_caps(const ResourceCaps& caps) {
  return Rendering("ResourceCaps")
      .field("cpu_pct", number(caps.cpu_pct))
      .field("gpu_pct", number(caps.gpu_pct))
      .field("memory_pct", number(caps.memory_pct))
      .done();
}

std::string render_stats(const DaemonStats& stats) {
  auto model = [](const LoadedModel& m) {
    return Rendering("LoadedModel")
        .field("hash", text(m.hash))
        .field("role", optional(m.role, text))
        .field("rss_bytes", number(m.rss_bytes))
        .done();
  };
  return Rendering("DaemonStats")
      .field("clients", number(stats.clients))
      .field("loaded_models", list(stats.loaded_models, model))
      .field("caps", render_caps(stats.caps))
      .field("mem_budget_bytes", number(stats.mem_budget_bytes))
      .field("mem_used_bytes", number(stats.mem_used_bytes))
      .field("queue_depth", number(stats.queue_depth))
      .field("evictions", number(stats.evictions))
      .done();
}

}  // namespace

// `std::visit` needs the same return type from each handler, so replies without members wrap their
// name in `std::string` rather than return a literal. No handler takes just anything, so a new
// alternative doesn't compile until it has one.
std::string render_response(const RespBody& body) {
  return std::visit(
      Overloaded{
          [](const AttachedReply& r) {
            // Unset members appear here as "None", although the wire form leaves them out.
            return Rendering("Attached")
                .field("daemon_version", text(r.daemon_version))
                .field("should_update", boolean(r.should_update))
                .field("keep_alive_ms", optional(r.keep_alive_ms, [](std::uint64_t ms) { return std::to_string(ms); }))
                .field("tool_sandbox_refusal",
                       optional(r.tool_sandbox_refusal, [](const std::string& why) { return text(why); }))
                .done();
          },
          [](const DetachedReply&) { return std::string("Detached"); },
          [](const KeepAliveReply&) { return std::string("KeepAlive"); },
          [](const HealthReply& r) {
            return Rendering("Health")
                .field("daemon_version", text(r.daemon_version))
                .field("uptime_secs", number(r.uptime_secs))
                .done();
          },
          [](const StatsReply& r) { return "Stats(" + render_stats(r.stats) + ")"; },
          [](const ModelLoadedReply& r) { return Rendering("ModelLoaded").field("hash", text(r.hash)).done(); },
          [](const ModelUnloadedReply&) { return std::string("ModelUnloaded"); },
          [](const InferChunkReply& r) { return Rendering("InferChunk").field("text", text(r.text)).done(); },
          [](const InferDoneReply&) { return std::string("InferDone"); },
          [](const EmbeddingsReply& r) {
            // Lists are nested: two vectors of two floats read "[[0.5, 1.0], [2.0, 3.0]]".
            auto vector = [](const std::vector<float>& v) { return list(v, float_text); };
            return Rendering("Embeddings").field("vectors", list(r.vectors, vector)).done();
          },
          [](const ClassifiedReply& r) {
            return Rendering("Classified")
                .field("category", text(r.category))
                .field("confidence", float_text(r.confidence))
                .done();
          },
          [](const SummaryReply& r) { return Rendering("Summary").field("text", text(r.text)).done(); },
          [](const WorkspaceOpenedReply& r) {
            return Rendering("WorkspaceOpened").field("workspace_id", text(r.workspace_id)).done();
          },
          [](const WorkspaceClosedReply&) { return std::string("WorkspaceClosed"); },
          [](const ExecResultReply& r) {
            // A named object instead of one chain, because `status` and `cause` are added only
            // when set.
            Rendering rendering("ExecResult");
            rendering.field("output", text(r.output));
            // The status is a fixed name, so it stands without quotes, while the free text around
            // it is quoted.
            if (r.status) rendering.field("status", std::string(action_status_name(*r.status)));
            if (r.cause) rendering.field("cause", text(*r.cause));
            return rendering.done();
          },
          [](const SchedulerClaimReply& r) {
            return Rendering("SchedulerClaim")
                .field("granted", boolean(r.granted))
                .field("owner", text(r.owner))
                .done();
          },
          [](const SchedulersReleasedReply&) { return std::string("SchedulersReleased"); },
          [](const HitlSubscribedReply&) { return std::string("HitlSubscribed"); },
          [](const HitlDecisionReply& r) {
            return Rendering("HitlDecision")
                .field("approval_id", text(r.approval_id))
                .field("decision", text(r.decision))
                .field("note", optional(r.note, text))
                .done();
          },
          [](const EgressChunkReply& r) { return Rendering("EgressChunk").field("bytes", byte_list(r.bytes)).done(); },
          [](const EgressDoneReply& r) {
            // A body that is present but empty shows as "Some([])", a missing one as "None".
            return Rendering("EgressDone")
                .field("status", number(r.status))
                .field("body", optional(r.body, [](const std::string& b) { return byte_list(b); }))
                .done();
          },
          [](const ErrorReply& r) {
            Rendering rendering("Error");
            rendering.field("message", text(r.message));
            if (r.cause) rendering.field("cause", *r.cause);
            return rendering.done();
          },
      },
      body);
}

// The enum's value is the index, so each cause needs its name at the same position: value 1 gives
// "timed_out". A cause added to the enum must be added to the table too.
std::string_view error_cause_name(EngineError::Cause cause) {
  return kErrorCauseNames[static_cast<std::size_t>(cause)];
}

EngineError::Cause error_cause_of(std::string_view name) {
  for (std::size_t i = 0; i < kErrorCauseNames.size(); ++i) {
    if (kErrorCauseNames[i] == name) return static_cast<EngineError::Cause>(i);
  }
  // A name that isn't in the table is no error; it counts as unspecified. The comparison is exact,
  // so "Timed_Out" ends here as well.
  return EngineError::Cause::Unspecified;
}

}  // namespace corvane::daemon
