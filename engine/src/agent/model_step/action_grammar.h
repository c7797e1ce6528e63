#pragma once
// The grammar every model turn of an agent run is constrained by: exactly one action object,
// a "thought" first and then one of the five shapes (invoke a worker with parameters, spawn
// sub-agents, ask questions, research the web, or answer). Inside parameters numbers are plain
// decimals and arrays hold strings only. A back-end that cannot apply a grammar may answer free
// text; the reply is read all the same.

#include <string_view>

namespace corvane::agent::model_step {

// GBNF, one rule per line, names padded to ten columns; 1224 bytes.
inline constexpr std::string_view AGENT_ACTION_GRAMMAR = R"GBNF(root      ::= ws action ws
action    ::= invoke | spawn | clarify | research | final
thought   ::= "\"thought\"" ws ":" ws str ws "," ws
invoke    ::= "{" ws thought "\"action\"" ws ":" ws "\"invoke\"" ws "," ws "\"worker\"" ws ":" ws workerid ws "," ws "\"params\"" ws ":" ws object ws "}"
workerid  ::= "\"" idseg ( "." idseg )* "\""
idseg     ::= [a-z] [a-z0-9_]*
spawn     ::= "{" ws thought "\"action\"" ws ":" ws "\"spawn\"" ws "," ws "\"tasks\"" ws ":" ws strarray ws "}"
clarify   ::= "{" ws thought "\"action\"" ws ":" ws "\"clarify\"" ws "," ws "\"questions\"" ws ":" ws strarray ws "}"
research  ::= "{" ws thought "\"action\"" ws ":" ws "\"research\"" ws "," ws "\"query\"" ws ":" ws str ws "}"
final     ::= "{" ws thought "\"action\"" ws ":" ws "\"final\"" ws "," ws "\"answer\"" ws ":" ws str ws "}"
object    ::= "{" ws ( str ws ":" ws value ( ws "," ws str ws ":" ws value )* )? ws "}"
value     ::= object | strarray | str | number | "true" | "false" | "null"
strarray  ::= "[" ws ( str ( ws "," ws str )* )? ws "]"
number    ::= "-"? ("0" | [1-9] [0-9]*) ("." [0-9]+)?
str       ::= "\"" ( [^"\\] | "\\" (["\\/bfnrt] | "u" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F]) )* "\""
ws        ::= [ \t\n\r]*
)GBNF";

}  // namespace corvane::agent::model_step
