#pragma once
// Workers: the worker catalogue and the execution of workers, media generation among them.
// Tier 8: it may include its own tier and every lower one.
//
// The external media provider that media generation workers call: its endpoint and optional
// key, read from the environment at each call. The key is a secret: never logged or shown.

#include <optional>
#include <string>

namespace corvane::workers {

struct MediaProvider {
  std::string endpoint;
  std::optional<std::string> key;

  bool operator==(const MediaProvider&) const = default;
};

// The media endpoint (CORVANE_MEDIA_ENDPOINT trimmed when not blank, else the served
// configuration's; none when neither) and CORVANE_MEDIA_KEY trimmed (absent when unset or blank).
std::optional<MediaProvider> media_provider_from_env();

}  // namespace corvane::workers
