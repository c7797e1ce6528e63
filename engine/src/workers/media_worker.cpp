/*
 * Turns a call's parameters into an asset file by way of a provider request, with a fixed table
 * supplying what differs between modalities. The prompt, path and protected targets are checked
 * first, so those refusals create no folder and send no request. From then on an open folder
 * descriptor says where bytes go, while the path serves messages and results. The answer is judged
 * in memory, written, and then described in a sidecar beside it.
 */
#include "workers/media_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/atomic_file.h"
#include "platform/safe_open.h"
#include "tools/path_confinement.h"
#include "workers/media_validity.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

struct ModalityFacts {
  std::string_view name;
  std::string_view worker_id;
  std::string_view default_path;
  std::string_view mime_type;
};

// Rows stand in the order of the MediaModality enumerators, because the lookup below uses the
// enumerator's value as the index: Audio is 1 and finds the second row. A new enumerator needs its
// row in the matching place.
constexpr std::array<ModalityFacts, 3> kFacts = {{
    {"image", "media.image.generate", "asset.png", "image/png"},
    {"audio", "media.audio.generate", "asset.mp3", "audio/mpeg"},
    {"video", "media.video.generate", "asset.mp4", "video/mp4"},
}};

const ModalityFacts& facts(MediaModality modality) { return kFacts[static_cast<std::size_t>(modality)]; }

WorkerResult failed(std::string message) { return failed_worker_result(std::move(message)); }

// Shared by the check on the path's text and by the opening of the folder, so both refusals read
// alike to the caller.
std::string unsafe_path(std::string_view relative) {
  return fmt::format("unsafe media path '{}' (must stay in the workspace)", relative);
}

// Absolute paths and ".." components are refused; "." and ordinary names pass.
bool lexically_inside(const std::filesystem::path& relative) {
  if (relative.has_root_name() || relative.has_root_directory()) return false;
  // Whole components are compared, before any normalising: "a/../b.png" is refused although it
  // would end up inside, while "..b.png" is an ordinary name and passes.
  for (const auto& component : relative) {
    if (component == "..") return false;
  }
  return true;
}

std::string os_text(int number) { return platform::OsError{number}.text(); }

// The asset's folder opened beneath the workspace (missing folders made); an error message
// when the way leads out of the workspace or the folder cannot be had.
tl::expected<platform::UniqueFd, std::string> open_asset_folder(const std::filesystem::path& workspace,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view relative,
                                                                 const std::filesystem::path& output) {
  platform::UniqueFd root(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return tl::unexpected(fmt::format("writing {}: {}", output.string(), os_text(errno)));
  auto opened = platform::open_directory_beneath(root.get(), folder, true);
  if (opened) return std::move(*opened);
  const int number = opened.error().number;
  // These two codes are taken to mean that the way led out or through a link, so the caller gets
  // the unsafe path text; any other code keeps the system's own text.
  if (number == EXDEV || number == ELOOP) return tl::unexpected(unsafe_path(relative));
  return tl::unexpected(fmt::format("writing {}: {}", output.string(), os_text(number)));
}

}  // namespace

std::string_view media_modality_name(MediaModality modality) { return facts(modality).name; }
std::string_view media_worker_id(MediaModality modality) { return facts(modality).worker_id; }
std::string_view media_default_asset_path(MediaModality modality) { return facts(modality).default_path; }
std::string_view media_mime_type(MediaModality modality) { return facts(modality).mime_type; }

std::optional<MediaModality> media_modality_of_worker(std::string_view worker_id) {
  for (MediaModality modality : kMediaModalities) {
    if (facts(modality).worker_id == worker_id) return modality;
  }
  return std::nullopt;
}

std::string media_sidecar_name(std::string_view asset_name) {
  const std::filesystem::path name{std::string(asset_name)};
  // The extension starts at the last dot, and a leading dot starts none: "a.tar.gz" becomes
  // "a.tar.gz.gen.json", while "clip." has only a bare dot and becomes "clip.bin.gen.json".
  const std::string extension = name.extension().string();
  // ".png" and the like; a bare "." or one that is not UTF-8 counts as none.
  if (extension.size() > 1 && is_valid_utf8(extension)) return fmt::format("{}.gen.json", asset_name);
  return fmt::format("{}.bin.gen.json", name.stem().string());
}

