// The vSphere side against the vCenter simulator: trust on first use, a full
// collection cross-checked with govc, paging, cancellation, the file scan,
// failed sign-in and a server that goes away mid-scan.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/strings.h"
#include "live/vcsim.h"
#include "vsphere/collector.h"
#include "vsphere/filescan.h"
#include "vsphere/session.h"

namespace fs = std::filesystem;
using livetest::count;
using livetest::Sim;

namespace {

// Calls a function when a log record with the given message and section arrives.
class Watch : public base::Handler {
 public:
  // Set this before handing the logger to the code under test. It runs on whichever thread logs,
  // so a slow function holds up that thread.
  std::function<void(const base::Record&)> fn;
  std::mutex mu;
  std::vector<std::string> lines;
  bool enabled(int) const override { return true; }
  void handle(const base::Record& r) override {
    {
      // The inner scope releases the lock before fn is called, so fn may take mu again without
      // blocking on itself.
      std::lock_guard lk(mu);
      lines.push_back(base::TextHandler::format(r));
    }
    if (fn) fn(r);
  }
  bool saw(std::string_view part) {
    std::lock_guard lk(mu);
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A missing key gives an empty string, so a record without that attribute simply fails a
// comparison with a section's name.
std::string attr(const base::Record& r, std::string_view key) {
  for (const auto& a : r.attrs)
    if (a.key == key) return a.value.text();
  return {};
}

// Pins the simulator's own fingerprint, which skips the first-use trust step. A failure is
// recorded without ending the test, since ASSERT cannot be used in a function that returns a
// value; callers must check for null themselves.
std::shared_ptr<vsphere::Session> connect(const Sim& sim, const vsphere::ConnectOptions& opts = {}) {
  auto s = vsphere::Connect(base::Context(), sim.server(), "user", "pass", sim.fingerprint(), opts);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? *s : nullptr;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
// "/DC0/vm/DC0_H0_VM0" gives "DC0_H0_VM0".
std::string baseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }

std::string readFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The ceiling of every wait for the simulator or the client: each ends as
// soon as what it waits for happens; only a broken build waits this long.
constexpr auto kWait = std::chrono::seconds(30);

// A trace file of the simulator's for this test, in its cache.
std::string traceFile(const std::string& name) {
  // The process id keeps test processes that run side by side off each other's traces. An old file
  // of the same name is removed, or its text would be counted along with the new run's.
  std::string p = Sim::cache() + "/trace-" + name + "-" + std::to_string(::getpid()) + ".log";
  fs::remove(p);
  return p;
}

// The request for a method, as this client writes it, in the simulator's trace.
std::string requestOf(const std::string& method) { return "<soapenv:Body><" + method + " "; }

}  // namespace

// Connects to one server with three kinds of pin in turn: none, one that does not match, and the
// right one. The first two must fail with the same error type and differ in its changed flag.
TEST(LiveTrust, SelfSignedCertificateThenConfirmedFingerprint) {
  Sim sim("-dc 1 -cluster 1 -host 1 -vm 1");
  ASSERT_TRUE(sim.ok()) << sim.error();
  base::Context ctx;

  // The empty last argument means no pin yet, so the connection has to fail and hand over the
  // certificate's details for a user to confirm.
  auto first = vsphere::Connect(ctx, sim.server(), "user", "pass", "");
  ASSERT_FALSE(first.has_value());
  const auto* u = base::as<vsphere::UntrustedCertError>(first.error());
  // The checks below read through this pointer, so a different kind of error has to end the test
  // here.
  ASSERT_NE(u, nullptr) << first.error().message();
  EXPECT_EQ(u->fingerprint, sim.fingerprint());
  EXPECT_EQ(u->host, "127.0.0.1");
  EXPECT_FALSE(u->changed);
  EXPECT_EQ(u->subject, "O=Acme Co");
  EXPECT_EQ(u->issuer, "O=Acme Co");
  EXPECT_EQ(base::formatRFC3339(u->notAfter), "2084-01-29T16:00:00Z");
  EXPECT_TRUE(base::startsWith(first.error().message(),
                               "connect to " + sim.server() + ": Post: the certificate of 127.0.0.1 is not trusted"))
      << first.error().message();
  EXPECT_EQ(first.error().message().find("https://"), std::string::npos) << "the URL is redacted";

  // A different pin: the certificate changed.
  std::string other(95, '0');
  // A SHA-256 has 32 bytes: 64 hex digits and 31 colons make the 95 characters. The loop sets the
  // colons at 2, 5 and so on up to 92, so this pin has the right shape and is refused for its
  // value.
  for (size_t i = 2; i < other.size(); i += 3) other[i] = ':';
  auto changed = vsphere::Connect(ctx, sim.server(), "user", "pass", other);
  ASSERT_FALSE(changed.has_value());
  u = base::as<vsphere::UntrustedCertError>(changed.error());
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->changed);
  EXPECT_NE(changed.error().message().find("does not match the one you trusted (SHA-256 " + sim.fingerprint() + ")"),
            std::string::npos);

  // The confirmed fingerprint, in another accepted spelling.
  std::string plain;
  // "AB:CD" becomes "abcd". The cast to unsigned char is needed because tolower is undefined for
  // negative char values.
  for (char c : sim.fingerprint())
    if (c != ':') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto s = vsphere::Connect(ctx, sim.server(), "user", "pass", plain);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->Server(), sim.server());
  EXPECT_EQ((*s)->content().about.apiType, "VirtualCenter");
  // The keep-alive already runs with default options, and Logout has to have ended it by the time
  // it returns, since the check after it does not wait.
  EXPECT_TRUE((*s)->keepAliveRunning());
  ASSERT_TRUE((*s)->Logout(ctx).has_value());
  EXPECT_FALSE((*s)->keepAliveRunning());
}

