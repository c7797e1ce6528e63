#pragma once
// One entry of the connector catalogue: a remote tool service reached over https, with the
// sandbox tier it declares. The reader is strict (unknown keys skipped; a missing required
// member, a null or a wrong type fails the whole entry); the engine never writes entries.
// Plain values; the reader is pure.

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "invocation/kinds.h"

namespace corvane::cells {

using invocation::SandboxTier;

// How the connector is reached; "remote" is the only kind.
struct ConnectorTransport {
  std::string url;  // the endpoint, as written

  bool operator==(const ConnectorTransport&) const = default;
};

struct ConnectorSkill {
  std::string name;
  std::string description;

  bool operator==(const ConnectorSkill&) const = default;
};

struct ConnectorDef {
  std::string id;
  std::string slug;
  std::string name;
  std::string version;
  std::string category;
  std::string summary;
  ConnectorTransport transport;
  SandboxTier sandbox_tier = SandboxTier::Tier0InProcess;
  std::vector<std::string> tools;
  std::vector<std::string> auth_methods;
  std::vector<ConnectorSkill> skills;
  std::string info;

  bool operator==(const ConnectorDef&) const = default;
};

// Required: "id", "slug", "name", "version", "transport" ({"kind": "remote", "url"}) and
// "sandboxTier" (one of "tier0InProcess" … "tier3Microvm"). Serialization errors such as
// "missing field `version`", "unknown variant `local`, expected `remote` for field `kind`".
Result<ConnectorDef> read_connector_def(const json::Value& value);

// Every element of a JSON array; the first failing entry fails the list.
Result<std::vector<ConnectorDef>> deserialize_connector_def(const json::Value& list);

}  // namespace corvane::cells
