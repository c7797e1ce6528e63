#pragma once
// Reading what an engine sent a `TestBroker` for one turn: the turn's opened reply frames in
// the order they were sent, whether its completion (`turn_done`) came, the text of its `Text`
// frames, and the status documents of the "engine-status" thread. Plain reads of the
// broker's records; safe from any thread.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "link/messages.h"
#include "support/test_broker.h"

namespace corvane::testing {

std::vector<link::ReplyFrame> turn_frames(const TestBroker& broker, std::size_t connection,
                                          const std::string& turn_id);
bool turn_done_sent(const TestBroker& broker, std::size_t connection, const std::string& turn_id);
// How many completions each turn got (a turn answered twice counts 2).
std::map<std::string, std::size_t> turn_done_counts(const TestBroker& broker, std::size_t connection);
// True when the turn's completion came after every one of its envelopes.
bool turn_done_last(const TestBroker& broker, std::size_t connection, const std::string& turn_id);
// The `Text` frames' texts, concatenated in order.
std::string text_of(const std::vector<link::ReplyFrame>& frames);
// The data of every status frame, parsed (null where it is not JSON).
std::vector<json::Value> status_documents(const TestBroker& broker, std::size_t connection);

}  // namespace corvane::testing
