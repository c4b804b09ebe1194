// The error convention of every library here: a function that can fail returns
// `Resultado<T, E>`, holding either the value or the library's error `E`. `E` is an
// enumeration (or a small struct) with a free function `mensaje(const E&)`, found by
// argument-dependent lookup, whose text is what the user sees. Nothing throws across a
// library's boundary.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Wraps an error so that construction never guesses between value and error,
// even when `T` and `E` convert into each other.
template <class E>
struct Fallo {
  E error;
};

template <class E>
Fallo<std::decay_t<E>> fallo(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Resultado {
 public:
  using Valor = T;
  using Error = E;

  Resultado(T valor) : estado_(std::in_place_index<0>, std::move(valor)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Resultado(Fallo<F> f) : estado_(std::in_place_index<1>, std::move(f.error)) {}

  bool ok() const { return estado_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & { assert(ok()); return std::get<0>(estado_); }
  const T& valor() const& { assert(ok()); return std::get<0>(estado_); }
  T valor() && { assert(ok()); return std::get<0>(std::move(estado_)); }
  T& operator*() & { return valor(); }
  const T& operator*() const& { return valor(); }
  T operator*() && { return std::move(*this).valor(); }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }

  const E& error() const& { assert(!ok()); return std::get<1>(estado_); }
  E error() && { assert(!ok()); return std::get<1>(std::move(estado_)); }

  template <class U>
  T valor_o(U&& otro) const& { return ok() ? valor() : static_cast<T>(std::forward<U>(otro)); }

 private:
  std::variant<T, E> estado_;
};

template <class E>
class [[nodiscard]] Resultado<void, E> {
 public:
  using Valor = void;
  using Error = E;

  Resultado() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Resultado(Fallo<F> f) : error_(std::move(f.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(!ok()); return *error_; }
  E error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace base
