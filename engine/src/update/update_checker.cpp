#include "update/update_checker.h"

#include <chrono>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/version.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"
#include "update/release_version.h"
#include "update/staged_update.h"

namespace corvane::update {
namespace {

using Json = json::Value;
using Status = tl::expected<void, EngineError>;

constexpr std::chrono::seconds kCheckTimeout{5};
constexpr std::chrono::seconds kDownloadTimeout{120};
// An answer is a few hundred bytes; an engine executable some tens of megabytes.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
constexpr std::size_t kMaxArtifactBytes = 512u * 1024 * 1024;

UpdateError update_error(UpdateErrorKind kind, std::string detail) { return UpdateError{kind, std::move(detail), 0}; }

// ---- strict reading of the answer ----

// Absent keys keep their default; a present key must have the type, null included.
Status read_bool(const Json& object, std::string_view name, bool& out) {
  const Json* field = json::member(object, name);
  if (!field) return {};
  if (!field->is_boolean()) return tl::unexpected(json::field_invalid_type(*field, "a boolean", name));
  out = field->get<bool>();
  return {};
}

Status read_string(const Json& object, std::string_view name, std::string& out) {
  const Json* field = json::member(object, name);
  if (!field) return {};
  if (!field->is_string()) return tl::unexpected(json::field_invalid_type(*field, "a string", name));
  out = field->get<std::string>();
  return {};
}

Status read_strings(const Json& object, std::string_view name, std::vector<std::string>& out) {
  const Json* field = json::member(object, name);
  if (!field) return {};
  if (!field->is_array()) return tl::unexpected(json::field_invalid_type(*field, "a sequence", name));
  for (const auto& item : *field) {
    if (!item.is_string()) return tl::unexpected(json::field_invalid_type(item, "a string", name));
    out.push_back(item.get<std::string>());
  }
  return {};
}

Result<ArtifactInfo> read_artifact(const Json& value, std::string_view field) {
  if (!value.is_object()) return fail(json::field_invalid_type(value, "struct ArtifactInfo", field));
  ArtifactInfo artifact;
  for (auto status : {read_string(value, "platform", artifact.platform), read_string(value, "arch", artifact.arch),
                      read_string(value, "url", artifact.url), read_string(value, "checksum", artifact.checksum)}) {
    if (!status) return fail(status.error());
  }
  return artifact;
}

Result<ReleaseInfo> read_release(const Json& value) {
  if (!value.is_object()) return fail(json::field_invalid_type(value, "struct ReleaseInfo", "release"));
  ReleaseInfo release;
  for (auto status : {read_string(value, "version", release.version), read_string(value, "notes", release.notes),
                      read_strings(value, "changelog", release.changelog)}) {
    if (!status) return fail(status.error());
  }
  return release;
}

Result<UpdateResponse> read_response(const Json& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct UpdateResponse"));
  UpdateResponse response;
  for (auto status : {read_bool(value, "updateAvailable", response.update_available),
                      read_bool(value, "critical", response.critical), read_string(value, "version", response.version),
                      read_string(value, "notes", response.notes),
                      read_strings(value, "changelog", response.changelog),
                      read_bool(value, "forced", response.forced),
                      read_string(value, "minSupportedVersion", response.min_supported_version)}) {
    if (!status) return fail(status.error());
  }
  if (const Json* release = json::member(value, "release"); release && !release->is_null()) {
    auto read = read_release(*release);
    if (!read) return fail(read.error());
    response.release = std::move(*read);
  }
  if (const Json* artifact = json::member(value, "artifact"); artifact && !artifact->is_null()) {
    auto read = read_artifact(*artifact, "artifact");
    if (!read) return fail(read.error());
    response.artifact = std::move(*read);
  }
  if (const Json* artifacts = json::member(value, "artifacts")) {
    if (!artifacts->is_array()) return fail(json::field_invalid_type(*artifacts, "a sequence", "artifacts"));
    for (const auto& item : *artifacts) {
      auto read = read_artifact(item, "artifacts");
      if (!read) return fail(read.error());
      response.artifacts.push_back(std::move(*read));
    }
  }
  return response;
}

// ---- normalisation ----

std::optional<ArtifactInfo> select_artifact(const std::vector<ArtifactInfo>& artifacts) {
  for (const auto& artifact : artifacts) {
    std::string platform = to_lower_ascii(artifact.platform);
    std::string arch = to_lower_ascii(artifact.arch);
    if (platform == "linux" && (arch == "x86_64" || arch == "amd64")) return artifact;
  }
  if (artifacts.size() == 1 && artifacts[0].platform.empty() && artifacts[0].arch.empty()) return artifacts[0];
  return std::nullopt;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// ---- where releases and the credential may go ----

bool credential_may_go_to(std::string_view request_url, const AccountAccess& account) {
  auto url = net_guard::parse_url(request_url);
  if (!url) return false;
  if (url->scheme == "https") return true;
  if (!account.api_base_url) return false;
  auto api = net_guard::parse_url(account.api_base_url());
  return api && net_guard::same_origin(*url, *api);
}

// The body of a 2xx answer; a transport failure is a Network error, any other status an Http
// error carrying it.
UpdateCheckResult<std::string> fetch_release_body(const net::HttpRequest& request, std::stop_token stop) {
  auto response = net::HttpClient().send(request, std::move(stop));
  if (!response) return tl::unexpected(update_error(UpdateErrorKind::Network, response.error().message()));
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(UpdateError{UpdateErrorKind::Http, {}, response->status});
  }
  return std::move(response->body);
}

}  // namespace

std::string UpdateError::text() const {
  switch (kind) {
    case UpdateErrorKind::Network: return fmt::format("release check failed: {}", detail);
    case UpdateErrorKind::Http: return fmt::format("release service returned HTTP {}", status);
    case UpdateErrorKind::Decode: return fmt::format("bad release response: {}", detail);
    case UpdateErrorKind::ChecksumMismatch: return "checksum mismatch \xe2\x80\x94 update aborted";
    case UpdateErrorKind::Refused: return detail;
  }
  return detail;
}

std::string release_query_url(std::string_view origin, std::string_view component, std::string_view channel,
                              std::string_view version) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return fmt::format("{}/v1/{}/{}/latest?platform={}&arch={}&current={}", origin, component, channel, kUpdatePlatform,
                     kUpdateArch, version);
}

