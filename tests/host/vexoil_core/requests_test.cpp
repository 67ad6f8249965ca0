// Each row sent through the core to a controller of each family, and its effect read back over a
// session of the test's own; rows without a command for the family are refused unsent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/vexoil/core/vx_table.h"
#include "tests/host/vexoil_core/vexoil_fixture.h"

namespace {

// The host's tune record as far as the parameter download reads it: the definitions' available
// bytes and the values.
struct TuneRecordImage {
  // Byte image addressed by offset: definitions of 28 bytes start at 216 with their flag 16 bytes
  // in, values of 8 bytes start at 860. For index 7 that gives the flag at 428 and the value at
  // 916. Indices must stay below 23, since 216 + 28 * 23 is already 860 and later flags would land
  // on the values.
  uint8_t bytes[3395] = {};
  intptr_t available(int i) { return reinterpret_cast<intptr_t>(bytes + 216 + 28 * i + 16); }
  intptr_t value(int i) { return reinterpret_cast<intptr_t>(bytes + 860 + 8 * i); }
  void set(int i, bool on, double v) {
    bytes[216 + 28 * i + 16] = on ? 1 : 0;
    // The type is deduced from v, so this writes a full eight-byte double, matching the stride of
    // 8.
    put(bytes, 860 + 8 * i, v);
  }
};

struct Check {
  std::string setup;     // sent on the test's session first ("" none)
  // Goes out after setup on the same session, so setup can select what the query reads, as
  // "ZONE:NAME srctemp" does for "ZONE:SET?".
  std::string query;     // asked on the test's session
  std::string expected;  // a number is compared as one
};

struct Case {
  const char* what;
  std::function<VxReply(VxSession*)> send;
  std::vector<Check> checks;
  // The families a row runs on; a row is skipped on a family whose flag is false.
  bool quill = true, heron = true;
};

// Numeric only when the whole expected text parses as one number: "131" accepts "131.00", while
// "60.00,510.00" stops at the comma and must match letter for letter.
bool sameAnswer(const std::string& answer, const std::string& expected) {
  char* end = nullptr;
  const double want = std::strtod(expected.c_str(), &end);
  // Without the empty test an empty expectation would count as the number 0, because strtod stops
  // at once on the terminator.
  if (!expected.empty() && *end == '\0') {
    char* got = nullptr;
    const double have = std::strtod(answer.c_str(), &got);
    // An answer with no digits or with trailing text fails instead of reading as 0. The tolerance
    // is relative with a floor: about 1.56e-4 for 155, 1e-6 for 0.
    return got != answer.c_str() && *got == '\0' && std::fabs(have - want) <= 1e-6 * (1 + std::fabs(want));
  }
  return answer == expected;
}

class VexoilRequests : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    port_ = presetController(GetParam()).port();
    ASSERT_NE(port_, 0);
    session_ = openSession(port_, GetParam());
    // Set before the first request, so the log covers everything the session sends. The callback
    // holds this and must not be called once the fixture is gone.
    vx_SetLog(session_.get(), [this](const VxLogEntry& e) { log_.push_back(e); });
    // A failed assertion here keeps the test body from running, so tests can rely on an answering
    // controller.
    ASSERT_EQ(request(session_.get(), 1090, VxForm::WriteFunction).status, 0);
  }
  // With position 0, rfind matches only at the start, so any parameter beginning with "heron"
  // counts, such as "heron-1d".
  bool heron() const { return GetParam().rfind("heron", 0) == 0; }

  int port_ = 0;
  SessionPtr session_;
  // One entry per request, the newest last; its scpi member is the text sent, empty for a refused
  // request.
  std::vector<VxLogEntry> log_;
};

