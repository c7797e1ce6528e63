#include "loops/loop_run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/json_string.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "core/unicode_text.h"

namespace corvane::loops {
namespace {

using RecordFields = json::RecordFields<json::Value>;

constexpr std::array<std::string_view, 4> kStateNames = {"running", "stopped", "done", "failed"};
constexpr std::array<std::string_view, 6> kRunFields = {"loopId", "runId", "startedAt", "iterations", "items", "state"};
constexpr std::array<std::string_view, 6> kIterationFields = {"seq",      "threadId", "complexity",
                                                              "terminal", "summary",  "awaitedApprovals"};
constexpr std::array<std::string_view, 2> kComplexityFields = {"score", "path"};
constexpr std::array<std::string_view, 3> kItemFields = {"key", "state", "iterations"};

constexpr json::RecordShape kComplexityShape{
    .what = "struct IterComplexity", .fields = kComplexityFields, .array_min = 2};
constexpr json::RecordShape kIterationShape{.what = "struct LoopIteration", .fields = kIterationFields, .array_min = 5};
constexpr json::RecordShape kItemShape{.what = "struct LoopItem", .fields = kItemFields, .array_min = 2};
constexpr json::RecordShape kRunShape{.what = "struct LoopRun", .fields = kRunFields, .array_min = 6};

Result<std::string> string_at(const RecordFields& record, size_t index) {
  CORVANE_TRY(value, record.require(index));
  return json::read_string(*value, record.name(index));
}

Result<std::uint32_t> u32(const json::Value& value, std::string_view field) {
  CORVANE_TRY(number, json::read_unsigned(value, field, UINT32_MAX, "u32"));
  return static_cast<std::uint32_t>(number);
}

Result<void> require_array(const json::Value& value, std::string_view field) {
  if (!value.is_array()) return fail(json::field_invalid_type(value, "a sequence", field));
  return {};
}

Result<IterComplexity> read_complexity(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kComplexityShape));
  IterComplexity complexity;
  CORVANE_TRY(score, record.require(0));
  if (!score->is_number()) return fail(json::field_invalid_type(*score, "f32", "score"));
  complexity.score = static_cast<float>(score->get<double>());
  CORVANE_TRY_ASSIGN(complexity.path, string_at(record, 1));
  return complexity;
}

template <typename T, typename Read>
Result<std::vector<T>> read_list(const RecordFields& record, size_t index, Read read) {
  std::vector<T> out;
  const json::Value* list = record.find(index);
  if (!list) return out;
  CORVANE_CHECK(require_array(*list, record.name(index)));
  for (const auto& element : *list) {
    CORVANE_TRY(entry, read(element));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<LoopIteration> read_iteration(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kIterationShape));
  LoopIteration iteration;
  CORVANE_TRY(seq, record.require(0));
  CORVANE_TRY_ASSIGN(iteration.seq, u32(*seq, "seq"));
  CORVANE_TRY_ASSIGN(iteration.thread_id, string_at(record, 1));
  CORVANE_TRY(complexity, record.require(2));
  CORVANE_TRY_ASSIGN(iteration.complexity, read_complexity(*complexity));
  CORVANE_TRY_ASSIGN(iteration.terminal, string_at(record, 3));
  CORVANE_TRY_ASSIGN(iteration.summary, string_at(record, 4));
  CORVANE_TRY_ASSIGN(iteration.awaited_approvals, read_list<std::string>(record, 5, [](const json::Value& text) {
                       return json::read_string(text, "awaitedApprovals");
                     }));
  return iteration;
}


Result<LoopItem> read_item(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kItemShape));
  LoopItem item;
  CORVANE_TRY_ASSIGN(item.key, string_at(record, 0));
  CORVANE_TRY_ASSIGN(item.state, string_at(record, 1));
  CORVANE_TRY_ASSIGN(item.iterations, read_list<std::uint32_t>(record, 2, [](const json::Value& number) {
                       return u32(number, "iterations");
                     }));
  return item;
}

Result<LoopRun> read_run(const json::Value& value) {
  CORVANE_TRY(record, RecordFields::open(value, kRunShape));
  LoopRun run;
  CORVANE_TRY_ASSIGN(run.loop_id, string_at(record, 0));
  CORVANE_TRY_ASSIGN(run.run_id, string_at(record, 1));
  CORVANE_TRY(started, record.require(2));
  CORVANE_TRY_ASSIGN(run.started_at, json::read_signed(*started, "startedAt"));
  CORVANE_TRY_ASSIGN(run.iterations, read_list<LoopIteration>(record, 3, read_iteration));
  CORVANE_TRY_ASSIGN(run.items, read_list<LoopItem>(record, 4, read_item));
  CORVANE_TRY(state_value, record.require(5));
  CORVANE_TRY(state, json::read_name(*state_value, "state", kStateNames));
  run.state = static_cast<LoopRunState>(state);
  return run;
}