TEST(LiveSession, WrongPasswordAndKeepAlive) {
  // This simulator is given the name and password to accept, so that a wrong password is really
  // refused.
  Sim sim("-dc 1 -cluster 1 -host 1 -vm 1 -username user -password pass");
  ASSERT_TRUE(sim.ok()) << sim.error();
  base::Context ctx;
  auto bad = vsphere::Connect(ctx, sim.server(), "user", "wrong", sim.fingerprint());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "log in to " + sim.server() + " as user: Login failure");
  EXPECT_NE(vsphere::findFault(bad.error(), "InvalidLogin"), nullptr);
  // The password tried was "wrong"; it must not show up in a message that a user or a log may get
  // to see.
  EXPECT_EQ(bad.error().message().find("wrong"), std::string::npos);

  vsphere::ConnectOptions opts;
  // A short interval, so that several attempts fit well inside kWait.
  opts.keepAliveEvery = std::chrono::milliseconds(100);
  // An attempt starts only after the one before it has been answered.
  auto [fourth, started] = base::withCancel(base::Context());
  // The counter sits behind a shared_ptr because std::function copies its lambda, and the copies
  // must share one count. It reaches 4 once, so the signal is given once. By the rule above, a
  // fourth request means that three were answered.
  opts.onRequest = [attempts = std::make_shared<std::atomic<int>>(0), started](const std::string& body) {
    if (body.find(requestOf("CurrentTime")) != std::string::npos && ++*attempts == 4) started();
  };
  // The cancellable context serves as a one-time event here: the keep-alive's end cancels it, and
  // waitFor below sees that.
  auto [ended, end] = base::withCancel(base::Context());
  opts.onKeepAliveEnd = end;
  auto s = vsphere::Connect(ctx, sim.server(), "user", "pass", sim.fingerprint(), opts);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(fourth.waitFor(kWait)) << "no fourth attempt";
  EXPECT_TRUE((*s)->keepAliveRunning()) << "successful attempts keep it going";
  // End the session behind the keep-alive's back: its next attempt meets
  // NotAuthenticated and it stops for good.
  auto r = (*s)->client().call(ctx, vsphere::Envelope("Logout", (*s)->content().sessionManager).finish());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(ended.waitFor(kWait)) << "the keep-alive still runs";
  // The end callback has already fired, so the running flag must be down by then as well.
  EXPECT_FALSE((*s)->keepAliveRunning());

  // Every later call fails as an expired session.
  auto c = (*s)->Collect(ctx, base::Logger());
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(vsphere::isSessionExpired(c.error())) << c.error().message();
  EXPECT_TRUE(base::startsWith(c.error().message(), "the vCenter session has expired: ")) << c.error().message();
}

class LiveEstate : public ::testing::Test {
 protected:
  // Runs once for the suite, and all its tests share the result. A failure returns early and
  // leaves the later pointers null; SetUp then reports it for each test.
  static void SetUpTestSuite() {
    // The counts multiply: 2 datacenters, each with 2 clusters of 2 hosts and 1 standalone host,
    // make 10 hosts. Tests below rely on these flags, for example on two standalone hosts and on
    // two datacenters with like-named pools.
    sim_ = new Sim("-dc 2 -cluster 2 -host 2 -standalone-host 1 -pool 2 -app 1 -vm 2 -ds 2 -folder 1");
    if (!sim_->ok()) return;
    // Two snapshots on one VM, the second the current one.
    sim_->govc("snapshot.create -vm /DC0/vm/DC0_H0_VM0 before-upgrade");
    sim_->govc("snapshot.create -vm /DC0/vm/DC0_H0_VM0 after-upgrade");
    auto s = vsphere::Connect(base::Context(), sim_->server(), "user", "pass", sim_->fingerprint());
    if (!s) return;
    session_ = new std::shared_ptr<vsphere::Session>(*s);
    // Has to come after the snapshots were made: the tests read this one result, and SnapshotTree
    // looks for both snapshots in it.
    auto c = (*s)->Collect(base::Context(), base::Logger());
    if (c) collected_ = new vsphere::Collected(std::move(*c));
  }
  static void TearDownTestSuite() {
    delete collected_;
    // Logging out needs a server that still answers, so the simulator is deleted last. The session
    // is absent when the setup stopped early.
    if (session_) (void)(*session_)->Logout(base::Context());
    delete session_;
    delete sim_;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the shared
    // pointers without checking them. A failed sign-in or collection shows up here as well, as a
    // null result.
    ASSERT_NE(collected_, nullptr);
  }
  static const inventory::Inventory& inv() { return collected_->inventory; }

  static Sim* sim_;
  static std::shared_ptr<vsphere::Session>* session_;
  static vsphere::Collected* collected_;
};
Sim* LiveEstate::sim_ = nullptr;
std::shared_ptr<vsphere::Session>* LiveEstate::session_ = nullptr;
vsphere::Collected* LiveEstate::collected_ = nullptr;

TEST_F(LiveEstate, SourceAndNotCollected) {
  const auto& src = inv().source;
  EXPECT_EQ(inv().schemaVersion, 1);
  EXPECT_EQ(src.kind, "live");
  EXPECT_EQ(src.server, sim_->server());
  EXPECT_EQ(src.username, "user");
  EXPECT_EQ(src.apiType, "VirtualCenter");
  EXPECT_EQ(src.fullName, "VMware vCenter Server 6.5.0 build-5973321");
  EXPECT_FALSE(src.instanceID.empty());
  EXPECT_TRUE(base::endsWith(base::formatRFC3339(src.collectedAt), "Z"));
  EXPECT_GT(src.duration.count(), 0);
  // Collect returns without having listed any datastore files. It hands over a scan to be run
  // later, and until then the inventory itself says which parts are absent.
  ASSERT_NE(collected_->fileScan, nullptr);
  EXPECT_EQ(inv().notCollected, (inventory::List<inventory::Str>{"files", "orphans"}));
  EXPECT_EQ(inv().notCollectedReasons.at("files"), "Datastore files were still being listed when this scan was taken.");
}

