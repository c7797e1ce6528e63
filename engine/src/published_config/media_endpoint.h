#pragma once
// The media generation endpoint that the served configuration names (`media.endpoint`). Boot
// installs it here instead of writing `CORVANE_MEDIA_ENDPOINT` into the process environment:
// a `setenv` while the runtime's threads run races every `getenv` of the process. A child that
// needs the endpoint gets it passed explicitly.
//
// The operator's variable always wins: readers take `CORVANE_MEDIA_ENDPOINT` when it is set
// and not blank, and only then the installed endpoint. Safe from any thread.

#include <optional>
#include <string>

namespace corvane::published_config {

// Replaces the installed endpoint (none removes it); returns the previous one.
std::optional<std::string> install_media_endpoint(std::optional<std::string> endpoint);
// The endpoint installed from the configuration, or none.
std::optional<std::string> installed_media_endpoint();

// `CORVANE_MEDIA_ENDPOINT` trimmed when it is set and not blank, else the installed endpoint.
std::optional<std::string> media_endpoint();

}  // namespace corvane::published_config
