#include "embeddings/embedding_model.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "daemon/embedding_paths.h"
#include "llm/onnx/ort_session.h"
#include "llm/tokenizer/tokenizer.h"
#include "model/downloads/file_transfer.h"
#include "model/registry/hub_urls.h"
#include "platform/atomic_file.h"

namespace corvane::embeddings {
namespace {

constexpr std::array<EmbeddingModelInfo, 3> kModels = {{
    {EmbeddingModelId::BgeLargeEnV15, "bge-large-en-v1.5", "BAAI/bge-large-en-v1.5", 1024, Pooling::Cls, 512},
    {EmbeddingModelId::BgeSmallEnV15, "bge-small-en-v1.5", "BAAI/bge-small-en-v1.5", 384, Pooling::Cls, 512},
    {EmbeddingModelId::JinaEmbeddingsV2BaseCode, "jina-embeddings-v2-base-code", "jinaai/jina-embeddings-v2-base-code",
     768, Pooling::MaskedMean, 8192},
}};

// The three files of a model folder and where each one lives in the hub repository.
struct ModelFile {
  std::string_view local;
  std::string_view remote;
};
constexpr std::array<ModelFile, 3> kModelFiles = {{
    {"model.onnx", "onnx/model.onnx"},
    {"tokenizer.json", "tokenizer.json"},
    {"config.json", "config.json"},
}};

// Texts per session run: a request of hundreds of texts (a role catalogue) stays within a
// bounded activation size instead of one tensor of all of them.
constexpr std::size_t kBatchTexts = 32;

std::optional<std::uint64_t> config_number(const json::Value& config, std::string_view key) {
  auto found = config.find(std::string(key));
  if (found == config.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

const EmbeddingModelInfo& embedding_model_info(EmbeddingModelId id) {
  for (const auto& info : kModels) {
    if (info.id == id) return info;
  }
  return kModels.front();
}

struct EmbeddingModel::Impl {
  // Set at opening, then read-only.
  const EmbeddingModelInfo* info = nullptr;
  std::optional<llm::tokenizer::Tokenizer> tokenizer;
  std::shared_ptr<const llm::onnx::OrtModelSession> session;
  std::size_t width = 0;
  std::size_t max_tokens = 0;
  std::int64_t pad_id = 0;
  bool feeds_token_types = false;
  std::size_t output_index = 0;

  Result<Vectors> run_batch(std::span<const llm::tokenizer::Encoding> batch) const;
};

namespace {

Result<void> check_inputs(const llm::onnx::OrtModelSession& session, std::string_view model, bool& token_types) {
  bool ids = false;
  bool mask = false;
  for (const auto& input : session.inputs()) {
    if (input.name != "input_ids" && input.name != "attention_mask" && input.name != "token_type_ids") {
      return fail(EngineError::ai(fmt::format("{}: the graph asks for input `{}`, which the runner does not feed",
                                              model, input.name)));
    }
    if (input.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
      return fail(EngineError::ai(fmt::format("{}: input `{}` is {}, expected Int64", model, input.name,
                                              llm::onnx::element_type_name(input.element_type))));
    }
    ids = ids || input.name == "input_ids";
    mask = mask || input.name == "attention_mask";
    token_types = token_types || input.name == "token_type_ids";
  }
  if (!ids || !mask) {
    return fail(EngineError::ai(fmt::format("{}: the graph lacks `{}`", model, ids ? "attention_mask" : "input_ids")));
  }
  return {};
}

// The vector of each sequence of `batch` pooled from `hidden` ([batch, seq, width]).
Vectors pool(const float* hidden, std::size_t seq, std::size_t width, std::span<const llm::tokenizer::Encoding> batch,
             Pooling pooling) {
  Vectors out;
  out.reserve(batch.size());
  for (std::size_t b = 0; b < batch.size(); ++b) {
    const float* rows = hidden + b * seq * width;
    if (pooling == Pooling::Cls) {
      out.emplace_back(rows, rows + width);
      continue;
    }
    std::vector<float> sum(width, 0.0f);
    std::size_t counted = 0;
    for (std::size_t s = 0; s < batch[b].ids.size(); ++s) {
      if (batch[b].attention_mask[s] == 0) continue;
      for (std::size_t h = 0; h < width; ++h) sum[h] += rows[s * width + h];
      ++counted;
    }
    if (counted > 0) {
      for (auto& value : sum) value /= static_cast<float>(counted);
    }
    out.push_back(std::move(sum));
  }
  return out;
}

}  // namespace

Result<Vectors> EmbeddingModel::Impl::run_batch(std::span<const llm::tokenizer::Encoding> batch) const {
  std::size_t seq = 0;
  for (const auto& encoding : batch) seq = std::max(seq, encoding.ids.size());
  const std::size_t count = batch.size() * seq;
  std::vector<std::int64_t> ids(count, pad_id), mask(count, 0), types(count, 0);
  for (std::size_t b = 0; b < batch.size(); ++b) {
    const auto& encoding = batch[b];
    for (std::size_t s = 0; s < encoding.ids.size(); ++s) {
      ids[b * seq + s] = encoding.ids[s];
      mask[b * seq + s] = encoding.attention_mask[s];
      types[b * seq + s] = s < encoding.type_ids.size() ? encoding.type_ids[s] : 0;
    }
  }
  const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(batch.size()), static_cast<std::int64_t>(seq)};
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> owned;
    std::vector<const char*> names;
    auto add = [&](const char* name, std::vector<std::int64_t>& data) {
      owned.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(), shape.data(), 2));
      names.push_back(name);
    };
    add("input_ids", ids);
    add("attention_mask", mask);
    if (feeds_token_types) add("token_type_ids", types);
    std::vector<const OrtValue*> values;
    for (const auto& value : owned) values.push_back(value);
    auto outputs = session->run(names, values);
    if (!outputs) return fail(outputs.error());
    const Ort::Value& hidden = (*outputs)[output_index];
    auto described = hidden.GetTensorTypeAndShapeInfo();
    if (described.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return fail(EngineError::ai(fmt::format("the hidden state is {}, expected Float32",
                                              llm::onnx::element_type_name(described.GetElementType()))));
    }
    auto dims = described.GetShape();
    if (dims.size() != 3 || dims[0] != shape[0] || dims[1] != shape[1] || dims[2] <= 0) {
      return fail(EngineError::ai(fmt::format("the hidden state has shape [{}], expected [{}, {}, hidden]",
                                              fmt::join(dims, ", "), shape[0], shape[1])));
    }
    return pool(hidden.GetTensorData<float>(), seq, static_cast<std::size_t>(dims[2]), batch, info->pooling);
  } catch (const Ort::Exception& error) {
    return fail(EngineError::ai(error.what()));
  }
}

