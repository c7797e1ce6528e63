// The response half of daemon/protocol: every `RespBody` variant read and written field by field.
#include "daemon/protocol.h"
#include "daemon/protocol_records.h"

namespace corvane::daemon {

namespace {

// The one key that reader and writer both use to say which reply a record holds; changing it here
// changes both directions together.
constexpr std::string_view kReplyTag = "kind";

// Binds the reply tag so that the overloads below pass only what differs. Bit i of `required`
// stands for the i-th name of the shape, and `read_field` gets that same index, so the name list,
// the mask and the branches must be changed together.
template <typename ReadField>
bool read_reply_fields(WireReader& reader, const TaggedRecord& tagged, const json::RecordShape& shape, FieldMask required,
                      ReadField read_field) {
  return wire::read_body_fields(reader, tagged, kReplyTag, shape, required, read_field);
}

// An entry of `loaded_models` is a plain record without a tag, so it goes through `read_record`
// directly and checks its own required members afterwards. The mask 0b101 has bits 0 and 2 set:
// `hash` and `rss_bytes` must be there, `role` may be missing.
bool read_loaded_model(WireReader& r, LoadedModel& model) {
  static constexpr std::string_view f[] = {"hash", "role", "rss_bytes"};
  static constexpr json::RecordShape shape{"struct LoadedModel", f, 3};
  FieldMask seen = 0;
  return r.read_record(shape, seen,
                       [&](std::size_t i) {
                         switch (i) {
                           case 0: return r.read_string(model.hash, f[i]);
                           case 1: return r.read_optional_string(model.role, f[i]);
                           default: return r.read_uint(model.rss_bytes, "u64", f[i]);
                         }
                       }) &&
         r.require(shape, seen, 0b101);
}

// Reads the members of one reply; overload resolution picks the method by the alternative's type.
// It holds only references, so it must not outlive the reader and the tagged record it was made
// from.
struct ReplyFieldReader {
  WireReader& r;
  const TaggedRecord& tagged;

  // A reply without members still goes through the reader, which is told the tag's key; the writer
  // has an empty method for each of these.
  bool operator()(DetachedReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(ModelUnloadedReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(InferDoneReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(WorkspaceClosedReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(SchedulersReleasedReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(HitlSubscribedReply&) { return wire::read_unit(r, tagged, kReplyTag); }
  bool operator()(KeepAliveReply&) { return wire::read_unit(r, tagged, kReplyTag); }

  bool operator()(AttachedReply& body) {
    static constexpr std::string_view f[] = {"daemon_version", "should_update", "keep_alive_ms",
                                             "tool_sandbox_refusal"};
    // The count is 2 although four names are listed: in these shapes it equals the number of
    // members the writer puts out in every case, here `daemon_version` and `should_update`.
    static constexpr json::RecordShape shape{"struct variant RespBody::Attached", f, 2};
    // Bits 0 and 1 are required. `keep_alive_ms` and `tool_sandbox_refusal` may be absent, as they
    // are when the writer finds them unset.
    return read_reply_fields(r, tagged, shape, 0b0011, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.daemon_version, f[i]);
        case 1: return r.read_bool(body.should_update, f[i]);
        case 2: return r.read_optional_uint(body.keep_alive_ms, "u64", f[i]);
        default: return r.read_optional_string(body.tool_sandbox_refusal, f[i]);
      }
    });
  }

  bool operator()(HealthReply& body) {
    static constexpr std::string_view f[] = {"daemon_version", "uptime_secs"};
    static constexpr json::RecordShape shape{"struct variant RespBody::Health", f, 2};
    return read_reply_fields(r, tagged, shape, 0b11, [&](std::size_t i) {
      // Every index but 0 is taken as `uptime_secs`, so a third name in `f` would need a branch of
      // its own.
      return i == 0 ? r.read_string(body.daemon_version, f[i]) : r.read_uint(body.uptime_secs, "u64", f[i]);
    });
  }

  bool operator()(StatsReply& body) {
    static constexpr std::string_view f[] = {"clients",        "loaded_models", "caps",     "mem_budget_bytes",
                                             "mem_used_bytes", "queue_depth",   "evictions"};
    // The statistics lie directly beside the tag, not under a "stats" key, which is why the shape
    // carries the name of the inner struct.
    static constexpr json::RecordShape shape{"struct DaemonStats", f, 7};
    DaemonStats& stats = body.stats;
    // Seven bits for seven names: each member is required, so a daemon with no model loaded still
    // has to send `loaded_models` as an empty list.
    return read_reply_fields(r, tagged, shape, 0b1111111, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_uint(stats.clients, "u32", f[i]);
        case 1:
          // The callback below appends, so the list has to start empty or earlier entries would
          // stay in front of the ones read.
          stats.loaded_models.clear();
          // An entry is appended first and then filled in place; when a read fails, the
          // part-filled entry stays in the list and the false result tells the caller.
          return r.read_list(f[i], [&] { return read_loaded_model(r, stats.loaded_models.emplace_back()); });
        case 2: return wire::read_caps(r, stats.caps);
        case 3: return r.read_uint(stats.mem_budget_bytes, "u64", f[i]);
        case 4: return r.read_uint(stats.mem_used_bytes, "u64", f[i]);
        case 5: return r.read_uint(stats.queue_depth, "u32", f[i]);
        default: return r.read_uint(stats.evictions, "u64", f[i]);
      }
    });
  }

