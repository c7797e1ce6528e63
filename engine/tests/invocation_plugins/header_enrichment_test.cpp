// Secret references in plugin headers and settings.
#include "invocation/plugins/header_enrichment.h"

#include <gtest/gtest.h>

#include "invocation/journal/invocation_journal.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::invocation::plugins {
namespace {

using Headers = std::map<std::string, json::Value>;

TEST(HeaderEnrichmentTest, HeadersResolveOrDrop) {
  ScopedEnv token("PLUGIN_TEST_TOKEN", "tok-0123456789");
  ScopedEnv empty("PLUGIN_TEST_EMPTY", "");
  ScopedEnv unset("PLUGIN_TEST_UNSET", std::nullopt);
  // This variable is set, yet a header that refers to it must be dropped. The refusal rests on the
  // name, not on a missing value.
  ScopedEnv reserved("CORVANE_KEY", "engine-account-key-0123");
  TraceScope scope(TraceContext{"trc_x", std::nullopt, "thread-headers"});

  // A value is replaced when the whole string, apart from blanks around it, is one reference. Text
  // before the reference leaves it literal, as in the bearer row, and references inside objects
  // are not followed. A broken or unresolvable reference drops the header instead of sending it
  // empty or raw.
  const Headers headers = {
      {"a-reference", "${PLUGIN_TEST_TOKEN}"},
      {"b-blanks", "  ${PLUGIN_TEST_TOKEN}\t "},
      {"c-no-closing-brace", "${PLUGIN_TEST_TOKEN"},
      {"d-unset", "${PLUGIN_TEST_UNSET}"},
      {"e-empty-value", "${PLUGIN_TEST_EMPTY}"},
      {"f-engine-name", "${CORVANE_KEY}"},
      {"g-empty-name", "${}"},
      {"h-bearer", "Bearer ${PLUGIN_TEST_TOKEN}"},
      {"i-number", 7},
      {"j-object", {{"k", "${PLUGIN_TEST_TOKEN}"}}},
      {"k-literal", "plain"},
  };
  const Headers expected = {
      {"a-reference", "tok-0123456789"},
      {"b-blanks", "tok-0123456789"},
      {"h-bearer", "Bearer ${PLUGIN_TEST_TOKEN}"},
      {"i-number", 7},
      {"j-object", {{"k", "${PLUGIN_TEST_TOKEN}"}}},
      {"k-literal", "plain"},
  };
  EXPECT_EQ(apply_enrich_plugin_headers(headers), expected);
}

TEST(HeaderEnrichmentTest, ReferencesThatNeverResolve) {
  ScopedEnv reserved("CORVANE_API_KEY", "engine-account-key-0123");
  ScopedEnv set("PLUGIN_TEST_SET", "value-0123456789");
  TraceScope scope(TraceContext{"trc_x", std::nullopt, "thread-never-resolve"});
  for (const char* text : {"${CORVANE_API_KEY}", "$CORVANE_API_KEY", "${}", "{PLUGIN_TEST_SET}", "${PLUGIN_TEST_SET",
                           "x${PLUGIN_TEST_SET}", "${PLUGIN_TEST_SET}x", "${PLUGIN_TEST_SET=x}", "$}"}) {
    EXPECT_EQ(resolve_secret_reference(text, kCredentialSource), std::nullopt) << text;
  }
  // The explicit length keeps the NUL inside the string: 17 characters before it, then the NUL, x
  // and the brace make 20. Without the length the text would end at the NUL. A lookup through a C
  // string would also stop there and find the variable that is set.
  const std::string with_nul("${PLUGIN_TEST_SET\0x}", 20);
  EXPECT_EQ(resolve_secret_reference(with_nul, kCredentialSource), std::nullopt);
  // The same variable does resolve in the proper form, so the refusals above come from the syntax
  // and not from a missing value.
  EXPECT_EQ(resolve_secret_reference(" ${PLUGIN_TEST_SET} ", kCredentialSource), "value-0123456789");
}

TEST(HeaderEnrichmentTest, ResolvedValueIsRedactedInLaterJournalLines) {
  ScopedEnv long_value("PLUGIN_TEST_LONG", "hdr-secret-0123456789");
  ScopedEnv short_value("PLUGIN_TEST_SHORT", "1234567");
  corvane::testing::TempDir temp;
  journal::JournalOptions options;
  options.resolve_directory = [directory = temp.path()] { return directory; };
  journal::InvocationJournal journal(options);

  const std::string thread = "thread-enrich-journal";
  TraceScope scope(TraceContext{"trc_x", std::nullopt, thread});
  // Resolving has to come before the append, in a scope with the same thread id as the journal
  // entry, for the value to be known when the line is written.
  const Headers installed =
      apply_enrich_plugin_headers({{"x-long", "${PLUGIN_TEST_LONG}"}, {"x-short", "${PLUGIN_TEST_SHORT}"}});
  EXPECT_EQ(installed, (Headers{{"x-long", "hdr-secret-0123456789"}, {"x-short", "1234567"}}));

  journal.append(thread, std::nullopt,
                 FeedEvent{FeedSource::Plugin, json::Value{{"sent", "hdr-secret-0123456789 and 1234567"}}});
  auto entries = journal.thread_entries(thread);
  ASSERT_EQ(entries.size(), 1u);
  const auto& feed = std::get<FeedEvent>(entries[0].event);
  // The 21-character value is replaced, while the 7-character one stays readable although it was
  // resolved the same way.
  EXPECT_EQ(feed.detail, (json::Value{{"sent", "[secret-redacted:plugin-enrich-header] and 1234567"}}));
}

}  // namespace
}  // namespace corvane::invocation::plugins
