/*
 * Signs in to a vSphere server and keeps that session alive until logout. connectSession checks
 * its input, reads the service content, logs in through the session manager named there and starts
 * a thread that calls CurrentTime at intervals. Logout and the destructor both end that thread
 * through stopKeepAlive. The error helpers reword failures but keep the cause in the chain.
 */
#include "vsphere/session.h"

#include <utility>

#include "base/strings.h"
#include "vsphere/trust.h"

namespace vsphere {

const base::Sentinel ErrSessionExpired{"the vCenter session has expired"};

namespace {
const MoRef kServiceInstance{"ServiceInstance", "ServiceInstance"};
}

bool isSessionExpired(const base::Error& err) { return base::as<SessionExpired>(err) != nullptr; }

base::Error sessionExpired(base::Error err) {
  // An error that is already marked comes back as it is, so passing it through twice does not
  // repeat the prefix.
  if (!isNotAuthenticated(err) || isSessionExpired(err)) return err;
  std::string text = std::string(ErrSessionExpired.text) + ": " + err.message();
  return base::Error::typed(SessionExpired{}, std::move(text), std::move(err));
}

base::Error redact(base::Error err) {
  // Walks from the outside in to the first URLError and rebuilds the error from its operation and
  // cause, so text wrapped around it is dropped too. A chain without a URLError comes back
  // unchanged.
  for (const base::Error* e = &err; e; e = e->cause()) {
    if (const URLError* u = e->payload<URLError>()) {
      if (const base::Error* inner = e->cause()) return base::Error(u->op + ": " + inner->message(), *inner);
      return base::Error(u->op);
    }
  }
  return err;
}

base::Context cleanupContext(const base::Context& ctx) {
  // The cancellation is removed before the limit is set; derived straight from a cancelled ctx,
  // the new context would be over before the clean-up call began.
  auto [c, cancel] = base::withTimeout(base::withoutCancel(ctx), std::chrono::seconds(10));
  (void)cancel;  // the time-out ends it; nothing else needs to
  return c;
}

base::Result<ServiceContent> retrieveServiceContent(const base::Context& ctx, Client& c) {
  auto resp = c.call(ctx, Envelope("RetrieveServiceContent", kServiceInstance).finish());
  if (!resp) return base::fail(resp.error());
  const Node* rv = resp->child("returnval");
  // An answer that parses but does not come from vSphere is stopped here, before connectSession
  // sends the password.
  if (!rv || !rv->child("propertyCollector") || !rv->child("rootFolder"))
    return base::fail("the server's answer is not a vSphere service content");
  ServiceContent sc;
  sc.rootFolder = moRef(rv, "rootFolder");
  sc.propertyCollector = moRef(rv, "propertyCollector");
  sc.viewManager = moRef(rv, "viewManager");
  sc.sessionManager = moRef(rv, "sessionManager");
  sc.licenseManager = moRef(rv, "licenseManager");
  const Node* a = rv->child("about");
  sc.about = About{str(a, "fullName"),   str(a, "version"), str(a, "build"),
                   str(a, "apiVersion"), str(a, "apiType"), str(a, "instanceUuid")};
  return sc;
}

base::Result<std::shared_ptr<Session>> connectSession(const base::Context& ctx, std::string_view server,
                                                      std::string_view username, std::string_view password,
                                                      std::string_view pin, const ConnectOptions& opts) {
  // Server, user name and pin are checked before the client exists, so bad input costs no request.
  // A user name of 256 bytes passes, one of 257 is refused.
  auto ep = parseEndpoint(server);
  if (!ep) return base::fail(ep.error());
  if (username.empty() || username.size() > 256) return base::fail(ErrUsernameRequired);
  auto fp = ParseFingerprint(pin);
  if (!fp) return base::fail(fp.error());

  // The constructor is private and open to this function as a friend; make_shared could not reach
  // it.
  std::shared_ptr<Session> s(new Session());
  s->server_.assign(base::trimSpace(server));
  s->username_.assign(username);
  s->opts_ = opts;
  ClientOptions co;
  co.endpoint = *ep;
  co.trust = TrustConfig{ep->host, *fp, opts.caFile};
  co.onRequest = opts.onRequest;
  s->client_ = std::make_shared<Client>(std::move(co));

  auto sc = retrieveServiceContent(ctx, *s->client_);
  if (!sc) return base::fail(base::wrap(redact(sc.error()), "connect to " + s->server_));
  s->content_ = std::move(*sc);
  // Set before Login, so that the sign-in request already names the server's API version in its
  // SOAPAction. If the server reports none, the client's initial action stays.
  if (!s->content_.about.apiVersion.empty()) s->client_->setAPIVersion(s->content_.about.apiVersion);

  Envelope login("Login", s->content_.sessionManager);
  login.text("userName", username).text("password", password);
  auto resp = s->client_->call(ctx, login.finish());
  if (!resp) {
    // A sign-in broken off by our own cancellation or time-out may still
    // have succeeded on the server, for the session cookie it issued with
    // the service content: end that session rather than leave it open.
    if (ctx.err() && s->client_->hasSession())
      (void)s->client_->call(cleanupContext(ctx), Envelope("Logout", s->content_.sessionManager).finish());
    s->client_->closeIdle();
    return base::fail(base::wrap(redact(resp.error()), "log in to " + s->server_ + " as " + s->username_));
  }
  // Started only once the sign-in has succeeded, so the error returns above have no thread to
  // stop.
  s->startKeepAlive();
  return s;
}

base::Result<std::shared_ptr<Session>> Connect(const base::Context& ctx, std::string_view server,
                                               std::string_view username, std::string_view password,
                                               std::string_view pin, const ConnectOptions& opts) {
  return connectSession(ctx, server, username, password, pin, opts);
}

void Session::startKeepAlive() {
  auto [kctx, cancel] = base::withCancel(base::Context());
  keepAliveCtx_ = kctx;
  stopKeepAlive_ = cancel;
  keepAliveOn_ = true;
  // The task holds the client, not the session, so that dropping the last
  // session reference ends it through the destructor.
  std::shared_ptr<Client> client = client_;
  auto every = opts_.keepAliveEvery;
  auto timeout = opts_.keepAliveTimeout;
  auto onEnd = opts_.onKeepAliveEnd;
  keepAlive_ = std::thread([this, kctx = kctx, client, every, timeout, onEnd] {
    // The wait comes first: with the default settings the first CurrentTime goes out five minutes
    // after sign-in. A failure other than NotAuthenticated, such as a time-out, is ignored and the
    // next round tries again.
    while (!kctx.waitFor(every)) {
      auto [actx, acancel] = base::withTimeout(kctx, timeout);
      auto r = client->call(actx, Envelope("CurrentTime", kServiceInstance).finish());
      acancel();
      if (!r && isNotAuthenticated(r.error())) break;  // the session is gone for good
    }
    // Cleared before onEnd runs, so keepAliveRunning already gives false inside the callback.
    keepAliveOn_ = false;
    if (onEnd) onEnd();
  });
}

void Session::stopKeepAlive() {
  std::lock_guard lk(stopMu_);
  if (stopKeepAlive_) stopKeepAlive_();
  // After the first join the thread is no longer joinable, so the destructor can follow Logout. A
  // call made on the keep-alive thread itself skips the join, since a thread cannot join itself.
  if (keepAlive_.joinable() && keepAlive_.get_id() != std::this_thread::get_id()) keepAlive_.join();
}

bool Session::keepAliveRunning() const { return keepAliveOn_; }

base::Status Session::Logout(const base::Context& ctx) {
  stopKeepAlive();
  // This call still needs the cookie, so it is cleared only afterwards. That happens on failure
  // too, and the error is returned once the local state is gone.
  auto r = client_->call(ctx, Envelope("Logout", content_.sessionManager).finish());
  client_->clearSession();
  client_->closeIdle();
  if (!r) return base::fail(r.error());
  return {};
}

Session::~Session() { stopKeepAlive(); }

}  // namespace vsphere
