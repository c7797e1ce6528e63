/*
 * Turns parsed JSON into connector records, checking the presence and type of the members it
 * reads. `deserialize_connector_def` walks the list and hands each element to
 * `read_connector_def`, which uses the small readers above it for nested values. The first failure
 * ends the whole read and travels up as the error. Keys that are not asked for are ignored, so a
 * record with extra members still reads.
 */
#include "invocation/targets/connector_def.h"

#include <fmt/format.h>

#include "invocation/record_fields.h"

namespace corvane::invocation::targets {
namespace {

// An optional member: absent gives the default; present it must have the right type (null
// included, which is no value for any member).
template <typename Read>
auto optional_member(const json::Value& object, std::string_view key, Read read)
    -> decltype(read(object, key)) {
  auto found = object.find(key);
  // The default is built from the reader's own result type: an empty string for `read_string`, an
  // empty list for `read_strings`. Afterwards an absent member and an empty one look the same.
  if (found == object.end()) return typename decltype(read(object, key))::value_type{};
  return read(*found, key);
}

Result<std::vector<std::string>> read_strings(const json::Value& value, std::string_view key) {
  if (!value.is_array()) return fail(fields::in_field(json::invalid_type(value, "a sequence"), key));
  std::vector<std::string> out;
  for (const json::Value& element : value) {
    // A bad element is reported under the key of the whole list, without its position.
    CORVANE_TRY(text, fields::read_string(element, key));
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::string> required_string(const json::Value& object, std::string_view key) {
  CORVANE_TRY(member, fields::required_member(object, key));
  return fields::read_string(*member, key);
}

Result<ConnectorTransport> read_transport(const json::Value& value) {
  if (!value.is_object()) return fail(fields::in_field(json::invalid_type(value, "internally tagged enum ConnectorTransport"), "transport"));
  CORVANE_TRY(kind, required_string(value, "kind"));
  // The kind is checked before "url" is read, so {"kind": "local"} fails with the unknown variant
  // and not with a missing url.
  if (kind != "remote") {
    return fail(EngineError::serialization(fmt::format("unknown variant `{}`, expected `remote` for field `kind`", kind)));
  }
  CORVANE_TRY(url, required_string(value, "url"));
  return ConnectorTransport{std::move(url)};
}

Result<ConnectorSkill> read_skill(const json::Value& value) {
  CORVANE_CHECK(fields::require_object(value, "struct ConnectorSkill"));
  CORVANE_TRY(name, required_string(value, "name"));
  CORVANE_TRY(description, required_string(value, "description"));
  return ConnectorSkill{std::move(name), std::move(description)};
}

// The signature matches `read_strings`, so both can be passed to `optional_member` as the reader.
// One bad skill fails the whole list.
Result<std::vector<ConnectorSkill>> read_skills(const json::Value& value, std::string_view key) {
  if (!value.is_array()) return fail(fields::in_field(json::invalid_type(value, "a sequence"), key));
  std::vector<ConnectorSkill> out;
  for (const json::Value& element : value) {
    CORVANE_TRY(skill, read_skill(element));
    out.push_back(std::move(skill));
  }
  return out;
}

}  // namespace

Result<ConnectorDef> read_connector_def(const json::Value& value) {
  CORVANE_CHECK(fields::require_object(value, "struct ConnectorDef"));
  ConnectorDef def;
  // The order of these reads decides which error is reported when several members are bad: without
  // "slug" and with a number as "tools", the error is about "slug". Values wait in locals and
  // reach `def` only when all of them have been read.
  CORVANE_TRY(id, required_string(value, "id"));
  CORVANE_TRY(slug, required_string(value, "slug"));
  CORVANE_TRY(name, required_string(value, "name"));
  CORVANE_TRY(version, required_string(value, "version"));
  CORVANE_TRY(category, optional_member(value, "category", fields::read_string));
  CORVANE_TRY(summary, optional_member(value, "summary", fields::read_string));
  CORVANE_TRY(transport_value, fields::required_member(value, "transport"));
  CORVANE_TRY(transport, read_transport(*transport_value));
  CORVANE_TRY(tier_value, fields::required_member(value, "sandboxTier"));
  CORVANE_TRY(tier, sandbox_tier_from_json(*tier_value, "sandboxTier"));
  CORVANE_TRY(tools, optional_member(value, "tools", read_strings));
  CORVANE_TRY(auth_methods, optional_member(value, "authMethods", read_strings));
  CORVANE_TRY(skills, optional_member(value, "skills", read_skills));
  CORVANE_TRY(info, optional_member(value, "info", fields::read_string));
  def.id = std::move(id);
  def.slug = std::move(slug);
  def.name = std::move(name);
  def.version = std::move(version);
  def.category = std::move(category);
  def.summary = std::move(summary);
  def.transport = std::move(transport);
  def.sandbox_tier = tier;
  def.tools = std::move(tools);
  def.auth_methods = std::move(auth_methods);
  def.skills = std::move(skills);
  def.info = std::move(info);
  return def;
}

// All or nothing: one bad element fails the whole list, and the records read before it are
// dropped. An empty array gives an empty list.
Result<std::vector<ConnectorDef>> deserialize_connector_def(const json::Value& list) {
  if (!list.is_array()) return fail(json::invalid_type(list, "a sequence"));
  std::vector<ConnectorDef> out;
  out.reserve(list.size());
  for (const json::Value& element : list) {
    CORVANE_TRY(def, read_connector_def(element));
    out.push_back(std::move(def));
  }
  return out;
}

}  // namespace corvane::invocation::targets
