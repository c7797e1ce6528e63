#pragma once
// Early returns for functions that answer `Result<T>`: each macro evaluates a `Result`
// expression once and, when it holds an error, returns that error from the enclosing function.

#include <utility>

#include "core/error.h"

// Declares `name` holding the expression's value.
#define CORVANE_TRY(name, expression)                                             \
  auto name##_result = (expression);                                              \
  if (!name##_result) return ::corvane::fail(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)

// Assigns the expression's value to the existing `target`.
#define CORVANE_TRY_ASSIGN(target, expression)                                      \
  do {                                                                              \
    auto try_assign_result = (expression);                                          \
    if (!try_assign_result) return ::corvane::fail(std::move(try_assign_result).error()); \
    target = std::move(*try_assign_result);                                         \
  } while (false)

// For a `Result<void>` expression.
#define CORVANE_CHECK(expression)                                                   \
  do {                                                                              \
    auto check_result = (expression);                                               \
    if (!check_result) return ::corvane::fail(std::move(check_result).error());     \
  } while (false)