// Compares the VMs twice: field by field, matched by object id, and then by the folder that govc's
// path gives.
TEST_F(LiveEstate, VMsAgreeWithGovc) {
  auto objs = sim_->collect("m", {"name", "runtime.host", "config.hardware.numCPU", "config.hardware.memoryMB",
                                  "runtime.powerState", "config.uuid", "config.files.vmPathName", "config.template"});
  std::map<std::string, std::string> hostNames;
  // collect() gives runtime.host as an id, while the inventory holds the host's name; this map
  // bridges the two.
  for (auto& h : sim_->collect("h", {"name"})) hostNames[h["id"]] = h["name"];
  // Equal counts here, together with finding each of govc's ids below, mean that neither side has
  // a VM the other lacks.
  ASSERT_EQ(inv().vms.size(), objs.size());
  std::map<std::string, const inventory::VM*> byRef;
  for (const auto& v : inv().vms) byRef[v.moRef] = &v;
  for (auto& o : objs) {
    // Asserted first, because operator[] on a missing id would insert a null pointer that the next
    // line dereferences.
    ASSERT_TRUE(byRef.count(o["id"])) << o["id"];
    const auto& v = *byRef[o["id"]];
    EXPECT_EQ(v.name, o["name"]);
    EXPECT_EQ(v.host, hostNames[o["runtime.host"]]);
    // govc's values arrive as text, so numbers are turned into text for the comparison rather than
    // parsed.
    EXPECT_EQ(std::to_string(v.vcpu), o["config.hardware.numCPU"]);
    EXPECT_EQ(std::to_string(v.memoryMB), o["config.hardware.memoryMB"]);
    EXPECT_EQ(v.powerState, o["runtime.powerState"]);
    EXPECT_EQ(v.uuid, o["config.uuid"]);
    EXPECT_EQ(v.vmxPath, o["config.files.vmPathName"]);
    EXPECT_EQ(v.isTemplate, o["config.template"] == "true");
    // In vSphere a limit of -1 means unlimited.
    EXPECT_EQ(v.cpuLimitMHz, -1);
    EXPECT_FALSE(v.disks.empty());
    EXPECT_FALSE(v.nics.empty());
  }
  // Folder paths: govc's inventory path without the datacenter's hidden "vm" folder.
  std::istringstream paths(sim_->govc("find / -type m"));
  std::string p;
  int n = 0;
  while (std::getline(paths, p)) {
    std::string name = baseName(p);
    // For "/DC0/vm/F0/DC0_H0_VM0" this takes "DC0/vm/F0", without the leading slash and the VM's
    // name. Erasing the three characters of "/vm" then leaves "DC0/F0".
    std::string folder = p.substr(1, p.rfind('/') - 1);
    auto vmPos = folder.find("/vm");
    folder.erase(vmPos, 3);
    if (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    // Matched by name, since find prints paths and no ids. That works because the simulator's VM
    // names carry their datacenter and so do not repeat.
    auto it = std::find_if(inv().vms.begin(), inv().vms.end(), [&](const auto& v) { return v.name == name; });
    ASSERT_NE(it, inv().vms.end()) << name;
    EXPECT_EQ(it->folder, folder) << name;
    n++;
  }
  // Guards against an empty or short listing from govc, with which the loop would pass after
  // checking little or nothing.
  EXPECT_EQ(n, static_cast<int>(inv().vms.size()));
}

TEST_F(LiveEstate, HostsAndClustersAgreeWithGovc) {
  std::map<std::string, std::string> clusterNames;
  auto clusters = sim_->collect("c", {"name", "summary.numHosts", "summary.totalCpu", "summary.numCpuCores"});
  // Holds real clusters only. A standalone host's parent is a compute resource of another type, so
  // it is not found here.
  for (auto& c : clusters) clusterNames[c["id"]] = c["name"];
  ASSERT_EQ(inv().clusters.size(), clusters.size());
  for (auto& c : clusters) {
    auto it = std::find_if(inv().clusters.begin(), inv().clusters.end(), [&](auto& x) { return x.moRef == c["id"]; });
    ASSERT_NE(it, inv().clusters.end());
    EXPECT_EQ(it->name, c["name"]);
    EXPECT_EQ(std::to_string(it->hosts), c["summary.numHosts"]);
    EXPECT_EQ(std::to_string(it->totalCPUMHz), c["summary.totalCpu"]);
    EXPECT_EQ(std::to_string(it->cpuCores), c["summary.numCpuCores"]);
  }
  auto hosts = sim_->collect("h", {"name", "parent", "summary.hardware.numCpuCores", "summary.hardware.memorySize",
                                   "summary.config.product.version", "runtime.connectionState"});
  ASSERT_EQ(inv().hosts.size(), hosts.size());
  int standalone = 0;
  for (auto& h : hosts) {
    auto it = std::find_if(inv().hosts.begin(), inv().hosts.end(), [&](auto& x) { return x.moRef == h["id"]; });
    ASSERT_NE(it, inv().hosts.end());
    EXPECT_EQ(it->name, h["name"]);
    // A parent that is no cluster must give an empty cluster name, not the name of the host's own
    // compute resource.
    EXPECT_EQ(it->cluster, clusterNames.count(h["parent"]) ? clusterNames[h["parent"]] : "");
    if (it->cluster.empty()) standalone++;
    EXPECT_EQ(std::to_string(it->cpuCores), h["summary.hardware.numCpuCores"]);
    EXPECT_EQ(std::to_string(it->memoryBytes), h["summary.hardware.memorySize"]);
    EXPECT_EQ(it->version, h["summary.config.product.version"]);
    EXPECT_EQ(it->connectionState, h["runtime.connectionState"]);
    EXPECT_FALSE(it->nics.empty());
    EXPECT_FALSE(it->vSwitches.empty());
    EXPECT_FALSE(it->hbas.empty());
  }
  // One standalone host times two datacenters, from the suite's flags.
  EXPECT_EQ(standalone, 2) << "one standalone host per datacenter";

  // Like ESXi 6.7's, the simulator's hosts have no serial number; the serial
  // is then the service tag among the identifying information.
  for (auto& h : sim_->collectJSON("h", {"hardware.systemInfo"})) {
    auto it = std::find_if(inv().hosts.begin(), inv().hosts.end(), [&](auto& x) { return x.moRef == h["id"]; });
    ASSERT_NE(it, inv().hosts.end());
    // The whole object is needed here. collect() would flatten a structure with several members to
    // an empty string, hence the JSON form and a second parse.
    rapidjson::Document info;
    info.Parse(h["hardware.systemInfo"].c_str());
    ASSERT_TRUE(info.IsObject()) << h["hardware.systemInfo"];
    // Checks the premise of this part: an absent and an empty serial both count as none. With a
    // real serial the comparison with the service tag would prove nothing.
    ASSERT_TRUE(!info.HasMember("SerialNumber") || std::string_view(info["SerialNumber"].GetString()).empty())
        << "the simulator now sends a serial number; the service tag is no longer what this checks";
    std::string tag;
    if (info.HasMember("OtherIdentifyingInfo") && info["OtherIdentifyingInfo"].IsArray())
      for (const auto& id : info["OtherIdentifyingInfo"].GetArray())
        if (std::string_view(id["IdentifierType"]["Key"].GetString()) == "ServiceTag")
          tag = id["IdentifierValue"].GetString();
    // Without a tag the comparison below could pass with both sides empty.
    ASSERT_FALSE(tag.empty()) << h["hardware.systemInfo"];
    EXPECT_EQ(it->serial, tag) << it->name;
  }
  // VMs on standalone hosts have no cluster.
  for (const auto& v : inv().vms)
    if (v.name.find("_H0_VM") != std::string::npos) {
      // "_H0_VM" picks names like DC0_H0_VM0. VMs in a cluster are named like DC0_C0_RP0_VM0 and
      // do not match.
      EXPECT_EQ(v.cluster, "") << v.name;
    }
}

TEST_F(LiveEstate, DatastoresNetworksPoolsAndLicencesAgreeWithGovc) {
  auto ds = sim_->collect("s", {"name", "summary.capacity", "summary.freeSpace", "summary.accessible"});
  ASSERT_EQ(inv().datastores.size(), ds.size());
  for (auto& d : ds) {
    auto it =
        std::find_if(inv().datastores.begin(), inv().datastores.end(), [&](auto& x) { return x.moRef == d["id"]; });
    ASSERT_NE(it, inv().datastores.end());
    EXPECT_EQ(it->name, d["name"]);
    EXPECT_EQ(std::to_string(it->capacityBytes), d["summary.capacity"]);
    EXPECT_EQ(std::to_string(it->freeBytes), d["summary.freeSpace"]);
    EXPECT_TRUE(it->accessible);
    EXPECT_FALSE(it->hosts.empty());
    // The order of the host names is part of the result: unsorted names would make two scans of
    // the same estate differ.
    EXPECT_TRUE(std::is_sorted(it->hosts.begin(), it->hosts.end()));
  }
  auto dvs = sim_->collect("DistributedVirtualSwitch", {"name"});
  ASSERT_EQ(inv().dvSwitches.size(), dvs.size());
  auto pgs = sim_->collect("DistributedVirtualPortgroup", {"name", "config.uplink"});
  // Uplink port groups are left out of the inventory, so only the others are counted and looked
  // up.
  size_t nonUplink = 0;
  for (auto& g : pgs)
    if (g["config.uplink"] != "true") {
      nonUplink++;
      auto it = std::find_if(inv().dvPortGroups.begin(), inv().dvPortGroups.end(),
                             [&](auto& x) { return x.name == g["name"]; });
      EXPECT_NE(it, inv().dvPortGroups.end()) << g["name"];
      // The EXPECT above does not end the test, so the iterator is checked again before it is
      // used.
      if (it != inv().dvPortGroups.end()) {
        EXPECT_FALSE(it->switchName.empty());
      }
    }
  EXPECT_EQ(inv().dvPortGroups.size(), nonUplink);
  int64_t pgSum = 0;
  for (const auto& s : inv().dvSwitches) pgSum += s.portGroups;
  // Each switch's own port group count has to leave out the uplinks too, or the sum would exceed
  // the number of records.
  EXPECT_EQ(pgSum, static_cast<int64_t>(nonUplink));

  // Pools: every pool but the root pools has a record; paths start with the owner.
  auto pools = sim_->collect("p", {"name", "parent"});
  // vSphere names the root pool of each cluster or standalone host "Resources", which is how the
  // roots are told apart here.
  size_t nonRoot = 0;
  for (auto& p : pools)
    if (p["name"] != "Resources") nonRoot++;
  EXPECT_EQ(inv().resourcePools.size(), nonRoot);
  for (const auto& p : inv().resourcePools) {
    // A path is the owner, a slash and the pool's name. A pool nested in another would have more
    // parts, but this estate has none.
    EXPECT_EQ(p.path, p.cluster + "/" + p.name) << "pools directly below the root pool";
    EXPECT_EQ(p.cpuLimitMHz, -1);
  }
  // VMs of the root pool show owner/Resources.
  for (const auto& v : inv().vms)
    if (v.name == "DC0_C0_RP0_VM0") {
      // The root pool has no record of its own, yet a VM that sits in it still names it by its
      // path.
      EXPECT_EQ(v.resourcePool, "DC0_C0/Resources");
    }

  std::string lic = sim_->govc("license.ls");
  // license.ls prints a heading line first, so the number of line ends less one is the number of
  // licences.
  EXPECT_EQ(inv().licenses.size(), static_cast<size_t>(count(lic, "\n") - 1)) << lic;
  ASSERT_FALSE(inv().licenses.empty());
  EXPECT_EQ(inv().licenses[0].editionKey, "eval");
  EXPECT_EQ(inv().licenses[0].maskedKey, "\u2022\u2022\u2022\u2022\u2022-00000");
}

// Fields the checks above leave out, each against what govc reads.
TEST_F(LiveEstate, FurtherFieldsAgreeWithGovc) {
  std::map<std::string, std::string> poolNames;
  // The VMs refer to their pool by id, and the inventory gives a path that ends in the pool's
  // name.
  for (auto& p : sim_->collect("p", {"name"})) poolNames[p["id"]] = p["name"];
  auto vms = sim_->collect(
      "m", {"config.instanceUuid", "config.guestId", "config.version", "config.firmware", "runtime.connectionState",
            "guest.toolsStatus", "guest.toolsRunningStatus", "summary.storage.committed", "summary.storage.uncommitted",
            "resourcePool", "config.modified"});
  ASSERT_EQ(inv().vms.size(), vms.size());
  for (auto& o : vms) {
    auto it = std::find_if(inv().vms.begin(), inv().vms.end(), [&](auto& v) { return v.moRef == o["id"]; });
    ASSERT_NE(it, inv().vms.end()) << o["id"];
    const auto& v = *it;
    // Puts the VM's name into the message of each failed check in this round of the loop.
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.instanceUUID, o["config.instanceUuid"]);
    EXPECT_EQ(v.guestID, o["config.guestId"]);
    EXPECT_EQ(v.hwVersion, o["config.version"]);
    EXPECT_EQ(v.firmware, o["config.firmware"]);
    EXPECT_EQ(v.connection, o["runtime.connectionState"]);
    EXPECT_EQ(v.tools.status, o["guest.toolsStatus"]);
    EXPECT_EQ(v.tools.runningStatus, o["guest.toolsRunningStatus"]);
    // A property govc does not return reads as an empty string, and stoll would throw on that; it
    // counts as 0.
    int64_t committed = o["summary.storage.committed"].empty() ? 0 : std::stoll(o["summary.storage.committed"]);
    int64_t uncommitted = o["summary.storage.uncommitted"].empty() ? 0 : std::stoll(o["summary.storage.uncommitted"]);
    EXPECT_EQ(v.usedBytes, committed);
    // Provisioned space is what is used plus what may still be claimed: 10 committed and 30
    // uncommitted give 40.
    EXPECT_EQ(v.provisionedBytes, committed + uncommitted);
    // Compares the last part of the path alone: "DC0_C0/Resources" gives "Resources". The owner in
    // front is covered by the pool checks.
    EXPECT_EQ(baseName(v.resourcePool), poolNames[o["resourcePool"]]) << v.resourcePool;
    // A real modification time is kept; only the epoch stands for unknown.
    auto modified = base::parseRFC3339(o["config.modified"]);
    ASSERT_TRUE(modified.has_value()) << o["config.modified"];
    EXPECT_FALSE(v.configChanged.isZero());
    // Compared as points in time and not as text, so that a different spelling of the same moment
    // does not matter.
    EXPECT_EQ(v.configChanged, *modified) << o["config.modified"];
  }

  auto hosts =
      sim_->collect("h", {"vm", "runtime.powerState", "summary.hardware.cpuMhz", "summary.hardware.numCpuThreads",
                          "summary.config.product.build", "config.network.pnic", "config.network.vswitch",
                          "config.network.portgroup", "config.network.vnic", "config.storageDevice.hostBusAdapter"});
  for (auto& h : hosts) {
    auto it = std::find_if(inv().hosts.begin(), inv().hosts.end(), [&](auto& x) { return x.moRef == h["id"]; });
    ASSERT_NE(it, inv().hosts.end());
    SCOPED_TRACE(it->name);
    // List properties come back from collect() as their length, so "vm" is a number of VMs here.
    // An empty list arrives as "0" and matches a size of zero. The device lists below are compared
    // in the same way.
    EXPECT_EQ(std::to_string(it->vmCount), h["vm"]);
    EXPECT_EQ(it->powerState, h["runtime.powerState"]);
    EXPECT_EQ(std::to_string(it->cpuMHz), h["summary.hardware.cpuMhz"]);
    EXPECT_EQ(std::to_string(it->cpuThreads), h["summary.hardware.numCpuThreads"]);
    EXPECT_EQ(it->build, h["summary.config.product.build"]);
    EXPECT_EQ(std::to_string(it->nics.size()), h["config.network.pnic"]);
    EXPECT_EQ(std::to_string(it->vSwitches.size()), h["config.network.vswitch"]);
    EXPECT_EQ(std::to_string(it->portGroups.size()), h["config.network.portgroup"]);
    EXPECT_EQ(std::to_string(it->vmKernels.size()), h["config.network.vnic"]);
    EXPECT_EQ(std::to_string(it->hbas.size()), h["config.storageDevice.hostBusAdapter"]);
  }

  auto ds = sim_->collect("s", {"summary.url", "summary.type", "summary.maintenanceMode", "vm", "host"});
  for (auto& d : ds) {
    auto it =
        std::find_if(inv().datastores.begin(), inv().datastores.end(), [&](auto& x) { return x.moRef == d["id"]; });
    ASSERT_NE(it, inv().datastores.end());
    SCOPED_TRACE(it->name);
    EXPECT_EQ(it->url, d["summary.url"]);
    EXPECT_EQ(it->type, d["summary.type"]) << "a type without a label is kept as vSphere gives it";
    EXPECT_EQ(it->maintenanceMode, d["summary.maintenanceMode"]);
    EXPECT_EQ(std::to_string(it->vmCount), d["vm"]);
    // Only the number of hosts is compared: govc's side is a list length, while the inventory
    // holds the names.
    EXPECT_EQ(std::to_string(it->hosts.size()), d["host"]);
  }

  auto clusters = sim_->collect("c", {"configurationEx.drsConfig.enabled", "configurationEx.dasConfig.enabled",
                                      "summary.numEffectiveHosts", "summary.totalMemory"});
  for (auto& c : clusters) {
    auto it = std::find_if(inv().clusters.begin(), inv().clusters.end(), [&](auto& x) { return x.moRef == c["id"]; });
    ASSERT_NE(it, inv().clusters.end());
    // A property that is missing reads as empty and not as "true", so it counts as switched off.
    EXPECT_EQ(it->drsEnabled, c["configurationEx.drsConfig.enabled"] == "true");
    EXPECT_EQ(it->haEnabled, c["configurationEx.dasConfig.enabled"] == "true");
    EXPECT_EQ(std::to_string(it->effectiveHosts), c["summary.numEffectiveHosts"]);
    EXPECT_EQ(std::to_string(it->totalMemBytes), c["summary.totalMemory"]);
  }

  // Pool names repeat across datacenters, so pools are matched by path.
  auto pools = sim_->collect("p", {"name", "owner", "vm", "config.cpuAllocation.expandableReservation"});
  std::map<std::string, std::string> ownerNames;
  // ComputeResource takes in clusters as well as standalone hosts, since a cluster is a kind of
  // compute resource. The pools' owners can be either.
  for (auto& c : sim_->collect("ComputeResource", {"name"})) ownerNames[c["id"]] = c["name"];
  size_t matched = 0;
  for (auto& p : pools) {
    // The owner's name, which carries the datacenter, sets like-named pools apart. The result has
    // the form the inventory uses for pools directly below a root.
    std::string path = ownerNames[p["owner"]] + "/" + p["name"];
    auto it =
        std::find_if(inv().resourcePools.begin(), inv().resourcePools.end(), [&](auto& x) { return x.path == path; });
    if (it == inv().resourcePools.end()) continue;  // a root pool
    matched++;
    EXPECT_EQ(std::to_string(it->vms), p["vm"]) << path;
    EXPECT_EQ(it->cpuExpandable, p["config.cpuAllocation.expandableReservation"] == "true") << path;
  }
  // Pools without a record are skipped above, so this makes sure that each record was reached and
  // none was passed over through a wrong path.
  EXPECT_EQ(matched, inv().resourcePools.size());
}

