/*
 * Builds the registry's errors and renders them as text. The factories fill the members their kind
 * needs, and `text` picks the wording by `kind` and reads those same members. An error made from
 * another one keeps that error's whole text as its message and takes over its cause value, so the
 * added context does not hide what callers decide on.
 */
#include "model/registry/registry_error.h"

#include <fmt/format.h>

namespace corvane::model::registry {

RegistryError RegistryError::cannot_fetch(published_config::RegistryKind registry, std::string reason) {
  // Members not named here keep the struct's defaults, so `cause` stays `Unspecified`.
  return {.kind = Kind::CannotFetch, .registry = registry, .message = std::move(reason)};
}

RegistryError RegistryError::credential_env_missing(std::string variable) {
  return {.kind = Kind::CredentialEnvMissing, .subject = std::move(variable)};
}

RegistryError RegistryError::revision_unresolved(std::string repo, std::string ref, const RegistryError& cause) {
  // The inner error is rendered now and kept as a string: an `Http` error with the message "timed
  // out" becomes "http: timed out" within the outer sentence.
  RegistryError error = revision_unresolved(std::move(repo), std::move(ref), cause.text());
  // The string overload leaves `cause` at `Unspecified`, so it has to be copied over after the
  // call.
  error.cause = cause.cause;
  return error;
}

RegistryError RegistryError::revision_unresolved(std::string repo, std::string ref, std::string cause) {
  return {.kind = Kind::RevisionUnresolved, .subject = std::move(repo), .revision = std::move(ref),
          .message = std::move(cause)};
}

RegistryError RegistryError::tree_unavailable(std::string repo, std::string revision, const RegistryError& cause) {
  RegistryError error = tree_unavailable(std::move(repo), std::move(revision), cause.text());
  // Copied for the same reason as in `revision_unresolved`: without it a cancelled or timed-out
  // listing would show that only in its text.
  error.cause = cause.cause;
  return error;
}

RegistryError RegistryError::tree_unavailable(std::string repo, std::string revision, std::string cause) {
  return {.kind = Kind::TreeUnavailable, .subject = std::move(repo), .revision = std::move(revision),
          .message = std::move(cause)};
}

RegistryError RegistryError::no_valid_file_set(std::string message) {
  return {.kind = Kind::NoValidFileSet, .message = std::move(message)};
}

RegistryError RegistryError::http(std::string message, EngineError::Cause cause) {
  return {.kind = Kind::Http, .message = std::move(message), .cause = cause};
}

std::string RegistryError::text() const {
  switch (kind) {
    case Kind::CannotFetch:
      return fmt::format("registry {} cannot fetch: {}", published_config::variant_name(registry), message);
    case Kind::CredentialEnvMissing:
      // `{0}` puts the one variable name in both places, so HF_TOKEN appears in the statement and
      // again in the export command.
      return fmt::format(
          "credential env var '{0}' is not set \xe2\x80\x94 export it (`export {0}=\xe2\x80\xa6`) or remove the "
          "credential from the model spec",
          subject);
    case Kind::RevisionUnresolved:
      return fmt::format(
          "revision resolution failed for '{}' @ '{}': {} \xe2\x80\x94 a moving ref must resolve to an immutable "
          "revision at fetch time (D5); nothing was downloaded",
          subject, revision, message);
    case Kind::TreeUnavailable:
      return fmt::format(
          "file-tree enumeration failed for '{}' @ '{}': {} \xe2\x80\x94 the fetcher never guesses sibling files; "
          "nothing was downloaded",
          subject, revision, message);
    case Kind::NoValidFileSet: return fmt::format("no valid file set: {}", message);
    case Kind::Http: return fmt::format("http: {}", message);
  }
  // Reached only if `kind` holds a value outside the enumeration. The switch has no default label,
  // which lets a compiler warn about a new kind that has no text.
  return message;
}

}  // namespace corvane::model::registry
