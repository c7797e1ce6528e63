#include "model/registry/fetch_plan.h"

#include <gtest/gtest.h>

namespace corvane::model::registry {
namespace {

using published_config::WeightFormat;

PlannedFile req(std::string path) { return {std::move(path), true}; }
PlannedFile opt(std::string path) { return {std::move(path), false}; }

const std::string kNoConfig = "has no config.json — the runtime needs it at the repo root";
const std::string kSeveralGguf = "has 2 .gguf files — set a quant (e.g. \"Q4_K_M\") or name the file";

std::string onnx_needs(std::string_view name) {
  return "has no " + std::string(name) +
         " — the ONNX runtime needs it (standard Optimum/onnx-community exports ship it at the repo root)";
}

TEST(FetchPlan, PlansAndRefusalsByFormat) {
  struct Case {
    std::string name;
    WeightFormat format;
    std::optional<std::string> quant;
    std::optional<std::string> file;
    Listing listing;
    tl::expected<FetchPlan, std::string> expected;
  };
  const Listing sharded_safetensors = {"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors",
                                       "model.safetensors.index.json",     "config.json",
                                       "tokenizer.json",                   "README.md"};
  const Listing two_gguf = {"m-Q4_K_M.gguf", "m-Q8_0.gguf", "README.md"};
  const Listing exl2 = {"out-4.0bpw/model.safetensors", "out-6.0BPW/model.safetensors", "config.json",
                        "measurement.json"};
  const Listing onnx = {"onnx/model.onnx", "onnx/model.onnx_data", "onnx/model.onnx.data", "tokenizer.json",
                        "config.json"};
  const Case cases[] = {
      {"safetensors shards, index, config, tokenizer; README not planned", WeightFormat::Safetensors, {}, {},
       sharded_safetensors,
       FetchPlan{req("model-00001-of-00002.safetensors"), req("model-00002-of-00002.safetensors"),
                 req("model.safetensors.index.json"), req("config.json"), req("tokenizer.json")}},
      {"safetensors without config.json", WeightFormat::Safetensors, {}, {},
       {"model.safetensors", "tokenizer.json"}, tl::unexpected(kNoConfig)},
      {"config.json only below the root does not count", WeightFormat::Mlx, {}, {},
       {"model.safetensors", "sub/config.json"}, tl::unexpected(kNoConfig)},
      {"no safetensors weights", WeightFormat::Awq, {}, {}, {"config.json", "model.bin"},
       tl::unexpected(std::string("has no .safetensors weights in its file tree"))},
      {"gptq: quantize_config required, side files optional, quant ignored", WeightFormat::Gptq, "nothing", {},
       {"special_tokens_map.json", "tokenizer.model", "quantize_config.json", "config.json", "tokenizer.json",
        "W.SafeTensors", "tokenizer_config.json", "generation_config.json"},
       FetchPlan{req("W.SafeTensors"), req("config.json"), req("quantize_config.json"), req("tokenizer.json"),
                 opt("tokenizer.model"), opt("tokenizer_config.json"), opt("generation_config.json"),
                 opt("special_tokens_map.json")}},
      {"exl2 narrowed by the quant, measurement optional", WeightFormat::Exl2, "4.0BPW", {}, exl2,
       FetchPlan{req("out-4.0bpw/model.safetensors"), req("config.json"), opt("measurement.json")}},
      {"exl3 quant that no path contains keeps all weights", WeightFormat::Exl3, "8.0bpw", {}, exl2,
       FetchPlan{req("out-4.0bpw/model.safetensors"), req("out-6.0BPW/model.safetensors"), req("config.json"),
                 opt("measurement.json")}},
      {"gguf without quant or file over two candidates", WeightFormat::Gguf, {}, {}, two_gguf,
       tl::unexpected(kSeveralGguf)},
      {"gguf quant matches in any letter case", WeightFormat::Gguf, "q4_k_m", {}, two_gguf,
       FetchPlan{req("m-Q4_K_M.gguf")}},
      {"gguf given file not listed, although the quant would match", WeightFormat::Gguf, "q4_k_m", "m-Q5.gguf",
       two_gguf, tl::unexpected(std::string("has no 'm-Q5.gguf'"))},
      {"gguf given file listed", WeightFormat::Gguf, {}, "m-Q8_0.gguf", two_gguf, FetchPlan{req("m-Q8_0.gguf")}},
      {"gguf quant matching nothing", WeightFormat::Gguf, "IQ2_XS", {}, two_gguf,
       tl::unexpected(std::string("has no .gguf matching quant 'IQ2_XS'"))},
      {"gguf without candidates", WeightFormat::Gguf, {}, {}, {"README.md"},
       tl::unexpected(std::string("has no .gguf files in its file tree"))},
      {"gguf one candidate at any depth", WeightFormat::Gguf, {}, {}, {"README.md", "sub/only.gguf"},
       FetchPlan{req("sub/only.gguf")}},
      {"selected shard plans all shards in listing order", WeightFormat::Gguf, {},
       "qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf",
       {"qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf", "README.md", "qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf",
        "qwen2.5-7b-instruct-q4_k_m-00001-of-00003.gguf"},
       FetchPlan{req("qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf"),
                 req("qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf")}},
      {"upper-case .GGUF shard planned alone", WeightFormat::Gguf, "00001", {},
       {"name-00001-of-00002.GGUF", "name-00002-of-00002.GGUF"}, FetchPlan{req("name-00001-of-00002.GGUF")}},
      {"four-digit total planned alone", WeightFormat::Gguf, "0001", {},
       {"name-0001-of-0002.gguf", "name-0002-of-0002.gguf"}, FetchPlan{req("name-0001-of-0002.gguf")}},
      {"lone shard planned alone", WeightFormat::Gguf, {}, {}, {"name-00001-of-00002.gguf"},
       FetchPlan{req("name-00001-of-00002.gguf")}},
      {"onnx default path, _data over .data", WeightFormat::Onnx, {}, {}, onnx,
       FetchPlan{req("onnx/model.onnx"), req("onnx/model.onnx_data"), req("tokenizer.json"), req("config.json")}},
      {"onnx given file with .data and optional side files", WeightFormat::Onnx, "q8 ignored", "model_q8.onnx",
       {"special_tokens_map.json", "model_q8.onnx.data", "config.json", "model_q8.onnx", "tokenizer.json",
        "tokenizer_config.json"},
       FetchPlan{req("model_q8.onnx"), req("model_q8.onnx.data"), req("tokenizer.json"), req("config.json"),
                 opt("tokenizer_config.json"), opt("special_tokens_map.json")}},
      {"onnx model path not listed", WeightFormat::Onnx, {}, {}, {"model.onnx", "tokenizer.json", "config.json"},
       tl::unexpected(std::string("has no 'onnx/model.onnx'"))},
      {"onnx lacking tokenizer.json and config.json names tokenizer.json", WeightFormat::Onnx, {}, {},
       {"onnx/model.onnx"}, tl::unexpected(onnx_needs("tokenizer.json"))},
      {"onnx lacking config.json", WeightFormat::Onnx, {}, {}, {"onnx/model.onnx", "tokenizer.json"},
       tl::unexpected(onnx_needs("config.json"))},
      {"tensorrt engines in listing order, config when listed", WeightFormat::TensorRtEngine, {}, {},
       {"rank0.engine", "config.json", "RANK1.ENGINE"},
       FetchPlan{req("rank0.engine"), req("RANK1.ENGINE"), req("config.json")}},
      {"tensorrt without engines", WeightFormat::TensorRtEngine, {}, {}, {"model.safetensors", "config.json"},
       tl::unexpected(std::string("has no prebuilt .engine — compile-from-safetensors is a runtime (P9) concern"))},
      {"remote", WeightFormat::Remote, {}, {}, {"config.json"},
       tl::unexpected(std::string("is Remote — a remote endpoint serves the model; there is nothing to fetch"))},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_fetch_files(c.format, c.quant, c.file, c.listing), c.expected) << c.name;
}

}  // namespace
}  // namespace corvane::model::registry
