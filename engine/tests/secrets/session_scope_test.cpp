#include "secrets/session_scope.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/base64.h"
#include "core/url_encoding.h"
#include "core/seams.h"
#include "runtime/task_context.h"
#include "secrets/redact.h"
#include "secrets/secret_forms.h"

namespace corvane::cli {
namespace {

// Scopes live for the whole process, so every test works in thread scopes of its own and
// values of its own, and only looks at the global scope through values it registered.
std::string unique(std::string_view stem) { return std::string(stem) + "-" + uuid_v4(); }

runtime::TaskContext in_thread(const std::string& thread_id) {
  return runtime::TaskContext{runtime::TraceContext{"trace-1", std::nullopt, thread_id}};
}

std::vector<secrets::ScopedSecret> list_of(const Result<secrets::SecretList>& result) {
  EXPECT_TRUE(result);
  return result ? **result : std::vector<secrets::ScopedSecret>{};
}

std::vector<secrets::ScopedSecret> own_entries(const std::vector<secrets::ScopedSecret>& list, std::string_view label_prefix) {
  std::vector<secrets::ScopedSecret> out;
  for (const auto& entry : list) {
    if (entry.label.rfind(label_prefix, 0) == 0) out.push_back(entry);
  }
  return out;
}

// A value and those of its encoded forms that differ from it and from each other, labelled
// as registration labels them; for values built here, whose forms the form test pins down.
std::vector<secrets::ScopedSecret> with_forms(const std::string& label, const std::string& value) {
  std::vector<secrets::ScopedSecret> entries{{label, value}};
  for (auto& [suffix, form] : secrets::encoded_secret_forms(value)) entries.push_back({label + std::string(suffix), form});
  return entries;
}

class ResolvedSourceGuard {
 public:
  explicit ResolvedSourceGuard(corvane::secrets::ResolvedSecretSource source) { corvane::secrets::set_resolved_secret_source(std::move(source)); }
  ~ResolvedSourceGuard() { secrets::set_resolved_secret_source(nullptr); }
};

TEST(SessionScopeTest, RegistrationFloorBase64FormsAndFirstLabel) {
  std::string thread = unique("thread");
  runtime::TaskContextScope context(in_thread(thread));
  EXPECT_EQ(secrets::current_scope_key(), (secrets::ScopeKey{"session", thread}));

  secrets::register_scoped_secret("t:seven", "1234567");
  corvane::secrets::register_scoped_secret("t:eight", "12345678");
  corvane::secrets::register_scoped_secret("t:again", "12345678");
  corvane::secrets::register_scoped_secret("t:b64", base64_encode("12345678"));
  auto own = own_entries(list_of(secrets::session_scope_secrets(thread)), "t:");
  EXPECT_EQ(own, (std::vector<secrets::ScopedSecret>{
                     {"t:eight", "12345678"},
                     {"t:eight+b64", "MTIzNDU2Nzg="},
                     {"t:eight+b64url", "MTIzNDU2Nzg"},
                     {"t:eight+b64-basic1", "EyMzQ1Njc4"},
                     {"t:eight+b64-basic2", "xMjM0NTY3OA=="}}));
  EXPECT_EQ(own[1].value.size(), 12u);
}

// A secret placed in a URL, a URL-safe token or a form body is caught in those forms too.
TEST(SessionScopeTest, EveryEncodedFormIsRegisteredOnce) {
  std::string thread = unique("forms");
  runtime::TaskContextScope context(in_thread(thread));
  corvane::secrets::register_scoped_secret("f:key", "p@ss w/rd~\u00e9?>>");
  EXPECT_EQ(own_entries(list_of(secrets::session_scope_secrets(thread)), "f:"),
            (std::vector<secrets::ScopedSecret>{
                {"f:key", "p@ss w/rd~\u00e9?>>"},
                {"f:key+b64", "cEBzcyB3L3JkfsOpPz4+"},
                {"f:key+b64url", "cEBzcyB3L3JkfsOpPz4-"},
                {"f:key+b64-basic1", "BAc3Mgdy9yZH7DqT8+Pg=="},
                {"f:key+b64-basic2", "wQHNzIHcvcmR+w6k/Pj4="},
                {"f:key+pct", "p%40ss%20w%2Frd~%C3%A9%3F%3E%3E"},
                {"f:key+pct-lower", "p%40ss%20w%2frd~%c3%a9%3f%3e%3e"},
                {"f:key+form", "p%40ss+w%2Frd%7E%C3%A9%3F%3E%3E"},
                {"f:key+json-slash", "p@ss w\\/rd~\u00e9?>>"},
            }));
}

// The value inside an HTTP Basic header, with a user name of any length, a URL written with
// lower-case escapes and a JSON text that escapes slashes: no byte of the value survives.
TEST(SessionScopeTest, WireSpellingsOfAValueAreRedacted) {
  std::string thread = unique("wire");
  runtime::TaskContextScope context(in_thread(thread));
  const std::string value = "p@ss w/rd~\u00e9?>>";
  secrets::register_scoped_secret("w:key", value);
  secrets::SecretMatcher matcher(list_of(secrets::session_scope_secrets(thread)));
  const std::string texts[] = {
      "Authorization: Basic " + base64_encode("a:" + value),
      "Authorization: Basic " + base64_encode("ab:" + value),
      "Authorization: Basic " + base64_encode("abc:" + value),
      "GET /x?k=p%40ss%20w%2frd~%c3%a9%3f%3e%3e HTTP/1.1",
      "{\"k\":\"p@ss w\\/rd~\u00e9?>>\"}",
  };
  for (std::string text : texts) {
    const std::string before = text;
    EXPECT_FALSE(secrets::redact_secrets_in_text(matcher, text).empty()) << before;
    EXPECT_NE(text.find("[secret-redacted:w:key"), std::string::npos) << text;
  }
}

TEST(SessionScopeTest, ThreadsAreIsolatedAndSeeTheGlobalScopeAfterTheirOwnEntries) {
  const std::string g = unique("g") + ":";
  std::string global_value = unique("global-secret");
  secrets::register_scoped_secret(g + "one", global_value);  // outside any chain: the global scope
  {
    runtime::TaskContextScope no_thread_id(runtime::TaskContext{runtime::TraceContext{"trace", std::nullopt, std::nullopt}});
    EXPECT_EQ(secrets::current_scope_key(), (secrets::ScopeKey{"session", "global"}));
  }

  std::string thread_a = unique("a"), thread_b = unique("b");
  std::string value_a = unique("secret-a");
  std::string shared = unique("shared");
  {
    runtime::TaskContextScope context(in_thread(thread_a));
    corvane::secrets::register_scoped_secret("a:one", value_a);
    corvane::secrets::register_scoped_secret("a:shared", shared);
  }
  corvane::secrets::register_scoped_secret(g + "shared", shared);

  auto list_a = list_of(secrets::session_scope_secrets(thread_a));
  ASSERT_GE(list_a.size(), 6u);
  EXPECT_EQ(list_a[0], (secrets::ScopedSecret{"a:one", value_a}));
  EXPECT_EQ(list_a[1 + secrets::encoded_secret_forms(value_a).size()], (secrets::ScopedSecret{"a:shared", shared}));
  // The global copy of `shared` is not repeated; the global-only value follows the own ones.
  EXPECT_EQ(own_entries(list_a, g), with_forms(g + "one", global_value));
  auto first_global = std::find(list_a.begin(), list_a.end(), secrets::ScopedSecret{g + "one", global_value});
  EXPECT_GT(first_global - list_a.begin(), 3);

  auto list_b = list_of(corvane::secrets::session_scope_secrets(thread_b));
  EXPECT_TRUE(own_entries(list_b, "a:").empty());
  EXPECT_EQ(own_entries(list_b, g).size(), with_forms(g, global_value).size() + with_forms(g, shared).size());
  // A thread never seen before lists exactly the global scope.
  EXPECT_EQ(list_b, list_of(corvane::secrets::session_scope_secrets("global")));
}

TEST(SessionScopeTest, SeedsOnceFromResolvedSecretsAndNeverFailsOpen) {
  std::string long_value = unique("resolved");
  bool failing = true;
  std::vector<std::string> values{"short", long_value};
  ResolvedSourceGuard source([&]() -> Result<std::vector<std::string>> {
    if (failing) return fail(EngineError::internal("resolved-secret map lock abandoned"));
    return values;
  });
  runtime::TaskContextScope context(in_thread(unique("seeded")));

  auto broken = secrets::current_scope_secrets();
  ASSERT_FALSE(broken);  // an error, not a list that lacks the resolved secrets
  EXPECT_EQ(broken.error().kind(), EngineError::Kind::Internal);

  failing = false;
  auto seeded = own_entries(list_of(corvane::secrets::current_scope_secrets()), "session-env");
  EXPECT_EQ(seeded, with_forms("session-env", long_value));
  values.push_back(unique("late"));
  EXPECT_EQ(own_entries(list_of(corvane::secrets::current_scope_secrets()), "session-env"), seeded);  // no second seeding
}

// A served engine runs each turn as a thread of its own: the scopes of finished turns that hold
// nothing must not pile up, while one that holds a secret keeps it however many turns follow.
TEST(SessionScopeTest, EmptyScopesOfPastThreadsAreDroppedAndScopesWithSecretsKept) {
  const std::string keeper = unique("keeper");
  const std::string value = unique("kept-secret");
  {
    runtime::TaskContextScope context(in_thread(keeper));
    secrets::register_scoped_secret("keeper:one", value);
  }
  for (int turn = 0; turn < 3000; ++turn) {
    runtime::TaskContextScope context(in_thread(unique("turn")));
    ASSERT_TRUE(secrets::current_scope_secrets());
  }
  EXPECT_LT(secrets::session_scope_count(), 1000u);
  EXPECT_EQ(own_entries(list_of(secrets::session_scope_secrets(keeper)), "keeper:"), with_forms("keeper:one", value));
  // Reading a thread that has no scope, as the journal's writer does after a turn, makes none.
  const std::size_t before = secrets::session_scope_count();
  EXPECT_TRUE(secrets::session_scope_secrets(unique("ended")));
  EXPECT_EQ(secrets::session_scope_count(), before);
}

TEST(SessionScopeTest, SnapshotsDoNotChangeUnderConcurrentRegistration) {
  std::string thread = unique("busy");
  auto before = secrets::session_scope_secrets(thread);
  ASSERT_TRUE(before);
  secrets::SecretList held = *before;
  constexpr int kWriters = 4, kEach = 50;
  std::atomic<bool> consistent{true};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWriters; ++w) {
      workers.emplace_back([&, w] {
        runtime::TaskContextScope context(in_thread(thread));
        for (int i = 0; i < kEach; ++i) secrets::register_scoped_secret("w", "value-" + std::to_string(w) + "-" + std::to_string(i));
      });
    }
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto snapshot = corvane::secrets::session_scope_secrets(thread);
        if (!snapshot) { consistent = false; continue; }
        corvane::secrets::SecretList list = *snapshot;
        size_t size = list->size();
        std::set<std::string> seen;
        for (const auto& entry : *list) seen.insert(entry.value);
        std::this_thread::yield();
        // A value never comes without its forms, nothing repeats, and a held list never grows.
        bool whole = true;
        for (const auto& entry : *list) {
          if (entry.label == "w") whole = whole && seen.count(base64_encode(entry.value)) == 1;
        }
        if (seen.size() != size || !whole || list->size() != size) consistent = false;
      }
    });
  }
  EXPECT_TRUE(consistent);
  EXPECT_TRUE(own_entries(*held, "w").empty());
  std::size_t values = 0;
  for (const auto& entry : list_of(corvane::secrets::session_scope_secrets(thread))) values += entry.label == "w";
  EXPECT_EQ(values, size_t{kWriters * kEach});
}

TEST(TransmitSlotTest, NoContextIsEverInstalled) {
  runtime::TaskContextScope context(in_thread(unique("transmit")));
  EXPECT_FALSE(secrets::set_session_config_key(""));
  EXPECT_FALSE(secrets::set_session_config_key("cfg-key"));
  EXPECT_EQ(secrets::session_transmit_context(), std::nullopt);
  EXPECT_EQ(secrets::current_transmit_slot(), corvane::secrets::current_transmit_slot());
}

}  // namespace
}  // namespace corvane::cli
