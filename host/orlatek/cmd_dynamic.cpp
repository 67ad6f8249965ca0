// The DYNAMIC command's parsing and its edits of the live dynamic-ramp table. The parser walks
// the raw line token by token: a name, a comma, the end; numbers are expressions evaluated where
// they stand, after which the parser already stands on the next token.
#include "host/orlatek/cmd_dynamic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/orlatek/config_load.h"
#include "host/orlatek/dynamic_display.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_defs.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Parses one DYNAMIC line and applies it directly to LiveTune.dynamicRamp, without a working copy.
// DynamicCommandRun reads the first argument and either lists, clears or finds a parameter; for a
// parameter, subcommandRun picks the edit, read or plot. All of them share one parser, and ArgNext
// is the step between arguments, so each routine must leave the parser where the next one expects
// it. An entry counts as ramped while its inUse is set, and rampingEnabled is the switch over the
// whole table. Disabled entries keep their parameter and pairs, which lets ENABLE bring them back.
constexpr int kSyntaxError = 8030;
constexpr int kNotEnabledForRamping = 8046;
constexpr int kParamNotEnabledNamed = 8047;
constexpr int kTooManyPairs = 8048;
constexpr int kDataNotAvailable = 8049;
constexpr int kMassOrder = 8050;
constexpr int kNoEntry = 8061;
constexpr int kParamNotEnabled = 8062;
constexpr int kNotDynamicallyRampable = 8070;
constexpr int kTextCleared = 2254;
constexpr int kTextNoneEnabled = 2255;
constexpr int kTextPiecewise = 2257;
constexpr int kTextDone = 2253;

// The values array holds mass and setting in turn, so it has room for half as many pairs as
// values.
constexpr int kMaxPairs = static_cast<int>(kDynamicRampValues) / 2;
constexpr int kEntries = static_cast<int>(kDynamicRampEntries);
// Characters taken of a variable name for a key text, of a key text and of a parameter's name.
constexpr size_t kKeyVariableChars = 15;
constexpr size_t kKeyChars = 199;
constexpr size_t kNameChars = 20;

const char* const kFirstWords[] = {"LIST", "CLEAR"};
const char* const kSubcommandsA[] = {"ENABLE", "DISABLE", "SET"};
const char* const kSubcommandsB[] = {"APPEND", "READ", "PLOT", "INSTALL"};
// The order must follow the two keyword arrays, because subcommandRun casts a match index to Sub.
// Words of the second array are offset by 3: PLOT is index 2 there and becomes 5, Sub::Plot.
enum class Sub { Enable, Disable, Set, Append, Read, Plot, Install };

DynamicRampTable& table() { return LiveTune.dynamicRamp; }

void doneShow() {
  char text[CP_MSG_SIZE];
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextDone);
}

// The first entry in use with this parameter, or -1.
int entryInUse(const DynamicRampTable& t, int parameter) {
  for (int e = 0; e < kEntries; ++e) {
    // paramIndex alone is not enough, since a disabled entry keeps its parameter.
    if (t.entries[e].inUse != 0 && t.entries[e].paramIndex == parameter) return e;
  }
  return -1;
}

// The current token as an optional variable name at argument `position`: a name, or none for the
// end of the line or a comma (an empty argument); 6032 for anything else. *empty tells whether
// the argument was empty, so that the step past it is taken where the parser stands.
int variableArg(CParse* parser, int position, size_t maxChars, std::string* name, bool* empty) {
  name->clear();
  *empty = false;
  switch (parser->GetToken()) {
    case CP_TOKEN_IDENT:
      *name = std::string(parser->TokenText()).substr(0, maxChars);
      return 0;
    case CP_TOKEN_END:
    case CP_TOKEN_COMMA:
      *empty = true;
      return 0;
    default:
      return cp_PrepErrMsg(CP_ST_WRONG_ARG, position);
  }
}

