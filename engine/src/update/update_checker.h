#pragma once
// The release query: asks the product's release service whether a newer engine exists on a
// channel, reads its answer strictly, completes the answer's flat form, and downloads the
// executable it offers.
//
// Releases are fetched only over https; plain http is allowed only to a loopback host (local
// release servers in development and tests). The account credential rides only on a query to
// an https release origin or to the configured API origin, never on a download. Each call
// builds its own HTTP client; nothing is shared between calls, so every function here is safe
// from any thread.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "account/service_origin.h"
#include "net/http_client.h"

namespace corvane::update {

inline constexpr std::string_view kUpdateComponent = "engine";
inline constexpr std::string_view kUpdatePlatform = "linux";
inline constexpr std::string_view kUpdateArch = "amd64";

struct ArtifactInfo {
  std::string platform;
  std::string arch;
  std::string url;
  std::string checksum;  // "sha256:<hex>"

  bool operator==(const ArtifactInfo&) const = default;
};

struct ReleaseInfo {
  std::string version;
  std::string notes;
  std::vector<std::string> changelog;

  bool operator==(const ReleaseInfo&) const = default;
};

// The release service's answer. The service writes either the nested form (`release` and
// `artifact`) or the flat one (`version`, `forced`, `minSupportedVersion`, `artifacts`, …),
// which `normalize_update_response` folds into the nested one.
struct UpdateResponse {
  bool update_available = false;
  bool critical = false;
  std::optional<ReleaseInfo> release;
  std::optional<ArtifactInfo> artifact;
  std::string version;
  std::string notes;
  std::vector<std::string> changelog;
  bool forced = false;
  std::string min_supported_version;
  std::vector<ArtifactInfo> artifacts;

  bool operator==(const UpdateResponse&) const = default;
};

enum class UpdateErrorKind {
  Network,           // the HTTP client's error text
  Http,              // a status outside 200..299
  Decode,            // the JSON reader's text
  ChecksumMismatch,
  Refused,           // a URL this engine will not fetch a release from
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Network;
  std::string detail;  // Network, Decode and Refused
  int status = 0;      // Http

  // "release check failed: …", "release service returned HTTP 404", "bad release response: …",
  // "checksum mismatch — update aborted", or the refusal as it is.
  std::string text() const;

  bool operator==(const UpdateError&) const = default;
};

template <typename T>
using UpdateCheckResult = tl::expected<T, UpdateError>;

// What the checks take from the account area. Both are asked at each check; either may be
// empty (no credential is sent, only the release origin's own scheme decides).
struct AccountAccess {
  // The credential header (name and value), or none when the engine is signed out.
  std::function<std::optional<net::HttpHeader>()> resolve_auth_header;
  // The configured API base URL; a release origin equal to its origin may get the credential.
  std::function<std::string()> api_base_url;
};

// "{origin}/v1/{component}/{channel}/latest?platform=linux&arch=amd64&current={version}" with
// every trailing "/" of the origin removed; the values are inserted unescaped.
std::string release_query_url(std::string_view origin, std::string_view component, std::string_view channel,
                              std::string_view version);

// Reads one `UpdateResponse`: unknown keys are ignored; a repeated key, a value of the wrong
// type or anything after the document is a Decode error.
UpdateCheckResult<UpdateResponse> decode_update_response(std::string_view text);

// Completes a flat-form answer: the release, the artifact for linux/amd64, whether it is newer
// than `current` and whether it is critical. A nested answer is returned unchanged.
UpdateResponse normalize_update_response(UpdateResponse response, std::string_view current);

// Asks the release service (5 seconds for the whole request) and returns the normalised answer.
UpdateCheckResult<UpdateResponse> check_for_update(std::string_view component, std::string_view channel,
                                                   const AccountAccess& account, std::stop_token stop = {});

// Downloads the artifact (120 seconds for the whole transfer, no credential) and verifies its
// checksum; returns the bytes.
UpdateCheckResult<std::string> download_artifact(const ArtifactInfo& artifact, std::stop_token stop = {});

}  // namespace corvane::update
