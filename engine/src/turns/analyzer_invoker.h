#pragma once
// How the complexity gate asks its analyzer model: (model, system prompt, user content, stop) →
// the reply text or an error text. It returns soon after `stop` fires. The gate (flow/) holds
// one in its settings; the pipeline's routing caller makes it (pipeline/execution/routing_caller.h),
// and the served-turn driver (serve/turn/turn_driver.cpp) hands it in for each turn.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::turns {

using AnalyzerInvoker = std::function<tl::expected<std::string, std::string>(
    std::string_view model, std::string_view system, std::string_view user, std::stop_token stop)>;

}  // namespace corvane::turns
