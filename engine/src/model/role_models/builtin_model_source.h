#pragma once
// The model source that downloads one row of the built-in role model table: the model hub,
// "{repository}/{file}", GGUF, latest revision, the row's approximate size, no digest and
// no credential. A pure function, safe from any thread.

#include "model/builtin_role_models.h"
#include "published_config/model_spec.h"

namespace corvane::model {

published_config::ModelSource builtin_model_source(const BuiltinRoleModel& row);

}  // namespace corvane::model
