// SOAP XML for the vSphere API: a small value tree for what the server sends
// (one object at a time for property results), a push parser fed as bytes
// arrive, and an envelope writer that escapes every value it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace vsphere {

// A managed-object reference: the object's type and its opaque id.
struct MoRef {
  std::string type;
  std::string value;
  bool empty() const { return value.empty(); }
  bool operator==(const MoRef&) const = default;
};

// One XML element of a response. `type` is the local part of its xsi type
// (whatever prefix the server used for the schema-instance namespace), and
// `moType` the plain "type" attribute that managed-object references carry.
struct Node {
  std::string name;
  std::string type;
  std::string moType;
  std::string text;
  std::vector<Node> children;

  // The first child with that element name, or nullptr.
  const Node* child(std::string_view n) const;
  // Follows a dotted path of element names ("summary.hardware.vendor").
  const Node* at(std::string_view path) const;
  // All children with that element name (every child when n is empty).
  std::vector<const Node*> all(std::string_view n = {}) const;
  MoRef moRef() const { return MoRef{moType, text}; }
};

// Null-safe readers of leaf values; absent or malformed values give the zero value.
const std::string& str(const Node* n);
const std::string& str(const Node* n, std::string_view path);
int64_t i64(const Node* n);
int64_t i64(const Node* n, std::string_view path);
bool boolean(const Node* n);
bool boolean(const Node* n, std::string_view path);
// An xsd:dateTime in UTC; the zero time when absent or unreadable.
base::Time timeUTC(const Node* n);
base::Time timeUTC(const Node* n, std::string_view path);
MoRef moRef(const Node* n, std::string_view path = {});
// Whether n is present and its xsi type is t.
bool isType(const Node* n, std::string_view t);

// Receives each completed element at the streaming depth and may stop the
// parse by returning an error.
using NodeSink = std::function<base::Status(Node&&)>;

// The most memory one object of an answer may take as parsed (each element
// counted at its node's size plus its texts): an object handed to the sink,
// or the part of the answer that is kept. The simulator's VMs take about
// 12 KiB each as XML (a page of 500 is about 6 MiB); the largest single
// objects are a datastore search's results, about 1.4 KiB per file parsed,
// so this admits some 190,000 files on one datastore.
constexpr size_t kMaxObjectBytes = size_t{256} << 20;
// Identity of the error for an object over that bound (test with base::is).
extern const base::Sentinel ErrObjectTooLarge;

// Push parser over a SOAP response. Elements named `streamName` ("*": every
// element) directly inside Envelope/Body/<response>/returnval are handed to
// the sink as they complete instead of being kept; everything else is kept
// in body().
class ResponseParser {
 public:
  ResponseParser(std::string streamName = {}, NodeSink sink = {}, size_t maxObjectBytes = kMaxObjectBytes);
  ~ResponseParser();
  ResponseParser(const ResponseParser&) = delete;
  ResponseParser& operator=(const ResponseParser&) = delete;

  base::Status feed(const char* data, size_t len);
  base::Status finish();
  // The first element inside the SOAP Body (the response or the Fault).
  const Node* body() const;
  Node takeBody();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Parses a whole response text (tests and small fixtures).
base::Result<Node> parseResponse(std::string_view xml, std::string streamName = {}, NodeSink sink = {},
                                 size_t maxObjectBytes = kMaxObjectBytes);

// Escapes text for element content and attribute values.
void appendEscaped(std::string& out, std::string_view text);

// Writes one SOAP request: Envelope/Body/<method xmlns="urn:vim25"> with
// _this, then the elements added in order.
class Envelope {
 public:
  Envelope(std::string_view method, const MoRef& self);
  Envelope& text(std::string_view name, std::string_view value);
  Envelope& number(std::string_view name, int64_t value);
  Envelope& boolean(std::string_view name, bool value);
  Envelope& ref(std::string_view name, const MoRef& r);
  // Opens an element, with an xsi type when xsiType is not empty.
  Envelope& open(std::string_view name, std::string_view xsiType = {});
  Envelope& close();
  std::string finish();

 private:
  std::string out_;
  std::vector<std::string> stack_;
};

}  // namespace vsphere
