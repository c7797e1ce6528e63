// The request half of daemon/protocol: every `ReqBody` variant read and written field by field.
#include <array>

#include "daemon/protocol.h"
#include "daemon/protocol_records.h"

namespace corvane::daemon {

namespace {

using llm::egress::EgressProvider;

constexpr std::string_view kTag = "method";

template <typename ReadField>
bool read_body_fields(WireReader& reader, const TaggedRecord& tagged, const json::RecordShape& shape, FieldMask required,
                      ReadField read_field) {
  return wire::read_body_fields(reader, tagged, kTag, shape, required, read_field);
}

template <std::size_t N>
constexpr json::RecordShape shape_of(std::string_view expected, const std::string_view (&fields)[N],
                               std::size_t array_minimum = N) {
  return json::RecordShape{expected, fields, array_minimum};
}

const std::array<std::string_view, 3>& provider_names() {
  static const std::array<std::string_view, 3> names = {llm::egress::provider_name(EgressProvider::Cloud),
                                                         llm::egress::provider_name(EgressProvider::Relay),
                                                         llm::egress::provider_name(EgressProvider::Ollama)};
  return names;
}

struct FieldReader {
  WireReader& r;
  const TaggedRecord& tagged;

  bool operator()(DetachRequest&) { return wire::read_unit(r, tagged, kTag); }
  bool operator()(HealthRequest&) { return wire::read_unit(r, tagged, kTag); }
  bool operator()(StatsRequest&) { return wire::read_unit(r, tagged, kTag); }
  bool operator()(UnsubscribeHitlRequest&) { return wire::read_unit(r, tagged, kTag); }

