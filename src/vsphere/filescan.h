// The background listing of datastore files that follows a collection:
// four datastores at a time, each within its own 5-minute limit, with the
// files no VM uses marked as orphans.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "inventory/inventory.h"

namespace vsphere {

struct Collector;
class Session;

class FileScan {
 public:
  FileScan(std::shared_ptr<Session> session, std::shared_ptr<Collector> c);
  ~FileScan();

  // Lists the files and gives a new inventory made from base with them;
  // nullopt when ctx was cancelled (an expired ctx still gives a result).
  // base is not changed. All tasks have ended when Run returns.
  std::optional<inventory::Inventory> Run(const base::Context& ctx, const inventory::Inventory& base);

  // The report views this scan fills: "files", "orphans".
  std::vector<std::string> Views() const;

  // Per-datastore limit (5 minutes; tests shorten it).
  void setDatastoreLimit(std::chrono::milliseconds d);

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<Collector> c_;
};

}  // namespace vsphere
