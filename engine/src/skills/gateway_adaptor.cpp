/*
 * Keeps the gateway, model target and model name it is given, and answers any digest with an empty
 * list without consulting them.
 */
#include "skills/gateway_adaptor.h"

namespace corvane::skills {

GatewayAdaptor::GatewayAdaptor(std::shared_ptr<invocation::gateway::GlobalGateway> gateway,
                               std::shared_ptr<const invocation::targets::ModelTarget> model_target, std::string model)
    : gateway_(std::move(gateway)), model_target_(std::move(model_target)), model_(std::move(model)) {}

std::vector<std::string> GatewayAdaptor::propose_skills(std::string_view) const { return {}; }

}  // namespace corvane::skills
