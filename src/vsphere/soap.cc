/*
 * Sends each SOAP request as an HTTPS POST through libcurl and turns the answer into a parsed
 * node, raw bytes or an error. Both call and fetch go through exchange, which borrows a connection
 * from the idle pool, drives the transfer in a poll loop and returns the connection only when the
 * transfer succeeded. During that loop curl's callbacks fill an Exchange on the stack, while the
 * context and a StallWatch can end it early. The session cookie, the SOAPAction and the pool are
 * shared between threads under one mutex, which is not held during the transfer.
 */
#include "vsphere/soap.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/strings.h"

namespace vsphere {

const base::Sentinel ErrAnswerTooLarge{"the server's answer is too large"};
const base::Sentinel ErrStalled{"the server stopped answering"};

namespace {

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function-local static is initialised once even when several threads build their first Client
// together, so curl's global setup runs a single time.
void ensureCurl() {
  static CurlInit init;
  (void)init;
}

constexpr std::string_view kCookieName = "vmware_soap_session";

// "60 seconds", "5 minutes", "250 ms".
std::string spoken(std::chrono::milliseconds d) {
  auto ms = d.count();
  // The largest unit that divides evenly wins: 300000 ms is given as 5 minutes, 90000 ms as 90
  // seconds and 1500 ms stays in milliseconds.
  if (ms % 60000 == 0) return base::plural(ms / 60000, "minute");
  if (ms % 1000 == 0) return base::plural(ms / 1000, "second");
  return std::to_string(ms) + " ms";
}

// Watches a call's bytes for a stall: none for stallTime, or too few over
// the last slowTime. Samples are kept a thirty-second of slowTime apart,
// so the window is measured closely enough with a few dozen of them.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // The starting sample keeps samples_ from ever being empty, which front() and back() in check
  // rely on. The options are held by reference and must outlive the watch.
  explicit StallWatch(const ClientOptions& o) : o_(o), last_(Clock::now()) { samples_.push_back({last_, 0}); }

  // The error when the bytes moved so far (total) show a stall at now.
  std::optional<base::Error> check(Clock::time_point now, uint64_t total) {
    // Any change in the total restarts the silence timer, so a trickle of bytes passes this test
    // and is left to the slow-rate test below.
    if (total != lastTotal_) {
      lastTotal_ = total;
      last_ = now;
    }
    if (now - last_ >= o_.stallTime)
      return base::Error::withIdentity(ErrStalled, "the server sent nothing for " + spoken(o_.stallTime));
    if (now - samples_.back().at >= o_.slowTime / 32) samples_.push_back({now, total});
    // The newest sample at least slowTime old is where the window starts.
    while (samples_.size() > 1 && now - samples_[1].at >= o_.slowTime) samples_.erase(samples_.begin());
    const Sample& from = samples_.front();
    auto took = std::chrono::duration<double>(now - from.at).count();
    // No verdict on speed is given until a full window has passed. With the defaults, 300 seconds
    // at 1024 bytes a second need 307200 bytes: 200000 in that window is a stall, 400000 is not.
    // The threshold grows with the time really measured, since the window may be somewhat longer
    // than slowTime.
    if (now - from.at >= o_.slowTime &&
        static_cast<double>(total - from.total) < took * static_cast<double>(o_.slowBytesPerSecond))
      return base::Error::withIdentity(ErrStalled, "the server sent under " + std::to_string(o_.slowBytesPerSecond) +
                                                       " bytes a second for " + spoken(o_.slowTime));
    return std::nullopt;
  }
  // How long the transfer may wait before the next check.
  int pollMs() const {
    // The defaults give min(1000, 15000, 9375), so a check at least every second. Short limits
    // shorten the wait with them, and the floor of 1 ms prevents a busy loop when the division
    // gives 0.
    auto ms = std::min<long long>({1000, o_.stallTime.count() / 4, o_.slowTime.count() / 32});
    return static_cast<int>(std::max<long long>(ms, 1));
  }

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t total;
  };
  const ClientOptions& o_;
  Clock::time_point last_;
  uint64_t lastTotal_ = 0;
  std::vector<Sample> samples_;
};

}  // namespace

