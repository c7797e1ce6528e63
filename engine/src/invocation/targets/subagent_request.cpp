/*
 * Reads and writes the sub-agent request and selection records as JSON. Each decoder creates an
 * empty record, lists its members as a table of keys and readers bound to that record, and lets
 * one generic routine walk the table over an object or an array. The first failure ends the decode
 * and the partly filled record is dropped with it. The writers emit optional texts as null, which
 * the optional readers take back as absent, so a written request reads back equal.
 */
#include "invocation/targets/subagent_request.h"

#include <fmt/format.h>

#include <functional>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::invocation::targets {
namespace {

using Reader = std::function<Result<void>(const json::Value& value)>;

// One member of a record. `read` holds a reference to the destination, so a table of these must
// not outlive the record it fills.
struct Field {
  std::string_view key;
  bool required = false;
  Reader read;
};

EngineError request_decode_error(std::string message) { return EngineError::serialization(std::move(message)); }

// Appends the member's name to a reader's error and makes it a serialization error. Names pile up
// outwards through nested records: a bad score inside a near miss ends in "for field `score` for
// field `nearMisses`".
EngineError with_field(const EngineError& error, std::string_view key, bool in_object) {
  if (!in_object) return error;
  return request_decode_error(fmt::format("{} for field `{}`", error.message(), key));
}

// One record in either form. An array shorter than its required fields or longer than all of
// them names the record with its field count.
Result<void> read_record(const json::Value& value, std::string_view record, std::span<const Field> fields) {
  if (value.is_object()) {
    // Walks the declared fields rather than the object's own members, which is why unknown keys go
    // unnoticed and why the first error follows declaration order, not the order in the JSON.
    for (const Field& field : fields) {
      auto found = value.find(std::string(field.key));
      if (found == value.end()) {
        // An absent optional member leaves its destination at the initial value; no reader runs
        // for it.
        if (field.required) return fail(request_decode_error(json::missing_field_message(field.key)));
        continue;
      }
      if (auto read = field.read(*found); !read) return fail(with_field(read.error(), field.key, true));
    }
    return {};
  }
  if (value.is_array()) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The shortest array must reach the last required field. For a request only `task` is
      // required, so 1 to 5 elements pass; a selection requires its last member and so needs
      // exactly 6.
      if (fields[i].required) required = i + 1;
    }
    if (value.size() < required || value.size() > fields.size()) {
      return fail(request_decode_error(
          fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, fields.size())));
    }
    // The length check above keeps `i` within `fields`. Elements left off the end keep their
    // initial values, and errors here carry no member name.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = fields[i].read(value[i]); !read) return fail(read.error());
    }
    return {};
  }
  return fail(json::invalid_type(value, fmt::format("struct {}", record)));
}

Reader string_into(std::string& out) {
  return [&out](const json::Value& value) -> Result<void> {
    if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
  };
}

// Null stands for an absent value.
Reader optional_string_into(std::optional<std::string>& out) {
  return [&out](const json::Value& value) -> Result<void> {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
  };
}

// Null is refused here, unlike for optional texts: an empty list is given as [] or, where the
// field is optional, by leaving it out. One element that is not a string fails the whole list.
Reader strings_into(std::vector<std::string>& out) {
  return [&out](const json::Value& value) -> Result<void> {
    if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
    out.clear();
    for (const auto& element : value) {
      if (!element.is_string()) return fail(json::invalid_type(element, "a string"));
      out.push_back(element.get<std::string>());
    }
    return {};
  };
}

// Whole numbers are accepted as well as fractions. The value is fetched as a double and then
// narrowed, so 0.1 becomes the nearest float.
Reader score_into(float& out) {
  return [&out](const json::Value& value) -> Result<void> {
    if (!value.is_number()) return fail(json::invalid_type(value, "f32"));
    out = static_cast<float>(value.get<double>());
    return {};
  };
}

Reader bool_into(bool& out) {
  return [&out](const json::Value& value) -> Result<void> {
    if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
  };
}