  bool operator()(ModelLoadedReply& body) { return one_string(body.hash, "hash", "struct variant RespBody::ModelLoaded"); }
  bool operator()(InferChunkReply& body) { return one_string(body.text, "text", "struct variant RespBody::InferChunk"); }
  bool operator()(SummaryReply& body) { return one_string(body.text, "text", "struct variant RespBody::Summary"); }
  bool operator()(WorkspaceOpenedReply& body) {
    return one_string(body.workspace_id, "workspace_id", "struct variant RespBody::WorkspaceOpened");
  }
  bool operator()(ExecResultReply& body) {
    static constexpr std::string_view f[] = {"output", "status", "cause"};
    static constexpr json::RecordShape shape{"struct variant RespBody::ExecResult", f, 1};
    // Only `output` (bit 0) is required, so a reply that carries neither `status` nor `cause` is
    // accepted.
    return read_reply_fields(r, tagged, shape, 0b001, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.output, f[i]);
        case 1: return read_status(body.status, f[i]);
        default: return r.read_optional_string(body.cause, f[i]);
      }
    });
  }
  bool operator()(ErrorReply& body) {
    static constexpr std::string_view f[] = {"message", "cause"};
    static constexpr json::RecordShape shape{"struct variant RespBody::Error", f, 1};
    // `cause` is kept as the text that arrived. No check against the known names happens here;
    // `error_cause_of` maps a name to the enum.
    return read_reply_fields(r, tagged, shape, 0b01, [&](std::size_t i) {
      return i == 0 ? r.read_string(body.message, f[i]) : r.read_optional_string(body.cause, f[i]);
    });
  }

  bool operator()(EmbeddingsReply& body) {
    static constexpr std::string_view f[] = {"vectors"};
    static constexpr json::RecordShape shape{"struct variant RespBody::Embeddings", f, 1};
    return read_reply_fields(r, tagged, shape, 0b1, [&](std::size_t) {
      body.vectors.clear();
      return r.read_list(f[0], [&] {
        // Vectors of one answer share their dimension: each is given its predecessor's room.
        std::size_t dim = body.vectors.empty() ? 0 : body.vectors.back().size();
        // `dim` has to be taken before this line, because afterwards `back()` is the new, empty
        // vector. With two vectors of 384 floats the first reserves 0 and the second 384.
        auto& vector = body.vectors.emplace_back();
        // This sets capacity only and is no limit: a vector longer or shorter than its predecessor
        // is read at its own length.
        vector.reserve(dim);
        return r.read_f32_list(vector, f[0]);
      });
    });
  }

  bool operator()(ClassifiedReply& body) {
    static constexpr std::string_view f[] = {"category", "confidence"};
    static constexpr json::RecordShape shape{"struct variant RespBody::Classified", f, 2};
    return read_reply_fields(r, tagged, shape, 0b11, [&](std::size_t i) {
      return i == 0 ? r.read_string(body.category, f[i]) : r.read_f32(body.confidence, f[i]);
    });
  }

  bool operator()(SchedulerClaimReply& body) {
    static constexpr std::string_view f[] = {"granted", "owner"};
    static constexpr json::RecordShape shape{"struct variant RespBody::SchedulerClaim", f, 2};
    // Both members are required whatever `granted` says, so a refused claim must carry `owner` as
    // well.
    return read_reply_fields(r, tagged, shape, 0b11, [&](std::size_t i) {
      return i == 0 ? r.read_bool(body.granted, f[i]) : r.read_string(body.owner, f[i]);
    });
  }

  bool operator()(HitlDecisionReply& body) {
    static constexpr std::string_view f[] = {"approval_id", "decision", "note"};
    static constexpr json::RecordShape shape{"struct variant RespBody::HitlDecision", f, 3};
    // `note` may be missing when read, although the writer puts its key out in every case; hence a
    // count of 3 in the shape but only two bits in the mask.
    return read_reply_fields(r, tagged, shape, 0b011, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.approval_id, f[i]);
        case 1: return r.read_string(body.decision, f[i]);
        default: return r.read_optional_string(body.note, f[i]);
      }
    });
  }

  bool operator()(EgressChunkReply& body) {
    static constexpr std::string_view f[] = {"bytes"};
    static constexpr json::RecordShape shape{"struct variant RespBody::EgressChunk", f, 1};
    return read_reply_fields(r, tagged, shape, 0b1, [&](std::size_t) { return r.read_bytes(body.bytes, f[0]); });
  }

  bool operator()(EgressDoneReply& body) {
    static constexpr std::string_view f[] = {"status", "body"};
    static constexpr json::RecordShape shape{"struct variant RespBody::EgressDone", f, 2};
    // Only `status` is required. `body` is an optional, so a missing body and an empty one can be
    // told apart.
    return read_reply_fields(r, tagged, shape, 0b01, [&](std::size_t i) {
      return i == 0 ? r.read_uint(body.status, "u16", f[i]) : r.read_optional_bytes(body.body, f[i]);
    });
  }

 private:
  // A status name of a later build reads as none, so its result falls back to the output.
  bool read_status(std::optional<ActionStatus>& status, std::string_view field) {
    // The name is read into a local string first, so that a value that can't be read (false) stays
    // distinct from a name that isn't known (true, with no status).
    std::optional<std::string> name;
    if (!r.read_optional_string(name, field)) return false;
    // Assigns in both cases, so a status left in the reply from before doesn't survive a null.
    status = name ? parse_action_status(*name) : std::nullopt;
    return true;
  }
  // Serves the replies whose single member is a string; `expected` is the variant's name, in the
  // same form as in the shapes above.
  bool one_string(std::string& value, std::string_view name, std::string_view expected) {
    return wire::read_one_string(r, tagged, kReplyTag, value, name, expected);
  }
};