EmbeddingModel::EmbeddingModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EmbeddingModel::~EmbeddingModel() = default;

const EmbeddingModelInfo& EmbeddingModel::info() const { return *impl_->info; }
std::size_t EmbeddingModel::width() const { return impl_->width; }
std::size_t EmbeddingModel::max_tokens() const { return impl_->max_tokens; }

Result<std::shared_ptr<const EmbeddingModel>> EmbeddingModel::open(const EmbeddingModelInfo& info,
                                                                   const std::filesystem::path& folder, int threads) {
  auto impl = std::make_unique<Impl>();
  impl->info = &info;
  auto config_text = platform::read_file_if_exists(folder / "config.json");
  if (!config_text) return fail(EngineError::ai(config_text.error().message()));
  if (!*config_text) return fail(EngineError::ai(fmt::format("{} is missing", (folder / "config.json").string())));
  auto config = json::parse(**config_text);
  if (!config || !config->is_object()) {
    return fail(EngineError::ai(fmt::format("{}: not a JSON object", (folder / "config.json").string())));
  }
  impl->width = config_number(*config, "hidden_size").value_or(info.width);
  impl->max_tokens = info.max_tokens;
  if (auto positions = config_number(*config, "max_position_embeddings"); positions && *positions > 0) {
    impl->max_tokens = std::min<std::size_t>(impl->max_tokens, *positions);
  }
  auto tokenizer = llm::tokenizer::Tokenizer::from_json_file(folder / "tokenizer.json");
  if (!tokenizer) return fail(EngineError::ai(tokenizer.error().message()));
  impl->tokenizer = std::move(*tokenizer);
  for (std::string_view pad : {"[PAD]", "<pad>"}) {
    if (auto id = impl->tokenizer->token_to_id(pad)) {
      impl->pad_id = *id;
      break;
    }
  }
  auto session = llm::onnx::open_ort_session(folder / "model.onnx", threads);
  if (!session) return fail(session.error());
  if (auto inputs = check_inputs(**session, info.name, impl->feeds_token_types); !inputs) return fail(inputs.error());
  const auto& outputs = (*session)->output_names();
  if (outputs.empty()) return fail(EngineError::ai(fmt::format("{}: the graph has no output", info.name)));
  auto hidden = std::find(outputs.begin(), outputs.end(), "last_hidden_state");
  impl->output_index = hidden == outputs.end() ? 0 : static_cast<std::size_t>(hidden - outputs.begin());
  impl->session = std::move(*session);
  return std::shared_ptr<const EmbeddingModel>(new EmbeddingModel(std::move(impl)));
}

