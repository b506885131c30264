/*
 * Reads SOAP answers into Node trees and writes SOAP requests. libxml2's callbacks lead to
 * ResponseParser::State, where start opens a frame, chars fills its text and end passes the
 * finished node to its parent, the sink or the root. Objects given to the sink leave the parser at
 * once, so a long answer need not be held whole. Feed all the bytes and then call finish, which is
 * what detects a truncated document or a missing body. Envelope works in the other direction,
 * keeping a stack of open elements so that finish can close them.
 */
#include "vsphere/xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace vsphere {

namespace {

constexpr const char* kXSI = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSOAPEnv = "http://schemas.xmlsoap.org/soap/envelope/";

const std::string kEmpty;

// "vim25:VirtualMachine" gives "VirtualMachine", and a value without a colon comes back whole. The
// result points into v.
std::string_view localType(std::string_view v) {
  auto colon = v.rfind(':');
  return colon == std::string_view::npos ? v : v.substr(colon + 1);
}

}  // namespace

const Node* Node::child(std::string_view n) const {
  for (const Node& c : children)
    if (c.name == n) return &c;
  return nullptr;
}

// An empty path gives the node itself, and a missing step ends the walk with nullptr. Where
// siblings share a name, only the first is followed, with no backtracking.
const Node* Node::at(std::string_view path) const {
  const Node* n = this;
  while (n && !path.empty()) {
    auto dot = path.find('.');
    n = n->child(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return n;
}

// The pointers refer into children, so they last only while this node and its vector stay
// unchanged.
std::vector<const Node*> Node::all(std::string_view n) const {
  std::vector<const Node*> out;
  for (const Node& c : children)
    if (n.empty() || c.name == n) out.push_back(&c);
  return out;
}

// Lets the path readers accept a null node, and with an empty path read the node itself.
static const Node* walk(const Node* n, std::string_view path) { return n && !path.empty() ? n->at(path) : n; }

// The reference is to the node's own text, or to a shared empty string for null, so it must not
// outlive the tree.
const std::string& str(const Node* n) { return n ? n->text : kEmpty; }
const std::string& str(const Node* n, std::string_view path) { return str(walk(n, path)); }

// The whole text apart from surrounding whitespace must be a number that fits: " 42 " gives 42,
// while "42 MB" and an overflowing value give 0. A caller cannot tell these from a real 0.
int64_t i64(const Node* n) {
  if (!n) return 0;
  std::string_view t = n->text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r'))
    t.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}
int64_t i64(const Node* n, std::string_view path) { return i64(walk(n, path)); }

// Matches exactly, without trimming, so " true " reads as false.
bool boolean(const Node* n) { return n && (n->text == "true" || n->text == "1"); }
bool boolean(const Node* n, std::string_view path) { return boolean(walk(n, path)); }

base::Time timeUTC(const Node* n) {
  if (!n || n->text.empty()) return base::Time();
  auto t = base::parseRFC3339(n->text);
  if (!t) return base::Time();
  return t->utc();
}
base::Time timeUTC(const Node* n, std::string_view path) { return timeUTC(walk(n, path)); }

MoRef moRef(const Node* n, std::string_view path) {
  n = walk(n, path);
  return n ? n->moRef() : MoRef{};
}

bool isType(const Node* n, std::string_view t) { return n && n->type == t; }

// ---------------------------------------------------------------- parser

const base::Sentinel ErrObjectTooLarge{"an object in the server's answer is too large"};

// Parse state shared by the SAX callbacks. `open` is the stack of elements being read, and `done`
// holds finished children of all of them, each parent owning the tail that starts at its
// firstChild.
struct ResponseParser::State {
  xmlParserCtxtPtr ctxt = nullptr;
  std::string streamName;
  NodeSink sink;
  // What the kept nodes take, against the bound; an object handed to the
  // sink gives its share back.
  size_t kept = 0;
  size_t maxKept = kMaxObjectBytes;
  Node root;  // the first element inside Body
  bool haveRoot = false;
  // Open elements below Body, each with the index in `done` where its
  // children begin. Finished children wait in `done` until their parent
  // closes and takes them in one right-sized move, so that no vector of
  // children grows element by element.
  struct Frame {
    Node node;
    size_t firstChild;
    size_t keptBefore = 0;  // `kept` when the element started
    bool stream;            // handed to the sink when it closes
    bool keep;              // false: ignored (outside Body, or a second Body element)
  };
  std::vector<Frame> open;
  std::vector<Node> done;
  int depth = 0;  // depth of the next element to start (Envelope = 0)
  bool inBody = false;
  // The first failure from the sink or the size bound. It wins over libxml2's message, and once it
  // is set feed and finish keep returning it.
  std::optional<base::Error> err;
  std::string xmlErr;

  // Depths are Envelope 0, Body 1, response 2, returnval 3 and the objects inside it 4. A frame is
  // pushed for each element from depth 2 down, even an ignored one, so that end pops the matching
  // one.
  void start(const xmlChar* local, const xmlChar* uri, int nbAttrs, const xmlChar** attrs) {
    int d = depth++;
    std::string_view name(reinterpret_cast<const char*>(local));
    if (d == 0) return;  // Envelope
    if (d == 1) {
      inBody = name == "Body" && uri && std::strcmp(reinterpret_cast<const char*>(uri), kSOAPEnv) == 0;
      return;
    }
    // At depth 2 only the first element in Body is kept. Deeper elements follow their parent, so
    // an ignored element takes its whole subtree with it.
    bool keep = inBody && (d == 2 ? !haveRoot : (!open.empty() && open.back().keep));
    if (d == 2 && keep) haveRoot = true;
    Frame& f = open.emplace_back();
    f.firstChild = done.size();
    f.keep = keep;
    // Saved before this element is counted, so that restoring it in end gives back the element as
    // well as its contents.
    f.keptBefore = kept;
    if (!keep) return;
    if (!count(sizeof(Node) + name.size())) return;
    // The object's own frame is already on the stack, so its parent is the second from the top.
    f.stream = d == 4 && sink && open.size() >= 2 && open[open.size() - 2].node.name == "returnval" &&
               (name == streamName || streamName == "*");
    Node& node = f.node;
    node.name.assign(name);
    for (int i = 0; i < nbAttrs; i++) {
      // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, start of
      // value and end of value. The value has no terminating zero, so its length is a[4] - a[3].
      const xmlChar** a = attrs + 5 * i;
      std::string_view an(reinterpret_cast<const char*>(a[0]));
      std::string_view val(reinterpret_cast<const char*>(a[3]), a[4] - a[3]);
      if (an != "type") continue;
      // The namespace tells the two "type" attributes apart: the schema-instance one is the
      // value's type, and the one without a namespace is a reference's object type.
      if (a[2] && std::strcmp(reinterpret_cast<const char*>(a[2]), kXSI) == 0)
        node.type.assign(localType(val));
      else if (!a[2])
        node.moType.assign(val);
    }
  }

  // Undoes the depth step of start, so d is the closing element's own depth.
  void end() {
    int d = --depth;
    if (d < 2) {
      if (d == 1) inBody = false;
      return;
    }
    if (open.empty()) return;
    Frame f = std::move(open.back());
    open.pop_back();
    if (!f.keep) {
      done.resize(f.firstChild);
      return;
    }
    // The children are the tail of `done` from firstChild on. If `done` held 3 nodes when the
    // element opened and holds 5 now, n is 2 and both move in.
    size_t n = done.size() - f.firstChild;
    if (n) {
      f.node.text.clear();  // whitespace between elements
      f.node.children.reserve(n);
      for (size_t i = f.firstChild; i < done.size(); i++) f.node.children.push_back(std::move(done[i]));
      // Drops the moved-from nodes, so that the parent's tail holds only its own children.
      done.resize(f.firstChild);
    }
    if (d == 2) {
      root = std::move(f.node);
    } else if (f.stream) {
      // The object's share is returned before the sink runs, so the bound applies to each streamed
      // object and not to their sum.
      kept = f.keptBefore;
      auto st = sink(std::move(f.node));
      if (!st && !err) {
        err = st.error();
        // Stops libxml2 from making further callbacks. feed then reports err.
        xmlStopParser(ctxt);
      }
    } else {
      done.push_back(std::move(f.node));
    }
  }

  // May be called several times for one run of text, so it appends.
  void chars(const xmlChar* ch, int len) {
    if (open.empty() || !open.back().keep) return;
    Frame& f = open.back();
    if (done.size() > f.firstChild) return;  // whitespace between elements
    if (!count(static_cast<size_t>(len))) return;
    f.node.text.append(reinterpret_cast<const char*>(ch), len);
  }

  // Adds to what the kept nodes take; false (and the parse stopped) past the bound.
  bool count(size_t n) {
    kept += n;
    if (kept <= maxKept) return true;
    if (!err) {
      err = base::Error::withIdentity(ErrObjectTooLarge,
                                      "one object in the answer takes more than " + std::to_string(maxKept >> 20) +
                                          " MiB, more than any estate needs; Glimmerfold stopped reading it");
      xmlStopParser(ctxt);
    }
    return false;
  }
};

namespace {

// No user data is given to the parser, so libxml2 passes its own context as ctx, and the State is
// found through _private.
void onStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int nbAttrs,
             int, const xmlChar** attrs) {
  auto* p = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ResponseParser::State*>(p->_private)->start(local, uri, nbAttrs, attrs);
}
void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* p = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ResponseParser::State*>(p->_private)->end();
}
void onChars(void* ctx, const xmlChar* ch, int len) {
  auto* p = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ResponseParser::State*>(p->_private)->chars(ch, len);
}
// Keeps only the first message, since later ones are often consequences of it. The trailing
// newline is trimmed because the text is joined into a longer one.
void onError(void* ctx, const xmlError* e) {
  auto* p = static_cast<xmlParserCtxtPtr>(ctx);
  auto* s = static_cast<ResponseParser::State*>(p->_private);
  if (s && s->xmlErr.empty() && e && e->message) {
    s->xmlErr = e->message;
    while (!s->xmlErr.empty() && (s->xmlErr.back() == '\n' || s->xmlErr.back() == ' ')) s->xmlErr.pop_back();
  }
}
void ignoreError(void*, const char*, ...) {}

xmlSAXHandler makeHandler() {
  xmlSAXHandler h;
  std::memset(&h, 0, sizeof h);
  // Without this mark libxml2 does not use the namespace-aware callbacks or serror.
  h.initialized = XML_SAX2_MAGIC;
  h.startElementNs = onStart;
  h.endElementNs = onEnd;
  h.characters = onChars;
  // CDATA counts as ordinary text, joined with the characters around it.
  h.cdataBlock = onChars;
  // The cast lets onError fit whether the libxml2 headers declare its error parameter const or
  // not.
  h.serror = reinterpret_cast<xmlStructuredErrorFunc>(reinterpret_cast<void*>(&onError));
  h.error = ignoreError;
  h.warning = ignoreError;
  return h;
}

}  // namespace