// Writes the members of one reply and nothing around them: no method here opens the reply's own
// object or writes its tag. The keys must match the names in `ReplyFieldReader`, since nothing
// ties the two lists together at compile time.
struct ReplyFieldWriter {
  WireWriter& w;

  // These bodies are empty on purpose: the reply has no members, but the overload must exist for
  // the writer to accept the alternative.
  void operator()(const DetachedReply&) {}
  void operator()(const ModelUnloadedReply&) {}
  void operator()(const InferDoneReply&) {}
  void operator()(const WorkspaceClosedReply&) {}
  void operator()(const SchedulersReleasedReply&) {}
  void operator()(const HitlSubscribedReply&) {}
  void operator()(const KeepAliveReply&) {}

  void operator()(const AttachedReply& body) {
    text("daemon_version", body.daemon_version);
    w.key("should_update");
    w.boolean(body.should_update);
    // An unset value leaves out the key itself, which the reader's mask 0b0011 allows.
    if (body.keep_alive_ms) number("keep_alive_ms", *body.keep_alive_ms);
    if (body.tool_sandbox_refusal) text("tool_sandbox_refusal", *body.tool_sandbox_refusal);
  }
  void operator()(const HealthReply& body) {
    text("daemon_version", body.daemon_version);
    number("uptime_secs", body.uptime_secs);
  }
  void operator()(const StatsReply& body) {
    const DaemonStats& stats = body.stats;
    number("clients", stats.clients);
    w.key("loaded_models");
    w.begin_array();
    for (const auto& model : stats.loaded_models) {
      w.begin_object();
      text("hash", model.hash);
      // Unlike the optional members of an attach reply, `role` has its key written even when it is
      // none.
      w.key("role");
      w.optional_string(model.role);
      number("rss_bytes", model.rss_bytes);
      w.end_object();
    }
    w.end_array();
    w.key("caps");
    wire::write_caps(w, stats.caps);
    number("mem_budget_bytes", stats.mem_budget_bytes);
    number("mem_used_bytes", stats.mem_used_bytes);
    number("queue_depth", stats.queue_depth);
    number("evictions", stats.evictions);
  }
  void operator()(const ModelLoadedReply& body) { text("hash", body.hash); }
  void operator()(const InferChunkReply& body) { text("text", body.text); }
  void operator()(const EmbeddingsReply& body) {
    // The floats are counted first so that the buffer can grow once instead of repeatedly during a
    // long answer. Two vectors of three floats reserve 6 * kMaxF32Text + 2 * 3 + 16.
    std::size_t floats = 0;
    for (const auto& vector : body.vectors) floats += vector.size();
    w.reserve(floats * WireWriter::kMaxF32Text + body.vectors.size() * 3 + 16);
    w.key("vectors");
    w.begin_array();
    for (const auto& vector : body.vectors) w.f32_list(vector);
    w.end_array();
  }
  void operator()(const ClassifiedReply& body) {
    text("category", body.category);
    w.key("confidence");
    w.f32(body.confidence);
  }
  void operator()(const SummaryReply& body) { text("text", body.text); }
  void operator()(const WorkspaceOpenedReply& body) { text("workspace_id", body.workspace_id); }
  void operator()(const ExecResultReply& body) {
    text("output", body.output);
    // Left out when none, so such a reply is the frame an earlier release wrote.
    if (body.status) text("status", std::string(action_status_name(*body.status)));
    if (body.cause) text("cause", *body.cause);
  }
  void operator()(const SchedulerClaimReply& body) {
    w.key("granted");
    w.boolean(body.granted);
    text("owner", body.owner);
  }
  void operator()(const HitlDecisionReply& body) {
    text("approval_id", body.approval_id);
    text("decision", body.decision);
    // The key is written with or without a note, which makes it the third member counted in the
    // reader's shape.
    w.key("note");
    w.optional_string(body.note);
  }
  void operator()(const EgressChunkReply& body) {
    w.key("bytes");
    // The content is raw bytes rather than text, so it goes through `bytes`, the counterpart of
    // the reader's `read_bytes`, and not through `string`.
    w.bytes(body.bytes);
  }
  void operator()(const EgressDoneReply& body) {
    number("status", body.status);
    // Written in every case; `optional_bytes` is what tells a missing body from an empty one.
    w.key("body");
    w.optional_bytes(body.body);
  }
  void operator()(const ErrorReply& body) {
    text("message", body.message);
    if (body.cause) text("cause", *body.cause);
  }