TEST_P(VexoilRequests, CommandRowsChangeTheController) {
  // The blocks are static because the lambdas below capture nothing and still need them; the
  // requests carry their addresses as plain words.
  static double gain = 3.0, offset = -2.0, low = 45.0, high = 320.0;
  static uint8_t filter[18];
  static uint8_t sim[650];
  // Two ions: masses are doubles from 18, dwells are 16-bit milliseconds from 258, paired by
  // index. So 69 with 100 and 219 with 50 are expected back as 0.100000 and 0.050000 seconds, the
  // higher mass first.
  put<int16_t>(sim, 16, 2);
  put<double>(sim, 18, 69.0);
  put<double>(sim, 26, 219.0);
  put<int16_t>(sim, 258, 100);
  put<int16_t>(sim, 260, 50);
  static uint8_t scan[46];
  put<int16_t>(scan, 10, 1);
  put<double>(scan, 12, 60.0);
  put<double>(scan, 20, 510.0);
  put<double>(scan, 28, 0.1);
  // This value and the 0.1 at offset 28 have no check in the scan row; the range, type, samples
  // and averages do.
  put<uint32_t>(scan, 36, 250);
  put<int16_t>(scan, 40, 8);
  put<int16_t>(scan, 42, 2);
  static uint8_t profile[62];
  put<int16_t>(profile, 0, 1);
  put<double>(profile, 2, 64.0);
  put<double>(profile, 26, 74.0);
  put<double>(profile, 50, 0.05);
  put<int16_t>(profile, 58, 4);
  put<int16_t>(profile, 60, 5);
  // The embedded quotes are the point of the row: the controller has to give back exactly this
  // text, with single quotes marks again and not the doubled ones.
  static const char reply[] = "ok \"done\"";
  static uint8_t ramp[36];
  put<double>(ramp, 0, 69.0);
  // Milliseconds again: 50 is expected back from SIM:IONS? as 0.050000 beside the mass 69.
  put<int16_t>(ramp, 8, 50);
  put<int16_t>(ramp, 10, 101);  // the download identifier of parameter 1, amuo
  put<double>(ramp, 12, 10.0);
  put<double>(ramp, 20, 30.0);
  put<double>(ramp, 28, 2.0);

  // The rows run in this order against one controller and are not undone, so a later row starts
  // from what earlier ones left. The mass window, for example, replaces the range of the scan
  // set-up, and both are read with the same query.
  const std::vector<Case> cases = {
      {"mass axis",
       [](VxSession* s) {
         return request(s, 1099, VxForm::WriteFormat,
                        {reinterpret_cast<intptr_t>(&gain), reinterpret_cast<intptr_t>(&offset)});
       },
       {{"", "MSC:PARM? MASGS", "3"}, {"", "MSC:PARM? MASOS", "-2"}}},
      {"data filter, Gaussian",
       [](VxSession* s) {
         // These three fields fill all 18 bytes, so nothing from an earlier use of the shared
         // block remains.
         put<int16_t>(filter, 0, 1);
         put<double>(filter, 2, 0.5);
         put<double>(filter, 10, 2.0);
         return request(s, 1097, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(filter)});
       },
       {{"", "FLTR:MASS:CALC?", "GAUS,0.500000,2.000000"}}},
      {"data filter, quadratic",
       [](VxSession* s) {
         // Cleared first because the quadratic form writes only four bytes, and the rest would
         // still hold the Gaussian doubles.
         std::memset(filter, 0, sizeof filter);
         put<int16_t>(filter, 0, 2);
         put<int16_t>(filter, 2, 9);
         return request(s, 1097, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(filter)});
       },
       {{"", "FLTR:MASS:CALC?", "SGQQ,9.000000"}}},
      {"data filter, none",
       [](VxSession* s) {
         // An all-zero block has kind 0, which selects no filter; the controller reports that as
         // ISTD.
         std::memset(filter, 0, sizeof filter);
         return request(s, 1097, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(filter)});
       },
       {{"", "FLTR:MASS:CALC?", "ISTD"}}},
      {"selected ions, dwell in seconds",
       [](VxSession* s) {
         return request(s, 1109, VxForm::WriteFormatSize, {reinterpret_cast<intptr_t>(sim)}, 650);
       },
       {{"", "SIM:IONS?", "219.00,0.050000,69.00,0.100000"}}},
      {"scan set-up",
       [](VxSession* s) {
         return request(s, 1107, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(scan)});
       },
       {{"", "SCN:MASS:RANG?", "60.00,510.00"}, {"", "SCN:TYPE?", "FNORM"},
        {"", "SCN:NSAM?", "8"}, {"", "SCN:NAVG?", "2"}}},
      {"mass window",
       [](VxSession* s) {
         return request(s, 1108, VxForm::WriteFormat,
                        {reinterpret_cast<intptr_t>(&low), reinterpret_cast<intptr_t>(&high)});
       },
       {{"", "SCN:MASS:RANG?", "45.00,320.00"}}},
      {"profile set-up",
       [](VxSession* s) {
         return request(s, 1105, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(profile)});
       },
       {{"", "PSCN:MASS:RANG?", "64.00,74.00"}, {"", "PSCN:NSAM?", "4"}, {"", "PSCN:NAVG?", "5"}}},
      {"front-panel reply, quotes doubled",
       [](VxSession* s) {
         return request(s, 1069, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(reply)});
       },
       {{"", "LUI:MSG:RECV?", reply}}},
      {"zone setpoint",
       [](VxSession* s) { return request(s, 1112, VxForm::WriteFormat, {halves(0, 155)}); },
       {{"ZONE:NAME srctemp", "ZONE:SET?", "155"}}, true, false},
      {"calibrant valve",
       [](VxSession* s) { return request(s, 1110, VxForm::WriteFormat, {halves(0, 1)}); },
       {{"", "MSC:PARM? CAL", "1"}}, true, false},
      {"calibrant valve, Heron",
       [](VxSession* s) { return request(s, 1110, VxForm::WriteFormat, {halves(0, 1)}); },
       {{"", "MSC:PARM? CDS", "1"}}, false, true},
      {"MS on",
       [](VxSession* s) { return request(s, 1047, VxForm::WriteFunction); },
       {{"", "MSC:RDY?", "on"}}},
      {"capture",
       [](VxSession* s) {
         // The mass goes by value, split over two words, unlike the rows that pass the address of
         // a double.
         return request(s, 1082, VxForm::WriteFormat, {12, 0, lowWord(131.0), highWord(131.0)});
       },
       {{"", "CAP:MASS?", "131.00"}, {"", "CAP:NPTS?", "12"}}},
      {"parameter ramp by its download identifier",
       [](VxSession* s) {
         return request(s, 1117, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(ramp)});
       },
       {{"", "RMP:PARM:NAME?", "amuo"},
        {"", "RMP:PARM:RANG?", "10,30"},
        {"", "RMP:PARM:STEP?", "2"},
        {"", "SIM:IONS?", "69.00,0.050000"}}},
      {"MS off: 1047 right after 1044",
       [](VxSession* s) {
         // The same 1047 that switches the MS on in an earlier row switches it off when it
         // directly follows 1044, so nothing may be sent between the two. If 1044 fails, its reply
         // is returned so that the failure shown is the real one.
         const VxReply off = request(s, 1044, VxForm::WriteFunction);
         return off.status != 0 ? off : request(s, 1047, VxForm::WriteFunction);
       },
       {{"", "MSC:RDY?", "off"}}},
      {"vacuum gauge on",
       [](VxSession* s) { return request(s, 1132, VxForm::WriteFormat, {180}); },
       {{"", "MSC:PARM? S3GAUGE", "4"}}, false, true},
  };
  for (const Case& c : cases) {
    // Picks the flag of the family under test and skips the row if it is false.
    if (heron() ? !c.heron : !c.quill) continue;
    SCOPED_TRACE(c.what);
    const VxReply r = c.send(session_.get());
    EXPECT_EQ(r.status, 0) << r.errorText;
    LanHost host(port_);
    ASSERT_TRUE(host.ok());
    for (const Check& check : c.checks) {
      if (!check.setup.empty()) host.send(check.setup);
      const std::string answer = host.ask(check.query);
      EXPECT_TRUE(sameAnswer(answer, check.expected))
          << check.query << " answered " << answer << ", expected " << check.expected;
    }
    // Checked after the queries, so a set-up or query the controller rejects fails the row too.
    EXPECT_EQ(host.errors(), "0,\": No errors\"");
  }
}

