// The hooks are interfaces; this unit holds the acting user of each thread.
#include "edition/edition.h"

namespace edition {

namespace {

thread_local const std::string* acting = nullptr;

}  // namespace

std::string_view ActingUser() { return acting ? std::string_view(*acting) : std::string_view(); }

ActingAs::ActingAs(std::string user) : user_(std::move(user)), previous_(acting) { acting = &user_; }

ActingAs::~ActingAs() { acting = previous_; }

}  // namespace edition
