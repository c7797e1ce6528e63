// The media generation worker against a loopback media endpoint: prompts, asset paths, what
// is sent and recorded, the provider's failures, the format check against real samples (each
// named by Debian's `file`), links inside the workspace, a silent endpoint stopped through the
// call's stop token, and an answer larger than the body cap.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/fake_media_endpoint.h"
#include "support/temp_dir.h"
#include "support/temp_workspace.h"
#include "workers/media_validity.h"
#include "workers/media_worker.h"

namespace corvane::workers {
namespace {

using corvane::testing::media_samples_dir;
using corvane::testing::read_text;

// The loopback endpoint answers a route named after an extension with these same bytes, which is
// why the tests below can compare a written asset with `sample("png")`.
std::string sample(const std::string& extension) { return read_text(media_samples_dir() / ("sample." + extension)); }

// Asks the system's `file` program, started from an argument vector with no shell between.
// `--brief` leaves the file name out of the answer, and the trim takes off the line end. If the
// program can't be run or exits non-zero, the result is "(file failed)", which equals no expected
// type, so the row fails with a readable mismatch.
std::string mime_type_by_file(const std::filesystem::path& path) {
  platform::ProcessSpec spec{.argv = {"/usr/bin/file", "--brief", "--mime-type", path.string()}};
  auto run = platform::run_process(spec, {});
  return run && run->exit_code == 0 ? std::string(trim_unicode(run->stdout_text)) : std::string("(file failed)");
}

// The check goes by family, not by exact type: a JPEG checked as `image/png` decodes, and so does
// a WAV checked as `audio/mpeg`, while a PNG as audio or a WAV as an image doesn't. The case of
// the type makes no difference, as the `IMAGE/PNG` row shows.
TEST(MediaValidity, SignaturesOfRealSamples) {
  const struct {
    std::string extension;
    std::string file_says;  // what Debian's `file --mime-type` names the sample
    std::string checked_as;
    bool decodes;
    // Width, then height. Only the PNG rows checked as an image expect a pair; JPEG, GIF, BMP and
    // WebP samples are accepted without one, so callers must cope with a valid image of unknown
    // size.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
  } cases[] = {
      {"png", "image/png", "image/png", true, std::pair{3u, 2u}},
      {"jpg", "image/jpeg", "image/png", true, std::nullopt},
      {"gif", "image/gif", "image/png", true, std::nullopt},
      {"bmp", "image/bmp", "image/png", true, std::nullopt},
      {"webp", "image/webp", "image/png", true, std::nullopt},
      {"wav", "audio/x-wav", "audio/mpeg", true, std::nullopt},
      {"mp3", "audio/mpeg", "audio/mpeg", true, std::nullopt},
      {"ogg", "audio/ogg", "audio/mpeg", true, std::nullopt},
      {"flac", "audio/flac", "audio/mpeg", true, std::nullopt},
      {"txt", "text/plain", "image/png", false, std::nullopt},
      {"txt", "text/plain", "audio/mpeg", false, std::nullopt},
      {"png", "image/png", "audio/mpeg", false, std::nullopt},
      {"wav", "audio/x-wav", "image/png", false, std::nullopt},
      {"png", "image/png", "video/mp4", false, std::nullopt},
      {"png", "image/png", "IMAGE/PNG", true, std::pair{3u, 2u}},
  };
  for (const auto& c : cases) {
    const auto path = media_samples_dir() / ("sample." + c.extension);
    // Pins the fixture before the validator is judged on it: a sample swapped for another format
    // would otherwise look like a fault in the signature check.
    EXPECT_EQ(mime_type_by_file(path), c.file_says) << c.extension;
    const std::string bytes = read_text(path);
    // The byte length is compared in the refused rows too, since the validator reports it whether
    // or not the bytes decode.
    EXPECT_EQ(validate_media_bytes(bytes, c.checked_as), (MediaValidity{bytes.size(), c.dimensions, c.decodes}))
        << c.extension << " as " << c.checked_as;
  }
}

TEST(MediaValidity, ShortAndCraftedBytes) {
  // The eight signature bytes hold no NUL, so a plain literal carries them whole. Alone they are
  // enough to count as a PNG, but give no dimensions.
  const std::string png_head = "\x89PNG\r\n\x1a\n";
  // Builds the first 24 bytes of a PNG: 8 of signature, 4 of chunk length (13, written as `\r`), 4
  // of `IHDR`, then width and height. The explicit length 8 is needed because the chunk literal
  // begins with NULs, which would otherwise end the string at once.
  auto png_with = [&](std::uint32_t width, std::uint32_t height) {
    std::string bytes = png_head + std::string("\0\0\0\rIHDR", 8);
    for (std::uint32_t value : {width, height}) {
      // PNG stores these numbers big-endian, so the highest byte goes first: 640 is 0x280 and
      // becomes 00 00 02 80. `shift` has to be signed, as the loop ends when it reaches -8.
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
  };
  // The rows sit on either side of each signature's length. `RIFF0000WEB` is one byte short of the
  // tag that ends at byte 12, and `RIFF0000WEBP` completes it; the `0000` fills the size field,
  // which isn't held against the real length. A PNG with width 0 still decodes but reports no
  // dimensions, and the type `imag` isn't taken for the image family.
  const struct {
    std::string bytes;
    std::string mime;
    bool decodes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
  } cases[] = {
      {"", "image/png", false, std::nullopt},
      {"\xFF", "image/png", false, std::nullopt},
      {"\xFF\xD8", "image/png", true, std::nullopt},
      {"BM", "image/bmp", true, std::nullopt},
      {"GIF", "image/gif", false, std::nullopt},
      {"RIFF0000WEB", "image/webp", false, std::nullopt},
      {"RIFF0000WEBP", "image/webp", true, std::nullopt},
      {png_with(640, 480), "image/png", true, std::pair{640u, 480u}},
      {png_with(0, 480), "image/png", true, std::nullopt},
      {png_head, "image/png", true, std::nullopt},
      {"\xFF\xFB", "audio/mpeg", true, std::nullopt},
      {"\xFF", "audio/mpeg", false, std::nullopt},
      {"ID3", "audio/mpeg", true, std::nullopt},
      {"Ogg", "audio/ogg", false, std::nullopt},
      {"OggS", "audio/ogg", true, std::nullopt},
      {"RIFF0000WAVE", "audio/wav", true, std::nullopt},
      {"anything", "video/mp4", false, std::nullopt},
      {"\xFF\xD8", "imag", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Rows such as `\xFF` aren't valid UTF-8, so the bytes are repaired before they go into JSON
    // text. The dump then shows control bytes as escapes in the failure message.
    EXPECT_EQ(validate_media_bytes(c.bytes, c.mime), (MediaValidity{c.bytes.size(), c.dimensions, c.decodes}))
        << json::Value(to_utf8_lossy(c.bytes)).dump() << " as " << c.mime;
  }
  // The pair becomes a two-item array, width first. When there is no pair the member is left out
  // altogether instead of being null, which the next check pins.
  EXPECT_EQ(media_validity_to_json_value(MediaValidity{24, std::pair{2u, 3u}, true}),
            (json::Value{{"byteLen", 24}, {"decodes", true}, {"dimensions", {2, 3}}}));
  EXPECT_EQ(media_validity_to_json_value(MediaValidity{3, std::nullopt, false}),
            (json::Value{{"byteLen", 3}, {"decodes", false}}));
}

// The sidecar keeps the asset's whole name and adds `.gen.json`. A name without a usable extension
// gets `.bin` first: `clip` has none, the leading dot of `.hidden` doesn't start one, and an
// extension that isn't valid UTF-8 is dropped, so `bad.\xFF` becomes `bad.bin.gen.json`.
TEST(MediaWorker, SidecarNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"out.png", "out.png.gen.json"}, {"clip", "clip.bin.gen.json"}, {"a.b.mp3", "a.b.mp3.gen.json"},
      {".hidden", ".hidden.bin.gen.json"}, {"bad.\xFF", "bad.bin.gen.json"},
  };
  for (const auto& [asset, sidecar] : cases) EXPECT_EQ(media_sidecar_name(asset), sidecar) << asset;
}

// One workspace with any number of worker calls against it. The endpoint isn't an argument: the
// worker takes it from the environment, so a `ScopedEnv` naming the route must be alive while
// `run` is called.
struct MediaCall {
  corvane::testing::TempWorkspace ws;
  WorkerResult run(MediaModality modality, json::Value params, std::stop_token stop = {},
                   MediaRequestLimits limits = {}) {
    WorkerCall call;
    call.invocation_id = "inv_media";
    call.workspace_dir = ws.root();
    call.params = std::move(params);
    call.stop = std::move(stop);
    return MediaWorker(modality, limits).run(call);
  }
  bool has(const std::string& relative) const { return std::filesystem::exists(ws.root() / relative); }
  // Lists the regular files relative to the workspace root. Directory iteration has no fixed
  // order, so the list is sorted to let tests compare it with a literal one. Folders aren't
  // listed, so an empty result speaks of files only.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.root())) {
      if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(ws.root()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// An empty string means the call didn't end as `WorkerFailed`, so comparing with "" is how these
// tests assert success and show the message when it isn't.
std::string failure_of(const WorkerResult& result) {
  const auto* failed = std::get_if<WorkerFailed>(&result.status);
  return failed ? failed->message : std::string();
}

TEST(MediaWorker, EdgeCasesAgainstTheLoopbackEndpoint) {
  corvane::testing::FakeMediaEndpoint endpoint;
  // Holds one `{}` for the modality. Because it is a run-time string, the rows that use it must
  // wrap it in `fmt::runtime`; by the time a row is stored the braces are filled in and can't be
  // mistaken for the workspace placeholder.
  const std::string not_configured =
      "no embedded media runtime \u2014 set CORVANE_MEDIA_ENDPOINT (+ optional CORVANE_MEDIA_KEY) to an external "
      "{} generator to enable generation";
  // An empty `failure` marks a row that must succeed. `files` is the complete content of the
  // workspace afterwards, so a stray temporary file or a sidecar without its asset fails the row
  // as surely as a missing file.
  const struct {
    const char* name;
    MediaModality modality;
    std::optional<std::string> route;  // none: endpoint unset; "": blank
    json::Value params;
    std::string failure;  // "{}" stands for the workspace
    std::vector<std::string> files;
  } cases[] = {
      {"blank prompt", MediaModality::Image, "png", {{"prompt", "  "}}, "image.generate needs a non-empty `prompt`", {}},
      {"params not an object", MediaModality::Image, "png", json::Value::array({"a"}),
       "image.generate needs a non-empty `prompt`", {}},
      {"prompt not a string", MediaModality::Audio, "mp3", {{"prompt", 3}}, "audio.generate needs a non-empty `prompt`",
       {}},
      {"default image path", MediaModality::Image, "png", {{"prompt", "a cat"}}, "", {"asset.png", "asset.png.gen.json"}},
      {"blank path", MediaModality::Image, "png", {{"prompt", "a cat"}, {"path", "  "}}, "",
       {"asset.png", "asset.png.gen.json"}},
      {"path not a string", MediaModality::Audio, "mp3", {{"prompt", "hum"}, {"path", 7}}, "",
       {"asset.mp3", "asset.mp3.gen.json"}},
      {"default video path, any content", MediaModality::Video, "txt", {{"prompt", "waves"}}, "",
       {"asset.mp4", "asset.mp4.gen.json"}},
      {"trimmed path into a new folder", MediaModality::Image, "png", {{"prompt", "x"}, {"path", " out/pic.png "}}, "",
       {"out/pic.png", "out/pic.png.gen.json"}},
      {"a dot component", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "./a/x.png"}}, "",
       {"a/x.png", "a/x.png.gen.json"}},
      {"no extension", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "assets/clip"}}, "",
       {"assets/clip", "assets/clip.bin.gen.json"}},
      {"absolute path", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "/tmp/x.png"}},
       "unsafe media path '/tmp/x.png' (must stay in the workspace)", {}},
      {"parent path", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "../x.png"}},
       "unsafe media path '../x.png' (must stay in the workspace)", {}},
      {"parent inside", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "a/../x.png"}},
       "unsafe media path 'a/../x.png' (must stay in the workspace)", {}},
      {"endpoint unset", MediaModality::Video, std::nullopt, {{"prompt", "x"}}, fmt::format(fmt::runtime(not_configured), "video"),
       {}},
      {"endpoint blank", MediaModality::Image, "", {{"prompt", "x"}}, fmt::format(fmt::runtime(not_configured), "image"), {}},
      {"empty body", MediaModality::Image, "empty", {{"prompt", "x"}}, "media provider returned an empty body", {}},
      {"status 503", MediaModality::Image, "status/503", {{"prompt", "x"}},
       "media provider returned HTTP 503 Service Unavailable", {}},
      // A failed generation leaves nothing behind.
      {"plain text as an image", MediaModality::Image, "txt", {{"prompt", "x"}},
       "media provider returned 33 bytes for {}/asset.png but they do not decode as image \u2014 treated as a FAILED "
       "generation; nothing was written",
       {}},
      {"a png as audio", MediaModality::Audio, "png", {{"prompt", "x"}},
       "media provider returned " + std::to_string(sample("png").size()) +
           " bytes for {}/asset.mp3 but they do not decode as audio \u2014 treated as a FAILED generation; nothing was "
           "written",
       {}},
      // The workspace's protected paths, in the words the sandbox's read-only mounts give.
      {"the git folder", MediaModality::Image, "png", {{"prompt", "x"}, {"path", ".git/config"}},
       "denied: .git/config: Read-only file system", {}},
      {"a skill planted in .corvane", MediaModality::Image, "png",
       {{"prompt", "x"}, {"path", ".corvane/skills/evil/SKILL.md"}},
       "denied: .corvane/skills/evil/SKILL.md: Read-only file system", {}},
      {"the MCP server list", MediaModality::Image, "png", {{"prompt", "x"}, {"path", "./.mcp.json"}},
       "denied: ./.mcp.json: Read-only file system", {}},
  };
  for (const auto& c : cases) {
    MediaCall call;
    // The three states of `route` become an unset variable, a variable holding one blank, or a
    // real URL. The blank must be reported like the unset one and not tried as an address.
    ScopedEnv env("CORVANE_MEDIA_ENDPOINT",
                  c.route ? std::optional<std::string>(c.route->empty() ? " " : endpoint.url(*c.route)) : std::nullopt);
    const WorkerResult result = call.run(c.modality, c.params);
    std::string failure = c.failure;
    // Each row has its own temporary root, so the path can only be filled in here. One replacement
    // is enough, as no message holds the placeholder twice.
    if (auto at = failure.find("{}"); at != std::string::npos) failure.replace(at, 2, call.ws.root().string());
    EXPECT_EQ(failure_of(result), failure) << c.name;
    // Checked for failed rows as well, where the expected list is empty: a refused path or
    // undecodable answer must leave neither asset nor sidecar.
    EXPECT_EQ(call.files(), c.files) << c.name;
    if (failure.empty()) {
      // Only the asset is reported as an artifact, although the sidecar is written beside it. The
      // assertion is fatal because the next line indexes the first artifact.
      ASSERT_EQ(result.artifacts.size(), 1u) << c.name;
      EXPECT_EQ(result.output["path"], result.artifacts[0]) << c.name;
      EXPECT_EQ(result.output["modality"], std::string(media_modality_name(c.modality))) << c.name;
    } else {
      EXPECT_TRUE(result.output.is_null() && result.artifacts.empty()) << c.name;
    }
  }
}

