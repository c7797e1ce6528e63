#pragma once
// The invocation journal's line printed straight from an `Entry`, without the JSON tree of
// `journal_entry_to_json`: the journal writer prints every line it writes, and building a tree
// per entry was most of its work. The bytes are the tree's compact text, so lines read back
// and compare as before. Plain functions; no state, no lock.

#include <functional>
#include <string>

#include "core/json.h"
#include "invocation/journal_line.h"

namespace corvane::invocation {

// What `append_journal_line` passes each part of a line through before printing it, so the
// line is what the tree of `journal_entry_to_json` prints after the same change (a secret's
// redaction): `text` takes every string of the entry's own fields, the names of kinds and
// states included; `record` the tree of each nested record (the grants, the consumption, the
// verdicts, the decisions, a verdict event's verdict); `detail` a feed event's detail. An empty
// member leaves its parts as they are.
struct JournalLineFilter {
  std::function<void(std::string&)> text;
  std::function<void(json::Value&)> record;
  std::function<void(json::Value&)> detail;
};

// Appends the printed line of `entry` ("\n" included): the bytes of
// `json::to_compact(journal_entry_to_json(entry))` and a newline, each part passed through
// `filter` first.
void append_journal_line(std::string& out, const Entry& entry, const JournalLineFilter& filter = {});

}  // namespace corvane::invocation
