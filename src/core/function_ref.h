// File: core/function_ref.h
//
// FunctionRef<R(Args...)>: a non-owning reference to a callable, for
// callbacks that never outlive the call they are passed to (the strict
// decoder's field readers). Two pointers, no allocation.
//
// Trap: it does not extend the callable's lifetime. Binding it to a lambda
// temporary is fine only as an argument of the call that uses it.
#pragma once

#include <type_traits>
#include <utility>

namespace zr {

template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

}  // namespace zr