// ---------------------------------------------------------------- faults

base::Error faultError(Fault f) {
  // The server's message is preferred, then the bare type name. The missing privilege is added
  // only when the text does not already mention it, so it is not shown twice.
  std::string text = !f.message.empty() ? f.message : f.type.empty() ? std::string("unknown SOAP fault") : f.type;
  if (f.type == "NoPermission" && !f.privilegeId.empty() && text.find(f.privilegeId) == std::string::npos)
    text += " (privilege " + f.privilegeId + ")";
  return base::Error::typed(std::move(f), std::move(text));
}

// Walks from the outermost error down its causes, so wrapping an error does not hide the fault.
// The pointer refers into err and is valid only as long as err is.
const Fault* findFault(const base::Error& err, std::string_view type) {
  for (const base::Error* e = &err; e; e = e->cause())
    if (const Fault* f = e->payload<Fault>(); f && f->type == type) return f;
  return nullptr;
}

Fault decodeFault(const Node* fault, std::string_view faultString) {
  Fault f;
  if (fault) {
    f.type = fault->type;
    if (f.type.empty()) {
      // <NotAuthenticatedFault> without a type attribute: the element name says it.
      f.type = fault->name;
      // Cuts the five letters of the suffix: NotAuthenticatedFault becomes NotAuthenticated, the
      // same name the type attribute would carry, so findFault matches both forms.
      if (base::endsWith(f.type, "Fault")) f.type.resize(f.type.size() - 5);
    }
    f.privilegeId = str(fault, "privilegeId");
    if (f.privilegeId.empty()) {
      if (const Node* mp = fault->child("missingPrivileges")) f.privilegeId = str(mp, "privileges");
    }
  }
  f.message.assign(base::trimSpace(faultString));
  return f;
}

// The first child of detail is taken as the typed fault. Without one the error still carries the
// faultstring, but its type is empty and findFault cannot match it by a type name.
std::optional<base::Error> responseFault(const Node& body) {
  if (body.name != "Fault") return std::nullopt;
  const Node* detail = body.child("detail");
  const Node* f = detail && !detail->children.empty() ? &detail->children.front() : nullptr;
  return faultError(decodeFault(f, str(&body, "faultstring")));
}

// ---------------------------------------------------------------- connections

struct Client::Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Conn() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    // Each Conn has its own multi handle, and curl keeps live connections in the multi's cache.
    // One entry is enough because a Conn serves one request at a time.
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Conn() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