  bool operator()(AttachRequest& body) {
    static constexpr std::string_view f[] = {"cli_version", "caps",        "workspace_dirs",
                                             "endpoint_hosts", "keep_alives", "secret"};
    // The array form may leave the two lists and the added members off its end.
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::Attach", f, 2);
    return read_body_fields(r, tagged, shape, 0b00011, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.cli_version, f[i]);
        case 1: return wire::read_caps(r, body.caps);
        case 2: return r.read_strings(body.workspace_dirs, f[i]);
        case 3: return r.read_strings(body.endpoint_hosts, f[i]);
        case 4: return r.read_bool(body.keep_alives, f[i]);
        default: return r.read_optional_string(body.secret, f[i]);
      }
    });
  }

  bool operator()(LoadModelRequest& body) { return spec_only(body.spec, "struct variant ReqBody::LoadModel"); }
  bool operator()(UnloadModelRequest& body) { return spec_only(body.spec, "struct variant ReqBody::UnloadModel"); }

  bool operator()(InferRequest& body) {
    static constexpr std::string_view f[] = {"spec", "system", "messages", "grammar", "format_json"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::Infer", f);
    return read_body_fields(r, tagged, shape, 0b00101, [&](std::size_t i) {
      switch (i) {
        case 0: return wire::read_model_spec(r, body.spec);
        case 1: return r.read_optional_string(body.system, f[i]);
        case 2:
          body.messages.clear();
          return r.read_list(f[i], [&] { return wire::read_wire_message(r, body.messages.emplace_back()); });
        case 3: return r.read_optional_string(body.grammar, f[i]);
        default: return r.read_bool(body.format_json, f[i]);
      }
    });
  }

  bool operator()(EmbedRequest& body) {
    static constexpr std::string_view f[] = {"texts", "dim"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::Embed", f);
    return read_body_fields(r, tagged, shape, 0b11, [&](std::size_t i) {
      return i == 0 ? r.read_strings(body.texts, f[i]) : r.read_uint(body.dim, "u32", f[i]);
    });
  }

  bool operator()(ClassifyRequest& body) { return one_string(body.digest, "digest", "struct variant ReqBody::Classify"); }
  bool operator()(SummariseRequest& body) { return one_string(body.text, "text", "struct variant ReqBody::Summarise"); }
  bool operator()(CloseWorkspaceRequest& body) {
    return one_string(body.workspace_id, "workspace_id", "struct variant ReqBody::CloseWorkspace");
  }

  bool operator()(OpenWorkspaceRequest& body) {
    static constexpr std::string_view f[] = {"cwd", "trusted", "grants"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::OpenWorkspace", f);
    return read_body_fields(r, tagged, shape, 0b011, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.cwd, f[i]);
        case 1: return r.read_bool(body.trusted, f[i]);
        default: return r.read_strings(body.grants, f[i]);
      }
    });
  }

  bool operator()(ExecRequest& body) {
    static constexpr std::string_view f[] = {"workspace_id", "tool", "args"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::Exec", f);
    return read_body_fields(r, tagged, shape, 0b111, [&](std::size_t i) {
      switch (i) {
        case 0: return r.read_string(body.workspace_id, f[i]);
        case 1: return r.read_string(body.tool, f[i]);
        default: return r.read_any(body.args);
      }
    });
  }

  bool operator()(ClaimSchedulersRequest& body) {
    return claim(body.config_id, body.claimant, "struct variant ReqBody::ClaimSchedulers");
  }
  bool operator()(ReleaseSchedulersRequest& body) {
    return claim(body.config_id, body.claimant, "struct variant ReqBody::ReleaseSchedulers");
  }

  bool operator()(SubscribeHitlRequest& body) {
    static constexpr std::string_view f[] = {"machine_id", "credential"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::SubscribeHitl", f);
    return read_body_fields(r, tagged, shape, 0b01, [&](std::size_t i) {
      if (i == 0) return r.read_string(body.machine_id, f[i]);
      body.credential.reset();
      if (r.take_null()) return true;
      auto& pair = body.credential.emplace();
      return r.read_string_pair(pair.first, pair.second, f[i]);
    });
  }

  bool operator()(EgressHttpRequest& body) {
    static constexpr std::string_view f[] = {"provider", "http_method", "url", "headers", "body", "stream"};
    static constexpr json::RecordShape shape = shape_of("struct variant ReqBody::EgressHttp", f);
    return read_body_fields(r, tagged, shape, 0b101111, [&](std::size_t i) {
      switch (i) {
        case 0: {
          std::size_t index = 0;
          if (!r.read_name(provider_names(), index, f[i])) return false;
          body.provider = static_cast<EgressProvider>(index);
          return true;
        }
        case 1: return r.read_string(body.http_method, f[i]);
        case 2: return r.read_string(body.url, f[i]);
        case 3:
          body.headers.clear();
          return r.read_list(f[i], [&] {
            auto& header = body.headers.emplace_back();
            return r.read_string_pair(header.first, header.second, f[i]);
          });
        case 4: return r.read_optional_bytes(body.body, f[i]);
        default: return r.read_bool(body.stream, f[i]);
      }
    });
  }

 private:
  bool spec_only(ModelSpec& spec, std::string_view expected) {
    static constexpr std::string_view f[] = {"spec"};
    const json::RecordShape shape{expected, f, 1};
    return read_body_fields(r, tagged, shape, 0b1, [&](std::size_t) { return wire::read_model_spec(r, spec); });
  }

  bool one_string(std::string& value, std::string_view name, std::string_view expected) {
    return wire::read_one_string(r, tagged, kTag, value, name, expected);
  }

  bool claim(std::string& config_id, std::string& claimant, std::string_view expected) {
    static constexpr std::string_view f[] = {"config_id", "claimant"};
    const json::RecordShape shape{expected, f, 2};
    return read_body_fields(r, tagged, shape, 0b11, [&](std::size_t i) {
      return r.read_string(i == 0 ? config_id : claimant, f[i]);
    });
  }
};

struct FieldWriter {
  WireWriter& w;

  void operator()(const DetachRequest&) {}
  void operator()(const HealthRequest&) {}
  void operator()(const StatsRequest&) {}
  void operator()(const UnsubscribeHitlRequest&) {}

  void operator()(const AttachRequest& body) {
    w.key("cli_version");
    w.string(body.cli_version);
    w.key("caps");
    wire::write_caps(w, body.caps);
    w.key("workspace_dirs");
    w.strings(body.workspace_dirs);
    w.key("endpoint_hosts");
    w.strings(body.endpoint_hosts);
    // Written only when set: the attach of a client that takes no keep-alives reads as before.
    if (body.keep_alives) {
      w.key("keep_alives");
      w.boolean(true);
    }
    if (body.secret) text("secret", *body.secret);
  }
  void operator()(const LoadModelRequest& body) { spec(body.spec); }
  void operator()(const UnloadModelRequest& body) { spec(body.spec); }
  void operator()(const InferRequest& body) {
    spec(body.spec);
    w.key("system");
    w.optional_string(body.system);
    w.key("messages");
    w.begin_array();
    for (const auto& message : body.messages) wire::write_wire_message(w, message);
    w.end_array();
    w.key("grammar");
    w.optional_string(body.grammar);
    w.key("format_json");
    w.boolean(body.format_json);
  }
  void operator()(const EmbedRequest& body) {
    w.key("texts");
    w.strings(body.texts);
    w.key("dim");
    w.unsigned_int(body.dim);
  }
  void operator()(const ClassifyRequest& body) { text("digest", body.digest); }
  void operator()(const SummariseRequest& body) { text("text", body.text); }
  void operator()(const OpenWorkspaceRequest& body) {
    text("cwd", body.cwd);
    w.key("trusted");
    w.boolean(body.trusted);
    w.key("grants");
    w.strings(body.grants);
  }
  void operator()(const CloseWorkspaceRequest& body) { text("workspace_id", body.workspace_id); }
  void operator()(const ExecRequest& body) {
    text("workspace_id", body.workspace_id);
    text("tool", body.tool);
    w.key("args");
    w.value(body.args);
  }
  void operator()(const ClaimSchedulersRequest& body) { claim(body.config_id, body.claimant); }
  void operator()(const ReleaseSchedulersRequest& body) { claim(body.config_id, body.claimant); }
  void operator()(const SubscribeHitlRequest& body) {
    text("machine_id", body.machine_id);
    w.key("credential");
    if (body.credential) {
      pair(*body.credential);
    } else {
      w.null();
    }
  }
  void operator()(const EgressHttpRequest& body) {
    w.key("provider");
    w.string(llm::egress::provider_name(body.provider));
    text("http_method", body.http_method);
    text("url", body.url);
    w.key("headers");
    w.begin_array();
    for (const auto& header : body.headers) pair(header);
    w.end_array();
    w.key("body");
    w.optional_bytes(body.body);
    w.key("stream");
    w.boolean(body.stream);
  }

 private:
  void spec(const ModelSpec& value) {
    w.key("spec");
    wire::write_model_spec(w, value);
  }
  void text(std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);
  }
  void claim(const std::string& config_id, const std::string& claimant) {
    text("config_id", config_id);
    text("claimant", claimant);
  }
  void pair(const HeaderPair& value) {
    w.begin_array();
    w.string(value.first);
    w.string(value.second);
    w.end_array();
  }
};

