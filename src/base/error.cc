/*
 * Builds errors as shared nodes, each filled before it is stored as const, so copies share one
 * node and wrapping adds a link.
 */
#include "base/error.h"

namespace base {

Error::Error(std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  node_ = std::move(n);
}

Error::Error(const Sentinel& sentinel) {
  auto n = std::make_shared<Node>();
  n->message = std::string(sentinel.text);
  n->identity = &sentinel;
  node_ = std::move(n);
}

Error::Error(std::string message, Error cause) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause = std::make_shared<const Error>(std::move(cause));
  node_ = std::move(n);
}

Error Error::withIdentity(const Sentinel& sentinel, std::string message) {
  Error e(std::move(message));
  // The cast is sound because the node was created non-const and e is still its only owner.
  std::const_pointer_cast<Node>(e.node_)->identity = &sentinel;
  return e;
}

Error wrap(Error cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  // Copies the cause's text before the move below leaves cause without a node.
  text += cause.message();
  return Error(std::move(text), std::move(cause));
}

bool is(const Error& err, const Sentinel& sentinel) {
  // Compares addresses, so sentinels with equal text stay distinct.
  for (const Error* e = &err; e; e = e->cause())
    if (e->identity() == &sentinel) return true;
  return false;
}

}  // namespace base
