// The collection driver: one container view over the whole estate, the
// steps in their fixed order, the skip rules of the optional ones, and the
// two ways of reading objects through the view.
#include <algorithm>
#include <array>
#include <chrono>
#include <future>

#include "base/strings.h"
#include "vsphere/collector.h"
#include "vsphere/filescan.h"

namespace vsphere {

namespace {

using StepFn = base::Status (Collector::*)(const base::Context&);

struct Step {
  std::string_view name;
  StepFn run;
  bool required;
  std::array<std::string_view, 1> views;  // "" when required
  std::string_view privilege;
};

// Later steps read the tables earlier ones fill: hosts need the cluster, LUN
// and port group tables; VMs the entity names, datastore names, port group
// names and pool paths.
constexpr Step kSteps[] = {
    {"entities", &Collector::collectEntities, true, {""}, ""},
    {"clusters", &Collector::collectClusters, true, {""}, ""},
    {"datastores", &Collector::collectDatastores, true, {""}, ""},
    {"distributed switches", &Collector::collectDVS, false, {"dvswitch"}, ""},
    {"distributed port groups", &Collector::collectDVPortGroups, false, {"dvport"}, ""},
    {"hosts", &Collector::collectHosts, true, {""}, ""},
    {"resource pools", &Collector::collectPools, false, {"pools"}, ""},
    {"virtual machines", &Collector::collectVMs, true, {""}, ""},
    {"licenses", &Collector::collectLicenses, false, {"licenses"}, "Global → Licenses"},
};

constexpr std::string_view kFilesPending = "Datastore files were still being listed when this scan was taken.";

}  // namespace

void markNotCollected(inventory::Inventory& inv, std::string_view view, std::string_view reason) {
  if (std::find(inv.notCollected.begin(), inv.notCollected.end(), view) == inv.notCollected.end())
    inv.notCollected.emplace_back(view);
  inv.notCollectedReasons[std::string(view)] = std::string(reason);
}

std::string skipReason(const base::Error& err, std::string_view privilege) {
  if (isNoPermission(err)) {
    if (!privilege.empty())
      return "The scan account lacks the vCenter privilege \"" + std::string(privilege) +
             "\". Add it to the account's role and rescan.";
    return "The scan account does not have permission to read this.";
  }
  return "Collection failed: " + err.message();
}

// ---------------------------------------------------------------- objects

const Node* ObjectContent::prop(std::string_view path) const {
  for (const auto& [name, val] : props)
    if (name == path) return &val;
  return nullptr;
}

base::Result<ObjectContent> toObjectContent(Node&& n) {
  ObjectContent o;
  for (Node& c : n.children) {
    if (c.name == "obj") {
      o.obj = c.moRef();
    } else if (c.name == "propSet") {
      Node* name = nullptr;
      Node* val = nullptr;
      for (Node& p : c.children) {
        if (p.name == "name")
          name = &p;
        else if (p.name == "val")
          val = &p;
      }
      if (name && val) o.props.emplace_back(std::move(name->text), std::move(*val));
    } else if (c.name == "missingSet") {
      const Node* f = c.at("fault.fault");
      if (!f) f = c.child("fault");
      Fault fault = decodeFault(f, str(c.child("fault"), "localizedMessage"));
      if (fault.message.empty())
        fault.message = fault.type + " fault reading property " + str(&c, "path") + " of " + o.obj.value;
      return base::fail(faultError(std::move(fault)));
    }
  }
  return o;
}

// ---------------------------------------------------------------- reading

namespace {

void writeSpecs(Envelope& e, const std::vector<PropertySpec>& specs) {
  for (const auto& s : specs) {
    e.open("propSet").text("type", s.type);
    for (auto p : s.paths) e.text("pathSet", p);
    e.close();
  }
}

std::string viewRequest(const MoRef& pc, const MoRef& view, const std::vector<PropertySpec>& specs, int maxObjects) {
  Envelope e("RetrievePropertiesEx", pc);
  e.open("specSet");
  writeSpecs(e, specs);
  e.open("objectSet").ref("obj", view).boolean("skip", true);
  e.open("selectSet", "TraversalSpec")
      .text("name", "traverseView")
      .text("type", "ContainerView")
      .text("path", "view")
      .boolean("skip", false)
      .close();
  e.close().close();
  e.open("options");
  if (maxObjects > 0) e.number("maxObjects", maxObjects);
  e.close();
  return e.finish();
}

// One response of RetrievePropertiesEx or ContinueRetrievePropertiesEx: its
// objects are converted as they are parsed. With a handler they are handed
// on in small batches while the rest of the page is still arriving, so that
// turning them into records overlaps with the server writing the page; the
// first failure is kept and the rest of the response is skipped.
struct PageReader {
  Collector::Page* page;
  std::optional<base::Error> convErr;
  const std::function<base::Status(Collector::Page&)>* handler = nullptr;
  size_t batch = 64;