ResponseParser::ResponseParser(std::string streamName, NodeSink sink, size_t maxObjectBytes)
    : s_(std::make_unique<State>()) {
  s_->streamName = std::move(streamName);
  s_->sink = std::move(sink);
  s_->maxKept = maxObjectBytes;
  static xmlSAXHandler handler = makeHandler();
  // The context copies the handler table, so one static table serves all parsers. A failed
  // creation leaves ctxt null, which feed and finish report.
  s_->ctxt = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
  if (s_->ctxt) {
    s_->ctxt->_private = s_.get();
    // No network access and no entity expansion: the server's text is data.
    xmlCtxtUseOptions(s_->ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA);
  }
}

ResponseParser::~ResponseParser() {
  if (s_->ctxt) xmlFreeParserCtxt(s_->ctxt);
}

static base::Error parseError(ResponseParser::State& s) {
  if (s.err) return *s.err;
  return base::Error("invalid XML in the server's response" + (s.xmlErr.empty() ? std::string() : ": " + s.xmlErr));
}

base::Status ResponseParser::feed(const char* data, size_t len) {
  if (!s_->ctxt) return base::fail("cannot create an XML parser");
  if (s_->err) return base::fail(*s_->err);
  while (len > 0) {
    // xmlParseChunk takes an int length, so larger input goes in pieces of at most 1 GiB.
    int n = len > (1 << 30) ? (1 << 30) : static_cast<int>(len);
    // err is checked too, because a stop requested by a callback need not show in the return
    // value.
    if (xmlParseChunk(s_->ctxt, data, n, 0) != 0 || s_->err) return base::fail(parseError(*s_));
    data += n;
    len -= n;
  }
  return {};
}