int listRun(CParse* parser) {
  DynamicRampTable& t = table();
  std::string message;
  // With ramping off the variable arguments are not even read, and the text for no enabled
  // parameter is shown.
  if (t.rampingEnabled != 0) {
    for (int e = 0; e < kEntries; ++e) {
      // LIST is argument 1, so entry 0 belongs to argument 2.
      const int position = e + 2;
      bool empty = parser->GetToken() == CP_TOKEN_END || parser->GetToken() == CP_TOKEN_COMMA;
      const DynamicRampEntry& entry = t.entries[e];
      // The argument of an entry out of use is stepped over and its variable left alone. In LIST,
      // a, b, c with entry 1 disabled, a and c are set and b keeps its old value.
      if (entry.inUse != 0) {
        std::string name;
        if (const int status = variableArg(parser, position, kKeyVariableChars, &name, &empty);
            status != 0) {
          return status;
        }
        char key[kKeyChars + 1] = "";
        ParamKeyGet(entry.paramIndex, key, sizeof key);
        if (!name.empty()) {
          if (const int status = cp_SetString(name.c_str(), key); status != 0) {
            return cp_PrepErrMsg(status);
          }
        }
        message += key;
        message += ',';
      }
      // An empty argument is passed where the parser stands; a written one is stepped over.
      if (const int status = ArgNext(parser, empty); status != 0) return status;
    }
  }
  // Each key was added with a comma behind it, so the last one is surplus.
  if (!message.empty()) message.pop_back();
  if (message.empty()) message = StringTableText(kTextNoneEnabled);
  cp_PutMsg(CP_MSG_INFO, message.c_str());
  return 0;
}

int clearRun() {
  DynamicRampTable& t = table();
  t.rampingEnabled = 0;
  // Only the marks go; parameter and pairs stay for a later ENABLE.
  for (DynamicRampEntry& entry : t.entries) entry.inUse = 0;
  char text[CP_MSG_SIZE];
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextCleared);
  return 0;
}

// SET and APPEND on the entry in use with the parameter: pairs read until the end of the line,
// each mass within the mass range and at least the spacing above the one before, each setting
// limited and snapped to its parameter's step. Any error puts the entry's pairs back.
int pointsParse(CParse* parser, int parameter, bool append) {
  DynamicRampTable& t = table();
  if (t.rampingEnabled == 0) return cp_PrepErrMsg(kNotEnabledForRamping);
  const int e = entryInUse(t, parameter);
  if (e < 0) {
    char name[kNameChars + 1] = "";
    ParamNameGet(parameter, name, sizeof name);
    return cp_PrepErrMsg(kParamNotEnabledNamed, name);
  }
  DynamicRampEntry& entry = t.entries[e];
  double savedValues[kDynamicRampValues];
  // The loop writes into the live entry as it reads, and the lower limit for the next mass is
  // taken from there, so the old pairs must be kept aside for an error further along the line.
  std::memcpy(savedValues, entry.values, sizeof savedValues);
  const int16_t savedCount = entry.valueCount;

  // SET starts at 0 and overwrites; APPEND goes on behind the stored pairs. The clamp keeps the
  // index inside the array, and the mask drops half a pair: a count of 7 continues at 6.
  int count = append ? std::clamp<int>(entry.valueCount, 0, kDynamicRampValues) & ~1 : 0;
  int status = 0;
  while (count < static_cast<int>(kDynamicRampValues)) {
    const int token = parser->GetToken();
    // An empty argument ends the list just as the end of the line does.
    if (token == CP_TOKEN_END || token == CP_TOKEN_COMMA) break;
    // count - 2 is the mass of the pair before, which for APPEND may be a stored one. After mass
    // 69 with a spacing of 1.0, the next must be at least 70.
    const double lower =
        count == 0 ? LiveTune.minimumMass : entry.values[count - 2] + entry.massSpacing;
    double mass = 0.0;
    if ((status = parser->ScalarExprAnalyze(&mass)) != 0) break;
    // The expression has already left the parser on the next token, so ArgNext must not advance
    // first; it would skip the comma.
    if ((status = ArgNext(parser, true)) != 0) break;
    if (mass < lower || mass > LiveTune.maximumMass) {
      status = cp_PrepErrMsg(kMassOrder);
      break;
    }
    entry.values[count] = mass;
    double setting = LiveTune.paramValues[parameter];
    entry.values[count + 1] = setting;
    if ((status = parser->ScalarExprAnalyze(&setting)) != 0) break;
    if ((status = ArgNext(parser, true)) != 0) break;
    if (ParamValueLimit(parameter, 1, &setting) != 0) {
      char name[kNameChars + 1] = "";
      char range[128] = "";
      ParamNameGet(parameter, name, sizeof name);
      ParamRangeFormat(parameter, range, sizeof range);
      status = cp_PrepErrMsg(kParamRangeStatus, name, range);
      break;
    }
    // ParamValueLimit may have changed the setting through its pointer, so it is stored again
    // here.
    entry.values[count + 1] = setting;
    count += 2;
  }
  // The loop also stops when the array is full. Anything still on the line is then one pair too
  // many, while exactly filling the array is fine.
  if (status == 0 && count >= static_cast<int>(kDynamicRampValues) &&
      parser->GetToken() != CP_TOKEN_END) {
    status = cp_PrepErrMsg(kTooManyPairs, kMaxPairs);
  }
  // This is reached by SET without pairs, or by APPEND without pairs on an entry that has none.
  // APPEND without pairs on a filled entry succeeds and changes nothing.
  if (status == 0 && count == 0) status = cp_PrepErrMsg(kSyntaxError);
  if (status != 0) {
    std::memcpy(entry.values, savedValues, sizeof savedValues);
    entry.valueCount = savedCount;
    return status;
  }
  // The count is of values, not pairs, and is written only once the whole line has been accepted.
  entry.valueCount = static_cast<int16_t>(count);
  return 0;
}

