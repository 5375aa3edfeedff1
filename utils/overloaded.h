// One callable from several lambdas, for std::visit over a variant: std::visit(Overloaded{...}, v).
#pragma once

namespace utils {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace utils
