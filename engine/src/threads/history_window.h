#pragma once
// The part of a thread's history that goes into a prompt: the newest N messages, preceded,
// when older messages were dropped, by one "system" summary that carries forward what the
// model may still need from them (attachments with text or a handle, and the tool calls that
// were made). The stored thread is never changed.
//
// N is CORVANE_HISTORY_MAX_MSGS, read on every call: an unsigned decimal integer taken as it
// stands (one leading "+" allowed), 0 for no limit; anything else means 40.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "threads/thread_records.h"
#include "threads/thread_store.h"

namespace corvane::threads {

inline constexpr std::uint64_t kDefaultHistoryWindow = 40;
inline constexpr size_t kMaxCarriedAttachments = 12;
inline constexpr size_t kMaxToolActivityLines = 20;
// How many dropped messages before the window the file-backed loader looks through for
// attachments and tool calls to carry forward. Bounds its cost on very long threads.
inline constexpr size_t kCarryForwardLookback = 256;

std::uint64_t history_window_limit();

// Windows an already loaded list (oldest first). Returns the list unchanged when it fits.
std::vector<ChatMessage> window_thread_history(std::vector<ChatMessage> messages);

// The window of a stored thread, read from the end of its chat.jsonl: the cost follows the
// window, not the thread's length, and lines parsed at the thread's last load are not parsed
// again (`ChatLineMemo`). The result equals windowing the whole load, except that
// only the `kCarryForwardLookback` messages just before the window are searched for things to
// carry forward, and on a longer thread the count of dropped messages comes from meta.json.
Result<std::vector<ChatMessage>> load_thread_history_window(const ThreadStore& store, std::string_view id);

}  // namespace corvane::threads
