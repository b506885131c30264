/*
 * Adapts a signed-in vSphere session to the edition's session interface. Open checks the input,
 * signs in through Connect and wraps the result. Scan then collects the inventory and hands back a
 * follow-up step that lists the datastore files once the caller runs it.
 */
#include "vsphere/open.h"

#include "base/strings.h"
#include "vsphere/filescan.h"
#include "vsphere/trust.h"

namespace vsphere {

namespace {

class EditionSession : public edition::Session {
 public:
  EditionSession(std::shared_ptr<vsphere::Session> s, base::Logger log) : s_(std::move(s)), log_(std::move(log)) {}
  base::Status Logout(const base::Context& ctx) override { return s_->Logout(ctx); }
  std::string Server() const override { return s_->Server(); }
  base::Result<ScanResult> Scan(const base::Context& ctx) override {
    auto c = s_->Collect(ctx, log_);
    if (!c) return base::fail(c.error());
    ScanResult r;
    // Only the inventory is moved out of c, so fileScan is still intact when it is read below.
    auto inv = std::make_shared<const inventory::Inventory>(std::move(c->inventory));
    r.inventory = inv;
    std::shared_ptr<FileScan> files = c->fileScan;
    // The step holds its own reference to the file scan, so it can run after Scan has returned.
    // Without a file scan it gives base back unchanged; null for a non-null base means that Run
    // was cancelled.
    r.completeFiles = [files](const base::Context& fctx, edition::InventoryPtr base) -> edition::InventoryPtr {
      if (!files || !base) return base;
      auto done = files->Run(fctx, *base);
      if (!done) return nullptr;
      return std::make_shared<const inventory::Inventory>(std::move(*done));
    };
    return r;
  }

 private:
  std::shared_ptr<vsphere::Session> s_;
  base::Logger log_;
};

}  // namespace

base::Result<std::shared_ptr<edition::Session>> Open(const base::Context& ctx, const base::Logger& log,
                                                     std::string_view server, std::string_view username,
                                                     std::string_view password, std::string_view fingerprint,
                                                     const ConnectOptions& opts) {
  // The parsed value is dropped because connectSession parses the server again. Checking here
  // marks a bad address as an input error before any request is sent.
  if (auto u = ParseServer(server); !u) return base::fail(edition::inputError(u.error()));
  std::string_view user = base::trimSpace(username);
  if (user.empty()) return base::fail(edition::inputError(base::Error(ErrUsernameRequired)));
  if (auto f = ParseFingerprint(fingerprint); !f) return base::fail(edition::inputError(f.error()));
  auto s = Connect(ctx, server, user, password, fingerprint, opts);
  if (!s) return base::fail(s.error());
  return std::shared_ptr<edition::Session>(std::make_shared<EditionSession>(*s, log));
}

}  // namespace vsphere
