#pragma once
// `Overloaded`: one visitor for `std::visit` built from one lambda per alternative,
// `std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value)`.

namespace corvane {

template <typename... Fns>
struct Overloaded : Fns... {
  using Fns::operator()...;
};
template <typename... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

}  // namespace corvane