  void flush() {
    if (!handler || page->empty() || convErr) return;
    if (auto st = (*handler)(*page); !st) convErr = st.error();
    page->clear();
  }
  NodeSink sink() {
    return [this](Node&& n) -> base::Status {
      if (convErr) return {};
      auto o = toObjectContent(std::move(n));
      if (!o) {
        convErr = o.error();
        return {};
      }
      page->push_back(std::move(*o));
      if (page->size() >= batch) flush();
      return {};
    };
  }
};

}  // namespace

void Collector::cancelRetrieve(const base::Context& ctx, const std::string& token) {
  if (token.empty()) return;
  Envelope e("CancelRetrievePropertiesEx", session->content().propertyCollector);
  e.text("token", token);
  (void)client->call(cleanupContext(ctx), e.finish());
}

// The next page is asked for as soon as the current page's token has been
// read, and arrives as bytes while the current page is still being turned
// into records: the server prepares a page while we convert the previous
// one. At most one page of bytes waits that way; parsed objects are held
// only in small batches.
base::Status Collector::retrievePages(const base::Context& ctx, const PropertySpec& spec,
                                      const std::function<base::Status(Page&)>& handler) {
  const MoRef& pc = session->content().propertyCollector;
  auto continueRequest = [&](const std::string& t) {
    Envelope next("ContinueRetrievePropertiesEx", pc);
    next.text("token", t);
    return next.finish();
  };
  std::future<base::Result<std::string>> ahead;  // the next page, already asked for
  std::string aheadToken;                        // the token it was asked with
  std::string token;                             // the newest token seen
  auto startAhead = [&](const std::string& t) {
    aheadToken = t;
    ahead = std::async(std::launch::async,
                       [client = client, ctx, req = continueRequest(t)] { return client->fetch(ctx, req); });
  };
  // Gives up the read: the result set still open on the server is released.
  auto abandon = [&] {
    if (!ahead.valid()) {
      cancelRetrieve(ctx, token);
      return;
    }
    auto r = ahead.get();
    if (!r) {
      cancelRetrieve(ctx, aheadToken);
      return;
    }
    std::string open;
    (void)parseResponse(*r, "token", [&](Node&& n) -> base::Status {
      open = std::move(n.text);
      return {};
    });
    cancelRetrieve(ctx, open);
  };

  bool first = true;
  for (;;) {
    Page page;
    PageReader reader{&page, std::nullopt, &handler};
    NodeSink objects = reader.sink();
    std::string pageToken;
    NodeSink sink = [&](Node&& n) -> base::Status {
      if (n.name == "token") {
        pageToken = n.text;
        token = pageToken;
        if (!pageToken.empty()) startAhead(pageToken);
        return {};
      }
      if (n.name != "objects") return {};
      return objects(std::move(n));
    };
    base::Result<Node> resp = base::fail("no response");
    if (first) {
      resp = client->call(ctx, viewRequest(pc, view, {spec}, pageSize), "*", sink);
    } else {
      auto raw = ahead.get();
      if (!raw) {
        cancelRetrieve(ctx, aheadToken);
        return base::fail(raw.error());
      }
      resp = client->parse(*raw, "*", sink);
      if (resp) {
        if (auto fault = responseFault(*resp)) resp = base::fail(*fault);
      }
    }
    first = false;
    if (!resp) {
      abandon();
      return base::fail(reader.convErr ? *reader.convErr : resp.error());
    }
    reader.flush();
    if (reader.convErr) {
      abandon();
      return base::fail(*reader.convErr);
    }
    if (pageToken.empty()) return {};
  }
}

// Sends the request and follows its continuation tokens to the end,
// keeping every object.
base::Result<Collector::Page> Collector::retrieveWhole(const base::Context& ctx, const std::string& request) {
  const MoRef& pc = session->content().propertyCollector;
  Page all;
  PageReader reader{&all, std::nullopt};
  NodeSink objects = reader.sink();
  // The token comes before the objects: a response that breaks off later
  // (cancellation, a dropped connection) has still opened a result set on
  // the server, and that one is released.
  std::string token;
  NodeSink sink = [&](Node&& n) -> base::Status {
    if (n.name == "token")
      token = std::move(n.text);
    else if (n.name == "objects")
      return objects(std::move(n));
    return {};
  };
  auto resp = client->call(ctx, request, "*", sink);
  if (!resp) {
    cancelRetrieve(ctx, token);
    return base::fail(resp.error());
  }
  while (!token.empty() && !reader.convErr) {
    Envelope next("ContinueRetrievePropertiesEx", pc);
    next.text("token", token);
    std::string sent = token;
    token.clear();
    auto cresp = client->call(ctx, next.finish(), "*", sink);
    if (!cresp) {
      cancelRetrieve(ctx, token.empty() ? sent : token);
      return base::fail(cresp.error());
    }
  }
  if (reader.convErr) {
    cancelRetrieve(ctx, token);
    return base::fail(*reader.convErr);
  }
  return all;
}

base::Result<Collector::Page> Collector::retrieveAll(const base::Context& ctx, const std::vector<PropertySpec>& specs) {
  return retrieveWhole(ctx, viewRequest(session->content().propertyCollector, view, specs, 0));
}

base::Result<Collector::Page> Collector::retrieveObject(const base::Context& ctx, const MoRef& obj,
                                                        const PropertySpec& spec) {
  Envelope e("RetrievePropertiesEx", session->content().propertyCollector);
  e.open("specSet");
  writeSpecs(e, {spec});
  e.open("objectSet").ref("obj", obj).boolean("skip", false).close();
  e.close();
  e.open("options").close();
  return retrieveWhole(ctx, e.finish());
}

// ---------------------------------------------------------------- helpers

std::string sharesText(const Node* allocation) {
  const Node* shares = allocation ? allocation->child("shares") : nullptr;
  if (!shares) return {};
  const std::string& level = str(shares, "level");
  if (level == "custom") return "custom (" + std::to_string(i64(shares, "shares")) + ")";
  return level;
}

std::string dsFromPath(std::string_view path) {
  if (path.empty() || path.front() != '[') return {};
  auto close = path.find(']');
  if (close == std::string_view::npos) return {};
  return std::string(path.substr(1, close - 1));
}

std::string parentDir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  // Clean repeated and trailing slashes the way slash-path rules do.
  std::string out;
  bool abs = !path.empty() && path.front() == '/';
  for (auto part : base::split(dir, '/')) {
    if (part.empty() || part == ".") continue;
    if (!out.empty() || abs) out += '/';
    out += part;
  }
  if (out.empty()) return abs ? "/" : ".";
  return out;
}

