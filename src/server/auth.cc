/*
 * Holds the run's access token and trades the launch code for it. redeem checks the code, then its
 * age, then whether it was used, and a repeated use replaces the token, so valid starts refusing
 * the old one. All of this state sits behind one mutex, which redeem releases before it calls back
 * to the owner.
 */
#include "server/auth.h"

#include "base/token.h"

namespace server {

const base::Sentinel ErrBootInvalid{
    "this link is not valid: open Glimmerfold with the link printed in its terminal window"};
const base::Sentinel ErrBootExpired{
    "this link has expired: open Glimmerfold with the link printed in its terminal window"};
const base::Sentinel ErrBootUsed{
    "this link was already used, possibly by someone else; access has been reset: use the new link printed in "
    "Glimmerfold's terminal window"};

std::string NewToken() { return base::newToken(); }

Auth::Auth(std::string token, base::Time now, RotateFunc onRotate, LateFunc onLate)
    : token_(token.empty() ? NewToken() : std::move(token)),
      boot_(NewToken()),
      bootUntil_(now.add(kBootLife)),
      onRotate_(std::move(onRotate)),
      onLate_(std::move(onLate)) {}

bool Auth::valid(std::string_view candidate) const {
  base::MutexLock lk(mu_);
  return base::constantTimeEqual(candidate, token_);
}

base::Result<std::string> Auth::redeem(std::string_view code, base::Time now) {
  base::MutexLock lk(mu_);
  if (!base::constantTimeEqual(code, boot_)) return base::fail(ErrBootInvalid);
  // The last instant still counts: a code redeemed exactly at bootUntil_ is accepted.
  if (now.after(bootUntil_)) {
    if (!bootUsed_ && !bootLate_ && onLate_) {
      bootLate_ = true;
      LateFunc late = onLate_;
      // The callback runs without the lock because it may call token() or boot(), which take the
      // same mutex and would deadlock. The flag is set before unlocking, so two simultaneous late
      // attempts report once.
      lk.unlock();
      late();
    }
    return base::fail(ErrBootExpired);
  }
  if (bootUsed_) {
    if (!rotated_) {
      rotated_ = true;
      token_ = NewToken();
      // Copied while locked, since token_ may not be read after the unlock below.
      std::string fresh = token_;
      RotateFunc rotate = onRotate_;
      lk.unlock();
      if (rotate) rotate(fresh);
    }
    return base::fail(ErrBootUsed);
  }
  bootUsed_ = true;
  return token_;
}

std::string Auth::token() const {
  base::MutexLock lk(mu_);
  return token_;
}

std::string Auth::boot() const {
  base::MutexLock lk(mu_);
  return boot_;
}

}  // namespace server
