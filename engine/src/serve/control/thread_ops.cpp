/*
 * Turns a textual operation into calls on the thread store and folds every result into a
 * ControlOutcome. run_thread_op checks the id, opens the store and picks a handler, and the
 * handlers reach the store only through the reference it passes them. Results travel as compact
 * JSON in the outcome's second field. Failures that have a message put it in the first field and
 * leave the JSON empty, while a failed rename, delete or purge answers with JSON whose "ok" is
 * false.
 */
#include "serve/control/thread_ops.h"

#include <fmt/format.h>

#include "core/json.h"
#include "threads/thread_store.h"

namespace corvane::serve::control {
namespace {

using threads::ThreadMeta;

// The text field stays empty because the JSON carries the whole answer. `ok` must agree with any
// "ok" key in the document, which is why callers pass the same flag to both.
link::ControlOutcome thread_reply(const json::Value& document, bool ok = true) {
  return {std::string(), json::to_compact(document), ok};
}

json::Value thread_summary_json(const ThreadMeta& meta) {
  return json::Value{{"id", meta.id},
                     {"title", meta.title},
                     {"createdAt", meta.created_at},
                     {"updatedAt", meta.updated_at},
                     {"messageCount", meta.message_count}};
}

// The operations whose id is validated before use. A new operation that hands `thread_id` to the
// store belongs here too, or its id arrives there unchecked.
bool names_a_thread(std::string_view op) {
  return op == "get" || op == "rename" || op == "delete" || op == "delete-learn";
}

link::ControlOutcome list_op(const threads::ThreadStore& store) {
  json::Value list = json::Value::array();
  for (const auto& meta : threads::list_threads(store)) list.push_back(thread_summary_json(meta));
  return thread_reply({{"threads", std::move(list)}});
}

// An id that is not listed is not a failure: "thread" stays null, "turns" is empty when the
// messages cannot be loaded, and the reply still has ok true. Callers tell a missing thread by the
// null.
link::ControlOutcome get_op(const threads::ThreadStore& store, std::string_view thread_id) {
  json::Value thread = nullptr;
  for (const auto& meta : threads::list_threads(store)) {
    if (meta.id == thread_id) {
      thread = thread_summary_json(meta);
      break;
    }
  }
  json::Value turns = json::Value::array();
  if (auto messages = threads::load_thread_messages(store, thread_id)) {
    for (const auto& message : *messages) turns.push_back({{"role", message.role}, {"content", message.content}});
  }
  return thread_reply({{"thread", std::move(thread)}, {"turns", std::move(turns)}});
}

link::ControlOutcome create_op(const threads::ThreadStore& store, std::string_view title) {
  auto meta = threads::create_thread(store, std::string(), "chat");
  if (!meta) return {fmt::format("threads: {}", meta.error().display()), std::nullopt, false};
  if (!title.empty()) {
    // The thread exists either way; a failed rename only loses the title.
    (void)threads::rename_thread(store, meta->id, std::string(title));
    // `meta` was filled before the rename, so the reply's title is set by hand instead of listing
    // the threads again.
    meta->title = std::string(title);
  }
  return thread_reply({{"thread", thread_summary_json(*meta)}});
}

link::ControlOutcome flag_reply(bool succeeded) { return thread_reply({{"ok", succeeded}}, succeeded); }

// The thread goes only once what it teaches is kept: a failed learning pass keeps it.
link::ControlOutcome delete_learn_op(const threads::ThreadStore& store, std::string_view thread_id,
                                     const ThreadLearningContext& learning) {
  auto learned = adapt_from_thread(learning, store, thread_id);
  if (!learned) return {fmt::format("thread not deleted — learning failed: {}", learned.error()), std::nullopt, false};
  // Only an error stops the purge. A pass that was skipped, for example with memory off, gives
  // learned false and still purges: {"deleted":true,"learned":false,"ok":true}.
  const bool purged = threads::purge_thread(store, thread_id).has_value();
  return thread_reply({{"deleted", purged}, {"learned", *learned}, {"ok", purged}}, purged);
}

}  // namespace

link::ControlOutcome run_thread_op(std::string_view op, std::string_view thread_id, std::string_view title,
                                   const ThreadLearningContext& learning) {
  if (names_a_thread(op) && !threads::is_valid_thread_id(thread_id)) {
    return {"invalid thread id", std::nullopt, false};
  }
  auto store = threads::open_default_thread_store();
  if (!store) return {fmt::format("threads: {}", store.error().display()), std::nullopt, false};
  if (op == "list") return list_op(*store);
  if (op == "get") return get_op(*store, thread_id);
  if (op == "create") return create_op(*store, title);
  if (op == "rename") return flag_reply(threads::rename_thread(*store, thread_id, std::string(title)).has_value());
  if (op == "delete") return flag_reply(threads::delete_thread(*store, thread_id).has_value());
  if (op == "delete-learn") return delete_learn_op(*store, thread_id, learning);
  // Reached only after the store has opened, so with a store that fails to open an unknown
  // operation gets the store's error instead.
  return {fmt::format("threads: unknown op '{}'", op), std::nullopt, false};
}

}  // namespace corvane::serve::control
