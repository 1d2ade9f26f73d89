// The private slapd launcher: the example directory loads, writes move the
// suffix's contextCSN, a restart keeps port and data, further databases come
// from extra configuration, and stop ends the server.
#include <gtest/gtest.h>

#include "testkit/slapd_server.h"
#include "testkit/temp_folder.h"

namespace {

// Binds anonymously and returns plain LDIF. Wrapping is off so that a long value stays on one
// line, where find() can match it whole. A failed search returns its output behind "failed: ", so
// the reason shows up in the test message.
std::string Search(const std::string& url, const std::string& base, const std::string& scope,
                   const std::string& attribute) {
  CommandResult result = RunCommand(
      {"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", url, "-b", base, "-s", scope,
       "(objectClass=*)", attribute});
  return result.status == 0 ? result.output : "failed: " + result.output;
}

// Returns the exit status of ldapmodify, 0 on success. The bind name lies under o=Example, so this
// serves the example directory only.
int Modify(const std::string& url, const std::string& ldifFile) {
  return RunCommand({"ldapmodify", "-x", "-H", url, "-D", "cn=zebadmin,o=Example", "-w",
                     "zebexample1", "-f", ldifFile})
      .status;
}

TEST(SlapdLauncher, ServesTheExampleDirectoryAndCountsWrites) {
  TempFolder temp;
  // Declared after temp and so destroyed before it, while the folder object still exists.
  SlapdServer server;
  ASSERT_TRUE(server.Start(temp / "slapd",
                           {"--ldif", std::string(ZEB_SOURCE_DIR) + "/examples/directory.ldif"}))
      << server.error();
  ASSERT_NE(server.port(), 0);
  EXPECT_NE(Search(server.url(), "cn=EXAMPLENODE,dc=Node,dc=Vesk,o=Example", "base", "location")
                .find("location: EU:UK:London"),
            std::string::npos);

  // contextCSN is an operational attribute, which a search returns only when asked for by name.
  // Reading it twice before the write shows that reads leave it alone, so a later difference comes
  // from the write.
  const std::string before = Search(server.url(), "o=Example", "base", "contextCSN");
  EXPECT_NE(before.find("contextCSN: "), std::string::npos) << before;
  EXPECT_EQ(Search(server.url(), "o=Example", "base", "contextCSN"), before) << "a read changed it";
  WriteFile(temp / "change.ldif",
            "dn: cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Example\nchangetype: modify\n"
            "replace: class\nclass: 7\n");
  ASSERT_EQ(Modify(server.url(), temp / "change.ldif"), 0);
  const std::string after = Search(server.url(), "o=Example", "base", "contextCSN");
  EXPECT_NE(after, before);

  // Kept aside because port() is asked again after the restart.
  const int port = server.port();
  ASSERT_TRUE(server.Restart()) << server.error();
  EXPECT_EQ(server.port(), port);
  // The value 7 was written over LDAP after the initial load, so finding it shows that the restart
  // kept the database.
  EXPECT_NE(Search(server.url(), "cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Example", "base",
                   "class")
                .find("class: 7"),
            std::string::npos);

  server.Stop();
  // The client library reports an unreachable server as -1, which becomes 255 as an eight-bit exit
  // status.
  EXPECT_EQ(RunCommand({"ldapsearch", "-x", "-H", server.url(), "-b", "", "-s", "base"}).status,
            255);
}

TEST(SlapdLauncher, TakesFurtherDatabasesSchemasAndModules) {
  TempFolder temp;
  WriteFile(temp / "extra.schema",
            "attributetype ( 1.1.7310.99.1 NAME 'zebExtraCount' EQUALITY integerMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 )\n"
            "objectclass ( 1.1.7310.99.2 NAME 'zebExtra' SUP top AUXILIARY MAY zebExtraCount )\n");
  // The access line follows the mdb database and applies to it. It grants read to everyone, which
  // the anonymous Search needs.
  WriteFile(temp / "extra.conf", "database mdb\nsuffix \"o=Second\"\ndirectory \"" +
                                     temp / "second" + "\"\naccess to * by * read\n"
                                     "database monitor\n");
  // The mdb backend does not create its directory, so it must exist before the server starts.
  std::filesystem::create_directory(temp / "second");
  // The auxiliary class zebExtra is what permits zebExtraCount on an organization entry. Both come
  // from extra.schema, so this entry loads only if that schema is taken.
  WriteFile(temp / "second.ldif",
            "dn: o=Second\nobjectClass: organization\nobjectClass: zebExtra\no: Second\n"
            "zebExtraCount: 42\n");
  SlapdServer server;
  ASSERT_TRUE(server.Start(temp / "slapd", {"--schema", temp / "extra.schema", "--module",
                                            "back_monitor", "--config", temp / "extra.conf",
                                            "--load", "1:" + temp / "second.ldif"}))
      << server.error();
  EXPECT_NE(Search(server.url(), "o=Second", "base", "zebExtraCount").find("zebExtraCount: 42"),
            std::string::npos);
  // The monitor backend generates this entry itself, so nothing was loaded for it. Finding it
  // shows that the module and the second database are both active.
  EXPECT_NE(Search(server.url(), "cn=Monitor", "base", "cn").find("dn: cn=Monitor"),
            std::string::npos);
}

TEST(SlapdLauncher, LoadsADirectoryLargerThanAPipeHolds) {
  // More entry names than a pipe buffer holds: the suffix is still taken from
  // the first one.
  TempFolder temp;
  std::string ldif = "dn: o=Large\nobjectClass: organization\no: Large\n\n";
  const std::string padding(150, 'x');
  // Each name is 156 to 158 characters long, 94,690 in all for the 600 entries. That exceeds
  // 65,536 bytes, the usual pipe capacity on Linux.
  for (int i = 0; i < 600; ++i) {
    const std::string cn = "entry" + std::to_string(i) + padding;
    ldif += "dn: cn=" + cn + ",o=Large\nobjectClass: device\ncn: " + cn + "\n\n";
  }
  WriteFile(temp / "large.ldif", ldif);
  SlapdServer server;
  ASSERT_TRUE(server.Start(temp / "slapd", {"--ldif", temp / "large.ldif"})) << server.error();
  // The last entry written is the one looked up, so a load that broke off early would be noticed.
  EXPECT_NE(Search(server.url(), "cn=entry599" + padding + ",o=Large", "base", "cn")
                .find("cn: entry599"),
            std::string::npos);
}

// The entry uses an undefined object class, so loading it fails. The error text must name the tool
// that failed, and no URL may be offered after a failed start.
TEST(SlapdLauncher, ReportsWhatWentWrong) {
  TempFolder temp;
  WriteFile(temp / "broken.ldif", "dn: o=Example\nobjectClass: noSuchClass\no: Example\n");
  SlapdServer server;
  EXPECT_FALSE(server.Start(temp / "slapd", {"--ldif", temp / "broken.ldif"}));
  EXPECT_NE(server.error().find("slapadd"), std::string::npos) << server.error();
  EXPECT_TRUE(server.url().empty());
}

}  // namespace