// ---------------------------------------------------------------- driver

base::Result<Collected> Session::Collect(const base::Context& ctx, const base::Logger& log) {
  auto start = base::SteadyClock::now();
  Envelope cv("CreateContainerView", content_.viewManager);
  cv.ref("container", content_.rootFolder).boolean("recursive", true);
  auto resp = client_->call(ctx, cv.finish());
  if (!resp) return base::fail(sessionExpired(base::wrap(resp.error(), "create inventory view")));
  MoRef view = moRef(resp.value().child("returnval"));

  auto c = std::make_shared<Collector>();
  c->session = this;
  c->client = client_.get();
  c->view = view;
  c->rootFolder = content_.rootFolder;
  c->log = log;
  c->pageSize = opts_.pageSize;
  struct Destroy {
    Client& client;
    const MoRef& view;
    const base::Context& ctx;
    const base::Logger& log;
    ~Destroy() {
      auto r = client.call(cleanupContext(ctx), Envelope("DestroyView", view).finish());
      if (!r) log.debug("destroy container view", {{"err", r.error()}});
    }
  } destroy{*client_, view, ctx, log};

  inventory::Inventory& inv = c->inv;
  inv.schemaVersion = inventory::kSchemaVersion;
  inv.source.kind = std::string(inventory::SourceKind::Live);
  inv.source.server = server_;
  inv.source.username = username_;
  inv.source.fullName = content_.about.fullName;
  inv.source.version = content_.about.version;
  inv.source.build = content_.about.build;
  inv.source.apiVersion = content_.about.apiVersion;
  inv.source.apiType = content_.about.apiType;
  inv.source.instanceID = content_.about.instanceUuid;

  for (const Step& step : kSteps) {
    if (auto e = ctx.err()) return base::fail(*e);
    auto t0 = base::SteadyClock::now();
    auto st = ((*c).*step.run)(ctx);
    if (st) {
      log.debug("collected", {{"section", step.name},
                              {"took", roundDuration(base::SteadyClock::now() - t0, std::chrono::milliseconds(1))}});
      continue;
    }
    const base::Error& err = st.error();
    if (step.required || isNotAuthenticated(err))
      return base::fail(sessionExpired(base::wrap(err, "collect " + std::string(step.name))));
    if (auto e = ctx.err()) return base::fail(*e);
    log.warn("skipping section", {{"section", step.name}, {"err", err}});
    std::string reason = skipReason(err, step.privilege);
    for (auto v : step.views)
      if (!v.empty()) markNotCollected(inv, v, reason);
  }

  inv.source.collectedAt = base::Time::now().utc();
  inv.source.duration = std::chrono::duration_cast<base::Duration>(base::SteadyClock::now() - start);

  Collected out;
  if (!c->browse.empty()) {
    markNotCollected(inv, "files", kFilesPending);
    markNotCollected(inv, "orphans", kFilesPending);
    out.inventory = inv;  // the file scan keeps the collector's tables, not a second inventory
    c->inv = inventory::Inventory();
    out.fileScan = std::make_shared<FileScan>(shared_from_this(), c);
  } else {
    out.inventory = std::move(inv);
  }
  return out;
}

}  // namespace vsphere