TEST_F(LiveEstate, SnapshotTree) {
  auto it = std::find_if(inv().vms.begin(), inv().vms.end(), [](auto& v) { return v.name == "DC0_H0_VM0"; });
  ASSERT_NE(it, inv().vms.end());
  // The tree is stored as a flat list in which a snapshot comes after its parent and names it; the
  // first one has an empty parent.
  ASSERT_EQ(it->snapshots.size(), 2u);
  EXPECT_EQ(it->snapshots[0].name, "before-upgrade");
  EXPECT_EQ(it->snapshots[0].parent, "");
  EXPECT_FALSE(it->snapshots[0].current);
  EXPECT_EQ(it->snapshots[1].name, "after-upgrade");
  EXPECT_EQ(it->snapshots[1].parent, "before-upgrade");
  EXPECT_TRUE(it->snapshots[1].current);
  // Checks that the value is known at all, not which way it goes.
  EXPECT_TRUE(it->snapshots[1].memory.has_value());
  for (const auto& v : inv().vms)
    if (v.name != "DC0_H0_VM0") {
      // A snapshot attached to the wrong VM would show up here.
      EXPECT_TRUE(v.snapshots.empty()) << v.name;
    }
}

// Runs the file scan that Collect handed over, on a datastore to which this test has added files
// that belong to no registered VM.
TEST_F(LiveEstate, FileScanFindsOrphans) {
  // An unregistered VM's folder and a few other files on the first datastore.
  const auto& ds = inv().datastores[0];
  // With the simulator a datastore's URL is a local folder, so files written there are what the
  // datastore browser will list.
  std::string root = ds.url;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  fs::create_directories(root + "/old-vm");
  fs::create_directories(root + "/.sdd.sf");
  for (const char* f :
       {"old-vm/old-vm.vmx", "old-vm/old-vm.vmdk", "old-vm/old-vm-000001.vmdk", "old-vm/old-vm.nvram",
        "old-vm/vmware.log", "old-vm/old-vm.vswp", "old-vm/old-vm-ctk.vmdk", "top.iso", ".sdd.sf/x.vmdk"})
    std::ofstream(root + "/" + f) << "data";

  // The scan gets the inventory to know which files are in use, and returns its findings
  // separately instead of changing it.
  auto files = collected_->fileScan->Run(base::Context(), inv());
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->notCollected.empty());
  EXPECT_TRUE(files->filesUnlisted.empty());
  EXPECT_EQ(inv().notCollected.size(), 2u) << "the base inventory is unchanged";
  // Keeps one datastore's files, because paths are relative to a datastore and could repeat in
  // another. The pointers refer into the result, which must not be changed while the map is in
  // use.
  std::map<std::string, const inventory::DatastoreFile*> byPath;
  for (const auto& f : files->files)
    if (f.datastore == ds.name) byPath[f.path] = &f;
  struct Want {
    const char* path;
    const char* type;
    const char* orphan;
  };
  // All the files hold the same few bytes, so the expected types can only come from their names:
  // "-000001" makes a disk a snapshot delta. An empty reason means that the file is listed without
  // being called an orphan, as with logs and ISO images.
  for (const Want& w : {Want{"old-vm/old-vm.vmx", "VM configuration", "VM not in inventory"},
                        Want{"old-vm/old-vm.vmdk", "Virtual disk", "Not attached to any VM"},
                        Want{"old-vm/old-vm-000001.vmdk", "Snapshot delta", "Snapshot delta without a parent VM"},
                        Want{"old-vm/old-vm.nvram", "NVRAM", ""}, Want{"old-vm/vmware.log", "Log", ""},
                        Want{"top.iso", "ISO image", ""}}) {
    // Looking up a missing path with operator[] would give a null pointer, so its presence is
    // asserted first.
    ASSERT_TRUE(byPath.count(w.path)) << w.path;
    EXPECT_EQ(byPath[w.path]->type, w.type) << w.path;
    EXPECT_EQ(byPath[w.path]->orphan, w.orphan) << w.path;
  }
  EXPECT_FALSE(byPath.count(".sdd.sf/x.vmdk")) << "hidden folders are skipped";
  // Files of registered VMs are in use.
  for (const auto& f : files->files)
    if (f.path.rfind("old-vm/", 0) != 0) {
      // rfind with position 0 can match only at the start, so this covers each file outside the
      // folder made above, on the other datastores too.
      EXPECT_EQ(f.orphan, "") << f.path;
    }
  // Ordered by datastore first and by path within one. Ordering by path alone would mix the
  // datastores.
  EXPECT_TRUE(std::is_sorted(files->files.begin(), files->files.end(), [](auto& a, auto& b) {
    return a.datastore != b.datastore ? a.datastore < b.datastore : a.path < b.path;
  }));
}

