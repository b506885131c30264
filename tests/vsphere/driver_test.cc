// The collection driver and the transport against a scripted HTTPS server:
// skip reasons of optional steps, session expiry in required and optional
// steps, abandoned paged reads, redirects, cancellation of a request in
// flight, the keep-alive's stop rules and concurrent calls on one session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "vsphere/fake_server.h"
#include "vsphere/filescan.h"
#include "vsphere/session.h"

using namespace vsphere;
using faketest::Reply;

namespace {

// Wraps a scalar the way vim25 writes one, with its type in xsi:type. The value goes in unescaped,
// so callers can pass nested elements through it, as the HostSystemInfo answer below does, and
// plain text must already be valid XML.
std::string S(const std::string& type, const std::string& v) {
  return "<val xsi:type=\"" + type + "\">" + v + "</val>";
}
// The second argument has to be a complete val element, from S, ref or a literal; bare text would
// land directly inside propSet.
std::string prop(const std::string& name, const std::string& val) {
  return "<propSet><name>" + name + "</name>" + val + "</propSet>";
}
// The type is named twice on the wire: xsi:type says the value is a reference, and the plain type
// attribute says what kind of object the id belongs to.
std::string ref(const std::string& name, const std::string& type, const std::string& id) {
  return prop(name, "<val xsi:type=\"ManagedObjectReference\" type=\"" + type + "\">" + id + "</val>");
}
// One entry of a property answer. The props text is appended as it stands, which also lets a
// missingSet follow the propSets, as the unreadable VM's answer does.
std::string obj(const std::string& type, const std::string& id, const std::string& props) {
  return "<objects><obj type=\"" + type + "\">" + id + "</obj>" + props + "</objects>";
}
// One page of a property read. A token tells the client that more pages follow; without one the
// page is the last. It is written ahead of the objects, so a client parsing in order knows the
// token even if the answer breaks off among them.
Reply result(const std::string& objects, const std::string& token = {}) {
  return {200,
          faketest::envelope("<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval>" +
                             (token.empty() ? "" : "<token>" + token + "</token>") + objects +
                             "</returnval></RetrievePropertiesExResponse>"),
          "", 0};
}
// A successful answer with an optional body. With inner left out, the response element is empty
// and holds no returnval at all, which is also how methods without a result reply.
Reply ok(const std::string& method, const std::string& inner = {}) {
  return {200, faketest::envelope("<" + method + "Response xmlns=\"urn:vim25\">" + inner + "</" + method + "Response>"),
          "", 0};
}

// Plain substring search. Callers include the surrounding angle brackets in the text they look
// for, so that an id such as task-2 matches only as a whole element.
bool has(const std::string& body, const std::string& s) { return body.find(s) != std::string::npos; }

// Counts the requests of one method recorded up to this moment. One still on its way is not
// included, so a test that expects a late request calls waitFor first.
size_t calls(faketest::Server& srv, const std::string& method) {
  auto m = srv.methods();
  return static_cast<size_t>(std::count(m.begin(), m.end(), method));
}

// The ceiling of every wait for something the server or the client is about
// to do: each ends as soon as it happens; only a broken build waits this long.
constexpr auto kWait = std::chrono::seconds(30);

// A scripted vCenter: one of everything, with knobs for the failures.
struct FakeVC {
  // This knob and the next start out denied, so an untouched script gives a collection with two
  // skipped optional steps. Tests that want a full one call allowAll before collecting.
  std::atomic<bool> dvsDenied{true};
  std::atomic<bool> licensesDenied{true};
  // Hits only the second page of hosts: the first page succeeds and hands out the token hosts-1,
  // so the session expires while a result set is open.
  std::atomic<bool> hostsExpire{false};
  std::atomic<bool> licensesExpire{false};
  // Does two things: vm-1 gets a missingSet for config.hardware, and the second VM page gets a
  // further token, vms-2, so a result set is still open when the step fails.
  std::atomic<bool> vmUnreadable{false};
  std::atomic<bool> entitiesBreakOff{false};  // the entities answer stops after its first object
  std::atomic<int> currentTimeDelayMs{0};
  // Checked before the delay is applied, so once this is set a new CurrentTime request is answered
  // with the fault, without the scripted delay.
  std::atomic<bool> currentTimeExpired{false};
  std::atomic<int> currentTimeCalls{0};
  // Guards the cancelled token, the one piece of scripted state that is not atomic, against
  // handlers that run at the same time.
  std::mutex mu;
  std::string cancelled;                   // token of the last CancelRetrievePropertiesEx
  // The number of polls answered with "running" before success. With 2, polls one and two say
  // running and the third says success; with 0 the first poll already succeeds.
  std::atomic<int> taskPollsUntilDone{2};  // -1: the search never ends
  // Counts polls of task-1 only, since task-2 is answered before the increment. It is not reset
  // between searches, so a second search in one test continues from the earlier count.
  std::atomic<int> taskPolls{0};
  std::atomic<int> cancelTasks{0};
  std::atomic<bool> datastoreInaccessible{false};
  // Four datastores: ds1 lists, ds2's search never ends, ds3's fails with a
  // long message, ds4's is not permitted.
  std::atomic<bool> fourDatastores{false};

  void allowAll() {
    dvsDenied = false;
    licensesDenied = false;
  }

