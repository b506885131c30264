/*
 * Refills the buffer the JSON reader takes its bytes from, asking for no more than the allowance
 * has left. fill() replaces the buffer once its last byte is taken, while extend() adds to it and
 * keeps the unread bytes. Both advance the same counters, so calls to them can be mixed freely.
 */
#include "inventory/value_limit.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <string>

namespace inventory::decoding {

bool ValueLimit::extend() {
  if (done_ || read_ >= limit_ || n_ == 0) return false;
  size_t keep = static_cast<size_t>(cur_ - buf_.data());
  size_t have = static_cast<size_t>(n_) - keep;
  // Bytes already taken are dropped but counted in before_, which leaves Tell() unchanged: after
  // 100 taken bytes, before_ grows by 100 and cur_ moves back by 100.
  if (keep) {
    std::memmove(buf_.data(), cur_, have);
    before_ += static_cast<int64_t>(keep);
  }
  size_t want = kBuffer;
  if (static_cast<int64_t>(want) > limit_ - read_) want = static_cast<size_t>(limit_ - read_);
  // One element at a time: the allowance bounds what is kept.
  if (buf_.size() < have + want + kPadding)
    buf_.resize(std::min(std::max(buf_.size() * 2, have + want + kPadding),
                         static_cast<size_t>(kValueAllowance) + kBuffer + kPadding));
  cur_ = buf_.data();
  n_ = static_cast<int64_t>(have);
  last_ = cur_ + have - 1;
  auto r = in_.read(buf_.data() + have, want);
  if (!r) {
    held_ = r.error();
    done_ = true;
    return false;
  }
  if (*r == 0) {
    done_ = true;
    return false;
  }
  n_ += static_cast<int64_t>(*r);
  read_ += static_cast<int64_t>(*r);
  last_ = buf_.data() + n_ - 1;
  buf_[static_cast<size_t>(n_)] = '\0';
  return true;
}

void ValueLimit::fill() {
  before_ += n_;
  n_ = 0;
  cur_ = last_ = buf_.data();
  buf_[0] = '\0';
  if (done_) {
    if (held_) {
      err_ = std::move(held_);
      held_.reset();
    }
    return;
  }
  if (read_ >= limit_) {
    err_ = base::Error(ErrTooLarge);
    // This is not final: renew() sees the flag, and unblock() clears the error and runs fill()
    // again, with n_ at 0 so that before_ counts nothing twice.
    blocked_ = true;
    return;
  }
  size_t want = kBuffer;
  if (static_cast<int64_t>(want) > limit_ - read_) want = static_cast<size_t>(limit_ - read_);
  auto r = in_.read(buf_.data(), want);
  if (!r) {
    err_ = r.error();
    done_ = true;
    return;
  }
  if (*r == 0) {
    done_ = true;
    return;
  }
  n_ = static_cast<int64_t>(*r);
  read_ += n_;
  last_ = buf_.data() + *r - 1;
  buf_[*r] = '\0';
}

void ValueLimit::unblock() {
  blocked_ = false;
  err_.reset();
  fill();
}

void ValueLimit::badEncoding(size_t at) {
  if (!err_)
    err_ = base::Error("invalid JSON at byte " + std::to_string(at) + ": " +
                       rapidjson::GetParseError_En(rapidjson::kParseErrorStringInvalidEncoding));
  *cur_ = '\0';
}

}  // namespace inventory::decoding
