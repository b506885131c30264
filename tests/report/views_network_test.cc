/*
 * Checks the rows behind the network views: VM adapters, standard and distributed switches with
 * their port groups, VMkernel adapters and physical NICs. The small tests fill an inventory, index
 * it, and compare the cells and detail sections that the row functions give. Links between objects
 * are made by name, so the names in the test data must match: an adapter names its network, and a
 * port group names its switch. The demo test reads the same views from the shared demo report,
 * where the position of a row matters too.
 */
#include <gtest/gtest.h>

#include "views_fixture.h"

namespace report {
namespace {

using namespace fixture;

// An adapter with a fixed label and MAC, so tests must tell adapters apart by their other values.
// The order of ips matters, since the view shows the first address that passes as IPv4.
inventory::NIC nic(std::string type, std::string network, std::vector<std::string> ips, bool connected = true) {
  inventory::NIC n;
  n.label = "Network adapter 1";
  n.type = std::move(type);
  n.network = std::move(network);
  n.mac = "00:50:56:a1:00:01";
  n.connected = connected;
  n.ips = std::move(ips);
  return n;
}

// With no active uplinks given, the uplink cell of the port group comes out as a dash.
inventory::PortGroup portGroup(std::string name, std::string sw, int64_t vlan, std::vector<std::string> active = {}) {
  return inventory::PortGroup{std::move(name), std::move(sw), vlan, std::move(active)};
}

// The E1000 and E1000E types get a warning tone, VMXNET3 and an unlisted type get none. The
// address is picked by counting full stops: "1.2.3" has two and "1.2.3.4.5" has four, so both are
// passed over. If nothing qualifies, as with two IPv6 addresses, the cell is a dash.
TEST(NICsViewTest, TypeToneConnectionAndFirstIPv4) {
  struct Case {
    const char* type;
    std::vector<std::string> ips;
    bool connected;
    const char* typeTone;
    const char* ipv4;
    const char* connText;
    const char* connTone;
  } cases[] = {
      {"VMXNET3", {"10.0.0.5", "fe80::1"}, true, "", "10.0.0.5", "Yes", "ok"},
      {"E1000", {"fe80::1", "10.0.0.6", "10.0.0.7"}, true, "warn", "10.0.0.6", "Yes", "ok"},
      {"E1000E", {"fe80::1", "2001:db8::1"}, false, "warn", "—", "No", "muted"},
      {"Other", {}, false, "", "—", "No", "muted"},
      // Three full stops exactly: an IPv4-mapped IPv6 address has three too.
      {"VMXNET3", {"1.2.3", "1.2.3.4.5", "::ffff:10.1.2.3"}, true, "", "::ffff:10.1.2.3", "Yes", "ok"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM v = vm("a");
    v.nics = {nic(c.type, "PG-Web", c.ips, c.connected)};
    inventory::VM t = templ("tpl");
    // The template carries the same adapter, so a single row shows that templates are skipped.
    t.nics = v.nics;
    inv.vms = {v, t};
    auto ix = indexOf(inv);
    auto rows = nicRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(tone(rows[0].cells[2]), c.typeTone) << c.type;
    EXPECT_EQ(rows[0].cells[5].text, c.connText);
    EXPECT_EQ(tone(rows[0].cells[5]), c.connTone);
    EXPECT_EQ(rows[0].cells[6].text, c.ipv4) << c.type;
    EXPECT_EQ(titles(rows[0].Detail())[0], "Network adapters");
  }
}

// The three flags of a switch are promiscuous mode, MAC address changes and forged transmits, in
// that order. true reads as "Accept" with a warning tone, false as "Reject" with an ok tone.
TEST(VSwitchViewTest, PolicyCellsAndDetail) {
  inventory::Inventory inv;
  inventory::Host h = host("esx1", "Dev");
  h.vSwitches = {inventory::VSwitch{"vSwitch0", 128, 1500, {"vmnic0", "vmnic1"}, true, false, true},
                 inventory::VSwitch{"vSwitch1", 64, 9000, {}, false, false, false}};
  // Storage sits between the two groups of vSwitch0, so the detail has to filter by switch name
  // and cannot take a run of neighbours.
  h.portGroups = {portGroup("Management Network", "vSwitch0", 0, {"vmnic0"}),
                  portGroup("Storage", "vSwitch1", 300, {"vmnic2", "vmnic3"}),
                  portGroup("VM Network", "vSwitch0", 10, {})};
  inv.hosts = {h};
  auto ix = indexOf(inv);
  auto rows = vswitchRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"esx1", "vSwitch0", "128", "1500", "vmnic0, vmnic1", "Accept",
                                                      "Reject", "Accept"}));
  EXPECT_EQ(tone(rows[0].cells[5]), "warn");
  EXPECT_EQ(tone(rows[0].cells[6]), "ok");
  EXPECT_EQ(rows[1].cells[4].text, "—");

