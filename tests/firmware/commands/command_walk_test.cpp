// Every command form of the command set, read from the table the tree is generated from, sent
// through the parser: header matching (full path and with the default nodes left out), one
// valid argument list built by the form's parameter descriptors, the evaluator's call of the
// form's stub, and the handler's answer -- the "not available" error for every hook-bound form
// whose handler is not installed, the installed handler's values for the common commands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "tests/firmware/commands/command_rig.h"

namespace {

struct Form {
  std::string root, family, binding;
  std::vector<std::pair<std::string, bool>> nodes;  // name, may be left out
  bool command = false, query = false;
  std::string handler;  // handler= option, empty for the naming rule
  std::map<std::string, std::string> options;
  int line = 0;
};

std::vector<Form> readForms() {
  std::ifstream in(CMD_TABLE_PATH);
  EXPECT_TRUE(in.good()) << CMD_TABLE_PATH;
  std::vector<Form> forms;
  std::string line, root, family, binding;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "count" || first == "lang") continue;
    if (first == "root") {
      words >> root >> family >> binding;
      continue;
    }
    Form f;
    f.root = root;
    f.family = family;
    f.binding = binding;
    f.line = number;
    std::string path = first;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "[?]") == 0) {
      f.command = f.query = true;
      path.resize(path.size() - 3);
    } else if (path.back() == '?') {
      f.query = true;
      path.pop_back();
    } else {
      f.command = true;
    }
    static const std::regex node(R"((^|:|\[:)([*A-Z0-9_]+)\]?)");
    for (std::sregex_iterator it(path.begin(), path.end(), node), end; it != end; ++it) {
      f.nodes.emplace_back((*it)[2].str(), (*it)[1].str() == "[:");
    }
    std::string option;
    while (words >> option) {
      const size_t eq = option.find('=');
      f.options[option.substr(0, eq)] = option.substr(eq + 1);
    }
    f.handler = f.options.count("handler") ? f.options["handler"] : "";
    forms.push_back(f);
  }
  return forms;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string fullPath(const Form& f, bool withDefaults) {
  std::string out;
  for (const auto& [name, optional] : f.nodes) {
    if (optional && !withDefaults) continue;
    if (!out.empty()) out += ':';
    out += name;
  }
  return out;
}

// The handler of the naming rule, without "_q".
std::string ruleName(const Form& f) {
  // Appended piece by piece: GCC 12 at -O3 misreads "_" + lower(...) as an overlapping copy.
  if (f.family == "ieee") return std::string("ieee_").append(lower(f.nodes[0].first.substr(1)));
  std::string out = f.family;
  for (const auto& n : f.nodes) out.append("_").append(lower(n.first));
  return out;
}

std::string baseName(const Form& f) {
  if (f.handler.empty()) return ruleName(f);
  const std::string& h = f.handler;
  return h.size() > 2 && h.compare(h.size() - 2, 2, "_q") == 0 ? h.substr(0, h.size() - 2) : h;
}

int fcodIndex(const std::string& name) {
  for (uint32_t i = 0; i < CMD_FCOD_COUNT; ++i) {
    if (name == cmd_fcodNames[i]) return static_cast<int>(i);
  }
  return -1;
}

// One valid argument per parameter kind; "any" gets one of every lexical kind.
std::string arguments(const std::string& kinds) {
  static const std::map<std::string, std::string> sample = {
      {"i16", "5"},       {"i32", "70000"},  {"nd32", "#H1F"},      {"f32", "1.5"},
      {"f64", "2.5"},     {"f64w", "WORD"},  {"f64sw", "'text'"},   {"i32s", "'a date'"},
      {"bool", "ON"},     {"word", "ABC"},   {"str", "'abc'"},      {"block", "#15hello"},
      {"i16mm", "MAX"},   {"any", "1,'a',B,#13xyz,#HFF"}};
  std::string out;
  std::stringstream list(kinds);
  std::string kind;
  while (std::getline(list, kind, ',')) {
    const std::string plain = kind.substr(0, kind.find_first_of("?*"));
    if (!out.empty()) out += ',';
    out += sample.at(plain);
  }
  return out;
}

