// The two failures that end `corvane serve` before the broker link: registration refused by
// the API, and the production guard refusing what registration returned.

#include <gtest/gtest.h>

#include "support/serve_run.h"
#include "support/test_certificates.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The match is a case-sensitive substring. An empty list gives false, so the absence checks below
// mean something only after the tests assert that lines is not empty.
bool any_line_contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ServeE2eBootFailure, RefusedRegistrationEndsTheBootBeforeAnyLaterStep) {
  ServeRun run;
  run.publish(std::nullopt);
  run.start_engine({}, {"serve", "--key=ck_not_an_account"});
  EXPECT_EQ(run.engine().wait_exit(kBootLimit), 1);
  auto lines = run.engine().stderr_lines();
  // Fatal on purpose: back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "corvane: serve failed: engine registration failed: the API rejected the Corvane key — generate one in "
            "the Console");
  // The refusal itself says "engine registration failed", which does not contain "registered
  // engine", so only the success line would match.
  EXPECT_FALSE(any_line_contains(lines, "registered engine")) << "no line of a later step";
  EXPECT_FALSE(any_line_contains(lines, "dialing"));
  EXPECT_EQ(run.broker().connections(), 0u) << "the broker is never dialled";
}

TEST(ServeE2eBootFailure, ProductionRefusesABrokerReachedOverPlainHttp) {
  // Declared before the API and the engine so that it is destroyed after them.
  TempDir certificates_dir;
  auto certificates = make_test_certificates(certificates_dir.path());
  ASSERT_TRUE(certificates) << certificates.error().message();
  // The API itself passes the production checks (https, a pinned seal key); the broker that
  // registration hands out is plain http.
  FakeProductApi api(FakeProductApi::Options{
      .tls = LoopbackTlsFiles{certificates->server_certificate, certificates->server_key, {}}});
  FakeConfigApi configs;
  configs.install(api);
  TestBroker broker;
  // The key is a known account here, so the boot gets past the refusal the first test covers and
  // reaches the guard.
  api.add_account_key(kServeAccountKey, "user-1");
  api.set_broker(broker.url(), broker.keys().public_key);
  api.start();
  TempDir home;
  std::vector<std::string> environment = {"CORVANE_HOME=" + home.path().string(), "CORVANE_ENV=production",
                                          "CORVANE_API_CA=" + certificates->root_certificate.string(),
                                          "CORVANE_SELF_UPDATE=0"};
  // Each pair becomes one NAME=value entry, added after the fixed ones.
  for (const auto& [name, value] : api.engine_settings()) environment.push_back(name + "=" + value);
  ServingEngine engine({"serve", std::string("--key=") + kServeAccountKey}, environment, home.path());
  EXPECT_EQ(engine.wait_exit(kBootLimit), 1);
  auto lines = engine.stderr_lines();
  ASSERT_FALSE(lines.empty());
  // Comparing the whole line also shows that the broker URL is the only objection: a second entry
  // in the bracketed list would break the match.
  EXPECT_EQ(lines.back(), "corvane: serve failed: refusing to serve: [\"the broker URL " + broker.url() +
                              " is not https:// (H-6)\"]");
  // Registration did hand out the broker, yet the guard stops the boot before its success line is
  // printed.
  EXPECT_FALSE(any_line_contains(lines, "registered engine"));
  EXPECT_EQ(broker.connections(), 0u);
}

}  // namespace
}  // namespace corvane::testing
