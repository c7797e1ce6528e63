#pragma once
// libcurl, opened at the first transfer rather than bound by the loader at every start: with
// the TLS, Kerberos, LDAP and SSH libraries it brings, it is about half of what the loader
// would map, and `help`, `daemon` and an engine that has not yet made a request never use it.
// The libcurl functions the engine calls keep their own names (defined in curl_library.cpp)
// and forward to the opened library, so libcurl's compile-time checks of each call still hold.
// Internal to the net area: only curl_transfer.cpp calls libcurl.

#include "core/error.h"

namespace corvane::net {

// Opens libcurl and runs its process-wide set-up, once, by whichever thread needs it first;
// later calls return the first outcome. Never undone: transfers on other threads may still be
// ending while the process exits. "libcurl could not be loaded (libcurl.so.4): {reason}" when
// the library is missing or lacks a function; "libcurl could not be initialised" when its
// set-up fails. No libcurl function may be called before this succeeded.
Result<void> open_curl_library();

}  // namespace corvane::net
