// One history per account. A team server's users each keep their own: what
// one scans, the others neither list, open, compare with nor delete. The
// local program has one user, whose history is the one under the data
// folder; each account of a team server has a folder of its own under the
// server's state folder (history/<account>/).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "pro/history/service.h"

namespace history {

class Histories {
 public:
  explicit Histories(Service::FolderFunc local = Store::DefaultFolder);
  Histories(const Histories&) = delete;
  Histories& operator=(const Histories&) = delete;

  // The history of the user the current call acts for (edition::ActingUser;
  // the local one when it is empty).
  Service& Acting() EXCLUDES(mu_);
  Service& ForUser(std::string_view user) EXCLUDES(mu_);
  Service& Local() { return *local_; }

  // Where the accounts' histories go from now on: the team server's state
  // folder. Without one they go beside the local history.
  void SetTeamFolder(std::string folder) EXCLUDES(mu_);
  void SetLog(base::Logger log) EXCLUDES(mu_);
  // Finishes every history's pending keeps.
  void Close() EXCLUDES(mu_);

  // The folder name an account's history is kept under: the name itself
  // when it is made of lower-case letters, digits, ".", "_", "-" and "@"
  // and does not start with "."; anything else is written as %XX, so no
  // name can reach outside the folder or meet another name's.
  static std::string FolderName(std::string_view user);

 private:
  base::Result<std::string> userFolder(const std::string& user) EXCLUDES(mu_);

  const Service::FolderFunc localFolder_;
  const std::unique_ptr<Service> local_;
  base::Mutex mu_;
  std::string teamFolder_ GUARDED_BY(mu_);
  base::Logger log_ GUARDED_BY(mu_);
  std::map<std::string, std::unique_ptr<Service>, std::less<>> users_ GUARDED_BY(mu_);
};

}  // namespace history