// The blocks share one endpoint and differ in the key and the params. `requests().back()` is the
// latest request, so it must be read after the block's own run and before the next.
TEST(MediaWorker, WhatIsSentRecordedAndReported) {
  corvane::testing::FakeMediaEndpoint endpoint;
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("png"));
  {
    // Unset on purpose, so that a key in the environment of whoever runs the tests can't add an
    // authorization header here.
    ScopedEnv key("CORVANE_MEDIA_KEY", std::nullopt);
    MediaCall call;
    // The prompt carries blanks to show where trimming applies: the top-level `prompt` that is
    // sent and recorded is trimmed, while the copy inside `params` stays as the caller wrote it.
    const json::Value params = {{"prompt", " a red square "}, {"path", "sq.png"}, {"width", 3}, {"height", 2}};
    const WorkerResult result = call.run(MediaModality::Image, params);
    ASSERT_EQ(failure_of(result), "");
    const std::string path = (call.ws.root() / "sq.png").string();
    EXPECT_EQ(result.output, (json::Value{{"bytes", sample("png").size()},
                                          {"modality", "image"},
                                          {"path", path},
                                          {"validity", {{"byteLen", sample("png").size()},
                                                        {"decodes", true},
                                                        {"dimensions", {3, 2}}}}}));
    EXPECT_EQ(read_text(call.ws.root() / "sq.png"), sample("png"));
    // The sidecar is compared as exact text: two-space indent, sorted keys, no final newline.
    // `asset` is the workspace-relative name, whereas the worker's output gives the full path.
    EXPECT_EQ(read_text(call.ws.root() / "sq.png.gen.json"),
              "{\n  \"asset\": \"sq.png\",\n  \"modality\": \"image\",\n  \"params\": {\n    \"height\": 2,\n"
              "    \"path\": \"sq.png\",\n    \"prompt\": \" a red square \",\n    \"width\": 3\n  },\n"
              "  \"prompt\": \"a red square\"\n}");
    const auto sent = endpoint.requests().back();
    EXPECT_EQ(sent.path, "/png");
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.authorization, std::nullopt);
    // The same content as the sidecar without `asset`, in compact form. Keys are sorted, so
    // `height` comes before `width` although the call listed them the other way round.
    EXPECT_EQ(sent.body,
              R"({"modality":"image","params":{"height":2,"path":"sq.png","prompt":" a red square ","width":3},)"
              R"("prompt":"a red square"})");
  }
  {
    ScopedEnv key("CORVANE_MEDIA_KEY", "k-123");
    MediaCall call;
    // A `params` member in the call takes the place of the whole call object: the provider and the
    // sidecar both get `{"seed":7}`, without the prompt repeated inside.
    const WorkerResult result = call.run(MediaModality::Image, {{"prompt", "p"}, {"params", {{"seed", 7}}}});
    ASSERT_EQ(failure_of(result), "");
    const auto sent = endpoint.requests().back();
    EXPECT_EQ(sent.authorization, "Bearer k-123");
    EXPECT_EQ(sent.body, R"({"modality":"image","params":{"seed":7},"prompt":"p"})");
    EXPECT_EQ(json::Value::parse(read_text(call.ws.root() / "asset.png.gen.json"))["params"],
              (json::Value{{"seed", 7}}));
  }
  {
    ScopedEnv key("CORVANE_MEDIA_KEY", "  ");
    MediaCall call;
    // An explicit null counts as given: it is sent as null and doesn't fall back to the whole call
    // object. The blank key set above must produce no authorization header.
    ASSERT_EQ(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}, {"params", nullptr}})), "");
    EXPECT_EQ(endpoint.requests().back().authorization, std::nullopt);
    EXPECT_EQ(endpoint.requests().back().body, R"({"modality":"image","params":null,"prompt":"p"})");
  }
  ScopedEnv jpeg("CORVANE_MEDIA_ENDPOINT", endpoint.url("jpg"));
  MediaCall call;
  const WorkerResult result = call.run(MediaModality::Image, {{"prompt", "p"}});
  ASSERT_EQ(failure_of(result), "");
  // The JPEG is accepted for the default `asset.png`, since the check goes by family, and the
  // output then leaves `dimensions` out.
  EXPECT_FALSE(result.output["validity"].contains("dimensions"));
}