Result<NearMiss> decode_near_miss(const json::Value& value) {
  NearMiss miss;
  const Field fields[] = {
      {"specialistId", true, string_into(miss.specialist_id)},
      {"publicId", true, string_into(miss.public_id)},
      {"score", true, score_into(miss.score)},
  };
  if (auto read = read_record(value, "NearMiss", fields); !read) return fail(read.error());
  return miss;
}

// An absent text becomes a default-constructed value, JSON null, so the key is still written.
json::Value request_optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

// Members not set here keep their defaults: empty public id, score 0 and no near misses.
Selection builtin_generic_selection() {
  Selection selection;
  selection.specialist_id = std::string(kGenericSpecialistId);
  selection.operation_class = "generic";
  selection.fallback = true;
  return selection;
}

Result<SubAgentRequest> decode_subagent_request(const json::Value& payload) {
  SubAgentRequest request;
  // The readers point into `request`, so it is declared before the table and returned only once
  // the walk has finished.
  const Field fields[] = {
      {"task", true, string_into(request.task)},
      {"expectedResult", false, optional_string_into(request.expected_result)},
      {"grants", false, strings_into(request.grants)},
      {"parentDomain", false, optional_string_into(request.parent_domain)},
      {"preferredGroup", false, optional_string_into(request.preferred_group)},
  };
  if (auto read = read_record(payload, "SubAgentRequest", fields); !read) return fail(read.error());
  return request;
}

json::Value subagent_request_to_json(const SubAgentRequest& request) {
  json::Value out = json::Value::object();
  out["task"] = request.task;
  out["expectedResult"] = request_optional_text(request.expected_result);
  out["grants"] = request.grants;
  out["parentDomain"] = request_optional_text(request.parent_domain);
  out["preferredGroup"] = request_optional_text(request.preferred_group);
  return out;
}

std::string subagent_text_to_embed(const SubAgentRequest& request) {
  // Trimming serves only the blank test; the text is joined as it came. Task "a" with expected
  // result " b " gives "a", a line feed, then " b ", while "  " gives just "a".
  if (!request.expected_result || trim_unicode(*request.expected_result).empty()) return request.task;
  return fmt::format("{}\n{}", request.task, *request.expected_result);
}

json::Value selection_to_json(const Selection& selection) {
  // Starts as an array so that no near misses are written as [], which `decode_selection` needs:
  // it requires the key and refuses null.
  json::Value misses = json::Value::array();
  for (const NearMiss& miss : selection.near_misses) {
    misses.push_back(json::Value{{"specialistId", miss.specialist_id}, {"publicId", miss.public_id}, {"score", miss.score}});
  }
  json::Value out = json::Value::object();
  out["specialistId"] = selection.specialist_id;
  out["publicId"] = selection.public_id;
  out["operationClass"] = selection.operation_class;
  out["score"] = selection.score;
  out["fallback"] = selection.fallback;
  out["nearMisses"] = std::move(misses);
  return out;
}

// Keeps the input order. An empty array gives an empty list, and one unreadable element fails the
// call instead of being skipped.
Result<std::vector<NearMiss>> deserialize_near_misses(const json::Value& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<NearMiss> misses;
  for (const auto& element : value) {
    auto miss = decode_near_miss(element);
    if (!miss) return fail(miss.error());
    misses.push_back(std::move(*miss));
  }
  return misses;
}

Result<Selection> decode_selection(const json::Value& value) {
  Selection selection;
  // Adapts the list decoder to a field reader; the selection is touched only after the whole list
  // has been read.
  Reader misses = [&selection](const json::Value& list) -> Result<void> {
    auto read = deserialize_near_misses(list);
    if (!read) return fail(read.error());
    selection.near_misses = std::move(*read);
    return {};
  };
  const Field fields[] = {
      {"specialistId", true, string_into(selection.specialist_id)},
      {"publicId", true, string_into(selection.public_id)},
      {"operationClass", true, string_into(selection.operation_class)},
      {"score", true, score_into(selection.score)},
      {"fallback", true, bool_into(selection.fallback)},
      {"nearMisses", true, misses},
  };
  if (auto read = read_record(value, "Selection", fields); !read) return fail(read.error());
  return selection;
}

}  // namespace corvane::invocation::targets
