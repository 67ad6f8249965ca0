// The command table against the controller's command set: every SCPI header a row sends is a
// form the command set has, and the table has exactly the host's command ids.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/vexoil/core/vexoil_core.h"
#include "platform/host/vexoil/core/vx_table.h"

namespace {

// A line of the command set: its first word compiled to a pattern, the same word as text for
// failure messages, and whether the line holds "pending" anywhere. Headers are tested against the
// pattern, and the flag then tells whether the matched form may be used by a row.
struct Form {
  std::regex pattern;
  std::string text;
  bool pending = false;
};

// The forms of the command set, each as a pattern of the headers it accepts: "[:NODE]" may be
// left out, "[?]" may be there, a trailing "?" must be.
std::vector<Form> commandSetForms() {
  // A file that cannot be opened gives no lines, so the result is an empty vector and no error;
  // the first test checks for that.
  std::ifstream in(COMMAND_SET);
  std::vector<Form> forms;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.empty() || first[0] == '#' || first == "count" || first == "lang" || first == "root") {
      continue;
    }
    std::string pattern;
    for (size_t i = 0; i < first.size(); ++i) {
      if (first.compare(i, 3, "[?]") == 0) {
        pattern += "\\??";
        i += 2;
      } else if (first[i] == '[') {
        pattern += "(";
      } else if (first[i] == ']') {
        pattern += ")?";
      } else if (first[i] == '?' || first[i] == '*') {
        // Both characters are operators in a regular expression, so they are escaped to stand for
        // themselves: "*OPC?" becomes "\*OPC\?".
        pattern += '\\';
        pattern += first[i];
      } else {
        pattern += first[i];
      }
    }
    forms.push_back(Form{std::regex(pattern, std::regex::icase), first,
                         line.find("pending") != std::string::npos});
  }
  return forms;
}

// The headers of a row's SCPI: each joined command's first word; "A|B" alternatives split.
std::vector<std::string> headersOf(const std::string& scpi) {
  std::vector<std::string> headers;
  size_t start = 0;
  while (start < scpi.size()) {
    // The separator is the pair ";:", so a lone ';' stays inside its command and the next header
    // starts without its colon. "A:B 1;:C?" gives "A:B" and "C?"; an empty string gives no
    // headers.
    size_t end = scpi.find(";:", start);
    if (end == std::string::npos) end = scpi.size();
    const std::string command = scpi.substr(start, end - start);
    // Without a space find gives npos, and substr then takes the whole command as the header.
    const std::string header = command.substr(0, command.find(' '));
    const size_t bar = header.find('|');
    if (bar == std::string::npos) {
      headers.push_back(header);
    } else {  // "PATH:A|B": the last node either way
      headers.push_back(header.substr(0, bar));
      // The part up to the last colon before the bar is put in front of the second name:
      // "PATH:A|B" gives "PATH:A" and "PATH:B". With no colon, npos + 1 wraps to 0 and the prefix
      // is empty.
      headers.push_back(header.substr(0, header.rfind(':', bar) + 1) + header.substr(bar + 1));
    }
    // For the last command end is the string's size, so start passes it and the loop ends.
    start = end + 2;
  }
  return headers;
}

TEST(VexoilTable, EveryHeaderIsABuiltFormOfTheCommandSet) {
  const std::vector<Form> forms = commandSetForms();
  // Stops with the file's path when nothing was read, which explains more than a first header
  // without a form.
  ASSERT_FALSE(forms.empty()) << COMMAND_SET;
  for (const VxRow& row : vx_Rows()) {
    for (const std::string& header : headersOf(row.scpi)) {
      const Form* found = nullptr;
      for (const Form& f : forms) {
        // regex_match needs the whole header to fit, so "ERR:ALL" does not pass for "ERR:ALL?".
        // The search goes on after a hit, so the last matching form decides the pending check.
        if (std::regex_match(header, f.pattern)) found = &f;
      }
      ASSERT_NE(found, nullptr) << "id " << row.id << ": " << header;
      EXPECT_FALSE(found->pending) << "id " << row.id << ": " << found->text;
    }
  }
  // Every command also waits for *OPC?, and the status checks use *ESR? and ERR:ALL?.
  for (const char* header : {"*OPC?", "*ESR?", "ERR:ALL?", "AER?", "RUN:STAT2?", "DAT:READ?",
                             "*IDN?", "CONFIG:DATA:FMT?", "*ESE"}) {
    bool found = false;
    for (const Form& f : forms) found = found || std::regex_match(std::string(header), f.pattern);
    EXPECT_TRUE(found) << header;
  }
}