  // Chooses the answer by method and, for property reads, by the object type named in the request.
  // The tests run from top to bottom and the first match wins, so the order matters when a request
  // names several types or when two knobs are on together.
  Reply operator()(const std::string& method, const std::string& body) {
    if (method == "RetrieveServiceContent")
      return ok(
          method,
          "<returnval><rootFolder type=\"Folder\">group-d1</rootFolder><propertyCollector type=\"PropertyCollector\">"
          "propertyCollector</propertyCollector><viewManager type=\"ViewManager\">ViewManager</viewManager>"
          "<about><fullName>Fake vCenter 8</fullName><version>8.0.3</version><build>1</build>"
          "<apiVersion>8.0.3.0</apiVersion><apiType>VirtualCenter</apiType><instanceUuid>uuid-1</instanceUuid></about>"
          "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
          "<licenseManager type=\"LicenseManager\">LicenseManager</licenseManager></returnval>");
    // Takes only the body from ok, because this reply also needs a Set-Cookie header and ok leaves
    // the headers empty.
    if (method == "Login")
      return {200, ok(method, "<returnval><key>k</key></returnval>").body,
              "Set-Cookie: vmware_soap_session=\"s1\"; HttpOnly\r\n", 0};
    // Records which result set the client released, so a test can tell the right token from an
    // outdated one. The 7 skips the opening token tag.
    if (method == "CancelRetrievePropertiesEx") {
      std::lock_guard lk(mu);
      auto a = body.find("<token>"), b = body.find("</token>");
      if (a != std::string::npos && b != std::string::npos) cancelled = body.substr(a + 7, b - a - 7);
      return ok(method);
    }
    if (method == "Logout" || method == "DestroyView") return ok(method);
    if (method == "SearchDatastoreSubFolders_Task") {
      // A message of 400 characters, longer than a reason may be, so the test of separate
      // datastore failures sees it shortened.
      if (has(body, ">browser-3<")) return faketest::fault("SystemError", std::string(400, 'x'));
      if (has(body, ">browser-4<"))
        return faketest::fault("NoPermission", "Permission to perform this operation was denied.");
      // Only the second datastore's browser gets task-2. The two ids let the polls below keep one
      // search running for good while the other finishes.
      return ok(method, has(body, ">browser-2<") ? "<returnval type=\"Task\">task-2</returnval>"
                                                 : "<returnval type=\"Task\">task-1</returnval>");
    }
    if (method == "CancelTask") {
      cancelTasks++;
      return ok(method);
    }
    // Polls of a search task are property reads too, told apart from the inventory reads by the
    // Task type in the request.
    if (method == "RetrievePropertiesEx" && has(body, "<type>Task</type>")) {
      if (has(body, ">task-2<"))
        return result(obj("Task", "task-2", prop("info.state", S("TaskInfoState", "running"))));
      // The increment comes before the comparison, so n is the number of this poll, counted from
      // 1.
      int n = ++taskPolls;
      // Read once into a local, so both comparisons below see the same value even if the test
      // changes the knob in between.
      int until = taskPollsUntilDone;
      if (until < 0 || n <= until)
        return result(obj("Task", "task-1", prop("info.state", S("TaskInfoState", "running"))));
      return result(
          obj("Task", "task-1",
              prop("info.state", S("TaskInfoState", "success")) +
                  prop("info.result",
                       "<val xsi:type=\"ArrayOfHostDatastoreBrowserSearchResults\"><HostDatastoreBrowserSearchResults>"
                       "<folderPath>[ds1] old/</folderPath><file xsi:type=\"VmConfigFileInfo\"><path>old.vmx</path>"
                       "<fileSize>10</fileSize></file><file xsi:type=\"FileInfo\"><path>old-flat.vmdk</path></file>"
                       "</HostDatastoreBrowserSearchResults></val>")));
    }
    if (method == "CreateContainerView")
      return ok(method, "<returnval type=\"ContainerView\">session[s1]view-1</returnval>");
    if (method == "CurrentTime") {
      currentTimeCalls++;
      if (currentTimeExpired) return faketest::fault("NotAuthenticated", "");
      // The delay belongs to this one reply. Changing the knob later affects new requests, not an
      // answer that is already waiting.
      Reply r = ok(method, "<returnval>2026-01-01T00:00:00Z</returnval>");
      r.delayMs = currentTimeDelayMs;
      return r;
    }
    // The token chains end here: hosts-1 leads to the last host page, and vms-1 leads to a page
    // that is the last one unless vmUnreadable adds vms-2. Any other token, a used-up or invented
    // one included, gets a fault and not an empty page.
    if (method == "ContinueRetrievePropertiesEx") {
      if (has(body, "<token>hosts-1</token>")) {
        if (hostsExpire) return faketest::fault("NotAuthenticated", "The session is not authenticated.");
        return result(obj("HostSystem", "host-2", prop("name", S("xsd:string", "esx2"))));
      }
      if (has(body, "<token>vms-1</token>"))
        return result(obj("VirtualMachine", "vm-2", prop("name", S("xsd:string", "vm2"))), vmUnreadable ? "vms-2" : "");
      if (has(body, "<token>vms-2</token>"))
        return result(obj("VirtualMachine", "vm-3", prop("name", S("xsd:string", "vm3"))));
      return faketest::fault("InvalidProperty", "", "<name>token</name>");
    }
    if (method != "RetrievePropertiesEx") return faketest::fault("MethodNotFound", "");
    // Has to come before the ordinary Folder answer below, which matches the same request.
    if (has(body, "<type>Folder</type>") && entitiesBreakOff) {
      Reply r = result(obj("Datacenter", "datacenter-1", prop("name", S("xsd:string", "DC1"))), "entities-1");
      // The closing objects tag has 10 characters, so the cut falls right after the first object.
      // The token and one whole object arrive, and the XML then ends with its outer elements still
      // open.
      r.body.resize(r.body.find("</objects>") + 10);
      return r;
    }
    // The inventory tree that names are resolved against: host-1 and host-2 have the parent
    // domain-c1, which is where C1 comes from as the cluster of hosts and VMs. It has no token, so
    // it is a single page.
    if (has(body, "<type>Folder</type>"))
      return result(
          obj("Datacenter", "datacenter-1",
              prop("name", S("xsd:string", "DC1")) + ref("parent", "Folder", "group-d1")) +
          obj("Folder", "group-v1", prop("name", S("xsd:string", "vm")) + ref("parent", "Datacenter", "datacenter-1")) +
          obj("Folder", "group-h1",
              prop("name", S("xsd:string", "host")) + ref("parent", "Datacenter", "datacenter-1")) +
          obj("ClusterComputeResource", "domain-c1",
              prop("name", S("xsd:string", "C1")) + ref("parent", "Folder", "group-h1")) +
          obj("HostSystem", "host-1",
              prop("name", S("xsd:string", "esx1")) + ref("parent", "ClusterComputeResource", "domain-c1")) +
          obj("HostSystem", "host-2",
              prop("name", S("xsd:string", "esx2")) + ref("parent", "ClusterComputeResource", "domain-c1")));
    if (has(body, "<type>ClusterComputeResource</type>"))
      return result(obj("ClusterComputeResource", "domain-c1",
                        prop("name", S("xsd:string", "C1")) +
                            prop("configurationEx",
                                 "<val xsi:type=\"ClusterConfigInfoEx\"><dasConfig><enabled>true</enabled>"
                                 "</dasConfig><drsConfig><enabled>true</enabled><defaultVmBehavior>fullyAutomated"
                                 "</defaultVmBehavior></drsConfig></val>")));
    if (has(body, "<type>Datastore</type>")) {
      std::string more;
      // The knob is part of the loop condition, so without it the body never runs and only ds1 is
      // sent.
      for (int i = 2; fourDatastores && i <= 4; i++) {
        std::string n = std::to_string(i);
        more +=
            obj("Datastore", "datastore-" + n,
                prop("name", S("xsd:string", "ds" + n)) +
                    prop("summary",
                         "<val xsi:type=\"DatastoreSummary\"><accessible>true</accessible><type>NFS41</type></val>") +
                    ref("browser", "HostDatastoreBrowser", "browser-" + n));
      }
      // The failing datastores are put ahead of ds1, so in the answer the one that can be listed
      // comes after the three that cannot.
      return result(more +
                    obj("Datastore", "datastore-1",
                        prop("name", S("xsd:string", "ds1")) +
                            prop("summary", std::string("<val xsi:type=\"DatastoreSummary\"><accessible>") +
                                                (datastoreInaccessible ? "false" : "true") +
                                                "</accessible><type>VMFS</type>"
                                                "<capacity>100</capacity><freeSpace>30</freeSpace></val>") +
                            prop("info",
                                 "<val xsi:type=\"VmfsDatastoreInfo\"><vmfs><majorVersion>6</majorVersion>"
                                 "<extent><diskName>naa.1</diskName><partition>1</partition></extent></vmfs></val>") +
                            ref("browser", "HostDatastoreBrowser", "browser-1")));
    }
    if (has(body, "<type>DistributedVirtualSwitch</type>")) {
      if (dvsDenied) return faketest::fault("NoPermission", "Permission to perform this operation was denied.");
      // Permission granted but nothing there: a returnval without objects. The port group answer
      // below goes further and has no returnval. Both have to pass as an empty list, since tests
      // that allow everything expect no skipped step.
      return result("");
    }
    if (has(body, "<type>DistributedVirtualPortgroup</type>")) return ok("RetrievePropertiesEx");  // no result at all
    // This page carries one host and a token, so host-2 is found only by a client that asks for
    // the next page.
    if (has(body, "<type>HostSystem</type>"))
      return result(obj("HostSystem", "host-1", prop("name", S("xsd:string", "esx1"))), "hosts-1");
    if (has(body, "<type>ResourcePool</type>")) {
      // C1's root pool with Prod/Web below it, and a vApp with a pool inside.
      auto pool = [](const std::string& type, const std::string& id, const std::string& name,
                     const std::string& parentType, const std::string& parent, const std::string& more = {}) {
        // The owner is the cluster for each pool however deeply it is nested, while the parent is
        // the pool or vApp directly above.
        return obj(type, id,
                   prop("name", S("xsd:string", name)) + ref("parent", parentType, parent) +
                       ref("owner", "ClusterComputeResource", "domain-c1") + more);
      };
      // Web (resgroup-3) is sent before its parent Prod (resgroup-2), so a client that builds
      // paths while reading, counting on parents to come first, would miss part of the path.
      return result(pool("ResourcePool", "resgroup-1", "Resources", "ClusterComputeResource", "domain-c1") +
                    pool("ResourcePool", "resgroup-3", "Web", "ResourcePool", "resgroup-2",
                         prop("config",
                              "<val xsi:type=\"ResourceConfigSpec\"><cpuAllocation><reservation>500</reservation>"
                              "<limit>2000</limit><shares><shares>3000</shares><level>custom</level></shares>"
                              "</cpuAllocation></val>") +
                             prop("vm",
                                  "<val xsi:type=\"ArrayOfManagedObjectReference\"><ManagedObjectReference "
                                  "type=\"VirtualMachine\">vm-1</ManagedObjectReference></val>")) +
                    pool("ResourcePool", "resgroup-2", "Prod", "ResourcePool", "resgroup-1") +
                    pool("VirtualApp", "resgroup-v4", "App1", "ResourcePool", "resgroup-1") +
                    pool("ResourcePool", "resgroup-5", "Inner", "VirtualApp", "resgroup-v4"));
    }
    if (has(body, "<type>VirtualMachine</type>")) {
      // The form in which a server reports a property it withheld: the object still arrives, with
      // the path and the fault beside the properties that could be read.
      std::string missing = vmUnreadable
                                ? "<missingSet><path>config.hardware</path><fault><fault xsi:type=\"NoPermission\">"
                                  "<privilegeId>System.Read</privilegeId></fault></fault></missingSet>"
                                : "";
      return result(obj("VirtualMachine", "vm-1",
                        prop("name", S("xsd:string", "vm1")) + ref("runtime.host", "HostSystem", "host-1") +
                            ref("resourcePool", "ResourcePool", "resgroup-3") + missing),
                    "vms-1");
    }
    if (has(body, "<type>LicenseManager</type>")) {
      // Checked before the denial because licensesDenied is true by default and would otherwise
      // hide the expiry. The fault has no message, so the client has only the fault's name to
      // report.
      if (licensesExpire) return faketest::fault("NotAuthenticated", "");
      if (licensesDenied)
        return faketest::fault("NoPermission", "Permission to perform this operation was denied.",
                               "<privilegeId>Global.Licenses</privilegeId>");
      return result(obj("LicenseManager", "LicenseManager",
                        prop("licenses", "<val xsi:type=\"ArrayOfLicenseManagerLicenseInfo\"/>")));
    }
    // A property read for a type the script does not know ends in a fault, so it cannot pass for
    // an empty inventory.
    return faketest::fault("InvalidRequest", "");
  }
};

// The order of the members matters. The server's handler reaches vc through this, so vc is built
// before the server and destroyed after it, and the session goes first, while the server is still
// there to answer.
struct Fixture {
  FakeVC vc;
  faketest::Server srv{[this](const std::string& m, const std::string& b) { return vc(m, b); }};
  std::shared_ptr<Session> session;
  // Signs in and collects once.
  base::Result<Collected> collect() {
    // Kept in the member and not in a local, so the session outlives the collection and a test can
    // still log out or run the file scan.
    session = connect();
    if (!session) return base::fail("no session");
    return session->Collect(base::Context(), base::Logger());
  }
  // Returns null when the sign-in fails, after recording the failure. The check is an EXPECT
  // because ASSERT returns without a value and cannot be used in a function that returns one, so
  // callers have to test the pointer themselves.
  std::shared_ptr<Session> connect(ConnectOptions opts = {}) {
    auto s = Connect(base::Context(), srv.server(), "scanner", "pw", srv.fingerprint(), opts);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s ? *s : nullptr;
  }
};

}  // namespace

