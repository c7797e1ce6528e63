/*
 * Downloads a roles pack in three requests, registry document, pack and signature, and returns it
 * only after `verify_roles_pack` accepts it. The registry document decides which URLs are fetched
 * next, and `get` applies the same URL check, stall limit and size cap mechanism to each request.
 * Origin and key come from one `RolesPackTrust`, which a process-wide slot can replace for tests.
 */
#include "roles/catalog/pack_sync.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "account/service_origin.h"
#include "core/json.h"
#include "core/status_line.h"
#include "core/try.h"
#include "net/http_client.h"
#include "core/process_slot.h"

namespace corvane::roles {
namespace {

constexpr std::string_view kPackTarget = "corvane_engine::cli::role_rules::pack";

// The release signing key of the roles channel (minisign key id CFD40CB2EFF3EC58). Only the
// public half lives here; the secret half never enters the repository.
constexpr std::array<unsigned char, 32> kRolesPackPublicKey = {
    0x1b, 0x96, 0x55, 0xef, 0xb7, 0x75, 0xcd, 0x00, 0x08, 0x96, 0x49, 0xfd, 0x75, 0xb5, 0x6c, 0x99,
    0x5e, 0x32, 0x1b, 0xe1, 0xc3, 0x3b, 0x88, 0x0a, 0x3a, 0x0d, 0x76, 0x24, 0x9b, 0x34, 0xa8, 0x40};
constexpr std::array<unsigned char, 8> kRolesPackKeyId = {0x58, 0xec, 0xf3, 0xef, 0xb2, 0x0c, 0xd4, 0xcf};

// A transfer slower than this for this long has stalled.
constexpr net::LowSpeedLimit kSyncLowSpeed{.bytes_per_second = 1024, .window = std::chrono::seconds(30)};

// The length is passed along, so a zero byte inside a key does not cut the string short.
template <std::size_t N>
std::string bytes_text(const std::array<unsigned char, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Shared by `roles_pack_trust`, which reads it, and `ScopedRolesPackTrust`, which fills and clears
// it. Empty means the built-in key applies.
ProcessSlot<const RolesPackTrust>& trust_override() {
  static ProcessSlot<const RolesPackTrust> slot;
  return slot;
}

Result<RegistryArtifact> read_artifact(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct RegistryArtifact"));
  RegistryArtifact artifact;
  // Pairs each key with the member it fills. A missing key leaves that member empty, while a value
  // that is not a string, null included, is an error.
  for (auto [key, target] : {std::pair{"url", &artifact.url}, std::pair{"checksum", &artifact.checksum}}) {
    const json::Value* field = json::member(value, key);
    if (!field) continue;
    if (!field->is_string()) return fail(json::field_invalid_type(*field, "a string", key));
    *target = field->get<std::string>();
  }
  return artifact;
}

// Paths are appended with their own leading slash, so "origin//" has to become "origin" or the URL
// would contain a run of slashes.
std::string without_trailing_slashes(std::string origin) {
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

// One GET with the sync's limits; "{url}: {cause}" when it cannot be made or fails.
RolesPackResult<net::HttpResponse> get(const net::HttpClient& client, const std::string& url, std::size_t max_bytes,
                                      std::stop_token stop) {
  // Runs before anything is sent. It matters most for the pack and signature URLs, which come from
  // the registry document and not from the chosen origin.
  if (auto refusal = account::release_fetch_refusal(url)) {
    return tl::unexpected(RolesPackError::fetch(fmt::format("{}: {}", url, *refusal)));
  }
  net::HttpRequest request;
  request.url = url;
  // Size alone must not fail a steady download: 32 MiB at 64 KiB per second takes 512 seconds. The
  // low-speed limit ends a stalled one instead.
  request.timeout = net::kNoOverallLimit;
  request.low_speed = kSyncLowSpeed;
  request.max_body_bytes = max_bytes;
  auto response = client.send(request, std::move(stop));
  if (!response) return tl::unexpected(RolesPackError::fetch(fmt::format("{}: {}", url, response.error().message())));
  return std::move(*response);
}

}  // namespace

Result<RegistryRelease> decode_registry_release(std::string_view text) {
  CORVANE_TRY(value, json::parse(text));
  if (!value.is_object()) return fail(json::invalid_type(value, "struct RegistryRelease"));
  RegistryRelease release;
  // A document without "artifacts" decodes to an empty list; `sync_roles_pack` is what turns that
  // into an error.
  if (const json::Value* artifacts = json::member(value, "artifacts")) {
    if (!artifacts->is_array()) return fail(json::field_invalid_type(*artifacts, "a sequence", "artifacts"));
    for (const json::Value& element : *artifacts) {
      CORVANE_TRY(artifact, read_artifact(element));
      release.artifacts.push_back(std::move(artifact));
    }
  }
  if (const json::Value* signature = json::member(value, "signatureUrl"); signature && !signature->is_null()) {
    if (!signature->is_string()) return fail(json::field_invalid_type(*signature, "a string", "signatureUrl"));
    release.signature_url = signature->get<std::string>();
  }
  return release;
}

// Returns shared ownership, so a sync already under way keeps its key and origin even if the
// override is removed meanwhile.
std::shared_ptr<const RolesPackTrust> roles_pack_trust() {
  if (auto installed = trust_override().get()) return installed;
  static const auto built_in = std::make_shared<const RolesPackTrust>(
      RolesPackTrust{bytes_text(kRolesPackPublicKey), bytes_text(kRolesPackKeyId), std::nullopt});
  return built_in;
}

ScopedRolesPackTrust::ScopedRolesPackTrust(RolesPackTrust trust) {
  trust_override().install(std::make_shared<const RolesPackTrust>(std::move(trust)));
}

// Clears the slot instead of restoring an earlier value, which is why these objects cannot be
// nested.
ScopedRolesPackTrust::~ScopedRolesPackTrust() { trust_override().install(nullptr); }

std::string roles_release_origin() {
  // The order is the order of preference.
  constexpr std::array<std::string_view, 2> kVariables = {"CORVANE_RELEASES_API", "CORVANE_ROLES_CDN"};
  auto choice = account::choose_origin(kVariables, account::kDefaultReleaseEndpoint);
  if (choice.refused) {
    log_warn(kPackTarget,
             "[role_rules] CORVANE_RELEASES_API/CORVANE_ROLES_CDN override REFUSED (production build) — using the "
             "pinned origin");
  }
  return without_trailing_slashes(std::move(choice.origin));
}

RolesPackResult<SyncedPack> sync_roles_pack(std::stop_token stop) {
  // Taken once, so the origin and the key used for verification belong to the same trust even if
  // the slot changes during the downloads.
  const auto trust = roles_pack_trust();
  const std::string origin = trust->origin ? without_trailing_slashes(*trust->origin) : roles_release_origin();
  const std::string registry_url = fmt::format("{}/v1/roles/stable/latest", origin);
  const net::HttpClient client;

  auto registry = get(client, registry_url, kRegistryMaxBytes, stop);
  if (!registry) return tl::unexpected(registry.error());
  // Keeps an error page from being reported as a decode failure.
  if (registry->status >= 400 && registry->status <= 599) {
    return tl::unexpected(
        RolesPackError::fetch(fmt::format("HTTP status {} for url ({})", registry->status, registry_url)));
  }
  auto release = decode_registry_release(registry->body);
  if (!release) return tl::unexpected(RolesPackError::fetch(fmt::format("registry decode: {}", release.error().message())));
  if (release->artifacts.empty()) return tl::unexpected(RolesPackError::fetch("registry release carries no artifact"));
  // Refers into `release`, which must stay alive and unmoved until verification has used the
  // checksum.
  const RegistryArtifact& artifact = release->artifacts.front();
  // A pack at "roles.pack" has its signature looked for at "roles.pack.minisig" unless the
  // registry names another URL.
  const std::string signature_url = release->signature_url.value_or(artifact.url + ".minisig");

  auto pack = get(client, artifact.url, kPackMaxBytes, stop);
  if (!pack) return tl::unexpected(pack.error());
  auto signature = get(client, signature_url, kSignatureMaxBytes, stop);
  if (!signature) return tl::unexpected(signature.error());

  auto verified = verify_roles_pack(pack->body, signature->body, artifact.checksum, kRolesEngineVersion,
                                    trust->public_key, trust->key_id);
  if (!verified) return tl::unexpected(verified.error());
  // The bodies are moved out only now, after verification has read them, so the caller receives
  // the very bytes that were checked.
  return SyncedPack{std::move(*verified), std::move(pack->body), std::move(signature->body)};
}

}  // namespace corvane::roles
