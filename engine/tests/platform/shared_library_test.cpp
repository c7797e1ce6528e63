#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace corvane::platform {
namespace {

// The test program's run path names the folder of the libraries built for the engine; under a
// sanitizer, dlopen by name would look through the interceptor's run path instead.
TEST(SharedLibrary, TheExecutablesRunPathIsSearchedAndAMissingLibraryNamesTheLoadersReason) {
  auto llama = open_shared_library("libllama.so.0");
  ASSERT_TRUE(llama) << llama.error().message();
  EXPECT_NE(dlsym(*llama, "llama_backend_init"), nullptr);
  auto system = open_shared_library("libz.so.1");
  ASSERT_TRUE(system) << system.error().message();
  auto missing = open_shared_library("libcorvane-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("libcorvane-missing.so.0: cannot open shared object file"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace corvane::platform
