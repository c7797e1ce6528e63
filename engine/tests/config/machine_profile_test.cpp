/*
 * Checks that a machine profile reads from an object, where absent fields keep their defaults and
 * unknown ones are skipped, or from an array in field order.
 */
#include "config/machine_profile.h"
#include "core/json.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(MachineProfileTest, ObjectsArraysAndErrors) {
  // The parse result is dereferenced unchecked, so each text must be valid JSON; refusals then
  // come from the deserializer.
  auto read = [](const char* text) { return deserialize_machine_profile(*json::parse(text)); };
  auto object = read(R"({"gpu": {"required": true, "minVramGb": 7.5}, "storageGb": 40, "ramGb": 15.5,
                         "cores": 8, "other": "ignored"})");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(*object, (MachineProfile{{true, 7.5}, 40.0, 15.5, 8}));
  EXPECT_EQ(*read("{}"), MachineProfile{});
  EXPECT_EQ(*read(R"([[false, 2], 1, 2, 3])"), (MachineProfile{{false, 2.0}, 1.0, 2.0, 3}));
  for (const char* bad : {R"({"cores": 1.5})", R"({"cores": -1})", R"({"gpu": null})", R"({"ramGb": "2"})",
                          R"([[false, 2], 1, 2])", R"([[false], 1, 2, 3])", R"("x")", "null"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::config