TEST(CommandWalk, EveryFormReachesItsStubAndAnswersNotAvailable) {
  cmdResetHandlerHooks();
  const std::vector<Form> forms = readForms();
  ASSERT_EQ(forms.size(), 358u);
  // The path a handler names in its answer: the form named by the rule, else the form itself.
  std::map<std::string, std::string> rulePath;
  for (const Form& f : forms) rulePath[ruleName(f)] = fullPath(f, true);
  // A handler's kinds are those of its first form; its aliases give the same or none.
  std::map<std::string, const Form*> firstForm;
  for (const Form& f : forms) firstForm.emplace(baseName(f), &f);
  cmdtest::PostCapture posts;
  int walked = 0;
  for (const Form& f : forms) {
    for (const bool query : {false, true}) {
      if (query ? !f.query : !f.command) continue;
      const std::string base = baseName(f);
      // The function code the node must reach: query-only codes of common and general
      // handlers keep "_q" in their name.
      int code = fcodIndex("FCOD_" + base);
      if (code < 0) code = fcodIndex("FCOD_" + base + "_q");
      ASSERT_GE(code, 0) << base;
      const auto found = rulePath.find(base);
      const std::string answered =
          (found != rulePath.end() ? found->second : fullPath(f, true)) + (query ? "?" : "");
      const Form& described = *firstForm.at(base);
      std::string kinds;
      const char* key = query ? "qpar" : "par";
      if (described.options.count(key)) kinds = described.options.at(key);
      const std::string args = arguments(kinds);
      for (const bool withDefaults : {true, false}) {
        const std::string header = fullPath(f, withDefaults) + (query ? "?" : "");
        if (!withDefaults && header == fullPath(f, true) + (query ? "?" : "")) continue;
        const std::string text = args.empty() ? header : header + " " + args;
        SCOPED_TRACE("line " + std::to_string(f.line) + ": " + text);
        cmdtest::Rig rig;
        // Hand-written handlers are driven through real sessions in their own tests.
        const bool handWritten = f.binding == "extern";
        rig.evaluator.callStubs = !handWritten;
        rig.parse(text);
        EXPECT_EQ(rig.errors(), std::vector<int16_t>{});
        ASSERT_EQ(rig.evaluator.calls.size(), 1u);
        EXPECT_EQ(rig.evaluator.calls[0].fcod, inst_sevaluator_FcodTable[code]);
        EXPECT_EQ(rig.evaluator.calls[0].query, query ? 1u : 0u);
        ++walked;
        if (handWritten) continue;
        const std::vector<std::string> entries = posts.take();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind("-310,", 0), 0u) << entries[0];
        EXPECT_NE(entries[0].find("Command not available: " + answered), std::string::npos)
            << entries[0];
      }
    }
  }
  EXPECT_GT(walked, 514);  // every stub at least once, default-node spellings on top
}

TEST(CommandWalk, HeadersTheTreeRefuses) {
  struct Row {
    const char* text;
    int16_t error;  // SCPI number filed
  };
  const Row rows[] = {
      {"ACQ?", -113},             // no node on ACQ's default chain takes a query
      {"MSDC:ES:READ", -113},     // the read child is a query only
      {"MSDC:ES:WRIT?", -113},    // the write child is a command only
      {"MSDC:MSE:READ", -113},
      {"MSDC:MSE:WRIT?", -113},
      {"ACQ:BUFF", -113},         // query only
      {"ACQ:STOP?", -113},        // command only
      {"ACQ:NOPE", -113},         // no such mnemonic
      {"*IDN", -113},
      {"*ESE", -109},             // its value is required
      {"*CLS 1", -108},
      {"*ESE 'x'", -158},         // no string at this position
      {"RTC:DIAG:RAM 5", -128},   // a block only
      {"DIAG:OPCT 1", -109},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    cmdtest::Rig rig;
    rig.parse(r.text);
    EXPECT_EQ(rig.errors(), std::vector<int16_t>{r.error});
    EXPECT_TRUE(rig.evaluator.calls.empty());
  }
}