tl::expected<MediaWritten, std::string> generate_media(const std::optional<MediaProvider>& provider,
                                                       MediaModality modality, std::string_view prompt,
                                                       const json::Value& params, const MediaTarget& target,
                                                       const MediaRequestLimits& limits, std::stop_token stop) {
  if (!provider) {
    return tl::unexpected(fmt::format(
        "no embedded media runtime \u2014 set CORVANE_MEDIA_ENDPOINT (+ optional CORVANE_MEDIA_KEY) to an external {} "
        "generator to enable generation",
        media_modality_name(modality)));
  }
  json::Ordered body = json::Ordered::object();
  body["modality"] = std::string(media_modality_name(modality));
  body["params"] = json::Ordered::parse(json::to_compact(params));
  body["prompt"] = std::string(prompt);

  net::HttpRequest request;
  request.method = "POST";
  request.url = provider->endpoint;
  request.headers.push_back({"Content-Type", "application/json"});
  // The client never shows a header's value in an error or a log, so the key stays unseen.
  if (provider->key) request.headers.push_back({"Authorization", fmt::format("Bearer {}", *provider->key)});
  request.body = json::to_compact(body);
  request.connect_timeout = limits.connect;
  request.timeout = limits.whole;
  request.max_body_bytes = limits.max_body_bytes;

  auto response = net::HttpClient().send(request, std::move(stop));
  if (!response) return tl::unexpected(fmt::format("media provider request failed: {}", response.error().message()));
  // Only 2xx goes on: a redirect status that reaches this point is a failure too, and so, just
  // below, is a 2xx answer without a body, such as a 204.
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(fmt::format("media provider returned HTTP {}", net::http_status_text(response->status)));
  }
  if (response->body.empty()) return tl::unexpected(std::string("media provider returned an empty body"));
  // Judged before the asset's name holds them: a failed generation leaves nothing behind, not
  // even over a file that was there.
  const MediaValidity validity = validate_media_bytes(response->body, media_mime_type(modality));
  // Video is exempt because the format check knows no video signature and reports false for every
  // clip; a video answer is written whatever its bytes are, as long as there are some.
  if (modality != MediaModality::Video && (!validity.decodes || validity.byte_len == 0)) {
    return tl::unexpected(fmt::format(
        "media provider returned {} bytes for {} but they do not decode as {} \u2014 treated as a FAILED generation; "
        "nothing was written",
        response->body.size(), to_utf8_lossy(target.path.native()), media_modality_name(modality)));
  }
  // The target is given by descriptor and file name rather than by path, so the write stays tied
  // to the folder that was opened and checked earlier.
  if (auto written = platform::replace_file_at(target.directory_fd, target.name, response->body); !written) {
    return tl::unexpected(fmt::format("writing {}: {}", target.path.string(), written.error().text()));
  }
  // The path is repaired to valid UTF-8 for use in JSON; for a name with broken bytes it differs
  // from the name on disk.
  return MediaWritten{to_utf8_lossy(target.path.native()), response->body.size(), validity};
}

WorkerResult MediaWorker::run(const WorkerCall& call) const {
  const std::string_view name = media_modality_name(modality_);
  const std::string prompt(trim_unicode(string_param(call.params, "prompt")));
  if (prompt.empty()) return failed(fmt::format("{}.generate needs a non-empty `prompt`", name));

  std::string relative(trim_unicode(string_param(call.params, "path")));
  if (relative.empty()) relative = std::string(media_default_asset_path(modality_));
  if (!lexically_inside(relative)) return failed(unsafe_path(relative));

  // "./a/x.png" and "a/x.png" name the same asset; a trailing "/" names its folder's file.
  std::filesystem::path normal = std::filesystem::path(relative).lexically_normal();
  // "shots/day/" has no file name after normalising, so its last slash is dropped: the asset
  // becomes "day" in the folder "shots", with "day.bin.gen.json" as its sidecar.
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  const std::filesystem::path output = call.workspace_dir / relative;
  // The workspace's git folder, approvals, hooks and MCP server list are no worker's to write:
  // refused before a folder is made or the provider asked.
  for (const std::filesystem::path& written :
       {normal, normal.parent_path() / media_sidecar_name(normal.filename().string())}) {
    if (tools::lands_in_protected_folder(call.workspace_dir.string(), (call.workspace_dir / written).string())) {
      return failed(tools::protected_folder_refusal(relative));
    }
  }
  // The descriptor is owned here and the target only borrows it, so this must stay alive until the
  // sidecar is written.
  auto folder = open_asset_folder(call.workspace_dir, normal.parent_path(), relative, output);
  if (!folder) return failed(std::move(folder.error()));

  const json::Value* nested = call.params.is_object() ? json::member(call.params, "params") : nullptr;
  // A nested "params" is sent alone; without one the provider gets the call's whole parameters.
  // {"prompt": "a cat", "size": 512} is thus sent entire, with the prompt inside "params" as well
  // as beside it, and the sidecar records the same value.
  const json::Value provider_params = nested != nullptr ? *nested : call.params;
  const MediaTarget target{folder->get(), normal.filename().string(), output};
  auto generated = generate_media(media_provider_from_env(), modality_, prompt, provider_params, target, limits_, call.stop);
  if (!generated) return failed(std::move(generated.error()));

  json::Ordered sidecar = json::Ordered::object();
  sidecar["asset"] = is_valid_utf8(target.name) ? target.name : std::string();
  sidecar["modality"] = std::string(name);
  sidecar["params"] = json::Ordered::parse(json::to_compact(provider_params));
  sidecar["prompt"] = prompt;
  // The sidecar only records how the asset was made; losing it does not fail the call.
  (void)platform::replace_file_at(target.directory_fd, media_sidecar_name(target.name), json::to_pretty(sidecar));
  const MediaValidity& validity = generated->validity;
  WorkerResult result;
  result.artifacts.push_back(generated->path);
  // For video the validity says "decodes": false even on success, so it has to be read together
  // with the modality.
  result.output = {{"bytes", generated->bytes},
                   {"modality", std::string(name)},
                   {"path", generated->path},
                   {"validity", media_validity_to_json_value(validity)}};
  return result;
}

}  // namespace corvane::workers
