/*
 * Runs tables of reference strings through four parsers: hub repository references, hub resolve
 * links, Ollama references and URL file names. A row pairs the raw text with the full expected
 * value, so a parser that gets one field right and another wrong still fails. The rows share no
 * state, and the raw text is streamed into the failure message to show which one broke.
 */
#include "model/registry/model_references.h"

#include <gtest/gtest.h>

namespace corvane::model::registry {
namespace {

TEST(ModelReferences, HubRepositoryReferences) {
  struct Case {
    std::string text;
    HubRepoRef expected;
  };
  // Empty segments are dropped before the split, so "a//b/c/d" has the segments a, b, c, d: the
  // first two form the repository and the rest the file. With fewer than two real segments, as in
  // "/gpt2/", the text comes back whole. A URL that is not accepted as a hub link leaves the
  // repository empty and puts the trimmed URL in the file field.
  const Case cases[] = {
      {"  Qwen/Qwen2.5-0.5B-Instruct-GGUF \n", {"Qwen/Qwen2.5-0.5B-Instruct-GGUF", std::nullopt}},
      {"a//b/c/d", {"a/b", "c/d"}},
      {"gpt2", {"gpt2", std::nullopt}},
      {"", {"", std::nullopt}},
      {"/gpt2/", {"/gpt2/", std::nullopt}},
      {"https://example.com/org/m/resolve/main/x.gguf", {"", "https://example.com/org/m/resolve/main/x.gguf"}},
      {"https://huggingface.co/org/m/resolve/v1/onnx/model.onnx?download=true", {"org/m", "onnx/model.onnx"}},
      {" http://huggingface.co/org/m/blob/main/x ", {"", "http://huggingface.co/org/m/blob/main/x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hub_repo_ref(c.text), c.expected) << c.text;
}

TEST(ModelReferences, HubResolveUrls) {
  struct Case {
    std::string text;
    std::optional<HubResolveUrl> expected;
  };
  // Here empty segments do count: "a//resolve//" reads as a, empty, "resolve", empty, empty, which
  // gives repository "a/" with an empty revision and path. A link that stops after the revision
  // has no path segment and is refused. The host is compared case-sensitively.
  const Case cases[] = {
      {"https://huggingface.co/onnx-community/tiny/resolve/main/onnx/model.onnx?download=true",
       HubResolveUrl{"onnx-community/tiny", "main", "onnx/model.onnx"}},
      {"http://huggingface.co/a/b/resolve/abc/f.gguf", HubResolveUrl{"a/b", "abc", "f.gguf"}},
      {"https://huggingface.co/a//resolve//", HubResolveUrl{"a/", "", ""}},
      {"https://huggingface.co/a/b/resolve/main", std::nullopt},
      {"https://huggingface.co/a/b/blob/main/f.gguf", std::nullopt},
      {"https://huggingface.co", std::nullopt},
      {"https://huggingface.co/", std::nullopt},
      {"https://HuggingFace.co/a/b/resolve/main/f.gguf", std::nullopt},
      {"https://huggingface.com/a/b/resolve/main/f.gguf", std::nullopt},
      {"ftp://huggingface.co/a/b/resolve/main/f.gguf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hub_resolve_url(c.text), c.expected) << c.text;
}

TEST(ModelReferences, OllamaReferences) {
  struct Case {
    std::string text;
    OllamaRef expected;
  };
  // The first colon ends the name, so "m::" gives the tag ":", while an empty tag falls back to
  // "latest". Only the "library/" prefix is dropped; "user/" stays.
  const Case cases[] = {
      {"library/llama3:8b", {"llama3", "8b"}}, {"llama3:", {"llama3", "latest"}},
      {"qwen2.5", {"qwen2.5", "latest"}},      {"a:b:c", {"a", "b:c"}},
      {" library/x ", {"x", "latest"}},        {"library/", {"", "latest"}},
      {"user/model:q4", {"user/model", "q4"}}, {"m::", {"m", ":"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ollama_ref(c.text), c.expected) << c.text;
}

TEST(ModelReferences, UrlFileNames) {
  struct Case {
    std::string url;
    std::string expected;
  };
  // The query is cut before the last slash is looked for; otherwise "a?x=/b" would give "b". A
  // fragment is kept.
  const Case cases[] = {
      {"https://h/dir/model.gguf?download=true", "model.gguf"}, {"https://h/dir/", ""},
      {"https://h/a.gguf#part", "a.gguf#part"},                 {"model.gguf", "model.gguf"},
      {"https://h/a?x=/b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_file_name(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace corvane::model::registry