// Files of content libraries and of vSAN or vVols datastores are never
// orphans; the same unused disk elsewhere is.
TEST_F(LiveEstate, OrphanRulesSpareContentLibrariesAndObjectDatastores) {
  const auto& ds = inv().datastores[0];
  std::string root = ds.url;
  fs::create_directories(root + "/contentlib-7a1f/item");
  fs::create_directories(root + "/lost-vm");
  for (const char* f : {"contentlib-7a1f/item/item.vmdk", "lost-vm/lost-vm.vmdk"})
    std::ofstream(root + "/" + f) << "data";
  std::string browser, rawType;
  // The browser's id is not taken from the inventory, so it is read through govc, together with
  // the type as vSphere spells it.
  for (auto& d : sim_->collect("s", {"browser", "summary.type"}))
    if (d["id"] == ds.moRef) {
      browser = d["browser"];
      rawType = d["summary.type"];
    }
  // Also fails when no datastore had the wanted id, before an empty reference is sent to the
  // server.
  ASSERT_FALSE(browser.empty());

  // session_ points to a shared_ptr, hence the two dereferences.
  auto& session = **session_;
  // Set up by hand, without Collect or Run, so that the test can choose the datastore type that
  // listDatastore is told.
  vsphere::Collector c;
  c.session = &session;
  c.client = &session.client();
  struct Case {
    std::string kind;
    const char* lostDisk;  // orphan reason of the unused disk outside the library
  };
  // The same folder is listed three times with only the type changed, so a different verdict on
  // the same disk can come from nothing but the type. The first case keeps the real type and shows
  // that the disk does count as an orphan there.
  for (const Case& k : {Case{rawType, "Not attached to any VM"}, Case{"vsan", ""}, Case{"VVOL", ""}}) {
    SCOPED_TRACE(k.kind);
    auto files =
        c.listDatastore(base::Context(), vsphere::DsBrowse{ds.name, k.kind, {"HostDatastoreBrowser", browser}});
    ASSERT_TRUE(files.has_value()) << files.error().message();
    std::map<std::string, std::string> orphan;
    for (const auto& f : *files) orphan[f.path] = f.orphan;
    // Both must be in the listing: orphan[] gives an empty string for a missing path too, which
    // would pass for "not an orphan" below.
    ASSERT_TRUE(orphan.count("lost-vm/lost-vm.vmdk"));
    ASSERT_TRUE(orphan.count("contentlib-7a1f/item/item.vmdk"));
    EXPECT_EQ(orphan["lost-vm/lost-vm.vmdk"], k.lostDisk);
    EXPECT_EQ(orphan["contentlib-7a1f/item/item.vmdk"], "");
  }
  // The suite shares this datastore. A lost-vm disk left behind would break FileScanFindsOrphans,
  // which expects no orphans outside old-vm/, if the tests run in another order.
  fs::remove_all(root + "/contentlib-7a1f");
  fs::remove_all(root + "/lost-vm");
}

