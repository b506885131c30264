// Response parsing (namespaces, arrays, streaming, faults, missing
// properties) and request escaping.
#include "vsphere/xml.h"

#include <gtest/gtest.h>

#include "vsphere/collector.h"
#include "vsphere/soap.h"

using namespace vsphere;

namespace {

// Declares the soapenv and xsi prefixes, so fragments can use both without declaring them. The
// default namespace is left to each fragment.
std::string env(const std::string& inner, const std::string& extraNs = {}) {
  return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
         extraNs + "><soapenv:Body>" + inner + "</soapenv:Body></soapenv:Envelope>";
}

}  // namespace

TEST(XML, TypeAttributeIsResolvedByNamespaceNotPrefix) {
  // The simulator declares its own prefix per element, vCenter uses xsi on
  // the envelope; a third prefix and a foreign "xsi"-named one prove it.
  auto r =
      parseResponse(env("<R xmlns=\"urn:vim25\"><returnval>"
                        "<a xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
                        "XMLSchema-instance:type=\"xsd:string\">x</a>"
                        "<b xsi:type=\"ArrayOfVirtualDevice\"/>"
                        "<c xmlns:q=\"http://www.w3.org/2001/XMLSchema-instance\" q:type=\"HostFibreChannelHba\"/>"
                        "<d xmlns:xsi2=\"urn:other\" xsi2:type=\"Wrong\" type=\"HostSystem\">host-1</d>"
                        "</returnval></R>"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // parseResponse hands back the element inside the Body, here R, so lookups start at R's children
  // and not at the envelope.
  const Node* rv = r->child("returnval");
  ASSERT_NE(rv, nullptr);
  // The prefix inside the value is cut off as well: "xsd:string" becomes "string".
  EXPECT_EQ(rv->child("a")->type, "string");
  EXPECT_EQ(rv->child("b")->type, "ArrayOfVirtualDevice");
  EXPECT_EQ(rv->child("c")->type, "HostFibreChannelHba");
  // Neither attribute on d counts as its type: xsi2 is bound to another namespace, and the plain
  // "type" has none. The plain one is what moRef reads.
  EXPECT_EQ(rv->child("d")->type, "");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(rv->child("d")->moRef(), (MoRef{"HostSystem", "host-1"}));
}

TEST(XML, TextEntitiesArraysAndReaders) {
  auto r =
      parseResponse(env("<R xmlns=\"urn:vim25\"><returnval><name>a &amp; b &lt;c&gt; &#x263A;</name>"
                        "<n>\n 42 </n><neg>-7</neg><bad>4x</bad><t>true</t><f>false</f>"
                        "<when>2026-03-01T10:00:00.5+02:00</when>"
                        "<list><item>1</item><item>2</item><other>3</other></list><empty/>"
                        "</returnval></R>"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Node* rv = r->child("returnval");
  EXPECT_EQ(str(rv, "name"), "a & b <c> \u263A");
  // Line breaks and blanks around a number are ignored.
  EXPECT_EQ(i64(rv, "n"), 42);
  EXPECT_EQ(i64(rv, "neg"), -7);
  // A number with trailing junk gives 0, not 4. A missing element gives 0 too, so a caller who
  // must tell these apart has to look at the node itself.
  EXPECT_EQ(i64(rv, "bad"), 0);
  EXPECT_EQ(i64(rv, "missing"), 0);
  EXPECT_TRUE(boolean(rv, "t"));
  EXPECT_FALSE(boolean(rv, "f"));
  // The offset is applied and the fraction kept: 10:00:00.5 at +02:00 is 08:00:00.5 in UTC.
  EXPECT_EQ(base::formatRFC3339(timeUTC(rv, "when")), "2026-03-01T08:00:00.5Z");
  // Text that is not a time gives the zero time rather than an error.
  EXPECT_TRUE(timeUTC(rv, "name").isZero());
  // With a name, all() returns just the children called that, here two; without one it returns all
  // three.
  EXPECT_EQ(rv->child("list")->all("item").size(), 2u);
  EXPECT_EQ(rv->child("list")->all().size(), 3u);
  EXPECT_EQ(rv->child("list")->text, "") << "whitespace between elements is dropped";
  // An empty element still yields a node, which is how it differs from a missing one.
  EXPECT_NE(rv->child("empty"), nullptr);
  // The readers accept a null node, so a lookup that found nothing can be passed straight on.
  EXPECT_EQ(str(nullptr, "x.y"), "");
}

TEST(XML, StreamsObjectsAndKeepsTheToken) {
  int seen = 0;
  // The second argument names the elements to stream. The parser passes each finished one to the
  // sink, so a large result need not be held in memory as a whole.
  auto r = parseResponse(env("<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><token>tok-1</token>"
                             "<objects><obj type=\"VirtualMachine\">vm-1</obj></objects>"
                             "<objects><obj type=\"VirtualMachine\">vm-2</obj></objects>"
                             "</returnval></RetrievePropertiesExResponse>"),
                         "objects", [&](Node&& n) -> base::Status {
                           seen++;
                           EXPECT_EQ(n.name, "objects");
                           return {};
                         });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(seen, 2);
  // The token is a sibling of the streamed objects and must survive in the tree, since the next
  // page is requested with it.
  EXPECT_EQ(str(r->child("returnval"), "token"), "tok-1");
  EXPECT_EQ(r->child("returnval")->all("objects").size(), 0u) << "streamed objects are not kept";
}

TEST(XML, SinkErrorStopsTheParse) {
  int seen = 0;
  // Three elements are on offer and the sink fails on the first, so a count of 1 shows that the
  // other two were never delivered.
  auto r = parseResponse(env("<R xmlns=\"urn:vim25\"><returnval><objects/><objects/><objects/></returnval></R>"),
                         "objects", [&](Node&&) -> base::Status {
                           seen++;
                           return base::fail("stop here");
                         });
  ASSERT_FALSE(r.has_value());
  // The sink's error comes back with its text unchanged, without a parser prefix.
  EXPECT_EQ(r.error().message(), "stop here");
  EXPECT_EQ(seen, 1);
}

TEST(XML, MalformedInputFails) {
  // The last input is well-formed XML but has no Body, and that counts as a failure too.
  for (const char* bad :
       {"", "<x>", "not xml", "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"}) {
    auto r = parseResponse(bad);
    EXPECT_FALSE(r.has_value()) << bad;
  }
  // An entity declaration is not expanded into the document.
  auto r = parseResponse("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                         env("<R><returnval><a>&e;</a></returnval></R>"));
  if (r && r->child("returnval")) {
    EXPECT_EQ(str(r->child("returnval"), "a").find("root:"), std::string::npos);
  }
}

TEST(XML, MissingPropertyFaultFailsTheConversion) {
  Node objects;
  auto r = parseResponse(
      env("<R xmlns=\"urn:vim25\"><returnval><objects><obj type=\"Folder\">group-d1</obj>"
          "<propSet><name>name</name><val xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "XMLSchema-instance:type=\"xsd:string\">Datacenters</val></propSet>"
          "<missingSet><path>parent</path><fault><fault "
          "xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "XMLSchema-instance:type=\"NoPermission\"><object "
          "type=\"Folder\">group-d1</object><privilegeId>System.Read</privilegeId>"
          "</fault></fault></missingSet></objects></returnval></R>"),
      "objects", [&](Node&& n) -> base::Status {
        // The node is handed over as an rvalue and may be moved out, which keeps it usable after
        // the parse. One variable is enough because the response has a single object.
        objects = std::move(n);
        return {};
      });
  ASSERT_TRUE(r.has_value());
  // The object has one readable property, name, and one missing, parent. The conversion refuses
  // the whole object rather than return it without the parent.
  auto o = toObjectContent(std::move(objects));
  ASSERT_FALSE(o.has_value());
  // f points into the error held by o, so o must outlive it.
  const Fault* f = findFault(o.error(), "NoPermission");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->privilegeId, "System.Read");
  EXPECT_TRUE(isNoPermission(o.error()));
  // The two checks must not overlap: a missing privilege is not a lost session, and logging in
  // again would not cure it.
  EXPECT_FALSE(isNotAuthenticated(o.error()));
}

TEST(XML, FaultDetailsAreTyped) {
  struct Case {
    std::string detail, faultString, type, privilege, text;
  };
  // An empty fault string is replaced by the type name. The privilege is added to the text for
  // NoPermission but not for NotAuthenticated, where System.View is decoded yet not shown. The
  // third row has no direct privilegeId, so it is taken from the missingPrivileges list.
  for (const Case& c : std::vector<Case>{
           {"<NotAuthenticatedFault xmlns=\"urn:vim25\" "
            "xsi:type=\"NotAuthenticated\"><privilegeId>System.View</privilegeId></NotAuthenticatedFault>",
            "", "NotAuthenticated", "System.View", "NotAuthenticated"},
           {"<NoPermissionFault xmlns=\"urn:vim25\" "
            "xsi:type=\"NoPermission\"><privilegeId>Global.Licenses</privilegeId></NoPermissionFault>",
            "Permission to perform this operation was denied.", "NoPermission", "Global.Licenses",
            "Permission to perform this operation was denied. (privilege Global.Licenses)"},
           {"<NoPermissionFault xmlns=\"urn:vim25\" xsi:type=\"NoPermission\"><missingPrivileges><entity "
            "type=\"Folder\">f</entity>"
            "<privileges>Datastore.Browse</privileges></missingPrivileges></NoPermissionFault>",
            "", "NoPermission", "Datastore.Browse", "NoPermission (privilege Datastore.Browse)"},
           {"<InvalidLoginFault xmlns=\"urn:vim25\" xsi:type=\"InvalidLogin\"/>", "Login failure", "InvalidLogin", "",
            "Login failure"},
       }) {
    // The fault string stands beside the detail, not within it, which is why decodeFault gets it
    // as a separate argument.
    auto r = parseResponse(env("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + c.faultString +
                               "</faultstring><detail>" + c.detail + "</detail></soapenv:Fault>"));
    // A SOAP fault parses as an ordinary response. It becomes an error only through decodeFault
    // and faultError.
    ASSERT_TRUE(r.has_value());
    const Node* detail = r->child("detail");
    // front() needs at least one child, and each row supplies exactly one. The type comes from its
    // xsi:type and not from the element name: NoPermissionFault decodes as NoPermission.
    Fault f = decodeFault(&detail->children.front(), str(r.value().child("faultstring")));
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.privilegeId, c.privilege);
    EXPECT_EQ(faultError(f).message(), c.text);
  }
}

TEST(Envelope, EscapesEveryValue) {
  // The reference becomes the _this element, with its type as an attribute and its id as text, so
  // the id needs escaping like any other value.
  Envelope e("Login", MoRef{"SessionManager", "Session\"Mgr<1>"});
  // The escape \x01 ends before the "w", which is not a hex digit, so the password holds one
  // control character followed by "word".
  e.text("userName", "a<b>&\"c'").text("password", "p&ss\x01word\tx");
  std::string xml = e.finish();
  EXPECT_NE(xml.find("<_this type=\"SessionManager\">Session&quot;Mgr&lt;1&gt;</_this>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<userName>a&lt;b&gt;&amp;&quot;c&apos;</userName>"), std::string::npos) << xml;
  // XML 1.0 cannot carry the character \x01 even as a reference, so it is dropped. The tab is
  // allowed and is written as a numeric reference.
  EXPECT_NE(xml.find("<password>p&amp;ssword&#9;x</password>"), std::string::npos) << xml;
  // What we write parses back to the same values.
  auto r = parseResponse(xml);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(str(&*r, "userName"), "a<b>&\"c'");
  // The tab comes back intact, while the control character is gone because it was never written.
  EXPECT_EQ(str(&*r, "password"), "p&ssword\tx");
  EXPECT_EQ(r->child("_this")->moRef(), (MoRef{"SessionManager", "Session\"Mgr<1>"}));
}

TEST(Envelope, NestedElementsWithTypes) {
  Envelope e("RetrievePropertiesEx", MoRef{"PropertyCollector", "propertyCollector"});
  // specSet and objectSet stay open here, so what follows is nested inside them.
  e.open("specSet").open("objectSet").ref("obj", {"ContainerView", "session[x]y"}).boolean("skip", true);
  // close() ends only the innermost open element, selectSet. The number written next therefore
  // lands in objectSet, as its sibling.
  e.open("selectSet", "TraversalSpec").text("path", "view").close();
  e.number("n", -5);
  // finish() closes what is still open from the inside out: objectSet, specSet, then the method
  // element and the Body.
  std::string xml = e.finish();
  EXPECT_NE(
      xml.find("<selectSet xsi:type=\"TraversalSpec\"><path>view</path></selectSet><n>-5</n></objectSet></specSet>"
               "</RetrievePropertiesEx></soapenv:Body>"),
      std::string::npos)
      << xml;
}
