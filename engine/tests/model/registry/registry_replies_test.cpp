/*
 * Checks the parsers that turn JSON replies from model registries into typed values or one-line
 * errors. Most tests pass the result through outcome, which flattens success and failure into one
 * string, so a table row needs only a body and the expected text. Sizes are not part of that
 * string and are compared on the parsed entries instead. Where a body is not valid JSON as a
 * whole, only the start of the message is compared.
 */
#include "model/registry/registry_replies.h"

#include <gtest/gtest.h>

namespace corvane::model::registry {
namespace {

// The result's text: the value joined, or the error's message.
template <typename T>
std::string outcome(const Result<T>& result) {
  // The prefix keeps failures apart from values, so an error can't pass for a successful result
  // with similar text.
  if (!result) return "error: " + result.error().message();
  // The branches are chosen at compile time, so the ones that don't apply are not instantiated.
  // With a plain if, a list of strings would fail to compile on item.path.
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else {
    // An empty list leaves this empty, so an expected "" in a table means success with no items.
    std::string joined;
    for (const auto& item : *result) {
      if constexpr (std::is_same_v<typename T::value_type, TreeEntry>) {
        joined += item.path + ":" + item.type + ";";
      } else if constexpr (std::is_same_v<typename T::value_type, ManifestLayer>) {
        joined += item.media_type + "=" + item.digest + ";";
      } else {
        joined += item + ";";
      }
    }
    return joined;
  }
}

// Used by several tests below; expected is written in the form that outcome produces.
struct Case {
  std::string body;
  std::string expected;
};

TEST(RegistryReplies, RevisionInfo) {
  // The sha is returned untrimmed, yet one made only of spaces is refused. Unknown fields such as
  // "id" are ignored. A repeated key is an error and does not silently take the last value; column
  // 18 in that row is the closing quote of the second "sha" key.
  const Case cases[] = {
      {R"({"id": "org/m", "sha": "0123abc"})", "0123abc"},
      {R"({"sha": " abc "})", " abc "},
      {R"({"sha": "  "})", "error: revision-API response carries an empty sha"},
      {R"({"id": "org/m"})", "error: unexpected revision-API shape: missing field `sha`"},
      {R"({"sha": 5})", "error: unexpected revision-API shape: invalid type: integer `5`, expected a string for field `sha`"},
      {R"({"sha": "a", "sha": "b"})", "error: unexpected revision-API shape: duplicate field `sha` at line 1 column 18"},
      {R"(["sha"])", "error: unexpected revision-API shape: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_revision_info(c.body)), c.expected) << c.body;
  // Text after a complete object makes the body invalid even though the object alone would parse.
  EXPECT_TRUE(outcome(parse_revision_info("{\"sha\": \"a\"} x")).starts_with("error: unexpected revision-API shape: "));
}

TEST(RegistryReplies, TreeListing) {
  // Entries keep the order of the reply, with directories included, so "b.gguf" stays ahead of
  // "a". Choosing files from the listing is left to the caller.
  const Case cases[] = {
      {"[]", ""},
      {R"([{"type": "file", "path": "b.gguf", "oid": "1"}, {"type": "directory", "path": "onnx"}, {"type": "file", "path": "a"}])",
       "b.gguf:file;onnx:directory;a:file;"},
      {R"({"path": "a", "type": "file"})", "error: unexpected tree-API shape: invalid type: map, expected a sequence"},
      {R"([{"path": "a"}])", "error: unexpected tree-API shape: missing field `type`"},
      {R"([{"path": "a", "type": "file", "path": "b"}])",
       "error: unexpected tree-API shape: duplicate field `path` at line 1 column 37"},
      {R"([5])", "error: unexpected tree-API shape: invalid type: integer `5`, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_tree_listing(c.body)), c.expected) << c.body;
  EXPECT_TRUE(outcome(parse_tree_listing("[] []")).starts_with("error: unexpected tree-API shape: "));
}

// The size a download is bounded by: a large file's "lfs" size before the entry's own; a size
// that is given but is no whole number of bytes within 64 bits breaks the listing.
TEST(RegistryReplies, TreeListingSizes) {
  struct SizeCase {
    std::string entry;
    std::optional<std::uint64_t> size;
  };
  // 4400000000 is more than 32 bits can hold (4294967295), so a narrowed size would show up here.
  // An "lfs" object without a size falls back to the entry's own 134, and null counts as absent
  // for both fields.
  const SizeCase cases[] = {
      {R"({"path": "a", "type": "file", "size": 1234})", 1234},
      {R"({"path": "a", "type": "file", "size": 134, "lfs": {"oid": "x", "size": 4400000000}})", 4400000000},
      {R"({"path": "a", "type": "file", "size": 134, "lfs": {"oid": "x"}})", 134},
      {R"({"path": "a", "type": "file"})", std::nullopt},
      {R"({"path": "a", "type": "file", "size": null})", std::nullopt},
      {R"({"path": "a", "type": "file", "lfs": null, "size": 7})", 7},
  };
  for (const auto& c : cases) {
    auto entries = parse_tree_listing("[" + c.entry + "]");
    // These two assertions stop the test before the next line indexes into a failed or empty
    // result.
    ASSERT_TRUE(entries) << c.entry;
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].size, c.size) << c.entry;
  }
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold; it is read as
  // a floating-point number, hence the exponent in its message. A bad "lfs" size is an error even
  // when the entry's own size is valid: the last row does not fall back to 7.
  const Case broken[] = {
      {R"({"path": "a", "type": "file", "size": "12"})",
       "error: unexpected tree-API shape: the size of 'a' is not a whole number of bytes: \"12\""},
      {R"({"path": "a", "type": "file", "size": -1})",
       "error: unexpected tree-API shape: the size of 'a' is not a whole number of bytes: -1"},
      {R"({"path": "a", "type": "file", "size": 12.5})",
       "error: unexpected tree-API shape: the size of 'a' is not a whole number of bytes: 12.5"},
      {R"({"path": "a", "type": "file", "size": 18446744073709551616})",
       "error: unexpected tree-API shape: the size of 'a' is not a whole number of bytes: 1.8446744073709552e+19"},
      {R"({"path": "a", "type": "file", "size": 7, "lfs": {"size": -1}})",
       "error: unexpected tree-API shape: the size of 'a' is not a whole number of bytes: -1"},
  };
  for (const auto& c : broken) EXPECT_EQ(outcome(parse_tree_listing("[" + c.body + "]")), c.expected) << c.body;
}

TEST(RegistryReplies, FilesListing) {
  // Entries of type "tree" are left out, and other types, even "link", are kept. The check for an
  // empty list comes before that filter: an empty "Files" is an error, but a listing that holds
  // only directories succeeds with no items. Key names are case-sensitive, so "data" counts as
  // absent.
  const Case cases[] = {
      {R"({"Code": 200, "Data": {"Files": [{"Path": "onnx", "Type": "tree"}, {"Path": "onnx/model.onnx", "Type": "blob"}, {"Path": "x", "Type": "link"}]}})",
       "onnx/model.onnx;x;"},
      {R"({"Data": null})", "error: files-API response lists no files"},
      {R"({})", "error: files-API response lists no files"},
      {R"({"Data": {}})", "error: files-API response lists no files"},
      {R"({"Data": {"Files": []}})", "error: files-API response lists no files"},
      {R"({"Data": {"Files": [{"Path": "d", "Type": "tree"}]}})", ""},
      {R"({"data": {"files": [{"Path": "a", "Type": "blob"}]}})", "error: files-API response lists no files"},
      {R"({"Data": {"Files": [{"Path": "a"}]}})", "error: unexpected files-API shape: missing field `Type`"},
      {R"({"Data": {"Files": {}}})", "error: unexpected files-API shape: invalid type: map, expected a sequence for field `Files`"},
      {R"({"Data": 1, "Data": 2})", "error: unexpected files-API shape: duplicate field `Data` at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_files_listing(c.body)), c.expected) << c.body;
}

TEST(RegistryReplies, OllamaManifest) {
  // Layers keep their order, and fields the parser doesn't need, such as "config" and "size", are
  // ignored. Absent, null and empty "layers" give three different errors; null is a type error
  // here, whereas a null "Data" in the files listing counts as no files. Digests are taken as
  // plain text, so the short "sha256:m" passes.
  const Case cases[] = {
      {R"({"schemaVersion": 2, "config": {"digest": "sha256:c"}, "layers": [
           {"mediaType": "application/vnd.ollama.image.model", "digest": "sha256:m", "size": 9},
           {"mediaType": "application/vnd.ollama.image.template", "digest": "sha256:t"}]})",
       "application/vnd.ollama.image.model=sha256:m;application/vnd.ollama.image.template=sha256:t;"},
      {R"({"layers": []})", "error: manifest carries no layers"},
      {R"({"config": {}})", "error: unexpected manifest shape: missing field `layers`"},
      {R"({"layers": null})", "error: unexpected manifest shape: invalid type: null, expected a sequence for field `layers`"},
      {R"({"layers": [{"digest": "sha256:m"}]})", "error: unexpected manifest shape: missing field `mediaType`"},
      {R"({"layers": [{"mediaType": "m", "digest": 1}]})",
       "error: unexpected manifest shape: invalid type: integer `1`, expected a string for field `digest`"},
      {R"({"layers": [], "layers": []})", "error: unexpected manifest shape: duplicate field `layers` at line 1 column 23"},
      {R"([])", "error: unexpected manifest shape: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_ollama_manifest(c.body)), c.expected) << c.body;
  // An empty body is reported as a malformed manifest and not as one without layers.
  EXPECT_TRUE(outcome(parse_ollama_manifest("")).starts_with("error: unexpected manifest shape: "));
}

}  // namespace
}  // namespace corvane::model::registry