bool read_request_body(WireReader& reader, ReqBody& body) {
  return wire::read_tagged_body(reader, "internally tagged enum ReqBody", kTag, kRequestMethods, body,
                                [&](const TaggedRecord& tagged, auto& alternative) {
                                  return FieldReader{reader, tagged}(alternative);
                                });
}

auto request_body_writer(const ReqBody& body) {
  return wire::tagged_body_writer<ReqBody, FieldWriter>(kTag, kRequestMethods, body);
}

}  // namespace

std::string encode_request(const Request& request) {
  return wire::encode_envelope(0, request.id, request_body_writer(request.body));
}

Result<std::string> request_frame(const Request& request) {
  return wire::framed_envelope(request.id, request_body_writer(request.body));
}

EncodedRequestBody encode_request_body(const ReqBody& body) {
  EncodedRequestBody encoded;
  WireWriter writer(encoded.json);
  request_body_writer(body)(writer);
  return encoded;
}

Result<std::string> request_frame(std::uint64_t id, const EncodedRequestBody& body) {
  return wire::framed_envelope(id, [&](WireWriter& writer) {
    writer.reserve(body.json.size() + 1);
    writer.written(body.json);
  });
}

Result<Request> decode_request(std::string_view payload) {
  return wire::decode_envelope<Request>(payload, "struct Request", read_request_body);
}

}  // namespace corvane::daemon
