#include "daemon/protocol.h"

#include <array>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::daemon {

namespace {

using json::Ordered;

constexpr std::array<std::string_view, 21> kResponseKinds = {
    "attached",         "detached",        "health",          "stats",           "model_loaded",
    "model_unloaded",   "infer_chunk",     "infer_done",      "embeddings",      "classified",
    "summary",          "workspace_opened", "workspace_closed", "exec_result",   "scheduler_claim",
    "schedulers_released", "hitl_subscribed", "hitl_decision", "egress_chunk",   "egress_done",
    "error",
};

Ordered bytes_json(std::string_view bytes) {
  Ordered array = Ordered::array();
  for (unsigned char byte : bytes) array.push_back(static_cast<unsigned>(byte));
  return array;
}

Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

Ordered body_json(const ReqBody& body) {
  Ordered out = Ordered::object();
  std::visit(Overloaded{
                 [&](const AttachRequest& attach) {
                   out["method"] = "attach";
                   out["cli_version"] = attach.cli_version;
                   Ordered caps = Ordered::object();
                   caps["cpu_pct"] = attach.caps.cpu_pct;
                   caps["gpu_pct"] = attach.caps.gpu_pct;
                   caps["memory_pct"] = attach.caps.memory_pct;
                   out["caps"] = std::move(caps);
                   out["workspace_dirs"] = attach.workspace_dirs;
                   out["endpoint_hosts"] = attach.endpoint_hosts;
                 },
                 [&](const InferRequest& infer) {
                   out["method"] = "infer";
                   Ordered spec = Ordered::object();
                   bool by_role = infer.spec.by == ModelSpec::By::Role;
                   spec["by"] = by_role ? "role" : "hash";
                   spec[by_role ? "role" : "hash"] = infer.spec.value;
                   out["spec"] = std::move(spec);
                   out["system"] = optional_text(infer.system);
                   Ordered messages = Ordered::array();
                   for (const auto& message : infer.messages) {
                     Ordered item = Ordered::object();
                     item["role"] = message.role;
                     item["content"] = message.content;
                     messages.push_back(std::move(item));
                   }
                   out["messages"] = std::move(messages);
                   out["grammar"] = optional_text(infer.grammar);
                   out["format_json"] = infer.format_json;
                 },
                 [&](const OpenWorkspaceRequest& open) {
                   out["method"] = "open_workspace";
                   out["cwd"] = open.cwd;
                   out["trusted"] = open.trusted;
                   out["grants"] = open.grants;
                 },
                 [&](const ExecRequest& exec) {
                   out["method"] = "exec";
                   out["workspace_id"] = exec.workspace_id;
                   out["tool"] = exec.tool;
                   out["args"] = Ordered(exec.args);
                 },
                 [&](const EgressHttpRequest& egress) {
                   out["method"] = "egress_http";
                   out["provider"] = egress.provider;
                   out["http_method"] = egress.http_method;
                   out["url"] = egress.url;
                   Ordered headers = Ordered::array();
                   for (const auto& [name, value] : egress.headers) headers.push_back(Ordered::array({name, value}));
                   out["headers"] = std::move(headers);
                   out["body"] = egress.body ? bytes_json(*egress.body) : Ordered(nullptr);
                   out["stream"] = egress.stream;
                 },
                 [&](const BareRequest& bare) { out["method"] = bare.method; },
                 [&](const ClassifyRequest& classify) {
                   out["method"] = "classify";
                   out["digest"] = classify.digest;
                 },
             },
             body);
  return out;
}

EngineError fault(std::string text) { return EngineError::serialization(std::move(text)); }

Result<std::string> read_bytes(const Ordered& value, std::string_view field) {
  if (!value.is_array()) {
    return fail(fault(fmt::format("{} for field `{}`", json::invalid_type(value, "a sequence").message(), field)));
  }
  std::string bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number_unsigned() && !item.is_number_integer()) {
      return fail(fault(fmt::format("{} for field `{}`", json::invalid_type(item, "u8").message(), field)));
    }
    if (item.is_number_integer() && (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)) {
      return fail(fault(fmt::format("invalid value: {}, expected u8 for field `{}`", json::describe(item), field)));
    }
    bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
  }
  return bytes;
}

std::string variant_name(std::string_view wire) {
  std::string name;
  bool upper = true;
  for (char c : wire) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return name;
}

std::string render_bytes(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

std::string render_value(const Ordered& value) {
  if (value.is_string()) return debug_quoted(value.get<std::string>());
  if (value.is_null()) return "None";
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += render_value(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{ ";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += key + ": " + render_value(item);
    }
    return out + " }";
  }
  return json::to_compact(value);
}

std::string render_fields(std::string_view name, const std::vector<std::pair<std::string, std::string>>& fields) {
  if (fields.empty()) return std::string(name);
  std::string out = std::string(name) + " { ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    out += fields[i].first + ": " + fields[i].second;
  }
  return out + " }";
}

// Any JSON number, narrowed to the nearest 32-bit float; null and other types are refused.
Result<RespBody> read_classified(const Ordered& body) {
  auto category = json::string_field(body, "category");
  if (!category) return fail(category.error());
  auto confidence = json::required_field(body, "confidence");
  if (!confidence) return fail(confidence.error());
  if (!(*confidence)->is_number()) return fail(json::field_invalid_type(**confidence, "f32", "confidence"));
  return ClassifiedReply{std::move(*category), static_cast<float>((*confidence)->get<double>())};
}