 private:
  void text(std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);
  }
  // Takes the widest unsigned type, so the narrower counters and the status widen without loss and
  // need no overloads.
  void number(std::string_view key, std::uint64_t value) {
    w.key(key);
    w.unsigned_int(value);
  }
};

// The tag's value is matched with `kResponseKinds` to choose the alternative, which then reaches
// the lambda with its concrete type; a false from a field reader is handed back as the result.
bool read_response_body(WireReader& reader, RespBody& body) {
  return wire::read_tagged_body(reader, "internally tagged enum RespBody", kReplyTag, kResponseKinds, body,
                                [&](const TaggedRecord& tagged, auto& alternative) {
                                  // A fresh reader is made for this one call, so its references to
                                  // `reader` and `tagged` stay valid throughout.
                                  return ReplyFieldReader{reader, tagged}(alternative);
                                });
}

// The return type is deduced, so this definition has to stay above its two callers. Sharing it
// gives `encode_response` and `response_frame` the same body for the same reply.
auto response_body_writer(const RespBody& body) {
  return wire::tagged_body_writer<RespBody, ReplyFieldWriter>(kReplyTag, kResponseKinds, body);
}

}  // namespace

std::string encode_response(const Response& response) {
  return wire::encode_envelope(0, response.id, response_body_writer(response.body));
}

// Returns a `Result`, unlike `encode_response`, so a caller has to handle failure before using the
// frame.
Result<std::string> response_frame(const Response& response) {
  return wire::framed_envelope(response.id, response_body_writer(response.body));
}

// The way back from `encode_response`: the envelope is read first, and `read_response_body` is
// called for the part that depends on the tag.
Result<Response> decode_response(std::string_view payload) {
  return wire::decode_envelope<Response>(payload, "struct Response", read_response_body);
}

}  // namespace corvane::daemon