TEST(Driver, OptionalStepsAreSkippedWithReasons) {
  Fixture f;
  auto c = f.collect();
  auto s = f.session;
  ASSERT_TRUE(c.has_value()) << c.error().message();
  const auto& inv = c->inventory;
  // The first two were refused by the server. The file views are listed although nothing failed,
  // because listing datastores is left to the separate scan returned in fileScan.
  EXPECT_EQ(inv.notCollected, (inventory::List<inventory::Str>{"dvswitch", "licenses", "files", "orphans"}));
  // This fault names no privilege, so the reason stays general. The license fault carries
  // Global.Licenses, which is why the next reason can say what to add to the role.
  EXPECT_EQ(inv.notCollectedReasons.at("dvswitch"), "The scan account does not have permission to read this.");
  EXPECT_EQ(
      inv.notCollectedReasons.at("licenses"),
      "The scan account lacks the vCenter privilege \"Global → Licenses\". Add it to the account's role and rescan.");
  EXPECT_EQ(inv.source.apiVersion, "8.0.3.0");
  EXPECT_EQ(inv.source.instanceID, "uuid-1");
  ASSERT_EQ(inv.hosts.size(), 2u) << "both pages";
  EXPECT_EQ(inv.hosts[1].cluster, "C1");
  // vm-1 comes from the first page and vm-2 from the page behind vms-1.
  ASSERT_EQ(inv.vms.size(), 2u);
  // The VM's own answer holds only the reference host-1; the name esx1 has to be looked up among
  // the objects read elsewhere.
  EXPECT_EQ(inv.vms[0].host, "esx1");
  EXPECT_EQ(inv.vms[0].cluster, "C1");
  ASSERT_EQ(inv.datastores.size(), 1u);
  // Put together from two properties: the type VMFS in the summary and majorVersion 6 in the info.
  EXPECT_EQ(inv.datastores[0].type, "VMFS 6");
  EXPECT_EQ(inv.datastores[0].extents, (inventory::List<inventory::Str>{"naa.1"}));
  ASSERT_EQ(inv.clusters.size(), 1u);
  EXPECT_TRUE(inv.clusters[0].haEnabled);
  EXPECT_EQ(inv.clusters[0].drsBehavior, "fullyAutomated");
  ASSERT_NE(c->fileScan, nullptr);
  EXPECT_EQ(c->fileScan->Views(), (std::vector<std::string>{"files", "orphans"}));
  auto methods = f.srv.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "DestroyView"), 1);
  // Each paged read went on to its last page, which closes the result set on the server, so there
  // was nothing to release.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "CancelRetrievePropertiesEx"), 0);
  EXPECT_LT(f.srv.connections(), 4) << "requests share kept-alive connections";
  (void)s->Logout(base::Context());
}

