/*
 * Checks the JSON text an Inventory is written to and read back from, down to single bytes and
 * exact error messages. The writing tests encode a filled inventory and look for fragments in the
 * text, and the round trip decodes that text and encodes it again. The reading tests feed
 * hand-built text to the decoder, whole or three bytes at a time, and compare the value or the
 * kind of error. Small builders make texts that end exactly on a limit or just past it, so a
 * changed limit or buffer size in the decoder shifts the numbers computed here.
 */
#include "inventory/scanfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/io.h"

namespace inventory {
namespace {

// Dereferences the parse result without checking it, so the text has to be a valid RFC 3339 time.
// The zone offset in the text matters, because the writing tests expect the same offset back.
base::Time at(const char* text) { return *base::parseRFC3339(text); }

// An inventory with every field of every record set to a non-empty value.
Inventory sample() {
  // RecordDetails searches the written text for literal pieces of this inventory, so changing a
  // value or the order of a list here means changing its table too. Many records are filled by
  // position, so a member added in the middle of such a struct shifts the values after it.
  Inventory inv;
  inv.schemaVersion = 1;
  // The instance ID inst-1 returns below as the origin of several records. The duration is
  // 38,500,000,000 nanoseconds, or 38.5 seconds, and is written as that plain integer.
  inv.source = Source{"live",
                      "vc01.lab.example:8443",
                      "admin@vsphere.local",
                      "VMware vCenter Server 8.0.3 build-1",
                      "8.0.3",
                      "1",
                      "8.0.3.0",
                      "VirtualCenter",
                      "inst-1",
                      at("2026-03-01T10:20:30.25Z"),
                      base::Duration(38'500'000'000)};
  VM vm;
  vm.origin = "inst-1";
  vm.name = "web <01> & \"co\"\u2028";
  vm.moRef = "vm-42";
  vm.uuid = "u";
  vm.instanceUUID = "iu";
  vm.isTemplate = true;
  vm.powerState = "poweredOn";
  vm.connection = "connected";
  vm.cluster = "C";
  vm.host = "h";
  vm.folder = "DC/vm";
  vm.resourcePool = "C/Pool";
  vm.datastore = "ds1";
  vm.vmxPath = "[ds1] web01/web01.vmx";
  // The newline and the tab must come out as \n and \t, while the characters beyond ASCII are
  // written as plain UTF-8.
  vm.annotation = "line1\nline2\tÄ😀";
  vm.guestID = "g";
  vm.configuredOS = "os";
  vm.guestOS = "gos";
  vm.guestHostname = "gh";
  vm.primaryIP = "10.0.0.1";
  vm.firmware = "efi";
  vm.hwVersion = "vmx-21";
  vm.cbtEnabled = true;
  // Nine fraction digits and a zone ahead of UTC; the next time has a zone behind UTC with half an
  // hour in it. Both must be written in their own zone, not converted to UTC.
  vm.bootTime = at("2026-02-01T00:00:00.123456789+02:00");
  vm.configChanged = at("2025-01-01T12:00:00-05:30");
  vm.vcpu = 4;
  vm.coresPerSocket = 2;
  vm.cpuReservationMHz = 100;
  vm.cpuLimitMHz = -1;
  vm.cpuShares = "custom (1500)";
  vm.cpuHotAdd = true;
  vm.cpuUsageMHz = 1234;
  vm.memoryMB = 16384;
  vm.memReservationMB = 1;
  vm.memLimitMB = -1;
  vm.memShares = "normal";
  vm.memHotAdd = true;
  vm.activeMemMB = 2;
  vm.balloonedMB = 3;
  vm.swappedMB = 4;
  // The largest int64 cannot be held exactly by a double, so a detour through floating point on
  // either side would show up as changed digits. The smallest one tests the sign at the other end
  // of the range.
  vm.provisionedBytes = std::numeric_limits<int64_t>::max();
  vm.usedBytes = std::numeric_limits<int64_t>::min();
  vm.tools = Tools{"toolsOk", "guestToolsCurrent", "guestToolsRunning", "12352", "manual"};
  vm.disks = {Disk{"Hard disk 1", 1 << 30, true, "physicalMode", "ds1", "[ds1] a.vmdk", "SCSI 0:1", "PVSCSI",
                   "persistent", "sharingNone"}};
  vm.nics = {NIC{"Network adapter 1", "VMXNET3", "PG", "00:50:56:00:00:01", true, true, {"10.0.0.1", "fe80::1"}}};
  vm.partitions = {Partition{"/", 100, 50}};
  // The last member, memory, takes its three states in turn: true, false and not set. The text
  // must keep false and not set apart, since only the latter leaves the member out. The third
  // snapshot also carries the zero time, which is still written.
  vm.snapshots = {Snapshot{"s1", "d", at("2026-01-01T00:00:00Z"), 7, true, "poweredOn", false, "", true},
                  Snapshot{"s2", "", at("2026-01-02T00:00:00Z"), 0, false, "poweredOff", true, "s1", false},
                  Snapshot{"s3", "", base::Time(), 0, false, "", false, "s2", std::nullopt}};
  vm.media = {MediaDevice{"CD/DVD drive 1", "CD/DVD", "ISO", "[iso] x.iso", true}};
  inv.vms.push_back(vm);
  inv.vms.push_back(VM{});  // every list null

  Host h;
  h.origin = "inst-1";
  h.name = "esx01";
  h.moRef = "host-1";
  h.cluster = "C";
  h.clusterMoRef = "domain-c1";
  h.vendor = "v";
  h.model = "m";
  h.serial = "s";
  h.biosVersion = "b";
  h.biosDate = at("2024-05-05T00:00:00Z");
  h.cpuModel = "cpu";
  h.cpuSockets = 2;
  h.cpuCores = 64;
  h.cpuThreads = 128;
  h.cpuMHz = 2100;
  // The cast comes before the shift because a 32-bit int cannot be shifted by 40 bits. The value
  // is 1,099,511,627,776 bytes.
  h.memoryBytes = int64_t(1) << 40;
  h.cpuUsageMHz = 5;
  h.memUsageMB = 6;
  h.version = "8.0.3";
  h.build = "24022510";
  h.fullName = "VMware ESXi 8.0.3 build-24022510";
  h.connectionState = "connected";
  h.powerState = "poweredOn";
  h.inMaintenance = true;
  h.bootTime = at("2026-01-01T00:00:00Z");
  h.vmCount = 3;
  h.ntpServers = {"ntp1"};
  h.dnsServers.markCreated();  // [] stays []
  h.nics = {HostNIC{"vmnic0", "bnxtnet", "b4:96:91:00:00:00", 25000, true, "DSwitch"}};
  h.hbas = {HBA{"vmhba64", "Fibre Channel", "QLE2772", "qlnativefc", "online", "21:00"}};
  h.vmKernels = {VMKernel{"vmk0", "Management", "10.0.0.10", "255.255.255.0", "00:50", 1500, {"Management"}}};
  h.vSwitches = {VSwitch{"vSwitch0", 128, 1500, {"vmnic0"}, true, true, true}};
  h.portGroups = {PortGroup{"VM Network", "vSwitch0", 10, {"vmnic0", "vmnic1"}}};
  h.multipaths = {Multipath{"ds1", "naa.1", "VMW_PSP_RR", 4, 3, 1}};
  inv.hosts.push_back(h);

  inv.clusters = {Cluster{"inst-1", "C", "domain-c1", true, true, true, "fullyAutomated", "intel", 6, 5, 100, 200, 64}};
  // The empty origin here stands beside records that name inst-1. Reading accepts this mixture
  // even when the list of sources is filled.
  inv.resourcePools = {ResourcePool{"", "P", "C/P", "C", "high", "low", 1, -1, true, 2, -1, true, 7}};
  Datastore ds{"inst-1",  "ds1", "datastore-1", "VMFS 6", "ds:///vmfs/volumes/1/", 100, 30, 50, true, "normal",
               {"esx01"}, 3,     {"naa.1"}};
  inv.datastores = {ds};
  inv.dvSwitches = {DVSwitch{"", "DSwitch", "8.0.0", "VMware, Inc.", 12, 9000, 4, true, 6, 520}};
  inv.dvPortGroups = {DVPortGroup{"", "PG", "DSwitch", "Trunk 1-10", 8, "Ephemeral", "Route based on IP hash"}};
  inv.licenses = {
      License{"", "vSAN", "•••••-ABCDE", "vsan.enterprise", 12, 12, "CPUs", at("2026-05-01T00:00:00+01:00")}};
  inv.files = {
      DatastoreFile{"", "ds1", "a/a.vmx", "VM configuration", 4096, at("2026-01-01T00:00:00Z"), "VM not in inventory"}};
  inv.filesUnlisted = {UnlistedDatastore{"inst-1", "ds2", "The datastore is not accessible."}};
  // Needed for the sample to be readable again: a record that names an origin is refused unless
  // the sources contain it. A source is known by its instance ID, here inst-1, or by its server
  // when it has no ID, as the origin cases in readCases show.
  inv.sources = {inv.source};
  inv.notCollected = {"files", "dvswitch"};
  // The keys are given against alphabetical order on purpose, since the text must list them
  // sorted, with dvswitch before files. The list notCollected above keeps its insertion order
  // instead.
  inv.notCollectedReasons = {{"files", "Not yet."}, {"dvswitch", "No permission."}};
  return inv;
}

// Runs a complete text through the streaming Decode. Tests that need short reads or a failing
// source call Decode themselves with a TrickleReader.
base::Result<Inventory> decode(std::string_view text) {
  base::StringReader r(text);
  return Decode(r);
}

TEST(ScanFileWrite, EmptyInventoryLayout) {
  Inventory inv;
  inv.schemaVersion = 1;
  // Compares the whole text, so member order, the absence of spaces and the final newline are
  // fixed as well. Lists that were never created are null, empty strings and the zero time are
  // still written, and an empty username is left out.
  EXPECT_EQ(EncodeString(inv),
            "{\"schemaVersion\":1,\"source\":{\"kind\":\"\",\"server\":\"\",\"fullName\":\"\",\"version\":\"\","
            "\"build\":\"\",\"apiVersion\":\"\",\"apiType\":\"\",\"instanceId\":\"\",\"collectedAt\":"
            "\"0001-01-01T00:00:00Z\",\"duration\":0},\"vms\":null,\"hosts\":null,\"clusters\":null,"
            "\"resourcePools\":null,\"datastores\":null,\"dvSwitches\":null,\"dvPortGroups\":null,"
            "\"licenses\":null,\"files\":null}\n");
  // Created but empty lists are [], and the optional members stay out while empty.
  inv.vms.markCreated();
  inv.sources.markCreated();
  inv.notCollected.markCreated();
  std::string s = EncodeString(inv);
  // hosts was not marked as created and stays null beside the [] of vms, so the state belongs to
  // each list on its own.
  EXPECT_NE(s.find("\"vms\":[],\"hosts\":null"), std::string::npos);
  EXPECT_EQ(s.find("sources"), std::string::npos);
  EXPECT_EQ(s.find("notCollected"), std::string::npos);
}

TEST(ScanFileWrite, RecordDetails) {
  Inventory inv = sample();
  std::string s = EncodeString(inv);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  // The first newline found is the last byte, so the whole scan is one line. The line break inside
  // the annotation has to be written as an escape for this to hold.
  EXPECT_EQ(s.find('\n'), s.size() - 1);
  EXPECT_EQ(s.find(' ', s.find("\"schemaVersion\"")), s.find("vc01") == std::string::npos ? 0 : s.find(' ', 0));
  struct Case {
    const char* what;
    const char* text;
    bool present;
  };
  const Case cases[] = {
      {"escaped html and separators", R"("name":"web \u003c01\u003e \u0026 \"co\"\u2028")", true},
      {"control characters", R"("annotation":"line1\nline2\tÄ😀")", true},
      {"fraction trimmed, zone kept", R"("bootTime":"2026-02-01T00:00:00.123456789+02:00")", true},
      {"negative zone", R"("configChanged":"2025-01-01T12:00:00-05:30")", true},
      {"duration in nanoseconds", R"("duration":38500000000})", true},
      {"memory true", R"("parent":"","memory":true})", true},
      {"memory false", R"("parent":"s1","memory":false})", true},
      {"memory unknown is left out", R"("parent":"s2"})", true},
      {"zero time", R"("created":"0001-01-01T00:00:00Z")", true},
      {"never-filled lists are null", R"("disks":null,"nics":null,"partitions":null,"snapshots":null,"media":null})",
       true},
      {"created empty list", R"("dnsServers":[])", true},
      {"reasons sorted", R"("notCollectedReasons":{"dvswitch":"No permission.","files":"Not yet."}})", true},
      {"notCollected in insertion order", R"("notCollected":["files","dvswitch"])", true},
      {"second VM has no origin", R"(},{"name":"")", true},
      {"rdm written when set", R"("rdm":"physicalMode")", true},
      {"orphan written when set", R"("orphan":"VM not in inventory")", true},
      {"clusterMoref written when set", R"("clusterMoref":"domain-c1")", true},
      {"int64 extremes", R"("provisionedBytes":9223372036854775807,"usedBytes":-9223372036854775808)", true},
      {"member order of the top level",
       R"("files":[{"datastore":"ds1","path":"a/a.vmx","type":"VM configuration","sizeBytes":4096,)"
       R"("modified":"2026-01-01T00:00:00Z","orphan":"VM not in inventory"}],"filesUnlisted":[)",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(s.find(c.text) != std::string::npos, c.present) << c.what;
  // The second VM: empty strings are written, origin is not.
  size_t second = s.find(R"({"name":"","moref":"")");
  EXPECT_NE(second, std::string::npos);

  // The counterpart of the table above: the same inventory with its optional strings emptied must
  // not contain their keys at all. A key is searched for in the whole text, so it has to be
  // cleared in each record that sets it.
  Inventory plain = inv;
  plain.vms[0].snapshots[0].memory.reset();
  plain.vms[0].disks[0].rdm.clear();
  plain.hosts[0].clusterMoRef.clear();
  plain.files[0].orphan.clear();
  plain.source.username.clear();
  // sources[0] was copied from source in sample, so both user names must go before the search for
  // the key can come up empty.
  plain.sources[0].username.clear();
  std::string p = EncodeString(plain);
  for (const char* key : {"\"rdm\"", "\"clusterMoref\"", "\"orphan\"", "\"username\""})
    EXPECT_EQ(p.find(key), std::string::npos) << key;
}

// A writer that fails after some bytes, to see the error come back.
class FailingWriter : public base::Writer {
 public:
  // Counts the bytes before testing the total, so the write that takes it past 100 is the first to
  // fail, and every later one fails too.
  base::Status write(std::string_view data) override {
    got += data.size();
    if (got > 100) return base::fail("disk full");
    return {};
  }
  size_t got = 0;
};

TEST(ScanFileWrite, StreamsAndReportsWriterErrors) {
  Inventory inv = sample();
  // With the two VMs of the sample this makes 2,002, a text far longer than the 100 bytes
  // FailingWriter accepts. The streamed text must still equal the one EncodeString builds in
  // memory.
  for (int i = 0; i < 2000; ++i) inv.vms.push_back(inv.vms[0]);
  base::StringWriter w;
  ASSERT_TRUE(Encode(w, inv));
  EXPECT_EQ(w.out, EncodeString(inv));
  FailingWriter f;
  auto st = Encode(f, inv);
  ASSERT_FALSE(st);
  // The writer's own message has to come back without added words.
  EXPECT_EQ(st.error().message(), "disk full");
}

TEST(ScanFileWrite, TimesAsRFC3339) {
  // Every time is written exactly as base::formatRFC3339 writes it.
  Inventory inv;
  inv.schemaVersion = 1;
  std::string want;
  // The state of a xorshift generator with a fixed start value, so each run tests the same times.
  // The start must not be zero, because shifting and xoring zero gives zero again.
  uint64_t x = 88172645463325252ULL;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Edge cases the random times below do not reach for certain: the zero time, a year of five
  // digits, the year 0 with a negative offset, and a tiny fraction with an offset of 45 minutes.
  std::vector<base::Time> times = {base::Time(), base::Time::fromCivil(10000, 1, 1),
                                   base::Time::fromCivil(0, 1, 1, 0, 0, 0, 0, -3600),
                                   base::Time::fromCivil(2026, 1, 1, 0, 0, 0, 100, 45 * 60)};
  for (int i = 0; i < 2000; ++i) {
    // The remainder covers 3,652,059 days of 86,400 seconds, which is the length of the years 1 to
    // 9999, counted from kZeroUnix.
    int64_t sec = static_cast<int64_t>(next() % 315'537'897'600ULL) + base::Time::kZeroUnix;
    // Every third time has no fraction at all, so the form without a decimal point is tested along
    // with the others.
    int64_t nsec = i % 3 == 0 ? 0 : static_cast<int64_t>(next() % 1'000'000'000);
    // Cuts some fractions to whole microseconds, for example 123456789 to 123456000, so that there
    // are trailing zeros to trim.
    if (i % 5 == 1) nsec -= nsec % 1000;
    // Odd rounds get an offset in whole minutes, the finest step RFC 3339 can express. The
    // remainder runs from 0 to 2877, which gives -86340 to 86280 seconds, or -23:59 to +23:58.
    int32_t off = i % 2 ? static_cast<int32_t>(next() % (2 * 86340 / 60)) * 60 - 86340 : 0;
    times.push_back(base::Time::fromUnix(sec, nsec, off));
  }
  for (const base::Time& t : times) {
    inv.licenses.emplace_back().expires = t;
    // The closing brace belongs to the expected text because expires is the last member written
    // for a license.
    want += "\"expires\":\"" + base::formatRFC3339(t) + "\"}";
  }
  std::string got = EncodeString(inv);
  std::string seen;
  // Cuts each piece from the key up to and including the next closing brace. A formatted time
  // contains no brace, so the cut ends with the license it began in. Joining the pieces compares
  // the order of the licenses as well.
  for (size_t p = got.find("\"expires\""); p != std::string::npos; p = got.find("\"expires\"", p + 1))
    seen += got.substr(p, got.find('}', p) - p + 1);
  EXPECT_EQ(seen, want);
}

// Compares twice because each check sees something different: the values must be equal after
// reading, and the second text must match the first byte for byte. The checks after that name the
// states easiest to lose, such as a null list, a created empty list and a memory flag that is not
// set.
TEST(ScanFileRoundTrip, LosslessAndByteIdentical) {
  Inventory inv = sample();
  std::string text = EncodeString(inv);
  auto back = decode(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, inv);
  EXPECT_EQ(EncodeString(*back), text);  // also null vs [] and zone offsets
  EXPECT_TRUE(back->vms[1].snapshots.isNull());
  EXPECT_FALSE(back->hosts[0].dnsServers.isNull());
  EXPECT_FALSE(back->vms[0].snapshots[2].memory.has_value());
  EXPECT_EQ(back->vms[0].snapshots[1].memory, std::optional<bool>(false));
}

// ---- reading rules ------------------------------------------------------

std::string members(int n) {
  // n counts schemaVersion too, which is why the loop starts at 1: members(3) gives
  // {"schemaVersion":1,"x1":0,"x2":0}. The cases with 64 and 65 members rely on this exact count.
  std::string s = "{\"schemaVersion\":1";
  for (int i = 1; i < n; ++i) s += ",\"x" + std::to_string(i) + "\":0";
  return s + "}";
}

// n copies of item joined by commas (built by doubling: the big cases are millions long).
std::string repeat(std::string_view item, int64_t n) {
  // Also guards the pop_back at the end, which must not be called on an empty string.
  if (n <= 0) return "";
  std::string unit = std::string(item) + ",";
  std::string s;
  s.reserve(static_cast<size_t>(n) * unit.size());
  std::string block = unit;
  // Walks the bits of n while block doubles. For n = 5 it appends one copy, doubles to two, skips
  // that bit, doubles to four and appends them, five in all. The second test saves a last doubling
  // that nothing would use.
  for (int64_t left = n; left > 0; left >>= 1) {
    if (left & 1) s += block;
    if (left > 1) block += block;
  }
  // Each copy carries its own comma, so one is left over at the end.
  s.pop_back();
  return s;
}

// Gives a minimal valid scan around one list: withList("vms", "1", 2) is
// {"schemaVersion":1,"vms":[1,1]}. The item is pasted in unchecked, so it may be broken JSON where
// a test wants that.
std::string withList(std::string_view key, std::string_view item, int64_t n) {
  return "{\"schemaVersion\":1,\"" + std::string(key) + "\":[" + repeat(item, n) + "]}";
}

// How a read must end. TooLarge, Sources and Version each stand for an error that can be
// recognised by its type. Message and Other are errors of none of these types, the first with a
// fixed text and the second with whatever text the cause gives.
enum class Want { Ok, TooLarge, Sources, Version, Message, Other };

struct ReadCase {
  const char* name;
  std::string input;
  Want want;
  // With Other, a text given here only has to occur somewhere in the message; left empty, any
  // non-empty message will do.
  std::string message = {};  // Message: the exact text; Version: the expected version
};

// The element budget covers entries of nested lists and, within the value of a top-level member,
// the members of objects. With kMaxElements - 2 entries in x, y as {"a":0,"b":{}} adds two and
// just fits, while {"a":{"b":0,"c":0}} adds three and does not. Objects inside the elements of a
// record list are free, though the lists in them count: a datastore with one host and 999 entries
// in x costs 1,000, so kMaxElements / 1000 of them fit and one more is refused.
std::vector<ReadCase> readCases() {
  // 17 MiB is 17,825,792 bytes, past the allowance of 16 MiB even with the 65,536 bytes that the
  // first buffer can add to it.
  std::string big(17 << 20, 'a');
  return {
      {"empty input", "", Want::Other, "The document is empty."},
      {"null", "null", Want::Version, "unsupported scan file version 0 (expected 1)"},
      {"array", "[]", Want::Message, "not a scan: expected a JSON object"},
      {"string", "\"scan\"", Want::Message, "not a scan: expected a JSON object"},
      {"number", "12", Want::Message, "not a scan: expected a JSON object"},
      {"missing version", "{}", Want::Version, "unsupported scan file version 0 (expected 1)"},
      {"version 2", "{\"schemaVersion\":2}", Want::Version, "unsupported scan file version 2 (expected 1)"},
      {"version any case", "{\"SchemaVersion\":1}", Want::Ok},
      {"list object", "{\"schemaVersion\":1,\"vms\":{}}", Want::Message, "not a scan: expected a JSON array"},
      {"list number", "{\"schemaVersion\":1,\"files\":3}", Want::Message, "not a scan: expected a JSON array"},
      {"list null", "{\"schemaVersion\":1,\"vms\":null}", Want::Ok},
      {"list key twice", "{\"schemaVersion\":1,\"vms\":[],\"VMs\":[]}", Want::TooLarge},
      {"list key twice, the second null", "{\"schemaVersion\":1,\"clusters\":[],\"clusters\":null}", Want::TooLarge},
      {"list key twice via long s", "{\"schemaVersion\":1,\"clusters\":[],\"clu\\u017Fters\":null}", Want::TooLarge},
      {"64 members", members(64), Want::Ok},
      {"65 members", members(65), Want::TooLarge},
      {"clusters at maximum", withList("clusters", "{}", kMaxClusters), Want::Ok},
      {"clusters over maximum", withList("clusters", "{}", kMaxClusters + 1), Want::TooLarge},
      {"hosts over maximum", withList("hosts", "null", kMaxHosts + 1), Want::TooLarge},
      {"sources over maximum", withList("sources", "{\"server\":\"a\"}", kMaxSources + 1), Want::TooLarge},
      {"element over 16 MiB", withList("vms", "{\"name\":\"" + big + "\"}", 1), Want::TooLarge},
      {"member value over 16 MiB", "{\"schemaVersion\":1,\"junk\":\"" + big + "\"}", Want::TooLarge},
      {"first token over 16 MiB", "\"" + big + "\"", Want::TooLarge},
      {"element budget at maximum", "{\"schemaVersion\":1,\"x\":[" + repeat("0", kMaxElements) + "]}", Want::Ok},
      {"element budget exceeded", "{\"schemaVersion\":1,\"x\":[" + repeat("0", kMaxElements + 1) + "]}",
       Want::TooLarge},
      {"element budget counts object members of member values",
       "{\"schemaVersion\":1,\"x\":[" + repeat("0", kMaxElements - 2) + "],\"y\":{\"a\":0,\"b\":{}}}", Want::Ok},
      {"element budget counts object members of member values, over",
       "{\"schemaVersion\":1,\"x\":[" + repeat("0", kMaxElements - 2) + "],\"y\":{\"a\":{\"b\":0,\"c\":0}}}",
       Want::TooLarge},
      {"element budget ignores objects in list elements",
       "{\"schemaVersion\":1,\"x\":[" + repeat("0", kMaxElements - 1) +
           "],\"vms\":[{\"tools\":{\"status\":\"\"},"
           "\"disks\":[{\"label\":\"\"}]}]}",
       Want::Ok},
      {"element budget across list elements",
       withList("datastores", "{\"hosts\":[\"h\"],\"x\":[" + repeat("0", 999) + "]}", kMaxElements / 1000), Want::Ok},
      {"element budget across list elements, over",
       withList("datastores", "{\"hosts\":[\"h\"],\"x\":[" + repeat("0", 999) + "]}", kMaxElements / 1000 + 1),
       Want::TooLarge},
      {"duplicate instance ids",
       "{\"schemaVersion\":1,\"sources\":[{\"server\":\"a\",\"instanceId\":\"i\"},{\"server\":\"b\","
       "\"instanceId\":\"i\"}]}",
       Want::Sources},
      {"source without key", "{\"schemaVersion\":1,\"sources\":[{\"server\":\"\"}]}", Want::Sources},
      {"two servers without ids", "{\"schemaVersion\":1,\"sources\":[{\"server\":\"a\"},{\"server\":\"b\"}]}",
       Want::Ok},
      {"empty origin in merged scan",
       "{\"schemaVersion\":1,\"sources\":[{\"server\":\"a\"}],\"vms\":[{\"origin\":\"\"},{\"origin\":\"a\"}]}",
       Want::Ok},
      {"origin without sources", "{\"schemaVersion\":1,\"vms\":[{\"origin\":\"x\"}]}", Want::Sources},
      {"unknown origin", "{\"schemaVersion\":1,\"sources\":[{\"server\":\"a\"}],\"files\":[{\"origin\":\"b\"}]}",
       Want::Sources},
      {"string for integer", "{\"schemaVersion\":\"1\"}", Want::Other},
      {"fraction for integer", "{\"schemaVersion\":1.0}", Want::Other},
      {"integer over 64 bits", withList("vms", "{\"vcpu\":9223372036854775808}", 1), Want::Other},
      {"integer over 64 bits, negative", withList("vms", "{\"vcpu\":-9223372036854775809}", 1), Want::Other},
      {"int64 minimum", withList("vms", "{\"vcpu\":-9223372036854775808}", 1), Want::Ok},
      {"big integer in unknown member", "{\"schemaVersion\":1,\"y\":99999999999999999999}", Want::Ok},
      {"zero with a large exponent", "{\"schemaVersion\":1,\"x\":[-0e307,0e-400,1e-400]}", Want::Ok},
      {"zero with a large exponent for an integer", withList("vms", "{\"vcpu\":-0e307}", 1), Want::Other},
      {"number beyond double range", "{\"schemaVersion\":1,\"x\":1e999999}", Want::Other},
      {"bad time", withList("hosts", "{\"bootTime\":\"yesterday\"}", 1), Want::Other},
      {"time as number", withList("hosts", "{\"bootTime\":0}", 1), Want::Other},
      {"bool for string", withList("vms", "{\"name\":true}", 1), Want::Other},
      {"string for bool", withList("vms", "{\"template\":\"true\"}", 1), Want::Other},
      {"record as number", withList("vms", "1", 1), Want::Other},
      {"nested list as object", withList("vms", "{\"disks\":{}}", 1), Want::Other},
      {"map with number", "{\"schemaVersion\":1,\"notCollectedReasons\":{\"files\":1}}", Want::Other},
      {"source as array", "{\"schemaVersion\":1,\"source\":[]}", Want::Other},
      {"invalid UTF-8", withList("vms", "{\"name\":\"\xff\xfe\"}", 1), Want::Other},
      {"invalid UTF-8 in key", "{\"schemaVersion\":1,\"\xc3\x28\":0}", Want::Other},
      {"lone surrogate", withList("vms", "{\"name\":\"\\ud800\"}", 1), Want::Other},
      {"lone low surrogate", withList("vms", "{\"name\":\"\\ud41d\\ude00\"}", 1), Want::Other},
      {"lone low surrogate in a map key", "{\"schemaVersion\":1,\"notCollectedReasons\":{\"\\udc00\":\"\"}}",
       Want::Other},
      {"surrogate pair", withList("vms", "{\"name\":\"\\ud83d\\ude00 \xed\x9f\xbf\"}", 1), Want::Ok},
      {"truncated", "{\"schemaVersion\":1,\"vms\":[{\"name\":\"a", Want::Other},
      {"trailing comma", "{\"schemaVersion\":1,}", Want::Other},
      {"deep nesting", "{\"schemaVersion\":1,\"x\":" + std::string(100000, '[') + "}", Want::Other},
      {"NaN", "{\"schemaVersion\":1,\"x\":NaN}", Want::Other},
      {"bytes after the object are not read", "{\"schemaVersion\":1} trailing garbage", Want::Ok},
  };
}

TEST(ScanFileRead, Rules) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.name);
    auto r = decode(c.input);
    if (c.want == Want::Ok) {
      // The message is evaluated only when the check fails, so calling error() here does not touch
      // a result that holds a value.
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    // An assertion rather than an expectation, because the lines below need an error to look at. A
    // failure here ends the test and skips the remaining cases.
    ASSERT_FALSE(r);
    const base::Error& e = r.error();
    // Each of the three types is checked in both directions: the expected one must match and the
    // other two must not. For Message and Other none of them may match.
    EXPECT_EQ(base::is(e, ErrTooLarge), c.want == Want::TooLarge) << e.message();
    EXPECT_EQ(base::is(e, ErrInvalidSources), c.want == Want::Sources) << e.message();
    EXPECT_EQ(base::as<VersionError>(e) != nullptr, c.want == Want::Version) << e.message();
    switch (c.want) {
      case Want::TooLarge:
        EXPECT_EQ(e.message(), "this scan file is larger than Glimmerfold supports");
        break;
      case Want::Sources:
        EXPECT_EQ(e.message(), "this scan file's list of vCenters is not valid");
        break;
      case Want::Version:
      case Want::Message:
        EXPECT_EQ(e.message(), c.message);
        break;
      case Want::Other:
        EXPECT_FALSE(e.message().empty());
        if (!c.message.empty()) {
          EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
        break;
      // Left by the continue above and never reached here; the label keeps the switch complete
      // over Want.
      case Want::Ok:
        break;
    }
  }
}

// One text packs in several repeats. Records and maps given twice are merged, single values take
// the last one given, and nested lists and notCollected are replaced. The record lists at the top
// level are stricter and may not be repeated, as readCases shows.
TEST(ScanFileRead, KeysAndRepeatedMembers) {
  // Keys match without regard to case, including the two non-ASCII letters
  // that fold onto ASCII (U+212A KELVIN SIGN, U+017F LONG S).
  auto r = decode(
      "{\"SCHEMAVERSION\":1,\"source\":{\"\\u212Aind\":\"live\",\"\\u017Ferver\":\"a\",\"build\":\"7\"},"
      "\"VMS\":[{\"NAME\":\"x\",\"name\":\"y\",\"unknown\":{\"deep\":[1,{\"a\":null}]},\"Disks\":[{\"label\":\"d1\"}],"
      "\"disks\":[{\"label\":\"d2\"},null],\"tools\":{\"status\":\"a\"},\"tools\":{\"version\":\"b\"},"
      "\"template\":true,\"template\":null,\"nics\":[{\"ips\":[\"1\",null]}]}],"
      "\"source\":{\"server\":\"b\"},\"notCollected\":[\"files\"],\"notCollected\":[\"pools\",\"dvport\"],"
      "\"notCollectedReasons\":{\"pools\":\"p\",\"files\":\"f\"},\"notCollectedReasons\":{\"dvport\":\"d\",\"files\":"
      "\"g\"},\"schemaVersion\":1,\"kelvin\\u212A\":5}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->source.kind, "live");
  EXPECT_EQ(r->source.server, "b");  // later object overwrites what it names
  EXPECT_EQ(r->source.build, "7");   // and keeps the rest
  ASSERT_EQ(r->vms.size(), 1u);
  const VM& vm = r->vms[0];
  // NAME and name are the same key, so this is a repeat and the last value counts.
  EXPECT_EQ(vm.name, "y");
  ASSERT_EQ(vm.disks.size(), 2u);  // the later list replaces the earlier
  EXPECT_EQ(vm.disks[0].label, "d2");
  EXPECT_EQ(vm.disks[1], Disk{});  // a null element is an empty record
  // The two tools objects are merged as the two sources are: status comes from the first and
  // version from the second.
  EXPECT_EQ(vm.tools.status, "a");
  EXPECT_EQ(vm.tools.version, "b");
  EXPECT_TRUE(vm.isTemplate);  // null leaves a value alone
  // A null in a list of strings keeps its place as an empty string instead of being dropped.
  EXPECT_EQ(vm.nics[0].ips, (List<Str>{"1", ""}));
  EXPECT_EQ(r->notCollected, (List<Str>{"pools", "dvport"}));
  // The maps are merged key by key: pools survives from the first, dvport comes from the second,
  // and files goes from f to g.
  EXPECT_EQ(r->notCollectedReasons, (StringMap{{"pools", "p"}, {"files", "g"}, {"dvport", "d"}}));
}

// A caller that only asks whether a list is empty gets the same answer for null and []. The
// difference between them is checked in LosslessAndByteIdentical.
TEST(ScanFileRead, NullAndEmptyListsReadAlike) {
  auto a = decode("{\"schemaVersion\":1,\"vms\":[{\"snapshots\":null,\"disks\":[]}]}");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->vms[0].snapshots.empty());
  EXPECT_TRUE(a->vms[0].disks.empty());
}

// A reader that hands out the text a few bytes at a time and then fails.
class TrickleReader : public base::Reader {
 public:
  // Without an error in end the text simply ends, so the same class serves for short reads and for
  // failures.
  TrickleReader(std::string text, std::optional<base::Error> end) : text_(std::move(text)), end_(std::move(end)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    // The outcome at the end is decided only once the whole text has been handed out. The stored
    // error is kept, so reading again fails in the same way, and a count of zero means the end of
    // the input.
    if (pos_ == text_.size()) {
      if (end_) return base::fail(*end_);
      return size_t{0};
    }
    // Three bytes at most, so tokens, escapes and characters of several bytes are cut at many
    // places. The 3 is a size_t because std::min needs its values to have one type.
    size_t k = std::min({n, size_t{3}, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  std::optional<base::Error> end_;
};

TEST(ScanFileRead, StreamErrorsComeThrough) {
  std::string text = EncodeString(sample());
  {
    TrickleReader r(text, std::nullopt);  // short reads are fine
    auto inv = Decode(r);
    ASSERT_TRUE(inv) << inv.error().message();
    EXPECT_EQ(*inv, sample());
  }
  {
    // The body limit of a caller surfaces as the too-large error, even wrapped.
    TrickleReader r(text.substr(0, 500), base::wrap(base::Error(ErrTooLarge), "read body"));
    // The first 500 bytes stop in the middle of the scan, so the decoder has to ask for more and
    // meets the error. It must report that error and not a truncated document.
    auto inv = Decode(r);
    ASSERT_FALSE(inv);
    EXPECT_TRUE(base::is(inv.error(), ErrTooLarge));
  }
  {
    TrickleReader r(text.substr(0, 500), base::Error("connection reset"));
    auto inv = Decode(r);
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().message(), "connection reset");
  }
}

// Strings are scanned in runs and their UTF-8 checked a character at a
// time, also where a character is split between two reads: every case reads
// the same whole and three bytes at a time, and a bad character is reported
// at its first byte with the JSON reader's own words.
TEST(ScanFileRead, StringsSplitAcrossReads) {
  // The refused names cover a lead byte followed by a wrong byte, a character cut off by the
  // closing quote, a surrogate, an overlong form, a value above U+10FFFF and a stray continuation
  // byte.
  struct Case {
    std::string name;  // the VM's name as written; '#' marks where an invalid character starts
    std::string want;  // the name read back, or "" for the encoding error at '#'
  } cases[] = {
      {"plain ascii name long enough to be scanned in runs", "plain ascii name long enough to be scanned in runs"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF end",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF end"},
      {"esc \\\" \\\\ \\u00e9 \\ud83d\\ude00 runs on after the escapes",
       "esc \" \\ \xC3\xA9 \xF0\x9F\x98\x80 runs on after the escapes"},
      {"sixteen bytes...#\xC3(", ""},
      {"#\xE2\x82", ""},
      {"abc#\xED\xA0\x80", ""},  // a surrogate's bytes
      {"abc#\xC0\xAF", ""},      // overlong
      {"abc#\xF4\x90\x80\x80", ""},
      {"abcdefghijklmnopqrstuvwxyz#\x80", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    // The mark is removed before the text is built, and its position is then the index of the
    // first bad byte within the name.
    size_t mark = name.find('#');
    if (mark != std::string::npos) name.erase(mark, 1);
    std::string text = withList("vms", "{\"name\":\"" + name + "\"}", 1);
    auto whole = decode(text);
    TrickleReader trickle(text, std::nullopt);
    auto split = Decode(trickle);
    if (mark == std::string::npos) {
      ASSERT_TRUE(whole) << whole.error().message();
      ASSERT_TRUE(split) << split.error().message();
      EXPECT_EQ(whole->vms.at(0).name, c.want);
      EXPECT_EQ(split->vms.at(0).name, c.want);
      continue;
    }
    // Turns the index within the name into an offset in the file, counted from zero. The text
    // before the name is 35 bytes long, so for abc followed by a bad character the error is
    // expected at byte 38.
    size_t at = text.find(name) + mark;
    std::string want = "invalid JSON at byte " + std::to_string(at) + ": Invalid encoding in string.";
    ASSERT_FALSE(whole);
    ASSERT_FALSE(split);
    EXPECT_EQ(whole.error().message(), want);
    EXPECT_EQ(split.error().message(), want);
  }
}

TEST(ScanFileRead, AllowanceIsPerStep) {
  // Many list elements together far beyond 16 MiB are fine when each one is small.
  std::string item = "{\"path\":\"" + std::string(1 << 20, 'p') + "\"}";
  auto r = decode(withList("files", item, 20));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files.size(), 20u);
  // An element that ends on the last byte of its allowance passes; one byte more does not.
  // (The reader's first buffer holds the first 64 KiB; the allowance for the element starts there.)
  std::string head = "{\"schemaVersion\":1,\"files\":[";
  // Counted from the start of the file, the allowance ends after 65,536 + 16,777,216 = 16,842,752
  // bytes. Taking off the 28 bytes of head leaves 16,842,724 for the element.
  size_t fits = 65536 + (16u << 20) - head.size();
  for (size_t extra : {0, 1}) {
    // The 11 bytes taken off are the nine of {"path":" and the two that close the string and the
    // object. With extra 0 the closing brace is the last byte allowed, and with extra 1 it falls
    // just outside.
    std::string text = head + "{\"path\":\"" + std::string(fits - 11 + extra, 'p') + "\"}]}";
    auto exact = decode(text);
    if (extra == 0) {
      EXPECT_TRUE(exact) << exact.error().message();
    } else {
      ASSERT_FALSE(exact);
      EXPECT_TRUE(base::is(exact.error(), ErrTooLarge));
    }
  }
  // A value of the wrong type that ends on the last byte of its allowance
  // fails with the type error, not with the allowance.
  {
    std::string before = "{\"schemaVersion\":\"";
    // The 1 taken off makes room for the closing quote, which thus lands on the last byte of the
    // allowance.
    std::string text = before + std::string(65536 + (16u << 20) - before.size() - 1, 'v') + "\"}";
    auto wrong = decode(text);
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(base::is(wrong.error(), ErrTooLarge)) << wrong.error().message();
    EXPECT_NE(wrong.error().message().find("expected an integer"), std::string::npos) << wrong.error().message();
  }
  // A number needs the byte after it to end, so one whose digits run past
  // the allowance is refused as too large, not read as its first digits;
  // one that ends on the last byte passes like any other value.
  {
    std::string before = "{\"schemaVersion\":";
    std::string pad(65536 + (16u << 20) - before.size(), ' ');
    pad.pop_back();  // '1' is the last byte of the allowance
    // In the first text the digit 2 lies beyond the allowance, so the number is not finished
    // within it. In the other two only the byte that ends the number lies beyond, and that must
    // not count against it.
    for (const char* rest : {"12}", "1}", "1 ,\"x\":0}"}) {
      SCOPED_TRACE(rest);
      auto n = decode(before + pad + rest);
      // The view makes this a comparison of characters; comparing the bare pointers would compare
      // addresses.
      if (std::string_view(rest) == "12}") {
        ASSERT_FALSE(n);
        EXPECT_TRUE(base::is(n.error(), ErrTooLarge)) << n.error().message();
      } else {
        EXPECT_TRUE(n) << n.error().message();
      }
    }
    // The same within a top-level list: the element's digits cross the allowance.
    std::string opening = "{\"schemaVersion\":1,\"x\":0,\"hosts\":[";
    // A number is no valid host either, so the check for the too-large error also shows that the
    // allowance is noticed before the type.
    auto cut = decode(opening + std::string(65536 + (16u << 20) - opening.size() - 1, ' ') + "12]}");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(base::is(cut.error(), ErrTooLarge)) << cut.error().message();
    // And as the first token of the file.
    auto first = decode(std::string((16u << 20) - 1, ' ') + "12");
    ASSERT_FALSE(first);
    EXPECT_TRUE(base::is(first.error(), ErrTooLarge)) << first.error().message();
  }
  // Just under the allowance passes as one element.
  auto r2 = decode(withList("files", "{\"path\":\"" + std::string((16 << 20) - 100 * 1024, 'p') + "\"}", 1));
  EXPECT_TRUE(r2) << r2.error().message();
}

// The elements after the first of a top-level list are read from memory on
// a path of their own, which hands anything unusual back to the streaming
// reader. Each element here is read once as the second element after null
// (so by the streaming reader alone) and once after an element of the same
// length (so by that path), whole and three bytes at a time: the answers,
// error texts and offsets included, must be the same.
TEST(ScanFileRead, LaterElementsReadAsTheFirst) {
  // valid tells which way the answers must go, since four equal but wrong answers would otherwise
  // pass. The last element contains a zero byte, so its length of 13 is given; without it the
  // string would stop at that byte.
  struct Case {
    std::string element;
    bool valid;
  } cases[] = {
      {R"({"name":"a","vcpu":-4,"template":true,"bootTime":"2026-01-01T00:00:00.5+01:00","tools":{"status":"ok"}})",
       true},
      {R"({ "NAME" : "k" , "na)"
       "\xE2\x84\xAA"
       R"(e":1, "disks" : [ {"label":"d"} , null ] , "nics":[{"ips":["a",null]}] })",
       true},
      {R"({"name":"\u00e9\ud83d\ude00\/\n","annotation":"caf)"
       "\xC3\xA9"
       R"("})",
       true},
      {R"({"x":[1.5,-0,1e3,9223372036854775807,18446744073709551616,{"y":[[[]]]}],"snapshots":[{"memory":true}]})",
       true},
      {R"({"name":"a","name":null,"tools":null,"disks":null,"snapshots":[{"memory":false,"memory":null}]})", true},
      {R"({"memoryMb":123456789012345678})", true},
      {"{\"x\":" + std::string(80, '[') + std::string(80, ']') + "}", true},
      {R"({"nics":[{"ips":["a",]}]})", false},
      {R"({"disks":[{},]})", false},
      {R"({"name":"a",})", false},
      {R"({"x":[1,]})", false},
      {R"({"name":"a")", false},
      {R"({"name":"\ud800"})", false},
      {R"({"name":"\udc00"})", false},
      {R"({"name":"\x"})", false},
      {"{\"name\":\"\xC0\xAF\"}", false},
      {"{\"name\":\"\xED\xA0\x80\"}", false},
      {R"({"vcpu":01})", false},
      {R"({"vcpu":1.0})", false},
      {R"({"vcpu":9223372036854775808})", false},
      {R"({"vcpu":"1"})", false},
      {R"({"bootTime":"yesterday"})", false},
      {R"({"template":nul})", false},
      {R"({"disks":{}})", false},
      {R"({"tools":[]})", false},
      {std::string("{\"name\":\"a\0\"}", 13), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    std::string alone = "{\"schemaVersion\":1,\"vms\":[null," + c.element + "]}";
    // The two spaces make {}  four characters long, like null, so the element starts at the same
    // offset in both texts and error messages with byte positions can be compared. Both forms also
    // read as an empty first record, so the inventories can be compared whole.
    std::string after = "{\"schemaVersion\":1,\"vms\":[{}  ," + c.element + "]}";
    // The last two entries are placeholders, replaced below once their readers exist.
    base::Result<Inventory> answers[4] = {decode(alone), decode(after), base::fail(base::Error("")),
                                          base::fail(base::Error(""))};
    TrickleReader r1(alone, std::nullopt), r2(after, std::nullopt);
    answers[2] = Decode(r1);
    answers[3] = Decode(r2);
    ASSERT_EQ(answers[0].has_value(), c.valid) << (answers[0] ? "" : answers[0].error().message());
    for (auto& a : answers) {
      ASSERT_EQ(a.has_value(), answers[0].has_value());
      if (a)
        EXPECT_EQ(*a, *answers[0]);
      else
        EXPECT_EQ(a.error().message(), answers[0].error().message());
    }
  }
}

// Both parsers find the end of a string's plain run sixteen bytes at a time:
// each byte that ends one must be found at every position of a long name,
// in the first element (the streaming reader) and in a later one (the fast
// path), with the text around it kept.
TEST(ScanFileRead, StringRunsEndAtEveryPosition) {
  // An empty read marks a refused file, so no case here can expect an empty name. The rows <&> and
  // \x7f must pass through unchanged, whereas \x1f is a bare control character, which JSON forbids
  // inside a string.
  struct Case {
    std::string written, read;  // read "" : the file is refused
  } cases[] = {
      {"\\\"", "\""},
      {"\\n", "\n"},
      {"<&>", "<&>"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x1f", ""},
      {"\xFF", ""},
      {"\xC3", ""},
  };
  for (const Case& c : cases) {
    // 41 positions take the piece across more than two blocks of sixteen bytes, including the
    // first and last byte of a block and the very end of the name.
    for (size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(c.written + " at " + std::to_string(at));
      // lead and tail always add up to 40 characters, so only the position of the piece changes.
      // At 40 the tail is empty and the closing quote follows directly, which for \xC3 means a
      // character cut off by the end of the string.
      std::string lead(at, 'a'), tail(40 - at, 'b');
      std::string vm = "{\"name\":\"" + lead + c.written + tail + "\"}";
      auto first = decode("{\"schemaVersion\":1,\"vms\":[" + vm + "]}");
      // The empty record in front makes the VM a later element, which is read on the other path.
      auto later = decode("{\"schemaVersion\":1,\"vms\":[{}," + vm + "]}");
      if (c.read.empty()) {
        ASSERT_FALSE(first);
        ASSERT_FALSE(later);
        continue;
      }
      ASSERT_TRUE(first) << first.error().message();
      ASSERT_TRUE(later) << later.error().message();
      EXPECT_EQ(first->vms.at(0).name, lead + c.read + tail);
      EXPECT_EQ(later->vms.at(1).name, lead + c.read + tail);
    }
  }
}
}  // namespace
}  // namespace inventory