namespace {

// Lets a context's end interrupt the poll of the request in flight.
struct Wake {
  // Guards multi, so that a wake-up on another thread cannot overlap with the request clearing the
  // pointer before its handle may be destroyed.
  std::mutex mu;
  CURLM* multi = nullptr;
};

// One request's state as curl delivers it.
struct Exchange {
  CURL* easy = nullptr;
  long status = 0;
  bool decided = false;
  size_t received = 0;
  size_t maxAnswer = kMaxAnswerBytes;
  size_t maxObject = kMaxObjectBytes;
  std::optional<ResponseParser> parser;
  std::string stream;
  const NodeSink* sink = nullptr;
  std::string other;  // body of a response that is not SOAP
  std::string cookie;
  std::string location;
  std::optional<base::Error> parseErr;
  std::string* raw = nullptr;  // a successful answer's bytes go here unparsed
  uint64_t headerBytes = 0;
};

size_t onBody(char* data, size_t, size_t n, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  if (!x->decided) {
    // The status is known by the first body bytes, and it fixes how the whole body is treated.
    // Faults arrive with status 500, so those are parsed even for a raw fetch; other statuses get
    // no parser.
    curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &x->status);
    x->decided = true;
    if (x->status == 200 && x->raw) {
      // kept as bytes
    } else if (x->status == 200 || x->status == 500) {
      if (x->sink && *x->sink)
        x->parser.emplace(x->stream, *x->sink, x->maxObject);
      else
        x->parser.emplace(std::string(), NodeSink(), x->maxObject);
    }
  }
  x->received += n;
  if (x->received > x->maxAnswer) {
    x->parseErr = base::Error::withIdentity(ErrAnswerTooLarge,
                                            "the answer is larger than " + std::to_string(x->maxAnswer >> 20) +
                                                " MiB, more than any estate needs; Glimmerfold stopped reading it");
    // Returning fewer bytes than were offered makes curl fail the transfer with a write error;
    // exchange then reports parseErr in place of curl's own text.
    return 0;  // aborts the transfer
  }
  if (x->status == 200 && x->raw) {
    x->raw->append(data, n);
  } else if (x->parser) {
    if (auto st = x->parser->feed(data, n); !st) {
      x->parseErr = st.error();
      return 0;  // aborts the transfer
    }
  } else if (x->other.size() < 4096) {
    x->other.append(data, std::min(n, 4096 - x->other.size()));
  }
  return n;
}

size_t onHeader(char* data, size_t, size_t n, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  // Header bytes count as progress for the stall watch, since curl's download size covers only the
  // body.
  x->headerBytes += n;
  std::string_view line(data, n);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = base::trimSpace(line.substr(colon + 1));
  if (base::equalFoldASCII(name, "set-cookie")) {
    std::string_view pair = value.substr(0, value.find(';'));
    // Only the session cookie is kept, without its attributes: "vmware_soap_session=abc; Path=/"
    // stores abc. If the header is repeated, the last one wins.
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && base::trimSpace(pair.substr(0, eq)) == kCookieName)
      x->cookie.assign(base::trimSpace(pair.substr(eq + 1)));
  } else if (base::equalFoldASCII(name, "location")) {
    x->location.assign(value);
  }
  return n;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* arg) {
  installTrust(static_cast<SSL_CTX*>(sslctx), static_cast<const TrustConfig*>(arg));
  return CURLE_OK;
}

}  // namespace

Client::Client(ClientOptions opts) : opts_(std::move(opts)) { ensureCurl(); }

Client::~Client() = default;

// A Conn leaves the list while in use, so its curl handles belong to one thread and need no lock.
// The most recently returned one is taken first.
std::unique_ptr<Client::Conn> Client::takeConn() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return std::make_unique<Conn>();
}

void Client::giveBack(std::unique_ptr<Conn> c) {
  std::lock_guard lk(mu_);
  // When the pool is full the Conn is not stored, and its destructor closes the connection.
  if (idle_.size() < opts_.maxIdle) idle_.push_back(std::move(c));
}

void Client::closeIdle() {
  // Declared before the lock, so it is destroyed after the lock is released and closing the
  // connections does not hold up other threads.
  std::vector<std::unique_ptr<Conn>> drop;
  std::lock_guard lk(mu_);
  drop.swap(idle_);
}

void Client::clearSession() {
  std::lock_guard lk(mu_);
  cookie_.clear();
}

bool Client::hasSession() const {
  std::lock_guard lk(mu_);
  return !cookie_.empty();
}

void Client::setAPIVersion(std::string v) {
  std::lock_guard lk(mu_);
  // The double quotes are part of the header value: version 7.0 gives "urn:vim25/7.0" with the
  // quotes included.
  action_ = "\"urn:vim25/" + v + "\"";
}

static base::Error urlError(const std::string& url, base::Error cause) {
  std::string text = "Post " + base::quote(url) + ": " + cause.message();
  return base::Error::typed(URLError{"Post", url}, std::move(text), std::move(cause));
}