TEST(Driver, PoolPathsRunFromTheOwnerThroughNestedPoolsAndVApps) {
  Fixture f;
  auto c = f.collect();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // Holds pointers into the collected inventory, so it is valid only while c is alive and its pool
  // list stays unchanged.
  std::map<std::string, const inventory::ResourcePool*> byPath;
  for (const auto& p : c->inventory.resourcePools) byPath[p.path] = &p;
  // Five pools are sent and four recorded. The root pool Resources is also missing from the paths,
  // which begin with the cluster's name instead.
  EXPECT_EQ(byPath.size(), 4u) << "the root pool has no record of its own";
  for (const char* path : {"C1/Prod", "C1/Prod/Web", "C1/App1", "C1/App1/Inner"}) {
    ASSERT_TRUE(byPath.count(path)) << path;
    EXPECT_EQ(byPath[path]->cluster, "C1") << path;
  }
  // Traced through the script: Web (resgroup-3) has the parent Prod (resgroup-2), whose parent is
  // the root pool of C1. Leaving out the root gives C1/Prod/Web.
  const auto& web = *byPath["C1/Prod/Web"];
  EXPECT_EQ(web.cpuShares, "custom (3000)");
  EXPECT_EQ(web.cpuReservationMHz, 500);
  EXPECT_EQ(web.cpuLimitMHz, 2000);
  // The script sends a CPU allocation for this pool but none for memory. An absent limit is
  // reported as -1, so it cannot be taken for a limit of 0.
  EXPECT_EQ(web.memLimitMB, -1) << "no memory allocation";
  EXPECT_EQ(web.vms, 1);
  ASSERT_FALSE(c->inventory.vms.empty());
  EXPECT_EQ(c->inventory.vms[0].resourcePool, "C1/Prod/Web");
}