TEST(MediaWorker, LinksInsideTheWorkspaceCannotSendTheWriteElsewhere) {
  corvane::testing::FakeMediaEndpoint endpoint;
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("png"));
  corvane::testing::TempDir outside;
  MediaCall call;
  call.ws.link("out", outside.path());
  // The path text has no `..` and isn't absolute, so only resolving the link can show that it
  // leaves the workspace. The second call adds a folder that doesn't exist yet; the
  // empty-directory check after it proves that `deeper` wasn't created through the link.
  EXPECT_EQ(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}, {"path", "out/x.png"}})),
            "unsafe media path 'out/x.png' (must stay in the workspace)");
  EXPECT_EQ(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}, {"path", "out/deeper/x.png"}})),
            "unsafe media path 'out/deeper/x.png' (must stay in the workspace)");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "nothing made or written outside";

  // A link planted at the asset's own name is replaced, not written through.
  corvane::testing::write_text(outside / "victim.png", "keep me");
  call.ws.link("asset.png", outside / "victim.png");
  ASSERT_EQ(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}})), "");
  EXPECT_EQ(read_text(outside / "victim.png"), "keep me");
  // `is_symlink` looks at the entry itself without following it. Without this line, the read below
  // could not tell a replaced link from one that still leads to a file with the right bytes.
  EXPECT_FALSE(std::filesystem::is_symlink(call.ws.root() / "asset.png"));
  EXPECT_EQ(read_text(call.ws.root() / "asset.png"), sample("png"));
}