TEST(VexoilTable, HoldsTheHostsCommandIdsEachWithOneForm) {
  const std::set<int> expected = {
      1034, 1035, 1037, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1050,
      1051, 1054, 1057, 1068, 1069, 1071, 1074, 1075, 1076, 1077, 1082, 1086, 1090, 1094, 1097,
      1098, 1099, 1101, 1103, 1105, 1107, 1108, 1109, 1110, 1112, 1116, 1117, 1118, 1119, 1121,
      1122, 1123, 1124, 1125, 1126, 1127, 1128, 1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137};
  std::set<int> ids;
  for (const VxRow& row : vx_Rows()) {
    ids.insert(row.id);
    // The set drops repeated ids, so rows sharing an id are compared here: 1054 has one row for
    // Quill and one for Heron, and both must take their arguments in the same form.
    for (const VxRow& other : vx_Rows()) {
      if (other.id == row.id) {
        EXPECT_EQ(other.form, row.form) << "id " << row.id;
      }
    }
  }
  EXPECT_EQ(ids, expected);
}

TEST(VexoilTable, FamiliesFindTheirOwnRows) {
  struct Case {
    int id;
    VxFamily family;
    const char* scpi;  // nullptr: no command for the family
  };
  // The same id can differ by a few letters between families, FORPRES against FOREPRES for 1054,
  // so a lookup that ignored the family would fail here.
  const Case cases[] = {
      {1054, VxFamily::Quill, "SENS:READ? FORPRES"}, {1054, VxFamily::Heron, "SENS:READ? FOREPRES"},
      {1074, VxFamily::Quill, "SENS:READ? TURBOPCT"}, {1074, VxFamily::Heron, "SENS:READ? TURBO1SP"},
      {1049, VxFamily::Heron, "SYS:OLVL?"},         {1077, VxFamily::Quill, nullptr},
      {1132, VxFamily::Quill, nullptr},              {1136, VxFamily::Quill, nullptr},
      {1137, VxFamily::Heron, "CAL:MASS:RF?"},       {1131, VxFamily::Heron, nullptr},
      {1135, VxFamily::Quill, nullptr},              {1040, VxFamily::None, nullptr},
  };
  for (const Case& c : cases) {
    const VxRow* row = vx_FindRow(c.id, c.family);
    if (c.scpi == nullptr) {
      EXPECT_EQ(row, nullptr) << c.id;
    } else {
      // Must be an ASSERT, because the next line reads through the pointer.
      ASSERT_NE(row, nullptr) << c.id;
      EXPECT_STREQ(row->scpi, c.scpi);
    }
  }
}

TEST(VexoilLink, ParsesOnlyHostPortAndTheVersion) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port, version;
  };
  // The version is 2 when the text names none. An empty host, an empty port, a port above 65535
  // and characters after the port's digits are each refused.
  const Case cases[] = {
      {"127.0.0.1:5025", true, "127.0.0.1", 5025, 2},
      {"lab-pc:7000,version=1", true, "lab-pc", 7000, 1},
      {"127.0.0.1", false, "", 0, 0},
      {":5025", false, "", 0, 0},
      {"host:", false, "", 0, 0},
      {"host:70000", false, "", 0, 0},
      {"host:50x", false, "", 0, 0},
      {"host:5025,version=3", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    VxAddress a;
    EXPECT_EQ(vx_ParseLink(c.text, &a), c.ok) << c.text;
    // A refused link's address is not looked at, so the empty hosts and zeros in those cases are
    // only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.version, c.version);
  }
}

}  // namespace
