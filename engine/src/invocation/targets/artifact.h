#pragma once
// Stored artifacts as the artifact target sees them: the nine kinds, a listing entry, one
// fetched artifact with its strict JSON reader, where local artifacts are looked up, and the
// `ArtifactSource` interface the target hands its work to (the engine's one source is
// `BuiltinArtifactSource`, targets/builtin_artifact_source.h; the interface stays as the test
// seam the artifact target's tests fill). Values are plain; a source is
// shared by every artifact invocation and must be safe to call from many threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::targets {

enum class ArtifactKind : std::uint8_t {
  Template,
  Skill,
  Agent,
  Loop,
  Library,
  Plugin,
  CellDef,
  ConnectorDef,
  ModelBinding,
};

inline constexpr std::array<std::string_view, 9> kArtifactKindNames = {
    "template", "skill", "agent", "loop", "library", "plugin", "cell_def", "connector_def", "model_binding",
};

std::string_view artifact_kind_name(ArtifactKind kind);
// Exact names only (no case folding, no trimming).
std::optional<ArtifactKind> parse_artifact_kind(std::string_view name);

struct ArtifactSummary {
  ArtifactKind kind = ArtifactKind::Template;
  std::string id;
  std::string version;  // empty when the source has none
  std::string title;

  bool operator==(const ArtifactSummary&) const = default;
};

struct ArtifactBody {
  ArtifactKind kind = ArtifactKind::Template;
  std::string id;
  std::string version;
  std::string body;
  std::string digest;  // empty unless the source supplies one

  bool operator==(const ArtifactBody&) const = default;
};

// {"body","digest","id","kind","version"}.
json::Value artifact_body_to_json(const ArtifactBody& artifact);
// An object with all five keys ("kind" one of the nine names, the others strings; further
// keys ignored) or an array of exactly the five values in that order.
Result<ArtifactBody> decode_artifact_body(const json::Value& value);

// Where local artifacts are looked up for one fetch; an absent root is the source's default.
struct ArtifactRoots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> workdir;
};

// "id@version" split at the first "@": (id, version); no "@": (the text, ""). Not trimmed.
std::pair<std::string, std::string> split_id_at_version(std::string_view id_at_version);

class ArtifactSource {
 public:
  virtual ~ArtifactSource() = default;

  // The artifacts of `kind` whose ids pass `filter` (empty: all).
  virtual Result<std::vector<ArtifactSummary>> list(ArtifactKind kind, std::string_view filter,
                                                    std::stop_token stop) const = 0;
  // The artifact named by `id_at_version`; none when it is not found.
  virtual Result<std::optional<ArtifactBody>> fetch(ArtifactKind kind, std::string_view id_at_version,
                                                    const ArtifactRoots& roots, std::stop_token stop) const = 0;
};

}  // namespace corvane::invocation::targets