TEST_P(VexoilRequests, ParameterDownloadSendsOnlyTheAvailableOnes) {
  TuneRecordImage tune;
  const bool h = heron();
  tune.set(0, true, h ? -300 : 2000);
  tune.set(1, true, h ? 40 : 100);
  // Parameter 7 is marked unavailable but given a value, so sending it by mistake would show.
  tune.set(7, false, 1234);
  intptr_t pairs[6];
  int p = 0;
  for (int i : {0, 1, 7}) {
    // Flag address and value address alternate, giving six words for three parameters; the request
    // gets the count 3 and the address of this array.
    pairs[p++] = tune.available(i);
    pairs[p++] = tune.value(i);
  }
  LanHost host(port_);
  const std::string emulBefore = host.ask("MSC:PARM? EMUL");
  // The download has a different id depending on the version the session reports: 1103 from
  // version 2 on, 1101 below it.
  const int id = vx_Version(session_.get()) >= 2 ? 1103 : 1101;
  const VxReply r =
      request(session_.get(), id, VxForm::WriteFormat, {3, reinterpret_cast<intptr_t>(pairs)});
  ASSERT_EQ(r.status, 0) << r.errorText;
  EXPECT_TRUE(sameAnswer(host.ask("MSC:PARM? AMUG"), h ? "-300" : "2000"));
  EXPECT_TRUE(sameAnswer(host.ask("MSC:PARM? AMUO"), h ? "40" : "100"));
  EXPECT_EQ(host.ask("MSC:PARM? EMUL"), emulBefore);
  ASSERT_FALSE(log_.empty());
  // The unchanged value alone would not prove that nothing was sent, so the text is searched as
  // well. The search is case-sensitive and relies on parameter names being sent in lower case.
  EXPECT_EQ(log_.back().scpi.find("emul"), std::string::npos) << log_.back().scpi;
}