// Forms real servers send and the simulator does not: the session cookie
// quoted and followed by its attributes; answers in small chunks without a
// length (vCenter 8's proxy); an empty list written with an end tag; zero
// values written out; a device label with trailing blanks; an upper-case
// instance UUID; a host of ESXi 6.7, whose serial is its service tag; and a
// configuration never modified, sent as the epoch.
TEST(Driver, AnswersInTheFormsOfRealServers) {
  FakeVC vc;
  vc.allowAll();
  // The quotes are part of the cookie's value and have to come back unchanged.
  const std::string cookie = "\"52b3f1e0-3c7e-7a41-9d1f-1c2a3b4c5d6e\"";
  // Replaces the host, VM and sign-in details and leaves the rest to the ordinary script. The host
  // and VM answers carry no token, so one page of each is the whole list.
  faketest::Server srv([&](const std::string& method, const std::string& body) -> Reply {
    Reply r;
    if (method == "RetrievePropertiesEx" && has(body, "<type>HostSystem</type>")) {
      // Builds one entry of the identifying information. The host gets a blank asset tag followed
      // by a service tag, so taking the first entry, whatever its key, would give a blank serial.
      auto id = [](const std::string& key, const std::string& label, const std::string& value) {
        return "<otherIdentifyingInfo><identifierValue>" + value + "</identifierValue><identifierType><label>" + label +
               "</label><summary>" + label + " of the system</summary><key>" + key +
               "</key></identifierType>"
               "</otherIdentifyingInfo>";
      };
      r = result(obj("HostSystem", "host-1",
                     prop("name", S("xsd:string", "esx1.example.com")) +
                         prop("vm", "<val xsi:type=\"ArrayOfManagedObjectReference\"></val>") +
                         prop("hardware.systemInfo",
                              S("HostSystemInfo",
                                "<vendor>Dell Inc.</vendor><model>PowerEdge R640</model>"
                                "<uuid>4c4c4544-0054-3710-8059-c2c04f465831</uuid>" +
                                    id("AssetTag", "Asset Tag", " ") + id("ServiceTag", "Service tag", "BT7YFX1")))));
    } else if (method == "RetrievePropertiesEx" && has(body, "<type>VirtualMachine</type>")) {
      r = result(obj("VirtualMachine", "vm-1",
                     prop("name", S("xsd:string", "db01")) +
                         prop("config.files.vmPathName", S("xsd:string", "[ds1] db01/db01.vmx")) +
                         prop("config.instanceUuid", S("xsd:string", "502E71FA-1A4B-4C3D-8E9F-0A1B2C3D4E5F")) +
                         prop("config.modified", S("xsd:dateTime", "1970-01-01T00:00:00Z")) +
                         prop("config.hardware",
                              S("VirtualHardware",
                                "<numCPU>2</numCPU><memoryMB>4096</memoryMB><device xsi:type=\"VirtualDisk\">"
                                "<key>2000</key><deviceInfo><label>Hard disk 1 </label><summary>16,777,216 KB</summary>"
                                "</deviceInfo><backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\"><fileName>"
                                "[ds1] db01/db01.vmdk</fileName><diskMode>persistent</diskMode></backing>"
                                "<capacityInKB>16777216</capacityInKB></device>")) +
                         prop("summary.quickStats.balloonedMemory", S("xsd:int", "0")) +
                         prop("summary.quickStats.swappedMemory", S("xsd:int", "0"))));
    } else {
      r = vc(method, body);
    }
    if (method == "Login")
      r.extraHeaders = "Set-Cookie: vmware_soap_session=" + cookie + "; Path=/; HttpOnly; Secure;\r\n";
    // Set on the reply whichever branch made it, so the sign-in and the small answers are chunked
    // as well as the large ones.
    r.chunked = true;
    return r;
  });
  auto s = Connect(base::Context(), srv.server(), "scanner", "pw", srv.fingerprint());
  ASSERT_TRUE(s.has_value()) << s.error().message();
  auto c = (*s)->Collect(base::Context(), base::Logger());
  ASSERT_TRUE(c.has_value()) << c.error().message();

  // Every request after the sign-in carries the cookie as it was given.
  auto methods = srv.methods();
  auto heads = srv.heads();
  // Both lists are indexed by request, so the position of Login in one marks the same request in
  // the other.
  size_t login = std::find(methods.begin(), methods.end(), "Login") - methods.begin();
  // Covers two cases: if Login was not recorded, the index is the size of the list and this fails;
  // if nothing followed the sign-in, the loop below would check nothing and pass.
  ASSERT_LT(login + 1, heads.size());
  for (size_t i = login + 1; i < heads.size(); i++)
    EXPECT_NE(heads[i].find("\r\nCookie: vmware_soap_session=" + cookie + "\r\n"), std::string::npos)
        << methods[i] << ":\n"
        << heads[i];

  const auto& inv = c->inventory;
  ASSERT_EQ(inv.hosts.size(), 1u);
  EXPECT_EQ(inv.hosts[0].serial, "BT7YFX1");
  // The list is present but empty, so the count is a known 0.
  EXPECT_EQ(inv.hosts[0].vmCount, 0);
  ASSERT_EQ(inv.vms.size(), 1u);
  const auto& v = inv.vms[0];
  // The server writes 1970-01-01 for "never modified"; it has to be read as no time, not as a
  // change made in 1970.
  EXPECT_TRUE(v.configChanged.isZero()) << base::formatRFC3339(v.configChanged);
  EXPECT_EQ(v.instanceUUID, "502E71FA-1A4B-4C3D-8E9F-0A1B2C3D4E5F");
  EXPECT_EQ(v.balloonedMB, 0);
  EXPECT_EQ(v.vcpu, 2);
  ASSERT_EQ(v.disks.size(), 1u);
  EXPECT_EQ(v.disks[0].label, "Hard disk 1 ");
  // 16777216 KiB times 1024 is 17179869184 bytes, or 16 GiB. That does not fit in 32 bits, hence
  // the 64-bit operand.
  EXPECT_EQ(v.disks[0].capacityBytes, int64_t{16777216} * 1024);
  EXPECT_TRUE((*s)->Logout(base::Context()).has_value());
}

TEST(Driver, ExpiredSessionFailsRequiredAndOptionalSteps) {
  {
    // Each case has its own fixture, so request counts and the recorded token start from nothing.
    Fixture f;
    f.vc.hostsExpire = true;
    auto c = f.collect();
    ASSERT_FALSE(c.has_value());
    // Three parts: the expiry, the step that ran into it, and the server's own message.
    EXPECT_EQ(c.error().message(), "the vCenter session has expired: collect hosts: The session is not authenticated.");
    EXPECT_TRUE(isSessionExpired(c.error()));
    EXPECT_TRUE(isNotAuthenticated(c.error()));
    auto m = f.srv.methods();
    EXPECT_EQ(std::count(m.begin(), m.end(), "CancelRetrievePropertiesEx"), 1) << "the open result set is released";
    EXPECT_EQ(f.vc.cancelled, "hosts-1");
    // The view is released on the failure path too, although the server has just said that the
    // session is gone.
    EXPECT_EQ(std::count(m.begin(), m.end(), "DestroyView"), 1);
  }
  {
    Fixture f;
    // Licenses are an optional step, and a denial there is merely noted as skipped. An expired
    // session would make each later request fail as well, so it ends the whole collection even
    // here.
    f.vc.licensesExpire = true;
    auto c = f.collect();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "the vCenter session has expired: collect licenses: NotAuthenticated");
  }
}

TEST(Driver, UnreadablePropertyFailsTheStepAndCancelsTheResultSet) {
  Fixture f;
  f.vc.vmUnreadable = true;
  // Removes the denied steps, so the only fault in the script is the unreadable property.
  f.vc.allowAll();
  auto c = f.collect();
  auto s = f.session;
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().message().rfind("collect virtual machines: ", 0) == 0) << c.error().message();
  EXPECT_TRUE(isNoPermission(c.error()));
  // The next page had already been asked for; the result set still open
  // after it is the one released.
  auto m = f.srv.methods();
  EXPECT_EQ(std::count(m.begin(), m.end(), "CancelRetrievePropertiesEx"), 1);
  EXPECT_EQ(f.vc.cancelled, "vms-2");
}

TEST(Driver, ABrokenOffWholeReadReleasesItsResultSet) {
  Fixture f;
  f.vc.entitiesBreakOff = true;
  auto c = f.collect();
  // The HTTP status was 200 and one object arrived intact, yet the step has to fail: accepting the
  // part that was read would pass off a fragment as the whole inventory.
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(base::startsWith(c.error().message(), "collect entities: ")) << c.error().message();
  auto m = f.srv.methods();
  EXPECT_EQ(std::count(m.begin(), m.end(), "CancelRetrievePropertiesEx"), 1);
  EXPECT_EQ(f.vc.cancelled, "entities-1") << "the token read before the answer broke off";
  EXPECT_EQ(std::count(m.begin(), m.end(), "DestroyView"), 1);
}

