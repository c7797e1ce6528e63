/*
 * Serves generated media samples and several misbehaving routes over HTTP, and keeps what each
 * matched request carried. The constructor registers the routes and starts the server last, so no
 * request meets a half-built route table. Handlers share the request list and the hang counter
 * under one mutex, and the samples are made lazily by the first request that needs one.
 */
#include "support/fake_media_endpoint.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

std::filesystem::path generate_samples() {
  // Static, so the TempDir object lives until the process exits; the returned path points into it.
  static TempDir samples;
  const std::filesystem::path folder = samples.path();
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", (fixture_dir() / "make_media_samples.py").string(), folder.string()};
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  if (!run || run->exit_code != 0) {
    throw std::runtime_error("make_media_samples.py failed: " + (run ? run->stderr_text : run.error().display()));
  }
  return folder;
}

}  // namespace

const std::filesystem::path& media_samples_dir() {
  // A local static is initialised once even when several handler threads arrive together. If
  // generation throws, it stays uninitialised and the next call tries again.
  static const std::filesystem::path folder = generate_samples();
  return folder;
}

FakeMediaEndpoint::FakeMediaEndpoint() {
  auto record = [this](const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    MediaRequestSeen seen{request.path, request.body, std::nullopt, request.get_header_value("Content-Type")};
    // Left as nullopt without the header, so an absent header differs from an empty one.
    if (request.has_header("Authorization")) seen.authorization = request.get_header_value("Authorization");
    requests_.push_back(std::move(seen));
  };
  server_.routes().Post("/empty", [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    response.status = 200;
  });
  server_.routes().Post(R"(/status/(\d+))", [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    // "/status/503" captures "503" and answers with status 503; the body is the same for every
    // code.
    response.status = std::stoi(request.matches[1]);
    response.set_content("unavailable", "text/plain");
  });
  server_.routes().Post("/hang", [this, record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    {
      std::lock_guard lock(mutex_);
      // Incremented after `record`, so once `hanging()` shows a request, `requests()` already
      // contains it. It never goes down.
      ++hanging_;
    }
    Gate never;
    // Nothing opens this gate: the wait ends when the server stops or after five minutes, and then
    // the late reply is filled in.
    never.wait(server_.stopping(), std::chrono::minutes(5));
    response.status = 200;
    response.set_content("late", "image/png");
  });
  server_.routes().Post("/flood", [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    respond_chunked(response, "image/png", [](const ChunkWriter& write) {
      const std::string piece(64 * 1024, 'x');
      std::string first = "\x89PNG" + piece;
      // A false return from `write` is the only way out of this handler. The first piece begins
      // with the leading bytes of a PNG signature, the rest is filler.
      if (!write(first)) return;
      while (write(piece)) {
      }
    });
  });
  // Must stay after "/empty", "/hang" and "/flood": the pattern matches those paths too, and the
  // server takes the first route that matches. "/png" maps to "sample.png", and a name without a
  // sample gets 404.
  server_.routes().Post(R"(/(\w+))", [record](const httplib::Request& request, httplib::Response& response) {
    record(request);
    const auto sample = media_samples_dir() / ("sample." + std::string(request.matches[1]));
    if (!std::filesystem::exists(sample)) {
      response.status = 404;
      return;
    }
    response.set_content(read_text(sample), "application/octet-stream");
  });
  server_.start();
}

std::vector<MediaRequestSeen> FakeMediaEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeMediaEndpoint::hanging() const {
  std::lock_guard lock(mutex_);
  return hanging_;
}

}  // namespace corvane::testing
