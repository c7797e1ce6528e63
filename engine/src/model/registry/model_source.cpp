/*
 * Sorts a configured source by its artifact kind and works out the download reference and, except
 * for Ollama and bundled models, a store directory. GGUF and ONNX references have their own
 * readers, which tell URLs from repository paths; the multi-file kinds share one tail that builds
 * a `ModelSpec`. Store directories are formed alike: a name for the repository or URL, then
 * `revision_store_subdir` applied with the source's revision.
 */
#include "model/registry/model_source.h"

#include <string_view>
#include <vector>

#include "config/ai_config.h"
#include "core/unicode_text.h"
#include "net_guard/url.h"
#include "model/registry/hub_urls.h"
#include "model/registry/model_references.h"
#include "model/source_spec.h"
#include "model/store_layout.h"

namespace corvane::model::registry {
namespace {

using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::WeightFormat;

std::string_view source_after_last_slash(std::string_view text) {
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// With `keep_empty`, "a//b" gives three pieces, otherwise two. Keeping them guarantees one piece
// more than there are slashes; dropping them can leave none at all.
std::vector<std::string_view> split_slashes(std::string_view text, bool keep_empty) {
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t slash = text.find('/');
    std::string_view piece = text.substr(0, slash);
    if (keep_empty || !piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) return pieces;
    text.remove_prefix(slash + 1);
  }
}

std::string join_from(const std::vector<std::string_view>& pieces, size_t first) {
  std::string joined;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) joined += '/';
    joined += pieces[i];
  }
  return joined;
}

// Needs at least two pieces, which callers ensure before the call, as nothing is checked here.
std::string first_two(const std::vector<std::string_view>& pieces) {
  return std::string(pieces[0]) + "/" + std::string(pieces[1]);
}

ResolvedSource resolve_gguf(const ModelSource& source) {
  const std::string_view ref = trim_unicode(source.ref);
  ResolvedSource::GgufFile file;
  std::string dir;
  if (net_guard::is_web_url(ref)) {
    file.url = std::string(ref);
    file.file_name = std::string(source_after_last_slash(ref));
    auto resolve_url = parse_hub_resolve_url(ref);
    // A hub download link shares its directory name with a plain reference to the same repository;
    // another URL gets a name derived from the URL itself.
    dir = resolve_url ? repo_dir_name(WeightFormat::Gguf, resolve_url->repo) : url_store_dir_name(WeightFormat::Gguf, ref);
  } else {
    const auto pieces = split_slashes(ref, false);
    std::string repo;
    std::string path;
    // "o/n/q4/m.gguf" splits into the repository "o/n" and the path "q4/m.gguf"; the file name is
    // later cut from that path as "m.gguf".
    if (pieces.size() >= 3) {
      repo = first_two(pieces);
      path = join_from(pieces, 2);
    } else {
      // A shorter reference gives its last segment to the path: "weights/m.gguf" becomes "weights"
      // and "m.gguf". With no slash the suffix cannot match, so the whole text serves as both.
      path = std::string(source_after_last_slash(ref));
      const std::string suffix = "/" + path;
      repo = std::string(ref.ends_with(suffix) ? ref.substr(0, ref.size() - suffix.size()) : ref);
    }
    file.file_name = std::string(source_after_last_slash(path));
    file.url = hub_file_url(repo, revision_ref_name(source.revision), path);
    dir = repo_dir_name(WeightFormat::Gguf, repo);
  }
  file.store_dir = revision_store_subdir(dir, source.revision);
  file.digest = source.digest;
  return {std::move(file)};
}

ResolvedSource resolve_onnx(const ModelSource& source) {
  const std::string_view ref = trim_unicode(source.ref);
  // A reference without a slash, empty text included, selects the built-in core, and its wording
  // is not looked at further.
  if (ref.find('/') == std::string_view::npos) return {ResolvedSource::Bundled{}};
  ResolvedSource::OnnxRepo onnx;
  if (auto resolve_url = parse_hub_resolve_url(ref)) {
    onnx.repo = std::move(resolve_url->repo);
    onnx.path = std::move(resolve_url->path);
  } else if (!net_guard::is_web_url(ref)) {
    // Empty pieces are kept here; since a slash is known to be present, there are at least two
    // pieces, as `first_two` requires.
    const auto pieces = split_slashes(ref, true);
    if (pieces.size() == 2) {
      onnx.repo = std::string(ref);
      onnx.path = "onnx/model.onnx";
    } else {
      onnx.repo = first_two(pieces);
      onnx.path = join_from(pieces, 2);
    }
  } else {
    // The repository stays empty, so the store directory below is named from an empty repository.
    onnx.path = std::string(ref);
  }
  onnx.store_dir = revision_store_subdir(repo_dir_name(WeightFormat::Onnx, onnx.repo), source.revision);
  return {std::move(onnx)};
}

}  // namespace

ResolvedSource resolve_model_source(const ModelSource& source) {
  switch (source.kind) {
    case ModelArtifactKind::Ollama:
      return {ResolvedSource::Ollama{source.ref, source.ollama_url.value_or(std::string(config::kLocalOllamaEndpoint))}};
    case ModelArtifactKind::Onnx: return resolve_onnx(source);
    case ModelArtifactKind::Gguf: return resolve_gguf(source);
    case ModelArtifactKind::Safetensors:
    case ModelArtifactKind::Gptq:
    case ModelArtifactKind::Awq:
    case ModelArtifactKind::Exl2:
    case ModelArtifactKind::Exl3:
    case ModelArtifactKind::Mlx:
    case ModelArtifactKind::TensorRt:
      break;
  }
  auto spec = model_spec_from_source(source);
  const std::string repo = parse_hub_repo_ref(source.ref).repo;
  // The format is read here, before the next statement moves the spec into the result.
  std::string store_dir = revision_store_subdir(repo_dir_name(spec.format, repo), source.revision);
  return {ResolvedSource::RegistrySpec{std::move(spec), std::move(store_dir)}};
}

}  // namespace corvane::model::registry
