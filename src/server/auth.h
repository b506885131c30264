// The per-run access token and the one-time launch code. The token rides in
// every API request's Authorization header; the launch code, given to the
// browser the program opens, is exchanged once for the token. A second
// exchange means someone else saw the launch link: the token is replaced so
// that whoever redeemed first loses access.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace server {

extern const base::Sentinel ErrBootInvalid;
extern const base::Sentinel ErrBootExpired;
extern const base::Sentinel ErrBootUsed;

// How long a launch code may be redeemed.
inline constexpr base::Duration kBootLife = std::chrono::minutes(2);

// A new 43-character URL-safe secret.
std::string NewToken();

class Auth {
 public:
  using RotateFunc = std::function<void(const std::string& newToken)>;
  using LateFunc = std::function<void()>;

  // An empty token asks for a new one; the launch code is always new.
  Auth(std::string token, base::Time now, RotateFunc onRotate, LateFunc onLate);
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // Whether candidate is the current token (constant time).
  bool valid(std::string_view candidate) const;
  // Exchanges the launch code for the token, or fails with one of the three errors.
  base::Result<std::string> redeem(std::string_view code, base::Time now);

  std::string token() const;
  std::string boot() const;

 private:
  mutable base::Mutex mu_;
  std::string token_ GUARDED_BY(mu_);
  std::string boot_ GUARDED_BY(mu_);
  base::Time bootUntil_ GUARDED_BY(mu_);
  bool bootUsed_ GUARDED_BY(mu_) = false;
  bool bootLate_ GUARDED_BY(mu_) = false;
  bool rotated_ GUARDED_BY(mu_) = false;
  RotateFunc onRotate_;
  LateFunc onLate_;
};

}  // namespace server
