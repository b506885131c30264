// The web service as an edition extension's routes see it (edition::Host),
// through the service's public operations and the endpoints' answers.
#pragma once

#include "edition/hooks.h"
#include "server/endpoints.h"

namespace server {

class HostAdapter : public edition::Host {
 public:
  explicit HostAdapter(const Api& api) : api_(api) {}
  std::string User() override;
  base::Result<std::shared_ptr<edition::Session>> Connect(const base::Context& ctx,
                                                          const edition::Credentials& c) override;
  edition::InventoryPtr DecodeScan(http::ResponseWriter& w, http::Request& r) override;
  edition::InventoryPtr Inventory() override;
  std::pair<edition::InventoryPtr, edition::ReportPtr> Shown() override;
  base::Status Load(edition::InventoryPtr inv) override;
  base::Logger Log() override;
  bool NotBusy(http::ResponseWriter& w) override;
  bool Rebuild() override;
  std::pair<std::function<void()>, bool> TryBusy() override;
  void WriteConnectError(http::ResponseWriter& w, const base::Error& err) override;
  void WriteError(http::ResponseWriter& w, int status, std::string_view message) override;
  void WriteJSON(http::ResponseWriter& w, int status, const edition::JSONValue& value) override;
  void WriteState(http::ResponseWriter& w, http::Request& r) override;

 private:
  // The operations without a request work on the acting user's workspace.
  base::Result<std::shared_ptr<Workspace>> workspace() const;

  const Api& api_;
};

}  // namespace server