// MSC:MON? takes 80 names, the most positions of any form: 80 names of the longest spelling a
// word can have fit the parser's work area and reach the stub; an 81st is one too many.
TEST(CommandWalk, TheLargestFormTakesEightyOfTheLongestNames) {
  cmdResetHandlerHooks();
  const auto names = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      std::string name = "D1_LENS" + std::to_string(10000 + i);  // 12 characters
      out += (i == 0 ? "" : ",") + name;
    }
    return out;
  };
  cmdtest::PostCapture posts;
  {
    cmdtest::Rig rig;
    rig.parse("MSC:MON? " + names(80));
    EXPECT_EQ(rig.errors(), std::vector<int16_t>{});
    ASSERT_EQ(rig.evaluator.calls.size(), 1u);
    EXPECT_EQ(rig.evaluator.calls[0].fcod, FCOD_ms_msc_mon);
    const std::vector<std::string> entries = posts.take();
    ASSERT_EQ(entries.size(), 1u);
    // The handler got the names: without a model's parameters it refuses the first one.
    EXPECT_NE(entries[0].find("Unrecognized monitor name: \"D1_LENS10000\""), std::string::npos)
        << entries[0];
  }
  {
    cmdtest::Rig rig;
    rig.parse("MSC:MON? " + names(81));
    EXPECT_EQ(rig.errors(), std::vector<int16_t>{-108});
    EXPECT_TRUE(rig.evaluator.calls.empty());
    EXPECT_TRUE(posts.take().empty());
  }
}

TEST(CommandWalk, DefaultNodesAndAliasesReachTheSameCode) {
  struct Row {
    const char* text;
    const SeFcodRecord* const& fcod;
    uint32_t query;
  };
  const Row rows[] = {
      {"ACQ SCN", FCOD_ms_acq_strt, 0},
      {"ACQ1 SCN", FCOD_ms_acq_strt, 0},  // a trailing 1 also names the bare node
      {"DAT?", FCOD_com_dat_read_q, 1},
      {"ERR?", FCOD_com_err_read_q, 1},
      {"LENS WORD", FCOD_ms_lens_name, 0},
      {"RUN:TBL:DESC? 3", FCOD_com_run_tbl_def_desc_q, 1},
      {"SR", FCOD_com_run_strt, 0},
      {"SENS? TEMP", FCOD_ms_msc_sens_read, 1},
      {"MSC:SENS:READ? TEMP", FCOD_ms_msc_sens_read, 1},
      {"MSC:VALV LENS1,1", FCOD_ms_msc_parm_set, 0},
      {"MSC:FLT?", FCOD_ms_msc_flt_stat_summ, 1},
      {"ACQ:TOGL MASS,1,2", FCOD_ms_acq_togl_parm_nowt, 0},
      {"MSDC:ES:WRIT 1", FCOD_ms_msdc_es, 0},
      {"MSDC:ES?", FCOD_ms_msdc_es, 1},
      {"msc:parm:prog 1", FCOD_ms_msc_parm_prog_set, 0},
      {"SYS:STAT?", FCOD_ms_sys_stat, 1},
      {"TEST?", FCOD_ms_test_conf, 1},
  };
  cmdtest::PostCapture posts;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    cmdtest::Rig rig;
    // Only the code is looked at: built roots' handlers need a real session.
    rig.evaluator.callStubs = false;
    rig.parse(r.text);
    EXPECT_EQ(rig.errors(), std::vector<int16_t>{});
    ASSERT_EQ(rig.evaluator.calls.size(), 1u);
    EXPECT_EQ(rig.evaluator.calls[0].fcod, r.fcod);
    EXPECT_EQ(rig.evaluator.calls[0].query, r.query);
    posts.take();
  }
}

// ---- the common commands through installed handlers --------------------------------------

std::vector<std::string> seen;

