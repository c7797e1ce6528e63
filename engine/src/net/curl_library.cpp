#include "net/curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace corvane::net {
namespace {

// Found where the loader would find it; the version in the name is libcurl's ABI.
constexpr const char* kCurlLibraryName = "libcurl.so.4";

#define CORVANE_CURL_FUNCTIONS(X)                                                                       \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt)     \
  X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup)                   \
  X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll)         \
  X(curl_multi_wakeup) X(curl_multi_info_read) X(curl_url) X(curl_url_cleanup) X(curl_url_get)          \
  X(curl_url_set) X(curl_url_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_free)         \
  X(curl_version_info)

struct CurlLibrary {
#define CORVANE_CURL_FIELD(name) decltype(&::name) name = nullptr;
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_FIELD)
#undef CORVANE_CURL_FIELD
};

CurlLibrary library;
bool ready = false;  // set once, under the open's once-flag

// Empty when every function was found and the set-up ran; otherwise why libcurl cannot serve.
std::string open_library() {
  auto opened = platform::open_shared_library(kCurlLibraryName);
  if (!opened) return fmt::format("libcurl could not be loaded ({}): {}", kCurlLibraryName, opened.error().message());
  void* handle = *opened;
  CurlLibrary found;
#define CORVANE_CURL_LOOKUP(name)                                                                      \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                              \
  if (!found.name) return fmt::format("libcurl could not be loaded ({}): it has no function {}", kCurlLibraryName, #name);
  CORVANE_CURL_FUNCTIONS(CORVANE_CURL_LOOKUP)
#undef CORVANE_CURL_LOOKUP
  library = found;
  if (library.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "libcurl could not be initialised";
  ready = true;
  return {};
}

// The functions, for calls made after a successful open. Reaching here otherwise is a fault of
// the caller, said plainly rather than a call through a null pointer.
const CurlLibrary& curl() {
  if (!ready) {
    std::fprintf(stderr, "corvane: a libcurl function was called before libcurl was opened\n");
    std::abort();
  }
  return library;
}

}  // namespace

Result<void> open_curl_library() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] { failure = open_library(); });
  if (!failure.empty()) return fail(EngineError::internal(failure));
  return {};
}

}  // namespace corvane::net

// libcurl's own entry points, forwarded. The names in parentheses keep libcurl's type-checking
// macros of the same names from applying to these definitions.
using corvane::net::curl;

extern "C" {

CURLcode(curl_global_init)(long flags) { return curl().curl_global_init(flags); }
CURL*(curl_easy_init)(void) { return curl().curl_easy_init(); }
void(curl_easy_cleanup)(CURL* handle) { curl().curl_easy_cleanup(handle); }
void(curl_easy_reset)(CURL* handle) { curl().curl_easy_reset(handle); }

// The option's number says the type of its one argument, as libcurl itself reads it.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  std::va_list args;
  va_start(args, option);
  const auto set = curl().curl_easy_setopt;
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = set(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = set(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = set(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = set(handle, option, va_arg(args, curl_off_t));
  } else {
    code = set(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every query writes through one pointer.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  std::va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return (curl().curl_easy_getinfo)(handle, info, out);
}

const char*(curl_easy_strerror)(CURLcode code) { return curl().curl_easy_strerror(code); }
CURLM*(curl_multi_init)(void) { return curl().curl_multi_init(); }
CURLMcode(curl_multi_cleanup)(CURLM* multi) { return curl().curl_multi_cleanup(multi); }
CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* handle) { return curl().curl_multi_add_handle(multi, handle); }
CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* handle) {
  return curl().curl_multi_remove_handle(multi, handle);
}
CURLMcode(curl_multi_perform)(CURLM* multi, int* running) { return curl().curl_multi_perform(multi, running); }
CURLMcode(curl_multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
  return curl().curl_multi_poll(multi, extra, count, timeout_ms, ready);
}
CURLMcode(curl_multi_wakeup)(CURLM* multi) { return curl().curl_multi_wakeup(multi); }
CURLMsg*(curl_multi_info_read)(CURLM* multi, int* queued) { return curl().curl_multi_info_read(multi, queued); }
CURLU*(curl_url)(void) { return curl().curl_url(); }
void(curl_url_cleanup)(CURLU* handle) { curl().curl_url_cleanup(handle); }
CURLUcode(curl_url_get)(CURLU* handle, CURLUPart part, char** out, unsigned int flags) {
  return curl().curl_url_get(handle, part, out, flags);
}
CURLUcode(curl_url_set)(CURLU* handle, CURLUPart part, const char* text, unsigned int flags) {
  return curl().curl_url_set(handle, part, text, flags);
}
const char*(curl_url_strerror)(CURLUcode code) { return curl().curl_url_strerror(code); }
struct curl_slist*(curl_slist_append)(struct curl_slist* list, const char* text) {
  return curl().curl_slist_append(list, text);
}
void(curl_slist_free_all)(struct curl_slist* list) { curl().curl_slist_free_all(list); }
void(curl_free)(void* pointer) { curl().curl_free(pointer); }
curl_version_info_data*(curl_version_info)(CURLversion version) { return curl().curl_version_info(version); }

}  // extern "C"