// Reads an estate too large for one page and compares the names with govc's, first with the
// simulator's own page size and then with a smaller one.
TEST(LivePaging, MoreThan500VMsAndHosts) {
  for (const char* env : {"", "VCSIM_PC_PAGE_SIZE=137"}) {
    SCOPED_TRACE(env);
    std::string trace = traceFile("paging");
    // Two clusters of 251 hosts and one standalone host make 503. With 170 VMs for each of these
    // three there are 510. In pages of 137 both end in a partial page: 3 full ones, then 92 hosts
    // or 99 VMs.
    Sim sim("-dc 1 -cluster 2 -host 251 -standalone-host 1 -vm 170 -trace -trace-file " + trace, env);
    ASSERT_TRUE(sim.ok()) << sim.error();
    auto s = connect(sim);
    ASSERT_TRUE(s);
    auto c = s->Collect(base::Context(), base::Logger());
    ASSERT_TRUE(c.has_value()) << c.error().message();
    std::istringstream vms(sim.govc("find / -type m")), hosts(sim.govc("find / -type h"));
    std::set<std::string> vmNames, hostNames;
    std::string line;
    while (std::getline(vms, line)) vmNames.insert(baseName(line));
    while (std::getline(hosts, line)) hostNames.insert(baseName(line));
    EXPECT_GT(vmNames.size(), 500u);
    EXPECT_GT(hostNames.size(), 500u);
    std::set<std::string> gotVMs, gotHosts;
    for (const auto& v : c->inventory.vms) gotVMs.insert(v.name);
    for (const auto& h : c->inventory.hosts) gotHosts.insert(h.name);
    // The sets hide repeats, so the list's size is checked as well: a page read twice gives equal
    // sets but a longer list.
    EXPECT_EQ(c->inventory.vms.size(), vmNames.size()) << "no VM twice";
    EXPECT_EQ(gotVMs, vmNames);
    EXPECT_EQ(gotHosts, hostNames);
    (void)s->Logout(base::Context());
    std::string t = readFile(trace);
    // This counts mentions of the name, closing tags included, so the number is not a number of
    // pages.
    EXPECT_GT(count(t, "ContinueRetrievePropertiesEx"), 2u) << "pages were continued";
    std::filesystem::remove(trace);
  }
}