// A failed generation over an existing file keeps the file as it was, and a link inside the
// workspace does not carry a write into a protected path. Before, `.git/config` was overwritten
// with the provider's bytes and kept when the generation was reported as failed.
TEST(MediaWorker, NeitherAFailedGenerationNorALinkReachesWhatIsKept) {
  corvane::testing::FakeMediaEndpoint endpoint;
  MediaCall call;
  corvane::testing::write_text(call.ws.root() / "keep.png", "the user's picture");
  corvane::testing::write_text(call.ws.root() / ".git" / "config", "[core]\n");
  {
    // The block ends this endpoint setting before the `png` one starts. The text answer can't
    // decode as an image, so the call fails after the provider has replied, the point at which an
    // early write would have destroyed the picture.
    ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("txt"));
    EXPECT_NE(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}, {"path", "keep.png"}})), "");
  }
  EXPECT_EQ(read_text(call.ws.root() / "keep.png"), "the user's picture");
  EXPECT_FALSE(call.has("keep.png.gen.json"));
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("png"));
  // The link stays inside the workspace, so the escape check has no reason to refuse it. The
  // refusal comes from the protected-path rule applied to where the link leads, and the message
  // still names the path as the caller gave it.
  call.ws.link("g", call.ws.root() / ".git");
  EXPECT_EQ(failure_of(call.run(MediaModality::Image, {{"prompt", "p"}, {"path", "g/config"}})),
            "denied: g/config: Read-only file system");
  EXPECT_EQ(read_text(call.ws.root() / ".git" / "config"), "[core]\n");
}