// READ [, n [, massVar [, settingVar]]] on the entry in use with the parameter.
int pointRead(CParse* parser, int parameter) {
  const DynamicRampTable& t = table();
  const int e = entryInUse(t, parameter);
  if (e < 0) return cp_PrepErrMsg(kParamNotEnabled);
  const DynamicRampEntry& entry = t.entries[e];
  double number = 1.0;
  if (const int status = parser->ScalarExprAnalyze(&number); status != 0) return status;
  if (const int status = ArgNext(parser, true); status != 0) return status;
  const int n = DoubleToInt32Clamp(number);
  // valueCount counts single values: with 6 stored, n = 3 is the last pair and n = 4 would need 8.
  // The 64-bit product keeps a huge n from overflowing, and n below 1 passes on to the pair count.
  if (static_cast<int64_t>(entry.valueCount) < 2 * static_cast<int64_t>(n)) {
    return cp_PrepErrMsg(kDataNotAvailable);
  }
  if (n >= 1) {
    std::string names[2];
    for (int k = 0; k < 2; ++k) {
      bool empty = false;
      // Parameter, READ and n are arguments 1 to 3, so the mass variable is argument 4 and the
      // setting variable argument 5.
      if (const int status = variableArg(parser, 4 + k, CP_NAME_MAX, &names[k], &empty);
          status != 0) {
        return status;
      }
      if (const int status = ArgNext(parser, empty); status != 0) return status;
    }
    // Pairs are numbered from 1: n = 3 reads values[4] and values[5].
    const double mass = entry.values[2 * (n - 1)];
    const double setting = entry.values[2 * (n - 1) + 1];
    if (!names[0].empty()) {
      if (const int status = cp_SetScalar(names[0].c_str(), mass); status != 0) {
        return cp_PrepErrMsg(status);
      }
    }
    if (!names[1].empty()) {
      if (const int status = cp_SetScalar(names[1].c_str(), setting); status != 0) {
        return cp_PrepErrMsg(status);
      }
    }
    char text[CP_MSG_SIZE];
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextPiecewise, n, mass, setting);
    return 0;
  }
  std::string name;
  bool empty = false;
  if (const int status = variableArg(parser, 4, CP_NAME_MAX, &name, &empty); status != 0) {
    return status;
  }
  if (!name.empty()) {
    if (const int status = cp_SetScalar(name.c_str(), entry.valueCount / 2); status != 0) {
      return cp_PrepErrMsg(status);
    }
  }
  doneShow();
  return 0;
}