TEST(LiveCancel, MidScanCancelsTheOpenResultSet) {
  std::string trace = traceFile("cancel");
  // The second page would take a minute: a Collect that ends soon after the
  // cancel surely aborted the request in flight, however slow the machine.
  Sim sim("-dc 1 -cluster 1 -host 4 -vm 4 -method-delay ContinueRetrievePropertiesEx:60000 -trace -trace-file " +
          trace);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Created once the simulator is up, because a watch cannot be set on a file that does not exist
  // yet; waitFor would then check just once.
  livetest::Trace seen(trace);
  vsphere::ConnectOptions opts;
  opts.pageSize = 2;  // the hosts come in pages and the second one is slow
  auto s = connect(sim, opts);
  ASSERT_TRUE(s);
  auto [ctx, cancel] = base::withCancel(base::Context());
  auto watch = std::make_shared<Watch>();
  std::thread canceller;
  std::chrono::steady_clock::time_point cancelledAt{};
  // The new capture of cancel is needed because it is a structured binding, which a lambda cannot
  // capture by plain reference before C++20. The thread inside takes its own copy.
  watch->fn = [&, cancel = cancel](const base::Record& r) {
    // This record is the cue that the hosts are next. The wait goes into a thread of its own:
    // inside the handler it would hold up the very scan that has to send the awaited request.
    if (r.message == "collected" && attr(r, "section") == "distributed port groups")
      canceller = std::thread([&, cancel] {
        // Cancel once the server has the request for the second page, so
        // that a result set is surely open.
        EXPECT_TRUE(seen.waitFor(requestOf("ContinueRetrievePropertiesEx"), 1, kWait));
        // Taken before the cancel, so that the time measured below covers all of the abort.
        cancelledAt = std::chrono::steady_clock::now();
        cancel();
      });
  };
  auto c = s->Collect(ctx, base::Logger(watch));
  // Read before the join, so that waiting for the other thread does not count as time spent in
  // Collect.
  auto ended = std::chrono::steady_clock::now();
  // Has to come before the first ASSERT: leaving the test with a joinable thread would end the
  // whole program. It also makes cancelledAt readable here without a lock.
  if (canceller.joinable()) canceller.join();
  ASSERT_FALSE(c.has_value());
  // The cause must stay recognisable as a cancellation under whatever text was put around it.
  EXPECT_TRUE(base::is(c.error(), base::ErrCanceled)) << c.error().message();
  // The delayed answer would take 60 seconds, so ending within 20 means that Collect did not sit
  // it out.
  EXPECT_LT(ended - cancelledAt, std::chrono::seconds(20)) << "the request in flight was aborted";
  // The server saw the cancellation of the open result set and the view's end.
  EXPECT_TRUE(seen.waitFor(requestOf("DestroyView"), 1, kWait));
  // The wait above is for DestroyView alone, so this relies on the result set being cancelled
  // before the view is destroyed.
  EXPECT_GE(seen.count("CancelRetrievePropertiesEx"), 1u);
  EXPECT_GE(seen.count("DestroyView"), 1u);
  (void)s->Logout(base::Context());
  std::filesystem::remove(trace);
}