TEST_P(VexoilRequests, QueryRowsConvertTheAnswers) {
  LanHost host(port_);
  // The state is set on the test's own session and read through the core, so the expected value
  // does not depend on the code under test.
  host.send("SCN:TYPE RNORM");
  VxReply r = request(session_.get(), 1043, VxForm::QueryFunctionShort, {4});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.integer, 2) << "RNORM";

  host.send("MSC:RDY ON");
  // The request goes over another session, so *OPC? is awaited first; otherwise it could overtake
  // the switch.
  ASSERT_EQ(host.ask("*OPC?"), "1");
  r = request(session_.get(), 1040, VxForm::QueryFunctionShort, {1});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.integer, 1);
  host.send("MSC:RDY OFF");
  ASSERT_EQ(host.ask("*OPC?"), "1");
  r = request(session_.get(), 1040, VxForm::QueryFunctionShort, {1});
  EXPECT_EQ(r.integer, 0);

  r = request(session_.get(), 1075, VxForm::QueryFunctionString, {}, 70);
  EXPECT_EQ(r.status, 0);
  // "0x" and 64 more characters; the 70-byte buffer holds them uncut.
  EXPECT_EQ(r.text.size(), 66u) << r.text;
  EXPECT_EQ(r.text.rfind("0x", 0), 0u) << r.text;

  r = request(session_.get(), 1042, VxForm::QueryFunctionString, {}, 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_LE(r.text.size(), 4u) << "cut to the buffer with its end";

  const std::string es = host.ask("CONFIG:SRC:ES?");
  r = request(session_.get(), 1076, VxForm::QueryFunctionString, {}, 25);
  EXPECT_EQ(r.text, es == "0" ? "CI_SOURCE" : "EI_SOURCE") << "electrospray is the EI mode";

  // A pressure and a turbo speed by the family's sensor names.
  r = request(session_.get(), 1054, VxForm::QueryFunctionDouble);
  EXPECT_EQ(r.status, 0) << r.errorText;
  r = request(session_.get(), 1074, VxForm::QueryFunctionWord);
  EXPECT_EQ(r.status, 0) << r.errorText;

  if (heron()) {
    host.send("MSC:PARM S3GAUGE,ON");
    r = request(session_.get(), 1077, VxForm::QueryFunctionDouble);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.real, 180.0);
    host.send("MSC:PARM S3GAUGE,LOW");
    r = request(session_.get(), 1077, VxForm::QueryFunctionDouble);
    EXPECT_EQ(r.real, 1.0);
    r = request(session_.get(), 1137, VxForm::QueryFunctionDouble);
    EXPECT_EQ(r.status, 0);
    const std::string rf = host.ask("CAL:MASS:RF?");
    EXPECT_DOUBLE_EQ(r.real, std::strtod(rf.c_str(), nullptr)) << rf;
  } else {
    host.send("ZONE:NAME srctemp");
    const double actual = std::strtod(host.ask("SENS:READ? srctemp").c_str(), nullptr);
    r = request(session_.get(), 1086, VxForm::QueryFormatShort, {0, 0, 0, 0, 5});
    EXPECT_EQ(r.status, 0) << r.errorText;
    // The reply is an integer and the temperature may move between the two readings, hence the
    // margin of 5.
    EXPECT_NEAR(static_cast<double>(r.integer), actual, 5.0);
    // Both states are tried, so a reply stuck at either value fails.
    host.send("MSC:PARM cal,1");
    r = request(session_.get(), 1119, VxForm::QueryFormatShort, {0, 0, 0, 0, 0});
    EXPECT_EQ(r.integer, 1);
    host.send("MSC:PARM cal,0");
    r = request(session_.get(), 1119, VxForm::QueryFormatShort, {0, 0, 0, 0, 0});
    EXPECT_EQ(r.integer, 0);
  }
  EXPECT_EQ(host.errors(), "0,\": No errors\"");
}