int enableRun(int parameter) {
  DynamicRampTable& t = table();
  for (DynamicRampEntry& entry : t.entries) {
    // inUse is not tested, because the entry sought is normally a disabled one. An entry already
    // in use is simply confirmed.
    if (entry.paramIndex != parameter) continue;
    entry.inUse = 1;
    t.rampingEnabled = 1;
    return 0;
  }
  // A parameter never installed has no pairs to bring back.
  return cp_PrepErrMsg(kNoEntry);
}

int installRun(int parameter) {
  DynamicRampTable& t = table();
  for (DynamicRampEntry& entry : t.entries) {
    // The first free entry is taken over, so a disabled parameter that held it can no longer be
    // brought back by ENABLE.
    if (entry.inUse != 0) continue;
    // The pairs of an entry used before stay, as ENABLE would bring them back.
    entry.paramIndex = static_cast<int16_t>(parameter);
    entry.functionKind = 0;
    // This is the smallest step between masses that pointsParse accepts.
    entry.massSpacing = 1.0;
    entry.inUse = 1;
    t.rampingEnabled = 1;
    return 0;
  }
  return cp_PrepErrMsg(kTooManyPairs, kEntries);
}

void disableRun(int parameter) {
  DynamicRampTable& t = table();
  if (t.rampingEnabled == 0) return;
  bool anyInUse = false;
  for (DynamicRampEntry& entry : t.entries) {
    // The loop runs on after a match, since anyInUse must take in the entries behind it. It is
    // updated after the clearing, so disabling the last ramped parameter also switches ramping
    // off.
    if (entry.inUse != 0 && entry.paramIndex == parameter) entry.inUse = 0;
    anyInUse = anyInUse || entry.inUse != 0;
  }
  if (!anyInUse) t.rampingEnabled = 0;
}

int subcommandRun(CParse* parser, int parameter) {
  if (parser->GetToken() != CP_TOKEN_IDENT) return cp_PrepErrMsg(kSyntaxError);
  const std::string word = parser->TokenText();
  Sub sub = Sub::Enable;
  // Any part of a keyword matches and the first hit wins, so the order of the words decides short
  // forms: "S" selects DISABLE and "A" selects ENABLE, while "SE" gives SET and "AP" gives APPEND.
  if (const int a = KeywordMatch(word, kSubcommandsA, 3); a >= 0) {
    sub = static_cast<Sub>(a);
  } else if (const int b = KeywordMatch(word, kSubcommandsB, 4); b >= 0) {
    sub = static_cast<Sub>(3 + b);
  } else {
    return cp_PrepErrMsg(kSyntaxError);
  }
  if (const int status = ArgNext(parser, false); status != 0) return status;

  int status = 0;
  switch (sub) {
    case Sub::Enable:
      status = enableRun(parameter);
      break;
    case Sub::Install:
      status = installRun(parameter);
      break;
    case Sub::Disable:
      // A parameter that is not ramped is no error here; the command still ends with the done
      // text.
      disableRun(parameter);
      break;
    case Sub::Set:
    case Sub::Append:
    case Sub::Read:
    case Sub::Plot:
      // These four need an enabled parameter, so the check comes before any pair is parsed, read
      // or plotted.
      if (DynamicParamLookup(table(), parameter) == 0) return cp_PrepErrMsg(kParamNotEnabled);
      if (sub == Sub::Set || sub == Sub::Append) {
        status = pointsParse(parser, parameter, sub == Sub::Append);
      } else if (sub == Sub::Read) {
        status = pointRead(parser, parameter);
      } else {
        status = DynamicPlot(table(), parameter);
      }
      break;
  }
  if (status != 0) return status;
  doneShow();
  return 0;
}

}  // namespace