std::string slot(const void* handle) {
  for (int i = 0; i < 16; ++i) {
    if (handle == cmdtest::handleObject(i)) return std::to_string(i);
  }
  return "?";
}

int16_t recEse(HrReporter* hr, int16_t n) {
  seen.push_back("ese " + slot(hr) + " " + std::to_string(n));
  return n > 255 ? hap_argOutOfRange : hap_OK;
}
int16_t recSre(HrReporter* hr, int16_t n) {
  seen.push_back("sre " + slot(hr) + " " + std::to_string(n));
  return hap_OK;
}
int16_t recEseQ(HrReporter* hr, int16_t* reply) {
  seen.push_back("ese? " + slot(hr));
  *reply = -42;
  return hap_OK;
}
int16_t recCls(HrReporter* hr, HrReporter* bkgd) {
  seen.push_back("cls " + slot(hr) + " " + slot(bkgd));
  return hap_OK;
}
int16_t recRst(PyxIStateHandle* istate) {
  seen.push_back("rst " + slot(istate));
  return hap_OK;
}
int16_t recIdnQ(PyxUserInfo* user, const char** reply) {
  seen.push_back("idn? " + slot(user));
  *reply = "MAKER,MODEL,0,5.01.63";
  return hap_OK;
}

TEST(CommandWalk, CommonCommandStubsPassHandlesAndValues) {
  CommandHandlerHooks hooks;
  hooks.ieee_ese = recEse;
  hooks.ieee_sre = recSre;
  hooks.ieee_ese_q = recEseQ;
  hooks.ieee_cls = recCls;
  hooks.ieee_rst = recRst;
  hooks.ieee_idn_q = recIdnQ;
  cmdInstallHandlerHooks(hooks);
  struct Row {
    const char* text;
    std::vector<std::string> calls;
    std::string output;
    std::vector<int16_t> errors;
  };
  const Row rows[] = {
      {"*ESE 5", {"ese 6 5"}, "", {}},
      {"*ESE MAX", {"ese 6 2"}, "", {}},
      {"*ESE MAXIMUM", {"ese 6 2"}, "", {}},
      {"*ese min", {"ese 6 1"}, "", {}},
      {"*ESE #H0F", {"ese 6 15"}, "", {}},
      {"*ESE 256", {"ese 6 256"}, "", {-222}},  // the handler's result reaches the parser
      {"*SRE 255", {"sre 6 255"}, "", {}},
      {"*ESE?", {"ese? 6"}, "-42\n", {}},
      {"*CLS", {"cls 6 11"}, "", {}},
      {"*RST", {"rst 1"}, "", {}},
      {"*IDN?", {"idn? 15"}, "MAKER,MODEL,0,5.01.63\n", {}},
      {"*ESE 3;*IDN?", {"ese 6 3", "idn? 15"}, "MAKER,MODEL,0,5.01.63\n", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    seen.clear();
    cmdtest::Rig rig;
    rig.parse(r.text);
    EXPECT_EQ(seen, r.calls);
    EXPECT_EQ(rig.stream.output, r.output);
    EXPECT_EQ(rig.errors(), r.errors);
  }
  // Forms whose handler was not installed still answer "not available"; a reset puts the
  // installed ones back to that answer.
  cmdtest::PostCapture posts;
  struct Fallback {
    const char* text;
    bool resetFirst;
    const char* answer;
  };
  for (const Fallback& f : {Fallback{"*OPC", false, "Command not available: *OPC"},
                            Fallback{"*ESE 1", true, "Command not available: *ESE"}}) {
    if (f.resetFirst) cmdResetHandlerHooks();
    seen.clear();
    cmdtest::Rig rig;
    rig.parse(f.text);
    EXPECT_TRUE(seen.empty()) << f.text;
    const std::vector<std::string> entries = posts.take();
    ASSERT_EQ(entries.size(), 1u) << f.text;
    EXPECT_NE(entries[0].find(f.answer), std::string::npos) << entries[0];
  }
  cmdResetHandlerHooks();
}

}  // namespace