TEST_P(VexoilRequests, RefusedUnsentWithoutACommandOrWithTheWrongForm) {
  // A peak-profile block whose header and first line carry a second command.
  std::vector<uint8_t> injected(244 + 512 * 24, 0);
  const char header[] = "1.0;:MSC:RDY ON";
  // The terminator is not copied, but the zeroed vector supplies one. The ";:" in the text is what
  // would begin a second command.
  std::memcpy(injected.data() + 4, header, sizeof header - 1);
  std::memcpy(injected.data() + 244, header, sizeof header - 1);
  const auto address = [](const std::vector<uint8_t>& b) {
    return reinterpret_cast<intptr_t>(b.data());
  };
  struct Case {
    int id;
    VxForm form;
    // The words live as long as the array below only because each row is brace-initialised in
    // place; a copied row would not keep them alive.
    std::initializer_list<intptr_t> words;
    // The reverse of the flags in the outer Case: true means the request must be refused on that
    // family.
    bool quill, heron;  // refused on this family
  };
  const Case cases[] = {
      {1131, VxForm::WriteFormat, {0, 0, lowWord(50.0), highWord(50.0)}, true, true},
      {1135, VxForm::QueryFunctionDouble, {}, true, true},
      {1077, VxForm::QueryFunctionDouble, {}, true, false},
      {1132, VxForm::WriteFormat, {180}, true, false},
      {1136, VxForm::WriteFunction, {}, true, false},
      {1137, VxForm::QueryFunctionDouble, {}, true, false},
      {1040, VxForm::QueryFunctionLong, {}, true, true},    // the wrong form
      {1090, VxForm::WriteFormat, {}, true, true},          // the wrong form
      {1033, VxForm::WriteFunction, {}, true, true},        // no such id
      {1112, VxForm::WriteFormat, {halves(8, 100)}, true, true},  // a zone without a name
      // Peak-profile texts from a tune file that would start another command.
      {1122, VxForm::WriteFormat, {address(injected)}, true, true},
      {1123, VxForm::WriteFormat, {1, address(injected)}, true, true},
  };
  for (const Case& c : cases) {
    if (!(heron() ? c.heron : c.quill)) continue;
    // Emptied for each row so that the single entry expected below belongs to this request: a
    // refusal is logged too, with empty text.
    log_.clear();
    const VxReply r = request(session_.get(), c.id, c.form, c.words);
    EXPECT_EQ(r.status, TQIL_CMD_ERROR) << c.id;
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].scpi, "") << c.id << " sent nothing";
  }
}

TEST_P(VexoilRequests, LensTableFromTheDynamicRampBlock) {
  uint8_t block[1840] = {};
  put<int16_t>(block, 0, 1);    // entry 0 in use
  put<int16_t>(block, 2, 1);    // amuo
  put<int16_t>(block, 14, 4);   // two pairs
  put<double>(block, 16, 50.0);
  put<double>(block, 24, 10.0);
  put<double>(block, 32, 500.0);
  put<double>(block, 40, 30.0);
  // Entry 1 starts at 176. Its in-use word stays 0 while a parameter number is set, so the
  // expected text shows that the number alone does not bring it in.
  put<int16_t>(block, 176 + 2, 7);  // entry 1 not in use
  // The low half of the first word is nonzero here and 0 in the second request, which only clears
  // the table. The 4 at offset 14 counts doubles, giving the four numbers 50,10,500,30.
  const VxReply r = request(session_.get(), 1094, VxForm::WriteFormatSize,
                            {(1 << 16) | 6, reinterpret_cast<intptr_t>(block)}, 1840);
  EXPECT_EQ(r.status, 0) << r.errorText;
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().scpi,
            "LENS:TBL:CLR\nLENS:FUNC PIECE;:LENS:NAME amuo;:LENS:FUNC:PARM 50,10,500,30;"
            ":LENS:TBL:DEF");
  // Ramping off: the table is only cleared.
  const VxReply off = request(session_.get(), 1094, VxForm::WriteFormatSize,
                              {1 << 16, reinterpret_cast<intptr_t>(block)}, 40);
  EXPECT_EQ(off.status, 0) << off.errorText;
  EXPECT_EQ(log_.back().scpi, "LENS:TBL:CLR");
}

// Each value names the preset controller and the session's family, and heron() relies on its
// prefix.
INSTANTIATE_TEST_SUITE_P(Families, VexoilRequests, ::testing::Values("quill", "heron-1d"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "heron-1d" becomes "heron_1d".
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
