#pragma once
// The GBNF grammar that admits exactly one JSON object with optional white space around it:
// the grammar of JSON-mode completions on local llama.cpp models and of the operation-mode
// classifier. 446 bytes, seven rules, every line ended by a line feed. A reply under it can
// never be a bare array, string, number or literal.

#include <string_view>

namespace corvane::llm {

inline constexpr std::string_view kJsonValueGrammar =
    R"gbnf(root   ::= ws object ws
object ::= "{" ws ( string ":" ws value ( "," ws string ":" ws value )* )? "}"
array  ::= "[" ws ( value ( "," ws value )* )? "]"
value  ::= object | array | string | number | ("true" | "false" | "null") ws
string ::= "\"" ( [^"\\] | "\\" (["\\/bfnrt] | "u" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F]) )* "\"" ws
number ::= "-"? ("0" | [1-9] [0-9]*) ("." [0-9]+)? ([eE] ("+" | "-")? [0-9]+)? ws
ws     ::= [ \t\n\r]*
)gbnf";

}  // namespace corvane::llm
