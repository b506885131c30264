/*
 * Hands out one history service per account and works out the folder each writes in. An empty name
 * leads to the local service made in the constructor; a named account's service is made on first
 * request and stays in the map, so references handed out remain valid. Such a service holds a
 * callback that finds its folder when called: under the team folder if one is set, else beside the
 * local history.
 */
#include "pro/history/histories.h"

#include "edition/edition.h"

namespace history {

Histories::Histories(Service::FolderFunc local)
    : localFolder_(std::move(local)), local_(std::make_unique<Service>(base::Logger{}, localFolder_)) {}

std::string Histories::FolderName(std::string_view user) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < user.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(user[i]);
    // Upper-case letters and "%" itself are escaped, so two names cannot share a folder even where
    // the file system ignores case: "Ann" becomes "%41nn", ".x" becomes "%2Ex", while "ann" stays
    // as it is.
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '@' || (c == '.' && i > 0);
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

base::Result<std::string> Histories::userFolder(const std::string& user) {
  std::string team;
  {
    base::MutexLock lk(mu_);
    team = teamFolder_;
  }
  if (!team.empty()) return team + "/history/" + FolderName(user);
  auto local = localFolder_();
  if (!local) return base::fail(local.error());
  // With a local folder of /data/history, the account ann gets /data/history-users/ann.
  return *local + "-users/" + FolderName(user);
}

Service& Histories::Acting() { return ForUser(edition::ActingUser()); }

Service& Histories::ForUser(std::string_view user) {
  if (user.empty()) return *local_;
  base::MutexLock lk(mu_);
  auto it = users_.find(user);
  if (it == users_.end()) {
    std::string name(user);
    // The callback locks mu_ through userFolder, so it must not be called while this lock is held.
    auto svc = std::make_unique<Service>(log_, [this, name] { return userFolder(name); });
    it = users_.emplace(std::move(name), std::move(svc)).first;
  }
  return *it->second;
}

void Histories::SetTeamFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  base::MutexLock lk(mu_);
  teamFolder_ = std::move(folder);
}

void Histories::SetLog(base::Logger log) {
  local_->setLog(log);
  base::MutexLock lk(mu_);
  // Services already made get the logger here; those made later take it from log_, which is set
  // under the same lock, so none falls between the two.
  for (auto& [user, svc] : users_) svc->setLog(log);
  log_ = std::move(log);
}

void Histories::Close() {
  local_->Close();
  base::MutexLock lk(mu_);
  for (auto& [user, svc] : users_) svc->Close();
}

}  // namespace history