TEST(Transport, RedirectsAreNotFollowedAndOtherAnswersAreErrors) {
  // Atomic because the test writes it while the server's handler reads it.
  std::atomic<int> mode{0};
  faketest::Server srv([&](const std::string& method, const std::string&) -> Reply {
    if (mode == 0) return {302, "", "Location: https://elsewhere.example/sdk\r\n", 0};
    if (mode == 1) return {503, "<html>busy</html>", "", 0};
    return {200, "<html>not soap</html>", "", 0};
    (void)method;
  });
  for (int m = 0; m < 3; m++) {
    mode = m;
    auto r = Connect(base::Context(), srv.server(), "u", "p", srv.fingerprint());
    ASSERT_FALSE(r.has_value());
    const std::string& t = r.error().message();
    if (m == 0) {
      EXPECT_NE(t.find("HTTP 302, a redirect to https://elsewhere.example/sdk, which is not followed"),
                std::string::npos)
          << t;
    } else if (m == 1) {
      EXPECT_NE(t.find("HTTP 503"), std::string::npos) << t;
    } else {
      EXPECT_TRUE(t.rfind("connect to ", 0) == 0) << t;
    }
  }
  // One request for each of the three modes: a bad first answer is neither retried nor followed by
  // a sign-in.
  EXPECT_EQ(srv.methods().size(), 3u) << "nothing was sent elsewhere";
}