UpdateCheckResult<UpdateResponse> decode_update_response(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return tl::unexpected(update_error(UpdateErrorKind::Decode, value.error().message()));
  auto response = read_response(*value);
  if (!response) return tl::unexpected(update_error(UpdateErrorKind::Decode, response.error().message()));
  return std::move(*response);
}

UpdateResponse normalize_update_response(UpdateResponse response, std::string_view current) {
  if (response.release || is_blank(response.version)) return response;
  response.release = ReleaseInfo{response.version, response.notes, response.changelog};
  response.artifact = select_artifact(response.artifacts);

  auto offered = parse_release_version(response.version);
  auto running = parse_release_version(current);
  if (!offered || !running) {
    response.update_available = false;
    response.critical = false;
    return response;
  }
  response.update_available = *offered > *running;
  if (!response.update_available) {
    response.critical = false;
  } else if (response.forced) {
    response.critical = true;
  } else {
    auto minimum = is_blank(response.min_supported_version)
                       ? std::nullopt
                       : parse_release_version(response.min_supported_version);
    response.critical = minimum && *running < *minimum;
  }
  return response;
}

UpdateCheckResult<UpdateResponse> check_for_update(std::string_view component, std::string_view channel,
                                                   const AccountAccess& account, std::stop_token stop) {
  net::HttpRequest request;
  request.url = release_query_url(account::release_api_origin(), component, channel, kEngineVersion);
  if (auto refusal = account::release_fetch_refusal(request.url)) {
    return tl::unexpected(update_error(UpdateErrorKind::Refused, *refusal));
  }
  request.headers.push_back({"accept", "application/json"});
  if (account.resolve_auth_header && credential_may_go_to(request.url, account)) {
    if (auto header = account.resolve_auth_header()) request.headers.push_back(std::move(*header));
  }
  request.timeout = kCheckTimeout;
  request.max_body_bytes = kMaxAnswerBytes;

  auto body = fetch_release_body(request, std::move(stop));
  if (!body) return tl::unexpected(body.error());
  auto decoded = decode_update_response(*body);
  if (!decoded) return tl::unexpected(decoded.error());
  return normalize_update_response(std::move(*decoded), kEngineVersion);
}

UpdateCheckResult<std::string> download_artifact(const ArtifactInfo& artifact, std::stop_token stop) {
  if (auto refusal = account::release_fetch_refusal(artifact.url)) {
    return tl::unexpected(update_error(UpdateErrorKind::Refused, *refusal));
  }
  net::HttpRequest request;
  request.url = artifact.url;
  request.timeout = kDownloadTimeout;
  request.max_body_bytes = kMaxArtifactBytes;

  auto body = fetch_release_body(request, std::move(stop));
  if (body && !verify_sha256_checksum(*body, artifact.checksum)) {
    return tl::unexpected(update_error(UpdateErrorKind::ChecksumMismatch, {}));
  }
  return body;
}

}  // namespace corvane::update
