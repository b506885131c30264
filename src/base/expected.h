// std::expected where the standard library provides it (g++ 12 with C++23),
// and a small stand-in with the same core interface for compilers that lack
// it (clang 14, which builds the fuzz targets). Code uses base::Result and
// base::fail, and only the core operations: has_value, operator bool, *, ->,
// value, value_or, error. No monadic operations.
#pragma once

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)
namespace base::compat {
// std::expected marked [[nodiscard]], so that a failure is never dropped by
// accident: a result is used, returned, or explicitly cast to void.
template <class T, class E>
class [[nodiscard]] expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  // A base's copy and move constructors are not inherited, so these two are what takes a plain
  // std::expected.
  expected(const std::expected<T, E>& e) : std::expected<T, E>(e) {}
  expected(std::expected<T, E>&& e) : std::expected<T, E>(std::move(e)) {}
};
template <class E>
using unexpected = std::unexpected<E>;
}  // namespace base::compat
#else
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace base::compat {

template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& { return e_; }
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class T, class E>
class [[nodiscard]] expected {
 public:
  expected() requires std::is_default_constructible_v<T> : ok_(true) { new (&v_) T(); }
  // Leaves expected and unexpected arguments to the other constructors, so that a copy is not
  // taken for building a T and a failure does not land in v_.
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::decay_t<U>, expected>)&&(!std::is_same_v<std::decay_t<U>, unexpected<E> >)expected(U&& v)
      : ok_(true) {  // NOLINT
    new (&v_) T(std::forward<U>(v));
  }
  // Implicit, so that a function can return fail(error) directly. G need only be something E can
  // be built from. u is this constructor's own object, so its error can be moved out.
  template <class G>
  expected(unexpected<G> u) : ok_(false) {  // NOLINT
    new (&e_) E(std::move(u.error()));
  }
  expected(const expected& o) : ok_(o.ok_) {
    if (ok_)
      new (&v_) T(o.v_);
    else
      new (&e_) E(o.e_);
  }
  // The source keeps its ok_ and a moved-from v_ or e_, which its own destructor still ends.
  // Because of noexcept, a T or E whose move throws terminates the program.
  expected(expected&& o) noexcept : ok_(o.ok_) {
    if (ok_)
      new (&v_) T(std::move(o.v_));
    else
      new (&e_) E(std::move(o.e_));
  }
  expected& operator=(const expected& o) {
    // Without this test, self-assignment would destroy the very object it is about to copy.
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (ok_)
        new (&v_) T(o.v_);
      else
        new (&e_) E(o.e_);
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept {
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (ok_)
        new (&v_) T(std::move(o.v_));
      else
        new (&e_) E(std::move(o.e_));
    }
    return *this;
  }
  ~expected() { destroy(); }

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Unchecked: v_ exists only while ok_ is true, so the caller tests first. value() makes that
  // test itself.
  T& operator*() & { return v_; }
  const T& operator*() const& { return v_; }
  T&& operator*() && { return std::move(v_); }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  T& value() & {
    check();
    return v_;
  }
  const T& value() const& {
    check();
    return v_;
  }
  T&& value() && {
    check();
    return std::move(v_);
  }
  template <class U>
  T value_or(U&& d) const& {
    return ok_ ? v_ : static_cast<T>(std::forward<U>(d));
  }
  // Unchecked as well: call it only on a failure, since e_ does not exist otherwise.
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  void check() const {
    // Aborts where std::expected would throw bad_expected_access, so a caller cannot catch it.
    if (!ok_) std::abort();
  }
  void destroy() {
    if (ok_)
      v_.~T();
    else
      e_.~E();
  }
  bool ok_;
  // A union does not build or end members that have constructors and destructors of their own.
  // Placement new and destroy() do it, and ok_ tells which member is alive.
  union {
    T v_;
    E e_;
  };
};

// A union cannot hold a void member, so success here is ok_ alone, and e_ lives only in a failure.
template <class E>
class [[nodiscard]] expected<void, E> {
 public:
  expected() : ok_(true) {}
  template <class G>
  expected(unexpected<G> u) : ok_(false) {  // NOLINT
    new (&e_) E(std::move(u.error()));
  }
  expected(const expected& o) : ok_(o.ok_) {
    if (!ok_) new (&e_) E(o.e_);
  }
  expected(expected&& o) noexcept : ok_(o.ok_) {
    if (!ok_) new (&e_) E(std::move(o.e_));
  }
  expected& operator=(const expected& o) {
    if (this != &o) {
      // Going from success to failure, destroy() finds nothing to end, ok_ turns false and e_ is
      // built. The other way round, e_ ends and nothing replaces it.
      destroy();
      ok_ = o.ok_;
      if (!ok_) new (&e_) E(o.e_);
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept {
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (!ok_) new (&e_) E(std::move(o.e_));
    }
    return *this;
  }
  ~expected() { destroy(); }
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {
    if (!ok_) std::abort();
  }
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  void destroy() {
    if (!ok_) e_.~E();
  }
  bool ok_;
  union {
    E e_;
  };
};

}  // namespace base::compat
#endif