  auto d = rows[0].Detail();
  EXPECT_EQ(titles(d), (std::vector<std::string>{"Switch", "Port groups"}));
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Host", "Ports", "MTU", "Uplinks", "Promiscuous mode",
                                                    "MAC address changes", "Forged transmits"}));
  EXPECT_EQ(field(d[0], "Promiscuous mode"), "Accept");
  // Field 4 is promiscuous mode. The warning tone belongs to the table cell; the detail field
  // shows the same "Accept" without one.
  EXPECT_EQ(d[0].fields[4].tone, Tone::none);
  ASSERT_EQ(d[1].rows.size(), 2u);
  EXPECT_EQ(texts(d[1].rows[0]), (std::vector<std::string>{"Management Network", "0", "vmnic0"}));
  EXPECT_EQ(texts(d[1].rows[1]), (std::vector<std::string>{"VM Network", "10", "—"}));
  auto d1 = rows[1].Detail();
  EXPECT_EQ(field(d1[0], "Uplinks"), "—");
  // vSwitch1 gets Storage alone, the mirror of the check on vSwitch0.
  EXPECT_EQ(d1[1].rows.size(), 1u);
}

// A VLAN is compared across the hosts that have a port group of the same name. If one differs, all
// rows of that name are marked, not just the odd one: esx5 uses 11 and the other five use 10, so
// six rows warn.
TEST(PortGroupsViewTest, VLANThatDiffersAcrossHosts) {
  inventory::Inventory inv;
  for (int i = 1; i <= 6; ++i) {
    inventory::Host h = host("esx" + std::to_string(i), "Dev");
    h.portGroups = {portGroup("VM Network", "vSwitch0", i == 5 ? 11 : 10, {"vmnic0", "vmnic1"})};
    if (i == 1) h.portGroups.push_back(portGroup("Only here", "vSwitch0", 42));
    inv.hosts.push_back(h);
  }
  // Another origin's port group of the same name counts too.
  inventory::Host other = host("esx9", "Dev", "vc2");
  // esx9 belongs to another origin and repeats "Only here" with the same VLAN 42, so neither of
  // those two rows is marked. That makes 6 + 2 = 8 rows.
  other.portGroups = {portGroup("Only here", "vSwitch0", 42)};
  inv.hosts.push_back(other);
  inventory::VM a = vm("a");
  a.nics = {nic("VMXNET3", "VM Network", {})};
  inv.vms = {a};
  auto ix = indexOf(inv);
  auto rows = portGroupRows(*ix);
  ASSERT_EQ(rows.size(), 8u);
  for (const Row& r : rows) {
    if (r.cells[1].text != "VM Network") {
      EXPECT_EQ(r.cells[3].text, "42");
      EXPECT_EQ(tone(r.cells[3]), "");
      continue;
    }
    EXPECT_EQ(tone(r.cells[3]), "warn") << r.cells[0].text;
    EXPECT_TRUE(r.cells[3].text.ends_with(" (differs across hosts)")) << r.cells[3].text;
    // The suffix is added to the text only. The cell must keep its number, so that 10 is still 10
    // for whatever reads the value.
    EXPECT_TRUE(r.cells[3].hasNum);
  }
  EXPECT_EQ(rows[0].cells[3].text, "10 (differs across hosts)");
  EXPECT_EQ(rows[0].cells[3].num, 10);
  EXPECT_EQ(rows[0].cells[4].text, "vmnic0, vmnic1");

  auto d = rows[0].Detail();
  EXPECT_EQ(titles(d), (std::vector<std::string>{"Port group", "Connected VMs"}));
  // The detail gives the plain VLAN of this host, without the suffix.
  EXPECT_EQ(field(d[0], "VLAN"), "10");
  EXPECT_EQ(field(d[0], "Host"), "esx1");
  ASSERT_EQ(d[1].rows.size(), 1u);
  // Row 1 is "Only here" on esx1, which no adapter names. The section stays, without rows, and
  // brings its own text for the empty case.
  auto none = rows[1].Detail();
  EXPECT_TRUE(none[1].rows.empty());
  EXPECT_EQ(none[1].empty, "No VMs on this network");
}