base::Result<Node> Client::call(const base::Context& ctx, const std::string& body, std::string_view stream,
                                const NodeSink& sink) {
  return exchange(ctx, body, stream, sink, nullptr);
}

base::Result<std::string> Client::fetch(const base::Context& ctx, const std::string& body) {
  std::string raw;
  auto r = exchange(ctx, body, {}, {}, &raw);
  if (!r) return base::fail(r.error());
  return raw;
}

base::Result<Node> Client::parse(std::string_view answer, std::string streamName, NodeSink sink) const {
  auto r = parseResponse(answer, std::move(streamName), std::move(sink), opts_.maxObjectBytes);
  // An oversized object names the server here just as exchange does; other parse errors are passed
  // on unchanged.
  if (!r && base::is(r.error(), ErrObjectTooLarge)) return base::fail(urlError(opts_.endpoint.url, r.error()));
  return r;
}

base::Result<Node> Client::exchange(const base::Context& ctx, const std::string& body, std::string_view stream,
                                    const NodeSink& sink, std::string* raw) {
  // A context that has already ended fails here, before onRequest sees the body and before a
  // connection is taken.
  if (auto e = ctx.err()) return base::fail(*e);
  if (opts_.onRequest) opts_.onRequest(body);
  auto conn = takeConn();
  if (!conn->multi || !conn->easy) return base::fail("cannot create an HTTP client");
  CURL* easy = conn->easy;
  // Clears the options of the previous request, including pointers to its dead locals, but leaves
  // live connections open for reuse.
  curl_easy_reset(easy);

  std::string action, cookie;
  {
    // Copies are taken so that the lock is free during the transfer; a cookie or version set
    // meanwhile applies from the next request.
    std::lock_guard lk(mu_);
    action = action_;
    cookie = cookie_;
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, ("SOAPAction: " + action).c_str());
  // An empty value removes the Expect header that curl may add to larger posts, which would make
  // it wait for a 100 Continue reply before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  if (!cookie.empty())
    headers = curl_slist_append(headers, ("Cookie: " + std::string(kCookieName) + "=" + cookie).c_str());

  Exchange x;
  x.easy = easy;
  x.stream.assign(stream);
  x.sink = &sink;
  x.raw = raw;
  x.maxAnswer = opts_.maxAnswerBytes;
  x.maxObject = opts_.maxObjectBytes;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;

  curl_easy_setopt(easy, CURLOPT_URL, opts_.endpoint.url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // Curl does not copy the body, so the string must stay alive and unchanged until the transfer
  // ends.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals, which are unsuitable in a program with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 32L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // The trust decision is ours (installTrust); peer verification must stay
  // on so that its verdict ends the handshake, while curl's own host-name
  // check would refuse a pinned certificate issued for another name.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  // A resumed TLS session would skip sending the certificate; full handshakes put it before
  // installTrust's check on each new connection.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &opts_.trust);

  // Removes a failure left by an earlier request, so that takeTrustFailure below reports only this
  // one.
  clearTrustFailure();
  curl_multi_add_handle(conn->multi, easy);
  // Shared with the callback, so the Wake outlives this call if the callback still holds it.
  // curl_multi_wakeup may be called from another thread and cuts the poll short, so cancellation
  // need not wait for the timeout.
  auto wake = std::make_shared<Wake>();
  wake->multi = conn->multi;
  auto reg = ctx.onDone([wake] {
    std::lock_guard lk(wake->mu);
    if (wake->multi) curl_multi_wakeup(wake->multi);
  });

  CURLcode rc = CURLE_OK;
  bool finished = false;
  std::optional<base::Error> ctxErr, stalled;
  StallWatch watch(opts_);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(conn->multi, &running);
    if (mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(conn->multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        rc = m->data.result;
        finished = true;
      }
    }
    // Completion is tested before the context and the stall watch, so an answer that has fully
    // arrived is kept even if the context ended at the same moment.
    if (finished || running == 0) {
      finished = true;
      break;
    }
    if (auto e = ctx.err()) {
      ctxErr = *e;
      break;
    }
    curl_off_t down = 0, up = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    if ((stalled = watch.check(std::chrono::steady_clock::now(),
                               static_cast<uint64_t>(down) + static_cast<uint64_t>(up) + x.headerBytes)))
      break;
    int timeoutMs = watch.pollMs();
    if (auto dl = ctx.deadline()) {
      auto untilDeadline =
          std::chrono::duration_cast<std::chrono::milliseconds>(*dl - base::SteadyClock::now()).count();
      // The milliseconds are rounded down, so one is added to wake just after the deadline rather
      // than just before it: 250.7 ms left gives 251. A deadline already past gives 0.
      timeoutMs = static_cast<int>(std::clamp<long long>(untilDeadline + 1, 0, timeoutMs));
    }
    curl_multi_poll(conn->multi, nullptr, 0, timeoutMs, nullptr);
  }
  reg.reset();
  {
    std::lock_guard lk(wake->mu);
    // From here on a late callback finds null and does nothing, whatever happens to the multi
    // handle.
    wake->multi = nullptr;
  }
  // The handle must be detached before the header list is freed, and the pointers to the list and
  // errbuf are cleared because the handle may return to the pool.
  curl_multi_remove_handle(conn->multi, easy);
  curl_slist_free_all(headers);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  // The cookie is stored even if the call then fails. An answer without one leaves the current
  // session cookie as it is.
  if (!x.cookie.empty()) {
    std::lock_guard lk(mu_);
    cookie_ = x.cookie;
  }
  // The context's own error is returned without the URL wrapper, so callers see plain cancellation
  // or expiry.
  if (ctxErr) return base::fail(*ctxErr);  // the aborted connection is dropped with conn
  if (stalled) return base::fail(urlError(opts_.endpoint.url, *stalled));

  if (rc != CURLE_OK) {
    // The most specific cause comes first: curl reports only a write error when a callback stopped
    // the transfer, and only a handshake failure when trust was refused. Size errors name the
    // server; other parse errors keep their own text.
    if (x.parseErr && (base::is(*x.parseErr, ErrAnswerTooLarge) || base::is(*x.parseErr, ErrObjectTooLarge)))
      return base::fail(urlError(opts_.endpoint.url, *x.parseErr));
    if (x.parseErr) return base::fail(*x.parseErr);
    if (auto trust = takeTrustFailure()) return base::fail(urlError(opts_.endpoint.url, *trust));
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    base::Error cause(msg);
    if (rc == CURLE_COULDNT_RESOLVE_HOST)
      cause = base::Error::typed(LookupError{opts_.trust.host}, "lookup " + opts_.trust.host + ": no such host");
    return base::fail(urlError(opts_.endpoint.url, cause));
  }
  // Without a body onBody never ran, so the status is read here.
  if (!x.decided) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &x.status);
  // The connection completed its exchange and can be reused, even when the answer turns out to be
  // a fault or an HTTP error. The earlier returns destroy it instead.
  giveBack(std::move(conn));

  if (raw && x.status == 200) return Node();
  if (!x.parser) {
    std::string text = "the server answered HTTP " + std::to_string(x.status);
    if (x.status >= 300 && x.status < 400)
      text += ", a redirect" + (x.location.empty() ? std::string() : " to " + x.location) + ", which is not followed";
    else if (x.status == 0)
      text = "the server sent an empty response";
    return base::fail(text);
  }
  if (auto st = x.parser->finish(); !st) return base::fail(st.error());
  Node resp = x.parser->takeBody();
  // The fault is looked for before the status, because it says more than the HTTP 500 it usually
  // comes with. A 500 whose body is no fault fails on the next line.
  if (auto fault = responseFault(resp)) return base::fail(*fault);
  if (x.status != 200) return base::fail("the server answered HTTP " + std::to_string(x.status));
  return resp;
}

}  // namespace vsphere
