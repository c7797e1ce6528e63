/*
 * Turns the parsed JSON of the connector catalogue into `ConnectorDef` values.
 * `deserialize_connector_def` hands each array element to `read_connector_def`, which reads the
 * members one after another and passes the nested ones to `read_transport` and `read_skills`. The
 * first failure ends the whole read and goes up unchanged, so no half-filled entry or shortened
 * list is returned. The functions share no state.
 */
#include "cells/connector_def.h"

#include <array>

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::cells {

using invocation::sandbox_tier_from_json;
namespace {

// An optional member: absent gives the default; present it must have the right type (null
// included, which is no value for any member).
template <typename Read>
auto optional_member(const json::Value& object, std::string_view key, Read read)
    -> decltype(read(object, key)) {
  // The caller must have checked that `object` is a JSON object. An absent member gives the
  // value-initialised result of `read`: an empty string or an empty list here.
  auto found = object.find(key);
  if (found == object.end()) return typename decltype(read(object, key))::value_type{};
  return read(*found, key);
}

Result<ConnectorTransport> read_transport(const json::Value& value) {
  // The transport value does not know its own key, so "transport" is added to the error here.
  if (!value.is_object()) return fail(json::in_field(json::invalid_type(value, "internally tagged enum ConnectorTransport"), "transport"));
  CORVANE_TRY(kind, json::string_field(value, "kind"));
  // The array is both the accepted value and the list quoted in the error. Only its first element
  // is compared, so a second kind needs its own branch as well as an entry here.
  static constexpr std::array<std::string_view, 1> kTransportKinds = {"remote"};
  if (kind != kTransportKinds[0]) return fail(json::unknown_variant(kind, kTransportKinds, "kind"));
  CORVANE_TRY(url, json::string_field(value, "url"));
  return ConnectorTransport{std::move(url)};
}

Result<ConnectorSkill> read_skill(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct ConnectorSkill"));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(description, json::string_field(value, "description"));
  return ConnectorSkill{std::move(name), std::move(description)};
}

// An empty array gives an empty list, while one bad skill fails the list and with it the
// connector.
Result<std::vector<ConnectorSkill>> read_skills(const json::Value& value, std::string_view key) {
  if (!value.is_array()) return fail(json::in_field(json::invalid_type(value, "a sequence"), key));
  std::vector<ConnectorSkill> out;
  for (const json::Value& element : value) {
    CORVANE_TRY(skill, read_skill(element));
    out.push_back(std::move(skill));
  }
  return out;
}

}  // namespace

Result<ConnectorDef> read_connector_def(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct ConnectorDef"));
  ConnectorDef def;
  // The order of these reads decides which error is reported: an entry lacking both "id" and
  // "version" fails on "id". `def` is filled only after the last read has succeeded.
  CORVANE_TRY(id, json::string_field(value, "id"));
  CORVANE_TRY(slug, json::string_field(value, "slug"));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(version, json::string_field(value, "version"));
  CORVANE_TRY(category, optional_member(value, "category", json::read_string<json::Value>));
  CORVANE_TRY(summary, optional_member(value, "summary", json::read_string<json::Value>));
  CORVANE_TRY(transport_value, json::required_field(value, "transport"));
  CORVANE_TRY(transport, read_transport(*transport_value));
  CORVANE_TRY(tier_value, json::required_field(value, "sandboxTier"));
  CORVANE_TRY(tier, sandbox_tier_from_json(*tier_value, "sandboxTier"));
  CORVANE_TRY(tools, optional_member(value, "tools", json::read_string_list<json::Value>));
  CORVANE_TRY(auth_methods, optional_member(value, "authMethods", json::read_string_list<json::Value>));
  CORVANE_TRY(skills, optional_member(value, "skills", read_skills));
  CORVANE_TRY(info, optional_member(value, "info", json::read_string<json::Value>));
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

// An empty array is a valid, empty catalogue; null or a single object is an error.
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

}  // namespace corvane::cells