Result<Vectors> EmbeddingModel::embed(std::span<const std::string> texts) const {
  Vectors out;
  out.reserve(texts.size());
  std::vector<llm::tokenizer::Encoding> batch;
  for (std::size_t start = 0; start < texts.size(); start += kBatchTexts) {
    batch.clear();
    for (const auto& text : texts.subspan(start, std::min(kBatchTexts, texts.size() - start))) {
      auto encoding = impl_->tokenizer->encode(text, true, impl_->max_tokens);
      if (!encoding) return fail(EngineError::ai(fmt::format("tokenize: {}", encoding.error().message())));
      batch.push_back(std::move(*encoding));
    }
    auto vectors = impl_->run_batch(batch);
    if (!vectors) return fail(vectors.error());
    for (auto& vector : *vectors) out.push_back(std::move(vector));
  }
  return out;
}

Result<void> fetch_missing_model_files(const EmbeddingModelInfo& info, const std::filesystem::path& folder,
                                       std::stop_token stop) {
  if (auto made = config::ensure_dir(folder); !made) return fail(EngineError::ai(made.error().message()));
  for (const auto& file : kModelFiles) {
    const auto target = folder / file.local;
    std::error_code error;
    if (std::filesystem::exists(target, error)) continue;
    const auto url = model::registry::hub_file_url(info.repository, "main", file.remote);
    auto transfer = model::transfer_file(url, target, {}, stop);
    if (!transfer) {
      return fail(EngineError::ai(fmt::format("fetch {}/{}: {}", info.repository, file.remote, transfer.error())));
    }
    if (transfer->already_installed) continue;
    if (auto installed = model::install_partial(*transfer)) {
      return fail(EngineError::ai(fmt::format("install {}: {}", target.string(), installed.message())));
    }
  }
  return {};
}

Result<std::shared_ptr<const EmbeddingModel>> create_embedding_model(EmbeddingModelId id,
                                                                     const std::optional<std::filesystem::path>& cache_dir,
                                                                     std::stop_token stop) {
  const auto& info = embedding_model_info(id);
  const auto folder = (cache_dir ? *cache_dir : daemon::default_embed_cache_dir()) / info.name;
  if (auto fetched = fetch_missing_model_files(info, folder, stop); !fetched) return fail(fetched.error());
  // A few threads per run: the session shares the host with turns, tools and other runs.
  const int threads = static_cast<int>(std::min(4u, cpu_count()));
  return EmbeddingModel::open(info, folder, threads);
}

}  // namespace corvane::embeddings