int KeywordMatch(const std::string& word, const char* const* keywords, int count) {
  std::string upper = word;
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < count; ++i) {
    if (std::string(keywords[i]).find(upper) != std::string::npos) return i;
  }
  return -1;
}

int ArgNext(CParse* parser, bool here) {
  // Callers pass `here` as true when the argument was empty or an expression, as the parser then
  // already stands on the separator. A name is still the current token and must be passed first.
  if (!here) parser->Advance();
  switch (parser->GetToken()) {
    case CP_TOKEN_COMMA:
      parser->Advance();
      return 0;
    // The end is not stepped over, so listRun can go on asking for arguments after the line has
    // run out.
    case CP_TOKEN_END:
      return 0;
    default:
      return cp_PrepErrMsg(CP_ST_COMMA_OR_END);
  }
}

int DynamicCommandRun(CParse* parser) {
  if (const int status = TuneLoadedCheck(); status != 0) return InstrumentErrorReport(status);
  DynamicRampPending = 1;

  enum class First { List, Clear, Parameter };
  First first = First::List;
  bool consumed = false;
  int parameter = 0;
  switch (parser->GetToken()) {
    case CP_TOKEN_END:
    case CP_TOKEN_COMMA:
      break;
    case CP_TOKEN_IDENT: {
      consumed = true;
      const std::string word = parser->TokenText();
      // LIST and CLEAR are tried before the parameters, so a word that is part of either, such as
      // "EA", is never looked up as a parameter name.
      const int k = KeywordMatch(word, kFirstWords, 2);
      if (k >= 0) {
        first = k == 0 ? First::List : First::Clear;
        break;
      }
      char name[kNameChars + 1] = "";
      int found = 0;
      if (const int status = ParamFindByName(word.c_str(), name, sizeof name, &parameter, &found);
          status != 0) {
        return status;
      }
      if (found == 0) {
        // The separator is checked first, so a malformed line reports that error rather than the
        // unknown name.
        if (const int status = ArgNext(parser, false); status != 0) return status;
        return cp_PrepErrMsg(kSyntaxError);
      }
      unsigned char available = 0;
      const int flags = kelcfg_GetMSParms(ConfigHandle(), 10, parameter, &available, nullptr);
      // The upper 16 bits must hold something: 0x10000 passes and 0xFFFF is refused. Negative
      // results need their own test, because shifting them right does not give 0.
      if (flags < 0 || (flags >> 16) == 0) return cp_PrepErrMsg(kNotDynamicallyRampable);
      first = First::Parameter;
      break;
    }
    default:
      return cp_PrepErrMsg(CP_ST_WRONG_ARG, 1);
  }
  // An omitted first argument leaves the parser on its comma or at the end, so only a word that
  // was read is stepped over.
  if (const int status = ArgNext(parser, !consumed); status != 0) return status;

  switch (first) {
    case First::List:
      return listRun(parser);
    case First::Clear:
      return clearRun();
    case First::Parameter:
      break;
  }
  return subcommandRun(parser, parameter);
}

int CmdDynamic(double** args) {
  const char* line = args[0] != nullptr ? cp_ArgText(args[0]) : "";
  // The non-throwing form gives a null pointer when memory runs out, which becomes a status for
  // the macro.
  std::unique_ptr<CParse> parser(new (std::nothrow) CParse());
  if (parser == nullptr) return StatusPass(cp_PrepErrMsg(CP_ST_NOMEM));
  parser->SetInput(line);
  parser->GetToken();
  // DynamicCommandRun expects to stand behind the command word; otherwise that word would be taken
  // as the first argument.
  parser->Advance();
  return StatusPass(DynamicCommandRun(parser.get()));
}