// Port groups of the two switches are interleaved. DSwitch-Prod must collect the first and third
// in inventory order, while the port group view lists all three as they stand.
TEST(DVSwitchViewTest, RowsAndDetail) {
  inventory::Inventory inv;
  inv.dvSwitches = {inventory::DVSwitch{"", "DSwitch-Prod", "8.0.0", "VMware, Inc.", 12, 9000, 4, true, 6, 520},
                    inventory::DVSwitch{"", "DSwitch-Dev", "7.0.0", "VMware, Inc.", 6, 1500, 2, false, 1, 64}};
  inv.dvPortGroups = {
      inventory::DVPortGroup{"", "PG-Trunk-Lab", "DSwitch-Prod", "1000-1099", 8, "Ephemeral",
                             "Route based on originating virtual port"},
      inventory::DVPortGroup{"", "PG-Dev", "DSwitch-Dev", "90", 64, "Static", ""},
      inventory::DVPortGroup{"", "PG-Web", "DSwitch-Prod", "110", 128, "Static", "Route based on physical NIC load"},
  };
  inventory::VM a = vm("a");
  a.nics = {nic("VMXNET3", "PG-Web", {})};
  inv.vms = {a};
  auto ix = indexOf(inv);
  auto sw = dvSwitchRows(*ix);
  ASSERT_EQ(sw.size(), 2u);
  // The last cell shows the 6 stored on the switch. The inventory holds just two port groups for
  // it, so the cell is not a count of those.
  EXPECT_EQ(texts(sw[0]), (std::vector<std::string>{"DSwitch-Prod", "8.0.0", "12", "9000", "4", "Enabled", "6"}));
  EXPECT_EQ(tone(sw[0].cells[5]), "ok");
  EXPECT_EQ(sw[1].cells[5].text, "Disabled");
  EXPECT_EQ(tone(sw[1].cells[5]), "muted");
  auto d = sw[0].Detail();
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Vendor", "Version", "Member hosts", "Max MTU", "Uplinks per host",
                                                    "Ports", "Network I/O Control"}));
  EXPECT_EQ(field(d[0], "Ports"), "520");
  EXPECT_EQ(field(d[0], "Network I/O Control"), "Enabled");
  EXPECT_EQ(d[1].title, "Port groups");
  ASSERT_EQ(d[1].rows.size(), 2u);
  EXPECT_EQ(texts(d[1].rows[0]), (std::vector<std::string>{"PG-Trunk-Lab", "1000-1099", "8"}));
  EXPECT_EQ(texts(d[1].rows[1]), (std::vector<std::string>{"PG-Web", "110", "128"}));

  auto pg = dvPortRows(*ix);
  ASSERT_EQ(pg.size(), 3u);
  EXPECT_EQ(texts(pg[0]), (std::vector<std::string>{"PG-Trunk-Lab", "DSwitch-Prod", "1000-1099", "8", "Ephemeral",
                                                    "Route based on originating virtual port"}));
  // PG-Dev was given no load balancing text, hence the dash.
  EXPECT_EQ(pg[1].cells[5].text, "—");
  auto pd = pg[2].Detail();
  EXPECT_EQ(titles(pd), (std::vector<std::string>{"Port group", "Connected VMs"}));
  EXPECT_EQ(field(pd[0], "Port binding"), "Static");
  // The VM is found through its adapter, whose network name equals the port group name. Nothing
  // names PG-Trunk-Lab, so that detail is empty, with different wording from the one for standard
  // port groups.
  ASSERT_EQ(pd[1].rows.size(), 1u);
  EXPECT_EQ(pg[0].Detail()[1].empty, "No VMs on this port group");
}

