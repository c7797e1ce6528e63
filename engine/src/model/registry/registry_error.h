#pragma once
// The model registry's error: what went wrong while resolving or listing a model at its
// registry, shown by fixed texts that name the repository, the revision and the cause. The
// cause travels as a value too (timed out, cancelled, …) where it came from a request, so
// callers decide on it without reading the text. A plain value.

#include <string>

#include <tl/expected.hpp>

#include "core/error.h"
#include "published_config/model_spec.h"

namespace corvane::model::registry {

struct RegistryError {
  enum class Kind { CannotFetch, CredentialEnvMissing, RevisionUnresolved, TreeUnavailable, NoValidFileSet, Http };

  Kind kind = Kind::Http;
  published_config::RegistryKind registry = published_config::RegistryKind::None;  // CannotFetch
  std::string subject;   // the repository id, or the variable name of CredentialEnvMissing
  std::string revision;  // the ref text or revision of RevisionUnresolved and TreeUnavailable
  std::string message;   // the reason, cause or message
  EngineError::Cause cause = EngineError::Cause::Unspecified;
  // The registry answered, but with a reply that does not read as the one asked for (a
  // RevisionUnresolved or TreeUnavailable whose cause is the reply's shape, not its absence).
  bool broken_reply = false;

  static RegistryError cannot_fetch(published_config::RegistryKind registry, std::string reason);
  static RegistryError credential_env_missing(std::string variable);
  static RegistryError revision_unresolved(std::string repo, std::string ref, const RegistryError& cause);
  static RegistryError revision_unresolved(std::string repo, std::string ref, std::string cause);
  static RegistryError tree_unavailable(std::string repo, std::string revision, const RegistryError& cause);
  static RegistryError tree_unavailable(std::string repo, std::string revision, std::string cause);
  static RegistryError no_valid_file_set(std::string message);
  static RegistryError http(std::string message, EngineError::Cause cause = EngineError::Cause::Unspecified);

  // "registry {} cannot fetch: {}", "revision resolution failed for '{}' @ '{}': {} — …",
  // "http: {}" and the rest, as the variants' texts give them.
  std::string text() const;
  bool is(EngineError::Cause wanted) const { return cause == wanted; }

  bool operator==(const RegistryError&) const = default;
};

template <typename T>
using RegistryResult = tl::expected<T, RegistryError>;

}  // namespace corvane::model::registry