TEST(Transport, CancellationAbortsTheRequestInFlight) {
  // The answer would take a minute, far beyond the bound below, so however
  // slow the machine a call that came back in time was surely aborted.
  faketest::Server srv([](const std::string& method, const std::string&) -> Reply {
    Reply r = ok(method);
    r.delayMs = 60000;
    return r;
  });
  // The client is built directly, without Connect, so the single call below is the only traffic
  // and no sign-in or keep-alive disturbs the count.
  Client c(ClientOptions{*parseEndpoint(srv.server()), TrustConfig{"127.0.0.1", srv.fingerprint(), ""}, 32, {}});
  // Two ways for a context to end, each with its own error: an explicit cancel and a deadline 200
  // ms away.
  for (bool deadline : {false, true}) {
    auto [ctx, cancel] = deadline ? base::withTimeout(base::Context(), std::chrono::milliseconds(200))
                                  : base::withCancel(base::Context());
    std::thread t;
    // Cancelled once the server has the request, so it is surely in flight.
    if (!deadline)
      t = std::thread([&srv, cancel = cancel, n = calls(srv, "CurrentTime") + 1] {
        EXPECT_TRUE(srv.waitFor("CurrentTime", n, kWait)) << "the request did not reach the server";
        // Runs even if the wait above failed, so the call below is ended and does not sit out the
        // full minute.
        cancel();
      });
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.call(ctx, Envelope("CurrentTime", {"ServiceInstance", "ServiceInstance"}).finish());
    auto took = std::chrono::steady_clock::now() - t0;
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable terminates the program.
    if (t.joinable()) t.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::is(r.error(), deadline ? base::ErrDeadlineExceeded : base::ErrCanceled)) << r.error().message();
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

// An answer that stalls fails its call with the stall named, instead of
// holding the step for as long as the other end likes: one that sends
// nothing, and a tarpit that sends a byte now and then. The bound each case
// is about is a second or two here (a minute and five minutes in the
// product), the other one far longer, and the answers would take a minute,
// so however slow the machine a call back in time was surely given up.
TEST(Transport, StalledAnswersFailTheCall) {
  using std::chrono::seconds;
  // The silent case sends nothing for 60 seconds, so the 1-second stall bound ends it long before
  // the 60-second rate bound. In the tarpit case the pauses of 200 ms never come near the
  // 30-second stall bound, so only the rate, measured over 2 seconds, can end it.
  struct Case {
    const char* name;
    int delayMs, trickleMs;
    seconds stall, slow;
    const char* says;
  } cases[] = {
      {"silent", 60000, 0, seconds(1), seconds(60), "the server sent nothing for 1 second"},
      {"tarpit", 0, 200, seconds(30), seconds(2), "the server sent under 1024 bytes a second for 2 seconds"},
  };
  for (const Case& k : cases) {
    faketest::Server srv([&](const std::string& method, const std::string&) -> Reply {
      // The 400 blanks lengthen the body, so that when trickled out it is still unfinished when
      // the bounds are reached.
      Reply r = ok(method, std::string(400, ' '));
      r.delayMs = k.delayMs;
      r.trickleMs = k.trickleMs;
      return r;
    });
    ClientOptions opts{*parseEndpoint(srv.server()), TrustConfig{"127.0.0.1", srv.fingerprint(), ""}, 32, {}};
    opts.stallTime = k.stall;
    opts.slowTime = k.slow;
    Client c(opts);
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.call(base::Context(), Envelope("CurrentTime", {"ServiceInstance", "ServiceInstance"}).finish());
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_TRUE(base::is(r.error(), ErrStalled)) << k.name << ": " << r.error().message();
    // The whole text is compared, because it has to name the request and the bound that was hit;
    // the two cases differ only in that last part.
    EXPECT_EQ(r.error().message(), "Post \"https://" + srv.server() + "/sdk\": " + k.says) << k.name;
    EXPECT_LT(took, std::chrono::seconds(30)) << k.name;
  }
}

// A server, or whatever answers at its address, that sends an answer or an
// object far larger than any estate's is cut off with an error naming it,
// whether the answer is parsed as it arrives or fetched and parsed later.
TEST(Transport, OversizedAnswersAndObjectsAreRefused) {
  // Builds n objects whose size is set by the length of one name, so the answer as a whole can be
  // made large while each object stays small.
  auto many = [](int n, size_t each) {
    std::string objects;
    for (int i = 0; i < n; ++i)
      objects +=
          obj("VirtualMachine", "vm-" + std::to_string(i), prop("name", S("xsd:string", std::string(each, 'n'))));
    return objects;
  };
  const std::string small = many(40, 10'000);     // 400 KiB in objects of 10 KiB
  const std::string endless = many(200, 10'000);  // 2 MiB in objects of 10 KiB
  // The opposite shape: a single object whose 2,000 properties come to about 170 KB of XML. That
  // is well below the answer limit of 1 MiB, so only the object limit can refuse it.
  const std::string oneLarge = obj("VirtualMachine", "vm-1", [] {
    std::string props;
    for (int i = 0; i < 2'000; ++i) props += prop("config.extraConfig", S("xsd:string", "v"));
    return props;
  }());  // 2,000 small elements: over 64 KiB parsed
  // The handler reads this when a request arrives, so it has to be set before the call it is meant
  // for.
  std::string answer;
  faketest::Server srv([&](const std::string&, const std::string&) -> Reply { return result(answer); });
  ClientOptions opts{*parseEndpoint(srv.server()), TrustConfig{"127.0.0.1", srv.fingerprint(), ""}, 32, {}};
  // The limits are 1 MiB for an answer and 64 KiB for an object. Forty objects of 10 KB pass both,
  // two hundred break the first, and the one large object breaks the second.
  opts.maxAnswerBytes = 1 << 20;
  opts.maxObjectBytes = 64 << 10;
  Client c(opts);
  const std::string request = Envelope("RetrievePropertiesEx", {"PropertyCollector", "pc"}).finish();
  // Holds a reference, not a copy, so the strings built above have to outlive the table.
  struct Case {
    const std::string& objects;
    bool fetched;                // fetched whole and parsed after, as pages read ahead are
    const base::Sentinel* want;  // nullptr: read in full
  };
  const Case cases[] = {
      {small, false, nullptr},
      {small, true, nullptr},
      {endless, false, &ErrAnswerTooLarge},
      {endless, true, &ErrAnswerTooLarge},
      {oneLarge, false, &ErrObjectTooLarge},
      {oneLarge, true, &ErrObjectTooLarge},
  };
  for (const Case& k : cases) {
    answer = k.objects;
    int seen = 0;
    // Receives the objects one at a time as they are parsed; the empty status it returns means to
    // carry on.
    NodeSink sink = [&](Node&&) -> base::Status {
      ++seen;
      return {};
    };
    base::Result<Node> r = base::fail("not run");
    if (k.fetched) {
      auto raw = c.fetch(base::Context(), request);
      // The limit may be hit while fetching or while parsing. A fetch that fails passes its error
      // on, so both ways end in the same result to check.
      r = raw ? c.parse(*raw, "objects", sink) : base::Result<Node>(base::fail(raw.error()));
    } else {
      r = c.call(base::Context(), request, "objects", sink);
    }
    std::string label = std::to_string(k.objects.size()) + (k.fetched ? " fetched" : " streamed");
    if (!k.want) {
      EXPECT_TRUE(r.has_value()) << label << ": " << r.error().message();
      // One sink call for each object, so none was dropped or delivered twice.
      EXPECT_EQ(seen, 40) << label;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_TRUE(base::is(r.error(), *k.want)) << label << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("Post \"https://" + srv.server() + "/sdk\": ")) << r.error().message();
    EXPECT_NE(r.error().message().find("more than any estate needs"), std::string::npos) << r.error().message();
  }
  // Without a sink the whole answer is kept, so it is one object.
  answer = small;
  // The same 400 KB passed above because the sink took it object by object. Kept in one piece it
  // is far over 64 KiB.
  auto whole = c.call(base::Context(), request);
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(base::is(whole.error(), ErrObjectTooLarge)) << whole.error().message();
}

// vCenter issues the session cookie with its first answer; a sign-in that
// was broken off may still have gone through on the server.
TEST(Connect, ASignInBrokenOffByCancellationEndsTheSession) {
  FakeVC vc;
  auto [ctx, cancel] = base::withCancel(base::Context());
  // The handler itself cancels the client's context, which puts the cancellation exactly between
  // the arrival of the Login request and its answer.
  faketest::Server srv([&, cancel = cancel](const std::string& method, const std::string& body) -> Reply {
    Reply r = vc(method, body);
    if (method == "RetrieveServiceContent") r.extraHeaders = "Set-Cookie: vmware_soap_session=\"s0\"; HttpOnly\r\n";
    if (method == "Login") {
      cancel();  // the user gives up while the server signs in
      // Holds the answer back for a second, so the client notices the cancellation before it can
      // see a successful sign-in.
      r.delayMs = 1000;
    }
    return r;
  });
  auto s = Connect(ctx, srv.server(), "scanner", "pw", srv.fingerprint());
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::is(s.error(), base::ErrCanceled)) << s.error().message();
  // Waits because the logout may reach the server only after Connect has returned.
  EXPECT_TRUE(srv.waitFor("Logout", 1, kWait));
  EXPECT_EQ(calls(srv, "Logout"), 1u);

  // A refused sign-in leaves nothing to end.
  faketest::Server refusing([&](const std::string& method, const std::string& body) -> Reply {
    // Answered before the shared script is asked, which would accept any password.
    if (method == "Login")
      return faketest::fault("InvalidLogin", "Cannot complete login due to an incorrect user name or password.");
    Reply r = vc(method, body);
    if (method == "RetrieveServiceContent") r.extraHeaders = "Set-Cookie: vmware_soap_session=\"s0\"; HttpOnly\r\n";
    return r;
  });
  auto bad = Connect(base::Context(), refusing.server(), "scanner", "wrong", refusing.fingerprint());
  ASSERT_FALSE(bad.has_value());
  // The server's fault has to remain findable inside the error Connect returns, so a wrong
  // password can be told from a connection problem.
  EXPECT_NE(findFault(bad.error(), "InvalidLogin"), nullptr);
  auto m = refusing.methods();
  EXPECT_EQ(std::count(m.begin(), m.end(), "Logout"), 0);
}

TEST(KeepAlive, TimeoutsAreIgnoredNotAuthenticatedStopsIt) {
  Fixture f;
  // Answers far slower than the attempt's timeout: every attempt times out.
  // The timeout leaves a loaded machine time to open a connection (each
  // attempt after a timed-out one needs a new one) and get an answer.
  f.vc.currentTimeDelayMs = 60000;
  // The context serves as a signal here: the keep-alive's end callback cancels it, and the test
  // waits on it further down.
  auto [ended, end] = base::withCancel(base::Context());
  ConnectOptions opts;
  opts.keepAliveEvery = std::chrono::milliseconds(50);
  opts.keepAliveTimeout = std::chrono::seconds(2);
  // Has to be set before connecting, since the options are handed over with the sign-in.
  opts.onKeepAliveEnd = end;
  auto s = f.connect(opts);
  ASSERT_TRUE(s);
  // A second attempt: the first one timed out.
  EXPECT_TRUE(f.srv.waitFor("CurrentTime", 2, kWait));
  EXPECT_GE(f.vc.currentTimeCalls.load(), 2);
  EXPECT_TRUE(s->keepAliveRunning()) << "timed-out attempts do not end it";
  // An attempt answered normally between this line and the next does no harm: a success keeps the
  // keep-alive going, and the following attempt gets the fault.
  f.vc.currentTimeDelayMs = 0;
  f.vc.currentTimeExpired = true;
  // An attempt already under way still has its slow answer and first runs into its 2-second
  // timeout; the one after it meets the fault and ends the loop.
  EXPECT_TRUE(ended.waitFor(kWait)) << "the keep-alive still runs";
  EXPECT_FALSE(s->keepAliveRunning());
  // Four of its intervals without an attempt; one would end the wait early.
  int n = f.vc.currentTimeCalls;
  EXPECT_FALSE(f.srv.waitFor("CurrentTime", n + 1, std::chrono::milliseconds(200))) << "no attempts after it stopped";
  EXPECT_EQ(f.vc.currentTimeCalls.load(), n);
}

TEST(Transport, ConcurrentCallsShareOneSession) {
  Fixture f;
  f.vc.allowAll();
  auto s = f.connect();
  ASSERT_TRUE(s);
  std::atomic<int> failures{0};
  // Six threads with ten calls each give 60 calls, running while the main thread collects on the
  // same session.
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; i++)
    ts.emplace_back([&] {
      for (int j = 0; j < 10; j++) {
        auto r =
            s->client().call(base::Context(), Envelope("CurrentTime", {"ServiceInstance", "ServiceInstance"}).finish());
        // Only counted here and checked after the join, so one failure does not stop the other
        // calls.
        if (!r) failures++;
      }
    });
  auto c = s->Collect(base::Context(), base::Logger());
  // The workers use the session and the counter by reference, so they are joined before either is
  // checked or the session is logged out.
  for (auto& t : ts) t.join();
  EXPECT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(failures.load(), 0);
  // The bound of 8 is far below the 60 calls plus the collection's own, so a connection opened for
  // each call would break it.
  EXPECT_LE(f.srv.connections(), 8) << "connections are kept and reused";
  EXPECT_TRUE(s->Logout(base::Context()).has_value());
  // Logging out also makes the client forget its session, not only the server.
  EXPECT_FALSE(s->client().hasSession());
}

TEST(FileScan, WaitsForTheSearchAndCancelsOneThatTakesTooLong) {
  Fixture f;
  f.vc.allowAll();
  auto c = f.collect();
  auto s = f.session;
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_NE(c->fileScan, nullptr);

  // Uses the default of two "running" answers, so the search succeeds on the third poll.
  auto done = c->fileScan->Run(base::Context(), c->inventory);
  ASSERT_TRUE(done.has_value());
  EXPECT_GE(f.vc.taskPolls.load(), 3) << "the task was polled until it ended";
  ASSERT_EQ(done->files.size(), 1u) << "data extents are not listed";
  // Built from the folder [ds1] old/ and the file old.vmx, with the datastore's name taken off the
  // front.
  EXPECT_EQ(done->files[0].path, "old/old.vmx");
  // None of the VMs in the script names a configuration file, so nothing in the inventory lays
  // claim to this one.
  EXPECT_EQ(done->files[0].orphan, "VM not in inventory");
  EXPECT_TRUE(done->notCollected.empty());

  // A search that never ends: stopped at the datastore's limit, its task
  // cancelled. The limit leaves a slow machine time to start the search.
  f.vc.taskPollsUntilDone = -1;
  c->fileScan->setDatastoreLimit(std::chrono::seconds(3));
  auto slow = c->fileScan->Run(base::Context(), c->inventory);
  // Running out of time does not fail the run: it still returns a result, with the reason recorded
  // in it.
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->notCollectedReasons["files"], "Listing datastore files took too long and was stopped.");
  // Exactly one: the slow search was cancelled, and the first run's, which had ended by itself,
  // was not.
  EXPECT_EQ(f.vc.cancelTasks.load(), 1);
  // Still the two entries for files and orphans from the collection. A run returns its findings
  // separately, so the same inventory can be scanned again.
  EXPECT_EQ(c->inventory.notCollected.size(), 2u) << "the base inventory is not changed";
  (void)s->Logout(base::Context());
}

TEST(Driver, NoAccessibleDatastoreMeansNoFileScan) {
  Fixture f;
  f.vc.allowAll();
  f.vc.datastoreInaccessible = true;
  auto c = f.collect();
  auto s = f.session;
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->inventory.datastores.size(), 1u) << "recorded, but not listed";
  EXPECT_FALSE(c->inventory.datastores[0].accessible);
  // A null scan is a normal outcome, not an error, so callers have to check the pointer before
  // using it.
  EXPECT_EQ(c->fileScan, nullptr);
  // Files and orphans are not reported as missing either, unlike in a collection that does have a
  // datastore to list.
  EXPECT_TRUE(c->inventory.notCollected.empty());
  EXPECT_TRUE(c->inventory.notCollectedReasons.empty());
}