// The final empty chunk tells libxml2 that the input has ended, which makes unclosed elements an
// error.
base::Status ResponseParser::finish() {
  if (!s_->ctxt) return base::fail("cannot create an XML parser");
  if (s_->err) return base::fail(*s_->err);
  if (xmlParseChunk(s_->ctxt, nullptr, 0, 1) != 0 || s_->err) return base::fail(parseError(*s_));
  if (!s_->haveRoot) return base::fail("the server's response has no SOAP body");
  return {};
}

// The root is filled only when its element closes, so before that this points to an empty node.
const Node* ResponseParser::body() const { return s_->haveRoot ? &s_->root : nullptr; }
// Moves the tree out, so take it once, after finish has succeeded.
Node ResponseParser::takeBody() { return std::move(s_->root); }

base::Result<Node> parseResponse(std::string_view xml, std::string streamName, NodeSink sink, size_t maxObjectBytes) {
  ResponseParser p(std::move(streamName), std::move(sink), maxObjectBytes);
  if (auto st = p.feed(xml.data(), xml.size()); !st) return base::fail(st.error());
  if (auto st = p.finish(); !st) return base::fail(st.error());
  return p.takeBody();
}

// ---------------------------------------------------------------- writer

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      // The cast keeps UTF-8 bytes: where char is signed, bytes from 0x80 up are negative and
      // would be dropped as control characters.
      default:
        // Other control characters cannot appear in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20) break;
        out += c;
    }
  }
}

