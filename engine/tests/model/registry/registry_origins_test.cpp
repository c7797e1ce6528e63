/*
 * Checks which base address each model registry gets and how repository, revision and path are
 * encoded into the URLs built on it. The hub's base can be replaced through an environment
 * variable, which is subject to rules on production and on plain http. The ModelScope and Ollama
 * bases change only through an override object inside the process. The variable takes effect even
 * when it changes between two calls, so the hub tests fix the environment before they ask for a
 * URL. Refusals are observed through captured status lines.
 */
#include "model/registry/registry_origins.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "model/registry/hub_urls.h"

namespace corvane::model::registry {
namespace {

using published_config::ModelVersion;

// Matches a part of a line, so the tests don't depend on what a status line carries around the
// message.
bool has_line_containing(const ScopedStatusCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(RegistryOrigins, HubUrlsOnTheBuiltInHub) {
  ScopedEnv origin(std::string(kHubOriginVariable), std::nullopt);
  EXPECT_EQ(hub_file_url("ggml-org/gemma-3-4b-it-GGUF", "main", "gemma-3-4b-it-Q4_K_M.gguf"),
            "https://huggingface.co/ggml-org/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf?download=true");
  EXPECT_EQ(hub_resolve_base("onnx-community/tiny", "abc123"), "https://huggingface.co/onnx-community/tiny/resolve/abc123");
  EXPECT_EQ(hub_revision_api_url("Qwen/Qwen2.5-0.5B-Instruct-GGUF", "main"),
            "https://huggingface.co/api/models/Qwen/Qwen2.5-0.5B-Instruct-GGUF/revision/main");
  EXPECT_EQ(hub_tree_api_url("org/m", "abc"), "https://huggingface.co/api/models/org/m/tree/abc?recursive=true");
  EXPECT_EQ(modelscope_files_api_url("qwen/Qwen2-0.5B", "master"),
            "https://modelscope.cn/api/v1/models/qwen/Qwen2-0.5B/repo/files?Revision=master&Recursive=true");
  EXPECT_EQ(revision_ref_name(ModelVersion::latest()), "main");
  EXPECT_EQ(revision_ref_name(ModelVersion::tag("v1")), "v1");
  EXPECT_EQ(revision_ref_name(ModelVersion::pinned("abc")), "abc");
}

TEST(RegistryOrigins, NamesFromOutsideCannotChangeTheUrlsPathOrQuery) {
  ScopedEnv origin(std::string(kHubOriginVariable), std::nullopt);
  struct Case {
    std::string repo, revision, path, expected;
  };
  // Slashes stay as separators, so "refs/pr/1" still spans three segments, while characters such
  // as "?", "#", "&" and "=" are escaped inside a segment. Segments made only of dots are escaped
  // too: a literal ".." could be collapsed by a client or server and lead to another repository's
  // path.
  const Case cases[] = {
      {"org/m?x=1", "main", "a.gguf", "https://huggingface.co/org/m%3Fx%3D1/resolve/main/a.gguf?download=true"},
      {"org/m#f", "re v", "dir/a b.gguf", "https://huggingface.co/org/m%23f/resolve/re%20v/dir/a%20b.gguf?download=true"},
      {"org/..", "main", "../../x", "https://huggingface.co/org/%2E%2E/resolve/main/%2E%2E/%2E%2E/x?download=true"},
      {"org/m", "refs/pr/1", "./a&b=c", "https://huggingface.co/org/m/resolve/refs/pr/1/%2E/a%26b%3Dc?download=true"},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_file_url(c.repo, c.revision, c.path), c.expected) << c.repo;
  // Unescaped, the "&" in this revision would start a second Recursive parameter ahead of the real
  // one.
  EXPECT_EQ(modelscope_files_api_url("org/m", "v1&Recursive=false"),
            "https://modelscope.cn/api/v1/models/org/m/repo/files?Revision=v1%26Recursive%3Dfalse&Recursive=true");
}

TEST(RegistryOrigins, TestHubOriginIsUsedOutsideProduction) {
  ScopedEnv env("CORVANE_ENV", std::nullopt);
  // The trailing slash is dropped from the base; otherwise the joined URL would contain "//org/m".
  // Plain http is accepted here because the host is loopback, and an accepted origin prints no
  // status line.
  ScopedEnv origin(std::string(kHubOriginVariable), "http://127.0.0.1:9/");
  ScopedStatusCapture capture;
  EXPECT_EQ(hub_base(), "http://127.0.0.1:9");
  EXPECT_EQ(hub_file_url("org/m", "main", "f.gguf"), "http://127.0.0.1:9/org/m/resolve/main/f.gguf?download=true");
  EXPECT_TRUE(capture.lines().empty());
  // Sets the same variable again within the test. The next call must return the new origin, so the
  // base cannot be cached from the first call. An https origin needs no loopback host.
  ScopedEnv secure(std::string(kHubOriginVariable), "https://hub.example");
  EXPECT_EQ(hub_base(), "https://hub.example");
}

TEST(RegistryOrigins, TestHubOriginIsIgnoredInProductionWithOneLine) {
  ScopedEnv env("CORVANE_ENV", "production");
  ScopedEnv origin(std::string(kHubOriginVariable), "http://127.0.0.1:9");
  ScopedStatusCapture capture;
  // Called twice on purpose: both calls fall back to the built-in hub, but the notice may appear
  // only once, or every URL built in production would repeat it.
  EXPECT_EQ(hub_base(), "https://huggingface.co");
  EXPECT_EQ(hub_base(), "https://huggingface.co");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(has_line_containing(capture, "CORVANE_HUB_ORIGIN is ignored in production: models come from the built-in hub"));
}

TEST(RegistryOrigins, PlainHttpToAnotherHostIsRefused) {
  ScopedEnv env("CORVANE_ENV", std::nullopt);
  // Fails on the host and not on the port or the environment: production is off, but plain http is
  // accepted only for loopback. The result is the built-in hub plus a notice, not an error.
  ScopedEnv origin(std::string(kHubOriginVariable), "http://hub.example:8080");
  ScopedStatusCapture capture;
  EXPECT_EQ(hub_base(), "https://huggingface.co");
  EXPECT_TRUE(has_line_containing(
      capture, "CORVANE_HUB_ORIGIN is ignored: the hub is reached only over https or plain http to a loopback host"));
}

TEST(RegistryOrigins, OtherRegistriesChangeOnlyInProcess) {
  EXPECT_EQ(modelscope_base(), "https://modelscope.cn");
  EXPECT_EQ(ollama_registry_base(), "https://registry.ollama.ai");
  {
    // The overrides hold only inside this block, and the check after it confirms that the
    // ModelScope default is back. Fields that are not named keep their defaults, as the unchanged
    // low-speed window shows.
    ScopedRegistryOverrides overrides({.modelscope_base = "http://127.0.0.1:5", .ollama_registry_base = "http://127.0.0.1:6"});
    EXPECT_EQ(modelscope_base(), "http://127.0.0.1:5");
    EXPECT_EQ(ollama_registry_base(), "http://127.0.0.1:6");
    EXPECT_EQ(registry_request_limits().low_speed.window, RegistryRequestLimits{}.low_speed.window);
  }
  EXPECT_EQ(modelscope_base(), "https://modelscope.cn");
}

}  // namespace
}  // namespace corvane::model::registry