TEST(MediaWorker, ASilentEndpointIsStoppedThroughTheStopToken) {
  corvane::testing::FakeMediaEndpoint endpoint;
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("hang"));
  MediaCall call;
  std::stop_source stop;
  // `std::launch::async` forces a real thread, as a deferred task wouldn't start until asked for
  // its result. The lambda borrows `call` and `stop`; `running` is declared after them, so its
  // destructor, which waits for the task, runs while they still exist.
  auto running = std::async(std::launch::async, [&] { return call.run(MediaModality::Image, {{"prompt", "p"}}, stop.get_token()); });
  // Stopping before the endpoint holds the request would test a call cancelled before sending, not
  // one stuck waiting for an answer.
  ASSERT_TRUE(corvane::testing::eventually([&] { return endpoint.hanging() == 1; }));
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  // Two limits with different jobs: ten seconds bounds the wait, and the five-second check below
  // judges how promptly the stop took effect. An end after seven seconds passes the first and
  // fails the second.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  const std::string failure = failure_of(running.get());
  EXPECT_TRUE(failure.starts_with("media provider request failed: ")) << failure;
  EXPECT_NE(failure.find("cancelled"), std::string::npos) << failure;
  EXPECT_TRUE(call.files().empty());
}

TEST(MediaWorker, AnAnswerOverTheBodyCapIsRefusedAndNothingWritten) {
  corvane::testing::FakeMediaEndpoint endpoint;
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("flood"));
  MediaCall call;
  MediaRequestLimits limits;
  // 1 MiB is 1048576 bytes, the number the message must quote. The small cap keeps the test quick;
  // the default of 536870912 bytes is pinned separately at the end, since this call overrides it.
  limits.max_body_bytes = 1024 * 1024;
  const std::string failure = failure_of(call.run(MediaModality::Image, {{"prompt", "p"}}, {}, limits));
  EXPECT_TRUE(failure.starts_with("media provider request failed: ")) << failure;
  EXPECT_NE(failure.find("exceeds the limit of 1048576 bytes"), std::string::npos) << failure;
  EXPECT_TRUE(call.files().empty());
  EXPECT_EQ(MediaRequestLimits{}.max_body_bytes, std::size_t{512} * 1024 * 1024);
}

}  // namespace
}  // namespace corvane::workers