// An adapter without services shows a dash in both the table and the detail. The jumbo MTU of 9000
// must not be given a tone.
TEST(VMKernelViewTest, RowsAndDetail) {
  inventory::Inventory inv;
  inventory::Host h = host("esx7");
  h.vmKernels = {
      inventory::VMKernel{
          "vmk0", "Management", "10.0.0.27", "255.255.255.0", "00:50:56:6a:1b:00", 1500, {"Management"}},
      inventory::VMKernel{"vmk2", "Storage", "10.0.30.27", "255.255.255.0", "00:50:56:6a:1b:02", 9000, {}},
  };
  inv.hosts = {h};
  auto ix = indexOf(inv);
  auto rows = vmkRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"esx7", "vmk0", "Management", "10.0.0.27", "Management", "1500"}));
  EXPECT_EQ(rows[1].cells[4].text, "—");
  EXPECT_EQ(tone(rows[1].cells[5]), "");
  auto d = rows[1].Detail();
  ASSERT_EQ(d.size(), 9u);  // the adapter, then the host's eight
  EXPECT_EQ(d[0].title, "VMkernel adapter");
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Host", "Device", "Port group", "IP address", "Netmask", "MAC",
                                                    "MTU", "Services"}));
  EXPECT_EQ(field(d[0], "Services"), "—");
  EXPECT_EQ(field(d[0], "MTU"), "9000");
  // The host's VMkernel section is moved up to follow the adapter, ahead of General, as the
  // snapshot view does with its VM's sections.
  EXPECT_EQ(d[1].title, "VMkernel adapters");
  EXPECT_EQ(d[2].title, "General");
}

// Speeds are in Mb/s and are shown in Gb/s from 1000 up. Both 100 and 1000 warn, while 10000 has
// no tone. A speed of 0 means the link is down, and then the duplex cell is a dash even though the
// flag is true.
TEST(HostNICsViewTest, SpeedAndDuplex) {
  struct Case {
    int64_t speed;
    bool duplex;
    const char* speedText;
    const char* speedTone;
    const char* duplexText;
  } cases[] = {
      {0, true, "Link down", "crit", "—"},    {100, false, "100 Mb/s", "warn", "Half"},
      {1000, true, "1 Gb/s", "warn", "Full"}, {10000, true, "10 Gb/s", "", "Full"},
      {25000, true, "25 Gb/s", "", "Full"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Host h = host("esx1");
    h.nics = {inventory::HostNIC{"vmnic0", "bnxtnet", "b4:96:91:0a:00:00", c.speed, c.duplex, ""}};
    inv.hosts = {h};
    auto ix = indexOf(inv);
    auto rows = hostNICRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[3].text, c.speedText);
    EXPECT_EQ(tone(rows[0].cells[3]), c.speedTone) << c.speed;
    EXPECT_EQ(rows[0].cells[4].text, c.duplexText) << c.speed;
    // The NIC is attached to no switch, which leaves its last column as a dash.
    EXPECT_EQ(rows[0].cells[5].text, "—");
    EXPECT_EQ(titles(rows[0].Detail())[0], "Physical NICs");
  }
}