// The shortest decimal that reads back as the same 32-bit float, as a JSON number that the
// writer prints with at least one decimal place.
json::Ordered score_json(float score) {
  if (!std::isfinite(score)) return 0.0;
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, score);
  (void)error;
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

// A text as a JSON string. Valid UTF-8 is escaped straight into `out`; anything else goes
// through the JSON layer, whose writer repairs it, so every record reads back.
void append_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    json::append_json_string(out, text);
  } else {
    out += json::to_compact(json::Ordered(std::string(text)));
  }
}

// A list of the top-level record, its entries at the second level of indentation.
template <typename T, typename Write>
void append_list(std::string& out, const std::vector<T>& entries, Write write) {
  if (entries.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "    " : ",\n    ";
    write(out, entries[i]);
  }
  out += "\n  ]";
}

}  // namespace

std::string_view loop_run_state_name(LoopRunState state) { return kStateNames[static_cast<size_t>(state)]; }

LoopRun new_loop_run(std::string loop_id, std::string run_id, std::int64_t started_at) {
  LoopRun run;
  run.loop_id = std::move(loop_id);
  run.run_id = std::move(run_id);
  run.started_at = started_at;
  return run;
}

void record_loop_item(LoopRun& run, std::string_view key, std::string_view state, std::uint32_t seq) {
  for (auto& item : run.items) {
    if (item.key != key) continue;
    item.state = std::string(state);
    if (std::find(item.iterations.begin(), item.iterations.end(), seq) == item.iterations.end()) {
      item.iterations.push_back(seq);
    }
    return;
  }
  run.items.push_back(LoopItem{std::string(key), std::string(state), {seq}});
}

Result<LoopRun> parse_loop_run(std::string_view text) {
  CORVANE_TRY(value, json::parse(text));
  auto run = read_run(value);
  if (!run) return fail(json::place_in(text, run.error()));
  return run;
}

std::string write_loop_run(const LoopRun& run) {
  // The runner writes the whole record after every iteration, so it is written straight into
  // one buffer: a JSON tree of a 100,000-iteration record costs several times the text.
  std::size_t size = 256 + run.loop_id.size() + run.run_id.size();
  for (const auto& iteration : run.iterations) {
    size += 192 + iteration.thread_id.size() + iteration.complexity.path.size() + iteration.terminal.size() +
            iteration.summary.size();
    for (const auto& awaited : iteration.awaited_approvals) size += 16 + awaited.size();
  }
  for (const auto& item : run.items) size += 96 + item.key.size() + item.state.size() + 16 * item.iterations.size();
  std::string out;
  out.reserve(size);
  out += "{\n  \"loopId\": ";
  append_text(out, run.loop_id);
  out += ",\n  \"runId\": ";
  append_text(out, run.run_id);
  fmt::format_to(std::back_inserter(out), ",\n  \"startedAt\": {},\n  \"iterations\": ", run.started_at);
  append_list(out, run.iterations, [](std::string& text, const LoopIteration& iteration) {
    fmt::format_to(std::back_inserter(text), "{{\n      \"seq\": {},\n      \"threadId\": ", iteration.seq);
    append_text(text, iteration.thread_id);
    text += ",\n      \"complexity\": {\n        \"score\": ";
    text += json::to_compact(score_json(iteration.complexity.score));
    text += ",\n        \"path\": ";
    append_text(text, iteration.complexity.path);
    text += "\n      },\n      \"terminal\": ";
    append_text(text, iteration.terminal);
    text += ",\n      \"summary\": ";
    append_text(text, iteration.summary);
    if (!iteration.awaited_approvals.empty()) {
      text += ",\n      \"awaitedApprovals\": [";
      for (std::size_t i = 0; i < iteration.awaited_approvals.size(); ++i) {
        text += i == 0 ? "\n        " : ",\n        ";
        append_text(text, iteration.awaited_approvals[i]);
      }
      text += "\n      ]";
    }
    text += "\n    }";
  });
  out += ",\n  \"items\": ";
  append_list(out, run.items, [](std::string& text, const LoopItem& item) {
    text += "{\n      \"key\": ";
    append_text(text, item.key);
    text += ",\n      \"state\": ";
    append_text(text, item.state);
    text += ",\n      \"iterations\": ";
    if (item.iterations.empty()) {
      text += "[]";
    } else {
      text += "[\n        ";
      fmt::format_to(std::back_inserter(text), "{}", fmt::join(item.iterations, ",\n        "));
      text += "\n      ]";
    }
    text += "\n    }";
  });
  out += ",\n  \"state\": ";
  append_text(out, loop_run_state_name(run.state));
  out += "\n}";
  return out;
}

}  // namespace corvane::loops
