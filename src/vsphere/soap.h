// The SOAP transport: HTTPS POSTs to /sdk over a small pool of kept-alive
// connections, one signed-in session cookie shared by every thread, each call
// bounded by its context (cancellation and deadlines abort a request in
// flight), responses parsed as they arrive and faults turned into typed errors.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "vsphere/trust.h"
#include "vsphere/xml.h"

namespace vsphere {

// A SOAP fault of the vSphere API (also one reported inside a result, such
// as a missing property's or a task's). `type` is the fault type name
// (NotAuthenticated, NoPermission, InvalidLogin ...).
struct Fault {
  std::string type;
  std::string message;
  std::string privilegeId;  // NoPermission: the privilege that was missing
};
base::Error faultError(Fault f);
// The fault of that type in the error's chain, or nullptr.
const Fault* findFault(const base::Error& err, std::string_view type);
inline bool isNotAuthenticated(const base::Error& err) { return findFault(err, "NotAuthenticated") != nullptr; }
inline bool isNoPermission(const base::Error& err) { return findFault(err, "NoPermission") != nullptr; }
// The fault error when a response body is a SOAP Fault.
std::optional<base::Error> responseFault(const Node& body);
// Reads a fault element (detail child, missingSet fault or task error).
Fault decodeFault(const Node* fault, std::string_view faultString = {});

// A failed HTTP request: its text is `Post "URL": <cause>`. Error redaction
// drops the URL.
struct URLError {
  std::string op;
  std::string url;
};

// Other transport-level failures keep their own text; a name lookup failure
// is also marked with this payload so that callers can word it for users.
struct LookupError {
  std::string host;
};

// The most bytes one answer may have (after decompression). The simulator's
// largest answers, pages of 500 VMs, are about 6 MiB; a real server's VMs
// with many devices may take several times that, and a datastore search
// answers with every file of the datastore at once. Past this the server
// (or whatever answers at its address) is not sending an estate.
constexpr size_t kMaxAnswerBytes = size_t{512} << 20;
// Identity of the error for an answer over that bound (test with base::is).
extern const base::Sentinel ErrAnswerTooLarge;

// A call whose answer stalls fails instead of holding its step: nothing at
// all arrives for a minute, or the bytes arrive at under 1 KiB a second for
// five minutes (a tarpit, or whatever answers at the server's address
// without being one). A real server's slowest answers, its largest pages,
// come at many times that.
constexpr std::chrono::milliseconds kStallTime = std::chrono::seconds(60);
constexpr size_t kSlowBytesPerSecond = 1024;
constexpr std::chrono::milliseconds kSlowTime = std::chrono::minutes(5);
// Identity of the error for a stalled answer (test with base::is).
extern const base::Sentinel ErrStalled;

struct ClientOptions {
  Endpoint endpoint;
  TrustConfig trust;  // host and pin; caFile only in tests
  size_t maxIdle = 32;
  // Sees every request body before it is sent (benchmarks replay them).
  std::function<void(const std::string&)> onRequest;
  // Bounds of one answer and of one object in it (smaller only in tests).
  size_t maxAnswerBytes = kMaxAnswerBytes;
  size_t maxObjectBytes = kMaxObjectBytes;
  // Bounds of a stalled answer (shorter only in tests).
  std::chrono::milliseconds stallTime = kStallTime;
  size_t slowBytesPerSecond = kSlowBytesPerSecond;
  std::chrono::milliseconds slowTime = kSlowTime;
};

class Client {
 public:
  explicit Client(ClientOptions opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request body (an Envelope) and gives the response element.
  // With a sink, elements named `stream` inside the response's returnval are
  // handed to it one by one as they are parsed.
  base::Result<Node> call(const base::Context& ctx, const std::string& body, std::string_view stream = {},
                          const NodeSink& sink = {});

  // Sends one request and gives the bytes of a successful answer unparsed
  // (a fault is still decoded into its error).
  base::Result<std::string> fetch(const base::Context& ctx, const std::string& body);
  // Parses an answer that fetch gave, as call would have (the object bound
  // applies, errors name the server).
  base::Result<Node> parse(std::string_view answer, std::string streamName, NodeSink sink) const;

  // The SOAPAction version ("urn:vim25/<v>"), set from the server's API version.
  void setAPIVersion(std::string v);
  const Endpoint& endpoint() const { return opts_.endpoint; }
  // Drops every idle connection.
  void closeIdle();
  // Forgets the session cookie.
  void clearSession();
  bool hasSession() const;

  struct Conn;

 private:
  base::Result<Node> exchange(const base::Context& ctx, const std::string& body, std::string_view stream,
                              const NodeSink& sink, std::string* raw);
  std::unique_ptr<Conn> takeConn();
  void giveBack(std::unique_ptr<Conn> c);

  ClientOptions opts_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::string cookie_;
  std::string action_ = "\"urn:vim25/6.5\"";
};

}  // namespace vsphere
