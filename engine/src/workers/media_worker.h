#pragma once
// The media generation worker behind `media.image.generate`, `media.audio.generate` and
// `media.video.generate`: a prompt becomes an asset file in the call's workspace. The engine
// holds no media model; it POSTs {"modality", "params", "prompt"} to the external endpoint
// (`media_provider_from_env`, read afresh on every call), writes the answer's bytes to the
// asset, writes a `.gen.json` sidecar that records how it was made, checks that an image or
// audio asset carries a signature of its kind, and reports path, size and that check.
//
// The asset's folder is opened beneath the workspace (missing folders made on the way), so
// neither a ".." nor a symbolic link inside the workspace can send the write elsewhere; the
// asset and sidecar are replaced whole inside that folder, never through a link. The request
// has a connect limit and a whole-request limit, its body is capped, and the call's stop token
// cancels it. Runs on the slice's own thread; instances hold only their modality and are
// shared by every call.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "workers/media_provider.h"
#include "workers/media_validity.h"
#include "workers/worker_impl.h"

namespace corvane::workers {

enum class MediaModality : std::uint8_t { Image, Audio, Video };
inline constexpr std::array<MediaModality, 3> kMediaModalities = {MediaModality::Image, MediaModality::Audio,
                                                                  MediaModality::Video};

std::string_view media_modality_name(MediaModality modality);       // "image", "audio", "video"
std::string_view media_worker_id(MediaModality modality);           // "media.image.generate", …
std::string_view media_default_asset_path(MediaModality modality);  // "asset.png", "asset.mp3", "asset.mp4"
std::string_view media_mime_type(MediaModality modality);           // "image/png", "audio/mpeg", "video/mp4"
std::optional<MediaModality> media_modality_of_worker(std::string_view worker_id);

// Limits of one provider request: a silent endpoint would otherwise hold the slice (and its
// memory lease) for ever, and the body cap keeps a runaway answer from filling memory.
struct MediaRequestLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds whole{std::chrono::minutes(10)};
  std::size_t max_body_bytes = std::size_t{512} * 1024 * 1024;
};

// The sidecar's file name for an asset's file name: "out.png" -> "out.png.gen.json", "clip"
// (no extension, or one that is not UTF-8) -> "clip.bin.gen.json".
std::string media_sidecar_name(std::string_view asset_name);

// Where one generation writes: the open folder of the asset, the asset's name in it, and its
// path as shown in texts.
struct MediaTarget {
  int directory_fd = -1;
  std::string name;
  std::filesystem::path path;
};

struct MediaWritten {
  std::string path;
  std::uint64_t bytes = 0;
  MediaValidity validity;  // of the bytes written
};

// The provider request and the asset write; an error message for every failure (no provider,
// request, status, empty body, an image or audio answer that does not decode as one, write),
// and nothing written then: the bytes are judged before they reach the asset's name.
tl::expected<MediaWritten, std::string> generate_media(const std::optional<MediaProvider>& provider,
                                                       MediaModality modality, std::string_view prompt,
                                                       const json::Value& params, const MediaTarget& target,
                                                       const MediaRequestLimits& limits, std::stop_token stop);

class MediaWorker final : public WorkerImpl {
 public:
  explicit MediaWorker(MediaModality modality, MediaRequestLimits limits = {}) : modality_(modality), limits_(limits) {}

  // Success: output {"bytes", "modality", "path", "validity"} and the asset as the one
  // artifact, with its sidecar beside it. An asset or sidecar that would land in a protected
  // workspace path (`.git`, `.corvane`, `.mcp.json`) is refused in the sandbox's words before
  // anything is asked of the provider; an image or audio answer that fails the format check
  // fails the call and leaves nothing on disk.
  WorkerResult run(const WorkerCall& call) const override;

  MediaModality modality() const { return modality_; }

 private:
  const MediaModality modality_;
  const MediaRequestLimits limits_;
};

}  // namespace corvane::workers
