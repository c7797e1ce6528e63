/*
 * Checks which threads can see the role pins of a turn, and for how long. A TurnPinsScope sets
 * them for the current thread until it ends. Other work sees them when it is started with the task
 * context captured inside the scope.
 */
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "link/turn_scope.h"
#include "roles/retrieval/node_role.h"
#include "runtime/spawn.h"
#include "runtime/task_pool.h"

namespace corvane::link {
namespace {

using roles::find_turn_role_pin;

TEST(TurnPins, ConcurrentTurnsSeeOnlyTheirOwnPins) {
  // Met twice by each thread: once so that both scopes exist before either lookup, and again so
  // that neither scope ends before both lookups are done.
  std::barrier both_pinned(2);
  std::optional<std::string> seen[2];
  auto turn = [&](int index, std::string role) {
    TurnPinsScope pins({{"writer", role}});
    both_pinned.arrive_and_wait();
    seen[index] = find_turn_role_pin("writer", false);
    both_pinned.arrive_and_wait();
  };
  std::thread first(turn, 0, "role_def_first");
  std::thread second(turn, 1, "role_def_second");
  first.join();
  second.join();
  EXPECT_EQ(seen[0], "role_def_first");
  EXPECT_EQ(seen[1], "role_def_second");
  EXPECT_EQ(find_turn_role_pin("writer", true), std::nullopt);
}

TEST(TurnPins, WorkStartedWithTheTurnsContextSeesThem) {
  runtime::TaskPool pool(2);
  TurnPinsScope pins({{"root", "role_def_root"}, {"writer", "role_def_writer"}});
  auto lookup = [] { return find_turn_role_pin("critic", true); };
  EXPECT_EQ(pool.submit("with-turn", runtime::current_task_context(), lookup).get(), "role_def_root");
  // An empty context carries no pins, although the submitting thread still has them.
  EXPECT_EQ(pool.submit("without", {}, lookup).get(), std::nullopt);

  std::optional<std::string> spawned;
  runtime::spawn("with-turn", runtime::current_task_context(), [&](std::stop_token) {
    spawned = find_turn_role_pin("writer", false);
  }).join();
  EXPECT_EQ(spawned, "role_def_writer");
}

TEST(TurnPins, ScopesNestAndRestoreTheRestOfTheContext) {
  runtime::TaskContext outer;
  outer.iteration_id = "it-1";
  runtime::TaskContextScope context(outer);
  {
    TurnPinsScope pins({RolePin{"writer", "role_def_a"}});
    EXPECT_EQ(runtime::current_iteration_id(), "it-1");
    {
      // An inner scope replaces the outer pins instead of adding to them.
      TurnPinsScope inner({});
      EXPECT_EQ(find_turn_role_pin("writer", true), std::nullopt);
    }
    EXPECT_EQ(find_turn_role_pin("writer", false), "role_def_a");
  }
  EXPECT_EQ(find_turn_role_pin("writer", false), std::nullopt);
  EXPECT_EQ(runtime::current_iteration_id(), "it-1");
}

}  // namespace
}  // namespace corvane::link
