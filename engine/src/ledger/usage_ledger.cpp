#include "ledger/usage_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/json_scanner.h"
#include "core/seams.h"
#include "core/time_format.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::ledger {
namespace {

constexpr std::array<std::string_view, 9> kUsageKinds = {
    "chat", "coding", "planner", "executor", "summarize", "mapping", "embedding", "external_egress", "other",
};

// The kind as the engine names it: "task" reads as "planner"; false for an unknown kind.
bool settle_usage_kind(std::string& kind) {
  if (kind == "task") kind = "planner";
  return std::find(kUsageKinds.begin(), kUsageKinds.end(), kind) != kUsageKinds.end();
}

Result<std::string> read_kind(std::string kind) {
  if (!settle_usage_kind(kind)) {
    return fail(EngineError::serialization(fmt::format("unknown usage kind `{}`", kind)));
  }
  return kind;
}

Result<std::uint32_t> read_u32(const json::Value& value, std::string_view name) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFu) {
    return fail(json::invalid_type(value, fmt::format("u32 for field `{}`", name)));
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Result<UsageRecord> record_from_values(const std::array<const json::Value*, 10>& v) {
  constexpr std::array<std::string_view, 10> kNames = {"id",      "ts",       "threadId",    "segment",    "kind",
                                                       "modelId", "embedded", "description", "tokensSent", "tokensRecv"};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i]) return fail(json::missing_field(kNames[i]));
    bool want_string = i != 6 && i < 8;
    if (want_string && !v[i]->is_string()) return fail(json::invalid_type(*v[i], "a string"));
  }
  if (!v[6]->is_boolean()) return fail(json::invalid_type(*v[6], "a boolean"));
  UsageRecord record;
  record.id = v[0]->get<std::string>();
  record.ts = v[1]->get<std::string>();
  record.thread_id = v[2]->get<std::string>();
  record.segment = v[3]->get<std::string>();
  auto kind = read_kind(v[4]->get<std::string>());
  if (!kind) return fail(kind.error());
  record.kind = std::move(*kind);
  record.model_id = v[5]->get<std::string>();
  record.embedded = v[6]->get<bool>();
  record.description = v[7]->get<std::string>();
  auto sent = read_u32(*v[8], "tokensSent");
  if (!sent) return fail(sent.error());
  auto recv = read_u32(*v[9], "tokensRecv");
  if (!recv) return fail(recv.error());
  record.tokens_sent = *sent;
  record.tokens_recv = *recv;
  return record;
}

// The line as `usage_record_json` writes it, read straight from its text: an object holding
// the ten keys in their written order, compact, and nothing more. The ledger reader meets
// every line of a long ledger before a model call, and a JSON tree per line costs far more
// than the call's own work. Values are read by the tree reader's own scanner, so strings and
// numbers read exactly as they would there. A line in any other form (white space, other key
// order, unknown keys, the array form, a value of another type) is not refused here: the tree
// reader then decides.
class WrittenUsageLine {
 public:
  explicit WrittenUsageLine(std::string_view line) : line_(line), scan_(line) {}

  // Into `record`, whose strings keep their capacity from line to line; false when the line
  // is not in the written form (`record` then holds no meaning).
  bool read(UsageRecord& record) {
    clear_texts(record);
    if (!literal(R"({"id":)") || !text(record.id) || !literal(R"(,"ts":)") || !text(record.ts) ||
        !literal(R"(,"threadId":)") || !text(record.thread_id) || !literal(R"(,"segment":)") ||
        !text(record.segment) || !literal(R"(,"kind":)") || !text(record.kind) || !literal(R"(,"modelId":)") ||
        !text(record.model_id) || !literal(R"(,"embedded":)") || !boolean(record.embedded) ||
        !literal(R"(,"description":)") || !text(record.description) || !literal(R"(,"tokensSent":)") ||
        !u32(record.tokens_sent) || !literal(R"(,"tokensRecv":)") || !u32(record.tokens_recv) || !literal("}")) {
      return false;
    }
    return scan_.at_end() && settle_usage_kind(record.kind);
  }

 private:
  static void clear_texts(UsageRecord& record) {
    for (std::string* text : {&record.id, &record.ts, &record.thread_id, &record.segment, &record.kind,
                              &record.model_id, &record.description}) {
      text->clear();
    }
  }

