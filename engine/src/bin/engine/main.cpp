#include <string>
#include <vector>

#include "cli/command_line.h"
#include "embeddings/embedding_provider.h"
#include "invocation/gateway/direct.h"
#include "llm/in_process.h"
#include "llm/runtimes/local_runtimes.h"

int main(int argc, char** argv) {
  // The in-process runtimes the daemon and the refusing clients list; each list gets a new
  // local engine and a new ONNX session cache, so nothing is loaded until a model is asked for.
  corvane::llm::install_model_runtime_factory(corvane::llm::local_model_runtimes);
  // Every embedding the gateway answers (the fronts, the model target's embedding calls) ends
  // at the embedding provider: the daemon when connected, else the in-process models.
  corvane::invocation::gateway::direct_routes().set_embed_provider(
      [](std::optional<std::uint64_t> dim, std::span<const std::string> texts,
         corvane::invocation::targets::EmbedKind kind, bool daemon_only, std::stop_token stop) {
        using corvane::embeddings::EmbeddingKind;
        const auto own_kind =
            kind == corvane::invocation::targets::EmbedKind::Code ? EmbeddingKind::Code : EmbeddingKind::Text;
        return corvane::embeddings::embed_via_provider({texts, dim, own_kind, daemon_only}, std::move(stop));
      });
  std::vector<std::string> args(argv + 1, argv + argc);
  corvane::cli::blank_flag_values_in_place(argc, argv, "--key");
  return corvane::cli::run_command_line(args);
}