// Only the method goes on the stack. Body and Envelope are closed by fixed text in finish.
Envelope::Envelope(std::string_view method, const MoRef& self) {
  out_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body><";
  out_ += method;
  out_ += " xmlns=\"urn:vim25\">";
  stack_.emplace_back(method);
  ref("_this", self);
}

// Only the value is escaped. Element names are written as given, here and in the other writers, so
// they must be valid XML names.
Envelope& Envelope::text(std::string_view name, std::string_view value) {
  out_ += '<';
  out_ += name;
  out_ += '>';
  appendEscaped(out_, value);
  out_ += "</";
  out_ += name;
  out_ += '>';
  return *this;
}

Envelope& Envelope::number(std::string_view name, int64_t value) { return text(name, std::to_string(value)); }
Envelope& Envelope::boolean(std::string_view name, bool value) { return text(name, value ? "true" : "false"); }

Envelope& Envelope::ref(std::string_view name, const MoRef& r) {
  out_ += '<';
  out_ += name;
  out_ += " type=\"";
  appendEscaped(out_, r.type);
  out_ += "\">";
  appendEscaped(out_, r.value);
  out_ += "</";
  out_ += name;
  out_ += '>';
  return *this;
}

Envelope& Envelope::open(std::string_view name, std::string_view xsiType) {
  out_ += '<';
  out_ += name;
  if (!xsiType.empty()) {
    out_ += " xsi:type=\"";
    appendEscaped(out_, xsiType);
    out_ += '"';
  }
  out_ += '>';
  stack_.emplace_back(name);
  return *this;
}

// Needs an open element. One call beyond the matching open calls closes the method element itself,
// and what follows would land outside it.
Envelope& Envelope::close() {
  out_ += "</";
  out_ += stack_.back();
  out_ += '>';
  stack_.pop_back();
  return *this;
}

// Closes whatever is still open, innermost first. The text is moved out, so an Envelope yields one
// request.
std::string Envelope::finish() {
  while (!stack_.empty()) close();
  out_ += "</soapenv:Body></soapenv:Envelope>";
  return std::move(out_);
}

}  // namespace vsphere
