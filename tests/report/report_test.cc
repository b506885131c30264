/*
 * Checks the report model apart from the overview's figures: how cells, views, sections and
 * summaries are written as JSON, how rows and their details are looked up, and who owns the texts.
 * The JSON tests compare exact strings, so the order of members and the omission of empty ones are
 * part of what they fix. The lifetime tests destroy or change the source first and read the result
 * afterwards, which only works if the report, or the copy, holds on to what it needs.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <optional>

#include "report/build.h"
#include "report/cells.h"

namespace report {
namespace {

// Leaves rows, note, partial and lead at their defaults, so each test adds just the member it is
// about.
View smallView() {
  View v;
  v.id = "vms";
  v.group = "Compute";
  v.label = "Virtual machines";
  v.tab = "vInfo";
  v.description = "d";
  v.columns = {"Name", "vCPU"};
  return v;
}

// A number is written whenever the cell has one, even zero, so a zero stays distinct from a plain
// text cell. The text is for reading and "n" carries the raw value: 1536 bytes reads as 1.5 KiB
// but keeps 1536.
TEST(ModelJSONTest, CellNumberAndTone) {
  EXPECT_EQ(ToJSON(intCell(0)), R"({"t":"0","n":0})");
  EXPECT_EQ(ToJSON(txt("a")), R"({"t":"a"})");
  EXPECT_EQ(ToJSON(toned("Off", Tone::muted)), R"({"t":"Off","tone":"muted"})");
  // Unit and offset never appear.
  EXPECT_EQ(ToJSON(dateCell(base::Time::fromUnix(86400, 0, 3600))), R"({"t":"1970-01-02","n":86400})");
  EXPECT_EQ(ToJSON(bytesCell(1536)), R"({"t":"1.5 KiB","n":1536})");
}

// The rows are an array even when empty, and "collected" is written for both values. The note, the
// partial text and the lead column appear only once set. The lead stays separate in JSON, as
// values with their starting rows, and is not merged into the columns or cells.
TEST(ModelJSONTest, ViewKeysAndEmptyRows) {
  View v = smallView();
  EXPECT_EQ(ToJSON(v), R"({"id":"vms","group":"Compute","label":"Virtual machines","tab":"vInfo","description":"d",)"
                       R"("columns":["Name","vCPU"],"rows":[],"collected":true})");
  v.rows.push_back(Row{{txt("a"), intCell(2)}, {}});
  v.collected = false;
  v.note = "n";
  v.partial = "p";
  v.lead = Lead{"vCenter", {txt("vc1")}, {0}};
  EXPECT_EQ(ToJSON(v), R"({"id":"vms","group":"Compute","label":"Virtual machines","tab":"vInfo","description":"d",)"
                       R"("columns":["Name","vCPU"],"rows":[{"cells":[{"t":"a"},{"t":"2","n":2}]}],"collected":false,)"
                       R"("note":"n","partial":"p","lead":{"column":"vCenter","values":[{"t":"vc1"}],"starts":[0]}})");
}

TEST(ModelJSONTest, WriteViewStreamsWithExtraMembers) {
  View v = smallView();
  // This many rows make roughly 220 KB of JSON, so the streamed form is compared over a long
  // output and not just a few bytes.
  for (int i = 0; i < 5000; ++i) v.rows.push_back(Row{{txt("vm"), intCell(i)}, {}});
  base::StringWriter out;
  // The callback runs after the view's own members and before the closing brace, so "rev" ends up
  // last in the same object.
  ASSERT_TRUE(WriteView(out, v, [](base::JSONWriter& w) { w.field("rev", int64_t{7}); }));
  std::string direct;
  base::JSONWriter w(direct);
  w.beginObject();
  WriteViewMembers(w, v);
  w.field("rev", int64_t{7});
  w.endObject();
  EXPECT_EQ(out.out, direct);
  EXPECT_TRUE(out.out.ends_with(R"(,"collected":true,"rev":7})"));
}

TEST(ModelJSONTest, SectionsSummariesAndOverviewParts) {
  Section fieldsOnly{"General", fields({{"Power", "On"}}), {}, {}, ""};
  fieldsOnly.fields[0].tone = Tone::ok;
  Section table{"Disks", {}, {"Disk"}, {}, "No disks"};
  EXPECT_EQ(ToJSON(std::vector<Section>{fieldsOnly, table}),
            R"([{"title":"General","fields":[{"k":"Power","v":"On","tone":"ok"}]},)"
            R"({"title":"Disks","columns":["Disk"],"empty":"No disks"}])");
  EXPECT_EQ(ToJSON(std::vector<Section>{}), "[]");

  EXPECT_EQ(ToJSON(Summary{"files", "Storage", "Datastore files", "vFileInfo", 3, true, true, {}}),
            R"({"id":"files","group":"Storage","label":"Datastore files","tab":"vFileInfo","count":3,)"
            R"("collected":true,"partial":true})");
  EXPECT_EQ(ToJSON(Summary{"x", "g", "l", "t", 0, false, false, {}}),
            R"({"id":"x","group":"g","label":"l","tab":"t","count":0,"collected":false})");

  // nonEmpty drops the part with a count of zero, which leaves no parts, and the member is then
  // omitted.
  KPI k{"Virtual machines", "0", "0 on", "vms", nonEmpty({{"on", 0, Tone::ok}})};
  EXPECT_EQ(ToJSON(k), R"({"label":"Virtual machines","value":"0","sub":"0 on","view":"vms"})");
  // A part writes its tone even when there is none, whereas a bar without a tone leaves the member
  // out.
  EXPECT_EQ(ToJSON(Part{"x", 2, Tone::none}), R"({"label":"x","n":2,"tone":""})");
  EXPECT_EQ(ToJSON(Bar{"Other", 4, "", Tone::none, ""}), R"({"label":"Other","value":4})");
  EXPECT_EQ(ToJSON(Bar{"ds", 92, "8% free", Tone::crit, "datastores"}),
            R"({"label":"ds","value":92,"note":"8% free","tone":"crit","view":"datastores"})");
}

TEST(ModelTest, LeadAndRowCells) {
  // Each value holds from its starting row up to the next start: "a" for rows 0 to 2, "b" from row
  // 3 on without an end.
  Lead l{"vCenter", {txt("a"), txt("b")}, {0, 3}};
  EXPECT_EQ(l.at(0).text, "a");
  EXPECT_EQ(l.at(2).text, "a");
  EXPECT_EQ(l.at(3).text, "b");
  EXPECT_EQ(l.at(100).text, "b");
  Lead late{"vCenter", {txt("a")}, {2, 5}};
  EXPECT_EQ(late.at(1).text, "");  // before the first run
  EXPECT_FALSE(late.at(1).hasNum);
  EXPECT_EQ(late.at(6).text, "");  // run without a value

  View v = smallView();
  v.rows.push_back(Row{{txt("x"), intCell(1)}, {}});
  std::vector<Cell> buf;
  EXPECT_EQ(v.Header().size(), 2u);
  // Without a lead column the row's own cells are returned and the buffer is left alone, so
  // comparing the text addresses proves that nothing was copied.
  EXPECT_EQ(v.RowCells(0, buf)[0].text.data(), v.rows[0].cells.alias()[0].text.data());  // not copied
  EXPECT_TRUE(buf.empty());
  // With a lead the row has to be put together from the lead's value and its own cells, so the
  // buffer must stay alive as long as the result is in use.
  v.lead = l;
  EXPECT_EQ(v.Header(), (std::vector<std::string>{"vCenter", "Name", "vCPU"}));
  const auto& cells = v.RowCells(0, buf);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].text, "a");
  EXPECT_EQ(cells[1].text, "x");
}

// An unknown view or a row index outside the range gives no value at all, while an existing row
// without details gives an empty list. Callers can thus tell a bad request from a row with nothing
// to show.
TEST(ModelTest, RowDetailLookups) {
  Report rep;
  View v = smallView();
  v.rows.push_back(Row{{txt("a"), intCell(1)}, {}});
  v.rows.push_back(Row{{txt("b"), intCell(2)}, fixed({Section{"S", {}, {}, {}, ""}})});
  rep.addView(v);
  EXPECT_FALSE(rep.RowDetail("vms", 2).has_value());
  EXPECT_FALSE(rep.RowDetail("vms", -1).has_value());
  EXPECT_FALSE(rep.RowDetail("nope", 0).has_value());
  auto none = rep.RowDetail("vms", 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto one = rep.RowDetail("vms", 1);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].title, "S");
  EXPECT_EQ(rep.View("nope"), nullptr);
  ASSERT_EQ(rep.Summaries().size(), 1u);
  EXPECT_EQ(rep.Summaries()[0].count, 2);
}

TEST(ModelTest, BuiltReportOutlivesItsInventory) {
  // The shared form keeps the inventory alive for the rows' details.
  auto inv = std::make_shared<inventory::Inventory>();
  inventory::License l;
  l.name = "vSphere";
  // Using two licenses of one produces a finding, which becomes the first row of the health view.
  l.total = 1;
  l.used = 2;
  inv->licenses.push_back(l);
  Report rep = Build(std::shared_ptr<const inventory::Inventory>(inv), base::Time::fromUnix(1'700'000'000));
  // Drops the test's own reference, so the detail below can be read only if the report holds
  // another.
  inv.reset();
  auto d = rep.RowDetail("health", 0);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].fields[1].value, "vSphere");
}

TEST(ModelTest, CopiedViewKeepsItsCellsAfterTheReportIsGone) {
  // A built view's cells and texts live in storage of the report; a copy of
  // the view keeps that storage, and the inventory, alive.
  auto inv = std::make_shared<inventory::Inventory>();
  for (const char* name : {"a-vm-with-a-name-longer-than-any-inline-buffer", "b"}) {
    inventory::VM vm;
    vm.name = name;
    vm.powerState = "poweredOn";
    inv->vms.push_back(vm);
  }
  // The optional allows the report to be destroyed in the middle of the test. Moving the inventory
  // in leaves no reference here that could keep it alive by accident.
  std::optional<Report> rep =
      Build(std::shared_ptr<const inventory::Inventory>(std::move(inv)), base::Time::fromUnix(1'700'000'000));
  // The expected texts are taken while the report still exists; the long name needs storage
  // outside the string object, where a view into freed memory would matter.
  const std::string json = ToJSON(*rep->View("vms"));
  const std::string detail = ToJSON(*rep->RowDetail("vms", 0));
  View copy = *rep->View("vms");
  rep.reset();
  EXPECT_EQ(ToJSON(copy), json);
  EXPECT_EQ(copy.rows[0].cells[0].text, "a-vm-with-a-name-longer-than-any-inline-buffer");
  EXPECT_EQ(ToJSON(copy.rows[0].Detail()), detail);
}

TEST(ModelTest, TextsAndCellsMadeOutsideABuildOwnTheirCopies) {
  Text a("a text longer than fifteen bytes");
  // Assigning to a afterwards must not reach b, and moving from b must leave it empty.
  Text b = a;
  a = "other";
  EXPECT_EQ(b, "a text longer than fifteen bytes");
  Text moved = std::move(b);
  EXPECT_EQ(moved, "a text longer than fifteen bytes");
  EXPECT_TRUE(b.empty());

  std::vector<Cell> list{txt("x"), intCell(7)};
  Cells fromVector(list);
  Cells copy = fromVector;
  // Both the source list and the first Cells are changed, so the copy passes only if it shares
  // storage with neither.
  list[0].text = "changed";
  fromVector[0].text = "also changed";
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].text, "x");
  EXPECT_EQ(copy[1].text, "7");
  EXPECT_EQ(copy[1].num, 7);
  Cells braced{txt("y")};
  Cells assigned;
  assigned = braced;
  braced = Cells();
  EXPECT_EQ(assigned[0].text, "y");
  EXPECT_TRUE(braced.empty());
}

}  // namespace
}  // namespace report
