#pragma once
// A fake media generation endpoint on the loopback server: "POST /{sample}" answers with one
// generated sample (png, jpg, gif, bmp, webp, wav, mp3, ogg, flac, txt), "POST /empty" with an
// empty 200 body, "POST /status/{code}" with that status, "POST /hang" never (until the
// server stops), and "POST /flood" with a chunked body that keeps coming until the client
// hangs up. The samples are written once per process by fixtures/make_media_samples.py with
// Debian's python3, into the build tree. Every request is recorded.
//
// Serving from construction; handlers run on the server's threads; `requests` may be read
// from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct MediaRequestSeen {
  std::string path;
  std::string body;
  std::optional<std::string> authorization;
  std::string content_type;
};

// The folder of generated samples ("sample.png", …); generated on the first call.
const std::filesystem::path& media_samples_dir();

class FakeMediaEndpoint {
 public:
  FakeMediaEndpoint();

  // "http://127.0.0.1:{port}/{route}".
  std::string url(std::string_view route) const { return server_.url("/" + std::string(route)); }
  std::vector<MediaRequestSeen> requests() const;
  // Requests that reached "/hang" so far.
  int hanging() const;

 private:
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::vector<MediaRequestSeen> requests_;  // guarded by mutex_
  int hanging_ = 0;                         // guarded by mutex_
};

}  // namespace corvane::testing