  // Each of the line's fixed parts has its length known here, so the comparison is a few
  // loads rather than a call.
  template <std::size_t N>
  bool literal(const char (&bytes)[N]) {
    constexpr std::size_t length = N - 1;
    const std::size_t at = scan_.position();
    if (at > line_.size() || line_.size() - at < length || std::memcmp(line_.data() + at, bytes, length) != 0) return false;
    scan_.seek(at + length);
    return true;
  }
  bool text(std::string& out) { return !scan_.at_end() && scan_.peek() == '"' && scan_.read_string(out); }
  bool boolean(bool& out) {
    if (scan_.at_end() || (scan_.peek() != 't' && scan_.peek() != 'f')) return false;
    out = scan_.peek() == 't';
    return scan_.read_literal(out ? "true" : "false");
  }
  bool u32(std::uint32_t& out) {
    // The written form, up to ten digits without a leading zero ended by the line's next part,
    // is read here; any other form goes to the scanner.
    const std::size_t at = scan_.position();
    std::size_t end = at;
    std::uint64_t value = 0;
    while (end < line_.size() && end - at < 11 && line_[end] >= '0' && line_[end] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(line_[end++] - '0');
    }
    if (end > at && end - at <= 10 && (end - at == 1 || line_[at] != '0') && end < line_.size() &&
        (line_[end] == ',' || line_[end] == '}') && value <= 0xFFFFFFFFu) {
      out = static_cast<std::uint32_t>(value);
      scan_.seek(end);
      return true;
    }
    if (scan_.at_end() || scan_.peek() < '0' || scan_.peek() > '9') return false;
    json::JsonNumber number;
    if (!scan_.read_number(number) || number.kind != json::JsonNumber::Kind::Unsigned ||
        number.unsigned_value > 0xFFFFFFFFu) {
      return false;
    }
    out = static_cast<std::uint32_t>(number.unsigned_value);
    return true;
  }

  std::string_view line_;
  json::JsonScanner scan_;
};

}  // namespace

std::filesystem::path usage_ledger_path() {
  return config::resolve_data_dir("CORVANE_USAGE_DIR", "usage") / "ledger.jsonl";
}

UsageRecord new_usage_record(std::string thread_id, std::string segment, std::string kind, std::string model_id,
                             bool embedded, std::string description, std::uint32_t tokens_sent,
                             std::uint32_t tokens_recv) {
  return UsageRecord{uuid_v4(),           now_rfc3339(), std::move(thread_id),   std::move(segment),
                     std::move(kind),     std::move(model_id), embedded, std::move(description),
                     tokens_sent,         tokens_recv};
}

std::string usage_record_json(const UsageRecord& record) {
  json::Ordered line = json::Ordered::object();
  line["id"] = record.id;
  line["ts"] = record.ts;
  line["threadId"] = record.thread_id;
  line["segment"] = record.segment;
  line["kind"] = record.kind;
  line["modelId"] = record.model_id;
  line["embedded"] = record.embedded;
  line["description"] = record.description;
  line["tokensSent"] = record.tokens_sent;
  line["tokensRecv"] = record.tokens_recv;
  return json::to_compact(line);
}

Result<void> append_usage_record(const std::filesystem::path& path, const UsageRecord& record) {
  if (path.has_parent_path()) {
    auto made = config::ensure_dir(path.parent_path());
    if (!made) return fail(EngineError::io(fmt::format("open ledger: {}", made.error().message())));
  }
  auto written = platform::append_line(path, usage_record_json(record), 0600);
  if (!written) return fail(EngineError::io(fmt::format("write ledger: {}", written.error().message())));
  return {};
}

Result<UsageRecord> parse_usage_record(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return fail(value.error());
  std::array<const json::Value*, 10> fields{};
  if (value->is_array()) {
    if (value->size() != fields.size()) {
      return fail(EngineError::serialization(fmt::format("invalid length {}, expected 10 elements", value->size())));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &(*value)[i];
    return record_from_values(fields);
  }
  if (!value->is_object()) return fail(json::invalid_type(*value, "struct UsageRecord"));
  constexpr std::array<const char*, 10> kKeys = {"id",      "ts",       "threadId",    "segment",    "kind",
                                                 "modelId", "embedded", "description", "tokensSent", "tokensRecv"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto found = value->find(kKeys[i]);
    fields[i] = found == value->end() ? nullptr : &*found;
  }
  return record_from_values(fields);
}

std::vector<UsageRecord> read_usage_records(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path);
  if (!content) platform::warn_unreadable_file(path, content.error().message(), "no usage is counted from it");
  if (!content || !*content) return {};
  std::size_t skipped = 0;
  auto records = parse_usage_lines(**content, &skipped);
  if (skipped > 0) {
    platform::warn_unreadable_file(path, fmt::format("{} of its lines are not usage records", skipped),
                                   "those lines are left out of the usage counted");
  }
  return records;
}

std::vector<UsageRecord> parse_usage_lines(std::string_view text, std::size_t* skipped) {
  std::vector<UsageRecord> records;
  const std::size_t not_records = visit_usage_lines(text, [&records](const UsageRecord& record) {
    records.push_back(record);
  });
  if (skipped) *skipped += not_records;
  return records;
}

std::size_t visit_usage_lines(std::string_view text, const std::function<void(const UsageRecord&)>& visit) {
  std::size_t skipped = 0;
  UsageRecord written;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    if (WrittenUsageLine(line).read(written)) {
      visit(written);
    } else if (auto record = parse_usage_record(line)) {
      visit(*record);
    } else {
      ++skipped;
    }
  }
  return skipped;
}

}  // namespace corvane::ledger
