#pragma once
// Where the engine reaches the product's outside services that are built into it (the
// release service here; the model hub from the model area), and the one rule by which a
// development or test engine points one of them elsewhere: an environment variable naming
// the origin, honoured outside production only. A production engine ignores it (its caller
// says so once on standard error), so whoever sets the environment cannot choose what a
// production engine downloads and runs. Such services are reached over https, or over plain
// http to a loopback host only.
//
// Read afresh on every call; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::account {

// The release service's origin when CORVANE_RELEASES_API does not name another.
inline constexpr std::string_view kDefaultReleaseEndpoint = "https://releases.corvane.dev";

// The value of `variable` (as set, untrimmed) when it is set and this is not a production
// engine; none otherwise.
std::optional<std::string> origin_override(std::string_view variable);
// True when `variable` is set but ignored because this is a production engine.
bool origin_override_refused(std::string_view variable);

// The origin a list of override variables chooses for a service pinned at `pinned`: the
// first variable that is set decides, even when its value is blank (the later ones are not
// read); a value blank after trimming, or none set, gives `pinned`. A production engine
// always gets `pinned`, and `refused` says a non-blank value was ignored.
struct OriginChoice {
  std::string origin;
  bool refused = false;
};
OriginChoice choose_origin(std::span<const std::string_view> variables, std::string_view pinned);

// True when CORVANE_RELEASES_API holds a value ignored because this is a production engine.
bool release_origin_override_refused();
// The release service's origin by `choose_origin` over CORVANE_RELEASES_API alone.
std::string release_api_origin();
// None when a release may be fetched from `url` (https, or http to a loopback host); else
// why not: "refusing to fetch a release from {scheme}://{host}[:port]: releases are fetched
// only over https" (the rest of the URL, which may carry a token, is left out).
std::optional<std::string> release_fetch_refusal(std::string_view url);

}  // namespace corvane::account