TEST(FileScan, EachDatastoreFailsOnItsOwn) {
  Fixture f;
  f.vc.allowAll();
  f.vc.fourDatastores = true;
  // The first poll of ds1's search already reports success, so its time goes into starting the
  // search and not into waiting.
  f.vc.taskPollsUntilDone = 0;
  auto c = f.collect();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_NE(c->fileScan, nullptr);
  // Long enough for ds1's search to start and end and ds2's to start, however
  // slow the machine; ds2's then runs into it.
  c->fileScan->setDatastoreLimit(std::chrono::seconds(3));
  auto done = c->fileScan->Run(base::Context(), c->inventory);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->files.size(), 1u) << "ds1's file";
  EXPECT_EQ(done->files[0].datastore, "ds1");
  std::map<std::string, std::string> reasons;
  // Collected by name, so the checks do not depend on the order in which the datastores finish.
  for (const auto& u : done->filesUnlisted) reasons[u.datastore] = u.reason;
  ASSERT_EQ(reasons.size(), 3u);
  // The text is fixed and does not follow the limit, which this test has set to 3 seconds.
  EXPECT_EQ(reasons["ds2"], "Took longer than 5 minutes to list and was stopped.");
  // The server's 400 characters are cut to 299 and an ellipsis, 300 in all.
  EXPECT_EQ(reasons["ds3"], "Listing failed: " + std::string(299, 'x') + "\u2026");
  EXPECT_EQ(reasons["ds4"], "Permission denied: the scan account lacks \"Datastore \u2192 Browse datastore\".");
  // Only ds2 had a task to cancel: ds3 and ds4 were refused when their search was to start, and
  // ds1's had finished.
  EXPECT_EQ(f.vc.cancelTasks.load(), 1) << "the slow search was cancelled";
}