// Rust's debug form of an f32: "0.9", "1.0", "1e-7".
std::string debug_float(float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

Result<RespBody> read_body(const Ordered& body) {
  if (!body.is_object()) return fail(json::invalid_type(body, "internally tagged enum RespBody"));
  auto tag = body.find("kind");
  if (tag == body.end()) return fail(fault("missing field `kind`"));
  if (!tag->is_string()) return fail(json::invalid_type(*tag, "variant identifier"));
  std::string kind = tag->get<std::string>();

  if (kind == "attached") {
    auto version = json::string_field(body, "daemon_version");
    if (!version) return fail(version.error());
    auto update = json::bool_field(body, "should_update");
    if (!update) return fail(update.error());
    return AttachedReply{std::move(*version), *update};
  }
  if (kind == "infer_chunk") {
    auto text = json::string_field(body, "text");
    if (!text) return fail(text.error());
    return InferChunkReply{std::move(*text)};
  }
  if (kind == "infer_done") return InferDoneReply{};
  if (kind == "workspace_opened") {
    auto id = json::string_field(body, "workspace_id");
    if (!id) return fail(id.error());
    return WorkspaceOpenedReply{std::move(*id)};
  }
  if (kind == "exec_result") {
    auto output = json::string_field(body, "output");
    if (!output) return fail(output.error());
    return ExecResultReply{std::move(*output)};
  }
  if (kind == "egress_chunk") {
    auto field = json::required_field(body, "bytes");
    if (!field) return fail(field.error());
    auto bytes = read_bytes(**field, "bytes");
    if (!bytes) return fail(bytes.error());
    return EgressChunkReply{std::move(*bytes)};
  }
  if (kind == "egress_done") {
    auto status = json::u64_field(body, "status");
    if (!status) return fail(status.error());
    if (*status > 65535) return fail(fault(fmt::format("invalid value: integer `{}`, expected u16", *status)));
    EgressDoneReply done{static_cast<std::uint16_t>(*status), std::nullopt};
    if (auto field = body.find("body"); field != body.end() && !field->is_null()) {
      auto bytes = read_bytes(*field, "body");
      if (!bytes) return fail(bytes.error());
      done.body = std::move(*bytes);
    }
    return done;
  }
  if (kind == "classified") return read_classified(body);
  if (kind == "error") {
    auto message = json::string_field(body, "message");
    if (!message) return fail(message.error());
    return ErrorReply{std::move(*message)};
  }
  for (auto known : kResponseKinds) {
    if (kind != known) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [key, value] : body.items()) {
      if (key != "kind") fields.emplace_back(key, render_value(value));
    }
    return OtherReply{kind, render_fields(variant_name(kind), fields)};
  }
  std::string expected;
  for (auto known : kResponseKinds) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", known);
  return fail(fault(fmt::format("unknown variant `{}`, expected one of {}", kind, expected)));
}

}  // namespace

std::string encode_request(const Request& request) {
  Ordered envelope = Ordered::object();
  envelope["id"] = request.id;
  envelope["body"] = body_json(request.body);
  return json::to_compact(envelope);
}

Result<Response> decode_response(std::string_view payload) {
  auto envelope = json::parse_ordered(payload);
  if (!envelope) return fail(envelope.error());
  if (!envelope->is_object()) return fail(json::invalid_type(*envelope, "struct Response"));
  auto id = json::u64_field(*envelope, "id");
  if (!id) return fail(id.error());
  auto body = json::required_field(*envelope, "body");
  if (!body) return fail(body.error());
  auto read = read_body(**body);
  if (!read) return fail(read.error());
  return Response{*id, std::move(*read)};
}

std::string render_response(const RespBody& body) {
  return std::visit(
      Overloaded{
          [](const AttachedReply& reply) {
            return render_fields("Attached", {{"daemon_version", debug_quoted(reply.daemon_version)},
                                              {"should_update", reply.should_update ? "true" : "false"}});
          },
          [](const InferChunkReply& reply) { return render_fields("InferChunk", {{"text", debug_quoted(reply.text)}}); },
          [](const InferDoneReply&) { return std::string("InferDone"); },
          [](const WorkspaceOpenedReply& reply) {
            return render_fields("WorkspaceOpened", {{"workspace_id", debug_quoted(reply.workspace_id)}});
          },
          [](const ExecResultReply& reply) {
            return render_fields("ExecResult", {{"output", debug_quoted(reply.output)}});
          },
          [](const EgressChunkReply& reply) {
            return render_fields("EgressChunk", {{"bytes", render_bytes(reply.bytes)}});
          },
          [](const EgressDoneReply& reply) {
            return render_fields("EgressDone",
                                 {{"status", std::to_string(reply.status)},
                                  {"body", reply.body ? "Some(" + render_bytes(*reply.body) + ")" : "None"}});
          },
          [](const ErrorReply& reply) { return render_fields("Error", {{"message", debug_quoted(reply.message)}}); },
          [](const OtherReply& reply) { return reply.rendering; },
          [](const ClassifiedReply& reply) {
            return render_fields("Classified", {{"category", debug_quoted(reply.category)},
                                                {"confidence", debug_float(reply.confidence)}});
          },
      },
      body);
}

}  // namespace corvane::daemon