TEST(LiveFailure, SimulatorStoppedMidScan) {
  // The second page of hosts takes a minute, and the simulator goes away
  // once it has the request for it: surely while the hosts are being read.
  std::string trace = traceFile("failure");
  auto sim = std::make_unique<Sim>(
      "-dc 1 -cluster 1 -host 4 -vm 4 -method-delay ContinueRetrievePropertiesEx:60000 -trace -trace-file " + trace);
  ASSERT_TRUE(sim->ok()) << sim->error();
  livetest::Trace seen(trace);
  vsphere::ConnectOptions opts;
  // Four cluster hosts at two a page need a second request, and that is the delayed one.
  opts.pageSize = 2;
  auto s = connect(*sim, opts);
  ASSERT_TRUE(s);
  auto watch = std::make_shared<Watch>();
  std::thread stopper;
  // Same arrangement as in the cancel test, but here the server disappears and the client is not
  // told to stop.
  watch->fn = [&](const base::Record& r) {
    if (r.message == "collected" && attr(r, "section") == "distributed port groups")
      stopper = std::thread([&] {
        EXPECT_TRUE(seen.waitFor(requestOf("ContinueRetrievePropertiesEx"), 1, kWait));
        // Runs while Collect waits for the delayed page, so the connection breaks under a request
        // in flight.
        sim->stop();
      });
  };
  auto c = s->Collect(base::Context(), base::Logger(watch));
  // Joined before the assertions for the same reason as above, and so that the stop is complete
  // before sim is used or destroyed again.
  if (stopper.joinable()) stopper.join();
  ASSERT_FALSE(c.has_value());
  // The prefix names the step that failed, which also proves that the scan had got as far as the
  // hosts and not stopped earlier.
  EXPECT_TRUE(base::startsWith(c.error().message(), "collect hosts: ")) << c.error().message();
  std::filesystem::remove(trace);
}

// Runs one scan three times on the same session, with a different limit ending it each time: the
// one per datastore, a cancellation, and the overall allowance. They must give different outcomes.
TEST(LiveFileScan, SlowDatastoreHitsItsLimitAndCancelStopsEverything) {
  // Five datastores, four listed at a time, each search taking kSearch: the
  // fifth cannot end before twice kSearch, whatever the machine's speed.
  constexpr auto kSearch = std::chrono::seconds(6);
  std::string trace = traceFile("filescan");
  // The delay is given in milliseconds, so kSearch becomes 6000 in the flag.
  Sim sim("-dc 1 -cluster 1 -host 1 -vm 1 -ds 5 -method-delay SearchDatastoreSubFolders_Task:" +
          std::to_string(std::chrono::milliseconds(kSearch).count()) + " -trace -trace-file " + trace);
  ASSERT_TRUE(sim.ok()) << sim.error();
  livetest::Trace seen(trace);
  auto s = connect(sim);
  ASSERT_TRUE(s);
  auto c = s->Collect(base::Context(), base::Logger());
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_NE(c->fileScan, nullptr);

  // Every datastore takes longer than its (shortened) limit.
  c->fileScan->setDatastoreLimit(std::chrono::milliseconds(300));
  auto slow = c->fileScan->Run(base::Context(), c->inventory);
  // Running into the limit per datastore is no error: the scan returns a result that says why the
  // files are absent.
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->notCollectedReasons["files"], "Listing datastore files took too long and was stopped.");

  // Cancelled while listing (once the server has a search of this run):
  // no inventory, and Run returns promptly, well before the searches in
  // flight would have ended.
  c->fileScan->setDatastoreLimit(std::chrono::minutes(5));
  auto [ctx, cancel] = base::withCancel(base::Context());
  // The run before left its own searches in the trace. The count is taken while the capture is set
  // up, before the new run begins: with 5 there already, the thread waits for the sixth and so for
  // a search of this run. After that the thread alone uses seen until it is joined.
  std::thread t([&seen, cancel = cancel, n = seen.count(requestOf("SearchDatastoreSubFolders_Task")) + 1] {
    EXPECT_TRUE(seen.waitFor(requestOf("SearchDatastoreSubFolders_Task"), n, kWait));
    cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto none = c->fileScan->Run(ctx, c->inventory);
  t.join();
  // Unlike a limit running out, a cancellation gives no partial result.
  EXPECT_FALSE(none.has_value());
  // The bound is 5 seconds, less than one search takes, so a Run that waited for a search to
  // finish would fail this.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kSearch - std::chrono::seconds(1));

  // The overall allowance running out after the first four datastores were
  // listed keeps them; the fifth, still searching, is named. The fifth cannot
  // end before twice kSearch, so the first four get all but a second of that.
  auto [actx, acancel] = base::withTimeout(base::Context(), 2 * kSearch - std::chrono::seconds(1));
  (void)acancel;
  // The allowance is 2 × 6 − 1 = 11 seconds. The first four searches end after about 6, leaving
  // some 5 to spare; the fifth starts when one of them ends and would need until 12.
  auto partial = c->fileScan->Run(actx, c->inventory);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->files.empty());
  // Exactly one: the four finished datastores must not be named, though the run as a whole was cut
  // short.
  ASSERT_EQ(partial->filesUnlisted.size(), 1u);
  EXPECT_EQ(partial->filesUnlisted[0].reason, "Not listed before the time allowed for listing all datastores ran out.");
  (void)s->Logout(base::Context());
  std::filesystem::remove(trace);
}