#ifdef GF_HAVE_DEMO
// Hosts have several switches, port groups and adapters, so those entries add a second key in
// column 1 to reach the right row. "VM Network" is checked on esx13 with VLAN 10 and on esx15 with
// 11, and both must carry the mark.
TEST(NetworkViewsDemoTest, PlantedStories) {
  const Report& rep = demoReport();
  expectStories(rep, {
                         {"nics", 0, "old-crm-01", 2, "E1000", "warn"},
                         {"nics", 0, "old-crm-01", 5, "No", "muted"},
                         {"nics", 0, "old-crm-01", 6, "—", ""},
                         {"nics", 0, "build-agent-07", 5, "No", "muted"},
                         {"nics", 0, "web-prod-01", 2, "VMXNET3", ""},
                         {"nics", 0, "web-prod-01", 5, "Yes", "ok"},
                         {"nics", 0, "web-prod-01", 6, "10.10.110.20", ""},
                         {"vswitch", 0, demoHost("esx15"), 5, "Accept", "warn", 1, "vSwitch0"},
                         {"vswitch", 0, demoHost("esx13"), 5, "Reject", "ok", 1, "vSwitch0"},
                         {"vswitch", 0, demoHost("esx13"), 6, "Accept", "warn", 1, "vSwitch0"},
                         {"vswitch", 0, demoHost("esx13"), 7, "Reject", "ok", 1, "vSwitch1"},
                         {"vswitch", 0, demoHost("esx13"), 4, "vmnic2, vmnic3", "", 1, "vSwitch1"},
                         {"portgroups", 0, demoHost("esx15"), 3, "11 (differs across hosts)", "warn", 1, "VM Network"},
                         {"portgroups", 0, demoHost("esx13"), 3, "10 (differs across hosts)", "warn", 1, "VM Network"},
                         {"portgroups", 0, demoHost("esx13"), 3, "300", "", 1, "Storage"},
                         {"portgroups", 0, demoHost("esx13"), 4, "vmnic0, vmnic1", "", 1, "VM Network"},
                         {"dvswitch", 0, "DSwitch-Dev", 5, "Disabled", "muted"},
                         {"dvswitch", 0, "DSwitch-Prod", 5, "Enabled", "ok"},
                         {"dvswitch", 0, "DSwitch-Prod", 3, "9000", ""},
                         {"dvport", 0, "PG-Trunk-Lab", 2, "1000-1099", ""},
                         {"dvport", 0, "PG-Trunk-Lab", 4, "Ephemeral", ""},
                         {"dvport", 0, "PG-Backup-200", 5, "Route based on IP hash", ""},
                         {"vmk", 0, demoHost("esx07"), 5, "1500", "", 1, "vmk1"},
                         {"vmk", 0, demoHost("esx01"), 5, "9000", "", 1, "vmk1"},
                         {"vmk", 0, demoHost("esx13"), 4, "vSAN", "", 1, "vmk2"},
                         {"vmk", 0, demoHost("esx01"), 4, "—", "", 1, "vmk2"},
                         {"hostnics", 0, demoHost("esx07"), 3, "1 Gb/s", "warn", 1, "vmnic1"},
                         {"hostnics", 0, demoHost("esx07"), 2, "ntg3", "", 1, "vmnic1"},
                         {"hostnics", 0, demoHost("esx07"), 3, "25 Gb/s", "", 1, "vmnic0"},
                         {"hostnics", 0, demoHost("esx13"), 3, "10 Gb/s", "", 1, "vmnic0"},
                         {"hostnics", 0, demoHost("esx13"), 5, "vSwitch0", "", 1, "vmnic0"},
                         {"hostnics", 0, demoHost("esx01"), 4, "Full", "", 1, "vmnic0"},
                     });
  // Every host's "VM Network" row carries the difference, and only those.
  int differs = 0;
  // Goes through the whole view, since the lookups above cannot show that other port groups are
  // left unmarked.
  for (const Row& r : viewOf(rep, "portgroups").rows)
    if (r.cells[3].tone == Tone::warn) {
      EXPECT_EQ(r.cells[1].text, "VM Network");
      ++differs;
    }
  EXPECT_EQ(differs, 6);
  // PG-Web-110 carries the web and file servers.
  auto d = rep.RowDetail("dvport", 1);
  // The index counts from 0, so this is the second row of the view; a change in the order of the
  // demo port groups would open another one. Section 1 is the list of connected VMs, after the
  // port group's own fields.
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[1].rows.size(), 10u);
}
#endif

}  // namespace
}  // namespace report
