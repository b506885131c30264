// Error values: a message, an optional wrapped cause, and either an identity
// (a shared sentinel such as ErrCanceled) or a typed payload (such as an
// untrusted certificate's details). Errors are cheap to copy (shared nodes)
// and are tested through the whole chain with is() and as<T>().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/expected.h"

namespace base {

// A sentinel gives an error an identity that callers can test for. Declare
// sentinels as namespace-scope objects; their address is their identity.
struct Sentinel {
  std::string_view text;
};

class Error {
 public:
  // A plain error with its own message.
  explicit Error(std::string message);
  // An error whose identity is the sentinel and whose text is the sentinel's.
  Error(const Sentinel& sentinel);  // NOLINT: implicit on purpose
  // An error with a full message of its own that wraps a cause. The cause's
  // text is not appended: pass the whole text ("collect x: " + cause.message()).
  Error(std::string message, Error cause);
  // An error with a sentinel identity but a different text, optionally wrapping.
  static Error withIdentity(const Sentinel& sentinel, std::string message);

  // A typed error: as<T>() finds the payload through any wrapping.
  template <class T>
  static Error typed(T payload, std::string message) {
    Error e(std::move(message));
    auto node = std::const_pointer_cast<Node>(e.node_);
    node->payload = std::make_shared<const T>(std::move(payload));
    node->payloadType = &typeid(T);
    return e;
  }
  template <class T>
  static Error typed(T payload, std::string message, Error cause) {
    Error e(std::move(message), std::move(cause));
    auto node = std::const_pointer_cast<Node>(e.node_);
    node->payload = std::make_shared<const T>(std::move(payload));
    node->payloadType = &typeid(T);
    return e;
  }

  const std::string& message() const { return node_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }
  const Sentinel* identity() const { return node_->identity; }

  template <class T>
  const T* payload() const {
    if (node_->payloadType && *node_->payloadType == typeid(T)) return static_cast<const T*>(node_->payload.get());
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    const Sentinel* identity = nullptr;
    std::shared_ptr<const void> payload;
    const std::type_info* payloadType = nullptr;
  };
  std::shared_ptr<const Node> node_;
};

// wrap(cause, "collect vc1") gives "collect vc1: <cause text>".
Error wrap(Error cause, std::string_view context);

// Whether err or any error it wraps has the sentinel's identity.
bool is(const Error& err, const Sentinel& sentinel);

// The first payload of type T in the chain, or nullptr.
template <class T>
const T* as(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (const T* p = e->payload<T>()) return p;
  return nullptr;
}

// Results of operations that can fail. Return a value, or fail(error).
template <class T>
using Result = compat::expected<T, Error>;
using Status = compat::expected<void, Error>;
using Unexpected = compat::unexpected<Error>;

inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }
inline Unexpected fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected fail(const char* message) { return Unexpected(Error(std::string(message))); }
inline Unexpected fail(const Sentinel& s) { return Unexpected(Error(s)); }

}  // namespace base
