// The adapter that offers a Server to an edition extension.
#pragma once

#include "server/hooks.h"
#include "server/server.h"

namespace server {

class host : public edition::Host {
 public:
  explicit host(Server* server) : s(server) {}
  base::Result<std::shared_ptr<edition::Session>> Connect(const base::Context& ctx,
                                                          const edition::Credentials& c) override;
  edition::InventoryPtr DecodeScan(ResponseWriter& w, Request& r) override;
  edition::InventoryPtr Inventory() override;
  std::pair<edition::InventoryPtr, edition::ReportPtr> Shown() override;
  base::Status Load(edition::InventoryPtr inv) override;
  base::Logger Log() override;
  bool NotBusy(ResponseWriter& w) override;
  bool Rebuild() override;
  std::pair<std::function<void()>, bool> TryBusy() override;
  void WriteConnectError(ResponseWriter& w, const base::Error& err) override;
  void WriteError(ResponseWriter& w, int status, std::string_view message) override;
  void WriteJSON(ResponseWriter& w, int status, const edition::JSONValue& value) override;
  void WriteState(ResponseWriter& w, Request& r) override;

  Server* s;
};

}  // namespace server
