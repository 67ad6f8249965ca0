/*
 * Enters the program's macro commands and functions into the command processor from one table.
 * Each table entry holds a name, a handler, the argument types as letters, the set it belongs to
 * and the condition under which it applies. The public functions pick a set; setRegister walks the
 * table for it, wanted drops entries that do not fit the instrument type or its context, and
 * registerEntry turns the type letters into the form its registration call takes. Results are 1
 * for success and 0 at the first failure, and a failure stops the sets that would follow.
 */
#include "host/orlatek/command_table.h"

#include <cstring>
#include <vector>

#include "host/orlatek/cmd_capture.h"
#include "host/orlatek/cmd_ci.h"
#include "host/orlatek/cmd_datafiles.h"
#include "host/orlatek/cmd_display.h"
#include "host/orlatek/cmd_dynamic.h"
#include "host/orlatek/cmd_editor.h"
#include "host/orlatek/cmd_files.h"
#include "host/orlatek/cmd_instrument.h"
#include "host/orlatek/cmd_msparm.h"
#include "host/orlatek/cmd_optim.h"
#include "host/orlatek/cmd_print.h"
#include "host/orlatek/cmd_scan.h"
#include "host/orlatek/cmd_settings.h"
#include "host/orlatek/cmd_tune.h"
#include "host/orlatek/cmd_vacuum.h"
#include "host/orlatek/cmd_zones.h"
#include "host/orlatek/func_info.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"

namespace {

// Which registration call enters an entry.
enum class Form {
  Packed,    // cp_AddCommands with a packed type word (up to four arguments; "*": whole line)
  Typed,     // cp_AddSpecialCmd with a list of type bytes
  Function,  // cp_AddFunction
};

// When an entry is registered.
enum class When {
  // The conditions are judged once, by wanted, when the set is registered; a later change of the
  // instrument type or context does not add or remove a command.
  Always,
  NotType4,
  Type2,
  Type4,
  PeakProfileItem,  // instrument context item 31 is 1
  CiSourceItem,     // instrument context item 17 is 1
};

// Each set has its own registration function below. ModelCommandsRegister combines Zone, Panel and
// Ci by instrument type, and Shell is registered on its own.
enum class Set { Shell, Common, Zone, Panel, Ci, Functions };

// Argument types, one letter each: n number, t text, k name (keyword or variable), m matrix;
// "*" a command that parses its whole line itself.
struct Entry {
  const char* name;
  Form form;
  // One of the two handlers is set and the other null, according to the form. The helpers below
  // see to that, so entries are best made through them.
  CpCommandHandler command;
  CpFunctionHandler function;
  const char* types;
  When when;
  Set set;
};

// For commands of up to four arguments or with their own parsing. A fifth type letter would be
// dropped without an error by packedWord, so longer commands use typed.
constexpr Entry cmd(const char* name, const char* types, Set set, When when,
                    CpCommandHandler handler) {
  return Entry{name, Form::Packed, handler, nullptr, types, when, set};
}
// Takes no condition: a command entered this way is registered for each instrument type that gets
// its set.
constexpr Entry typed(const char* name, const char* types, Set set, CpCommandHandler handler) {
  return Entry{name, Form::Typed, handler, nullptr, types, When::Always, set};
}
// The set is fixed to Functions, so FunctionsRegister is the one place that enters these.
constexpr Entry func(const char* name, const char* types, When when,
                     CpFunctionHandler handler) {
  return Entry{name, Form::Function, nullptr, handler, types, when, Set::Functions};
}

// In registration order within each set.
const Entry kTable[] = {
    cmd("GCLEAR", "", Set::Shell, When::Always, CommandCounted<CmdGClear>),
    cmd("FINDBIT", "nnk", Set::Shell, When::Always, CommandCounted<CmdFindBit>),
    cmd("INSTRVIEW", "kn", Set::Shell, When::Always, CommandCounted<CmdInstrView>),
    cmd("LSTSQFIT", "mnn", Set::Shell, When::Always, CommandCounted<CmdLstSqFit>),
    cmd("PAGESIZE", "kk", Set::Shell, When::Always, CommandCounted<CmdPageSize>),

    cmd("ABUNDANCE", "nn", Set::Common, When::Always, CommandCounted<CmdAbundance>),
    cmd("AVERAGES", "kn", Set::Common, When::Always, CommandCounted<CmdAverages>),
    cmd("AXIS", "n", Set::Common, When::NotType4, CommandCounted<CmdAxis>),
    cmd("BUFSIZE", "kn", Set::Common, When::Always, CommandCounted<CmdBufSize>),
    cmd("CAPTURE", "nnt", Set::Common, When::Always, CommandCounted<CmdCapture>),
    cmd("CALVALVE", "knn", Set::Common, When::Always, CommandCounted<CmdCalValve>),
    cmd("CAL_VALVE", "knn", Set::Common, When::Always, CommandCounted<CmdCalValve>),
    cmd("DYNAMIC", "*", Set::Common, When::Always, CommandCounted<CmdDynamic>),
    cmd("EDDISP", "", Set::Common, When::Always, CommandCounted<CmdEdDisp>),
    cmd("EDPARMS", "", Set::Common, When::Always, CommandCounted<CmdEdParms>),
    cmd("EDRAMP", "", Set::Common, When::Always, CommandCounted<CmdEdRamp>),
    cmd("EDITFILEINFO", "n", Set::Common, When::Always, CommandCounted<CmdEditFileInfo>),
    cmd("FRESHTUNE", "n", Set::Common, When::Always, CommandCounted<CmdFreshTune>),
    cmd("GDISPLAY", "n", Set::Common, When::Always, CommandCounted<CmdGDisplay>),
    cmd("GETCONFIG", "tn", Set::Common, When::Always, CommandCounted<CmdGetConfig>),
    cmd("IOTEST", "nn", Set::Common, When::Always, CommandCounted<CmdIoTest>),
    cmd("LOGDATA", "kn", Set::Common, When::Always, CommandCounted<CmdLogData>),
    cmd("MASS", "*", Set::Common, When::Always, CommandCounted<CmdMass>),
    cmd("MASSES", "*", Set::Common, When::Always, CommandCounted<CmdMass>),
    cmd("MASSFACTOR", "n", Set::Common, When::Always, CommandCounted<CmdMassFactor>),
    cmd("MASSGAIN", "kn", Set::Common, When::Always, CommandCounted<CmdMassGain>),
    cmd("MASSOFFSET", "kn", Set::Common, When::Always, CommandCounted<CmdMassOffset>),
    cmd("MASSWINDOW", "n", Set::Common, When::Always, CommandCounted<CmdMassWindow>),
    cmd("MATTOFILE", "mt", Set::Common, When::Always, CommandCounted<CmdMatToFile>),
    cmd("MSCHECK", "k", Set::Common, When::Always, CommandCounted<CmdMsCheck>),
    cmd("MSOFF", "", Set::Common, When::Always, CommandCounted<CmdMsOff>),
    cmd("MSON", "", Set::Common, When::Always, CommandCounted<CmdMsOn>),
    cmd("MSBUILD", "*", Set::Common, When::Always, CommandCounted<CmdMsBuild>),
    cmd("MSCREATE", "tk", Set::Common, When::Always, CommandCounted<CmdMsCreate>),
    cmd("MSCLOSE", "*", Set::Common, When::Always, CommandCounted<CmdMsClose>),
    cmd("MSOPEN", "*", Set::Common, When::Always, CommandCounted<CmdMsOpen>),
    cmd("MSSNAP", "*", Set::Common, When::Always, CommandCounted<CmdMsSnap>),
    cmd("MSWRITE", "*", Set::Common, When::Always, CommandCounted<CmdMsWrite>),
    typed("MSPARMINFO", "kkkkk", Set::Common, CommandCounted<CmdMsParmInfo>),
    cmd("MSPARM", "kkn", Set::Common, When::Always, CommandCounted<CmdMsParm>),
    cmd("MSTATUS", "kn", Set::Common, When::Always, CommandCounted<CmdMStatus>),
    cmd("OPTIM", "tnnn", Set::Common, When::Always, CommandCounted<CmdOptim>),
    cmd("PEAKPARM", "knkn", Set::Common, When::Always, CommandCounted<CmdPeakParm>),
    cmd("PROFILE", "n", Set::Common, When::Always, CommandCounted<CmdProfile>),
    cmd("PROFPARM", "kkn", Set::Common, When::Always, CommandCounted<CmdProfParm>),
    cmd("RAMPSMOOTH", "kn", Set::Common, When::Always, CommandCounted<CmdRampSmooth>),
    cmd("PWIDTHS", "*", Set::Common, When::Always, CommandCounted<CmdPWidths>),
    cmd("SAMPLES", "kn", Set::Common, When::Always, CommandCounted<CmdSamples>),
    cmd("SAVECONFIG", "t", Set::Common, When::Always, CommandCounted<CmdSaveConfig>),
    cmd("SCANPRINT", "kn", Set::Common, When::Always, CommandCounted<CmdScanPrint>),
    cmd("TQINIT", "n", Set::Common, When::Always, CommandCounted<CmdTqInit>),
    cmd("PICKTUNEFILE", "", Set::Common, When::Always, CommandCounted<CmdPickTuneFile>),
    cmd("SETRAMP", "knnn", Set::Common, When::Always, CommandCounted<CmdSetRamp>),
    cmd("SETRFPA", "n", Set::Common, When::Always, CommandCounted<CmdSetRfpa>),
    cmd("SETTHRESH", "knkn", Set::Common, When::Always, CommandCounted<CmdSetThresh>),
    cmd("SETUSER", "nkn", Set::Common, When::Always, CommandCounted<CmdSetUser>),
    cmd("STEPSIZE", "kn", Set::Common, When::Always, CommandCounted<CmdStepSize>),
    cmd("TRACE", "tn", Set::Common, When::Always, CommandCounted<CmdTrace>),
    cmd("VACUUM", "kn", Set::Common, When::Always, CommandCounted<CmdVacuum>),
    cmd("WAIT", "nt", Set::Common, When::Always, CommandCounted<CmdWait>),
    cmd("WIDTHS", "nn", Set::Common, When::NotType4, CommandCounted<CmdWidths>),
    typed("DISPPRINT", "nnnnnn", Set::Common, CommandCounted<CmdDispPrint>),
    typed("FINDMASS", "nnkkn", Set::Common, CommandCounted<CmdFindMass>),
    typed("SC", "nnnnn", Set::Common, CommandCounted<CmdScan>),
    typed("SCAN", "nnnnn", Set::Common, CommandCounted<CmdScan>),
    typed("SCALEMODE", "nnnn", Set::Common, CommandCounted<CmdScaleMode>),
    typed("SIMACQ", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", Set::Common, CommandCounted<CmdSimAcq>),
    typed("SIMRAMP", "knknnn", Set::Common, CommandCounted<CmdSimRamp>),
    typed("STRPRINT", "tnnnn", Set::Common, CommandCounted<CmdStrPrint>),
    typed("THRESHOLD", "nnnn", Set::Common, CommandCounted<CmdThreshold>),
    typed("WINDDISP", "tntnnn", Set::Common, CommandCounted<CmdTextWindowLine>),
    typed("SCANPARM", "kknkn", Set::Common, CommandCounted<CmdScanParm>),

    cmd("EDDYN", "", Set::Zone, When::Always, CommandCounted<CmdEdDyn>),
    cmd("FILTERM", "kkkn", Set::Zone, When::Always, CommandCounted<CmdFilterM>),
    cmd("MSPEAKSHAPE", "", Set::Zone, When::PeakProfileItem, CommandCounted<CmdMsPeakShape>),
    cmd("SETCIACTIVE", "n", Set::Zone, When::CiSourceItem, CommandCounted<CmdSetCiActive>),
    cmd("TEMPEQUIL", "", Set::Zone, When::Always, CommandCounted<CmdTempEquil>),
    cmd("XFER", "nnkk", Set::Zone, When::Type2, CommandCounted<CmdXfer>),
    cmd("XFR", "nnkk", Set::Zone, When::Type2, CommandCounted<CmdXfer>),
    cmd("EDZONE", "", Set::Zone, When::Always, CommandCounted<CmdEdZone>),
    typed("MSTEMP", "kkknkn", Set::Zone, CommandCounted<CmdMsTemp>),

    cmd("QUERYLUI", "n", Set::Panel, When::Always, CommandCounted<CmdQueryLui>),

    cmd("EDCI", "", Set::Ci, When::Always, CommandCounted<CmdEdCi>),
    cmd("CIVALVE", "nkn", Set::Ci, When::Always, CommandCounted<CmdCiValve>),
    cmd("FLOWRATE", "kn", Set::Ci, When::Always, CommandCounted<CmdFlowRate>),
    cmd("GETIONMODE", "", Set::Ci, When::Always, CommandCounted<CmdGetIonMode>),
    cmd("GETPRESSURE", "knn", Set::Ci, When::Always, CommandCounted<CmdGetPressure>),
    cmd("SETPGAUGE", "kn", Set::Ci, When::Always, CommandCounted<CmdSetPGauge>),

    func("AUTODIP", "", When::Type4, FunctionCounted<FuncAutoDip>),
    func("GETMSFAULT", "", When::Always, FunctionCounted<FuncGetMsFault>),
    func("INSTRPARM", "t", When::Always, FunctionCounted<FuncInstrParm>),
    func("MENUSTATE", "n", When::Always, FunctionCounted<FuncMenuState>),
    func("MAXSCANRNG", "", When::Always, FunctionCounted<FuncMaxScanRng>),
    func("MSHWCONFIG", "t", When::Always, FunctionCounted<FuncMsHwConfig>),
};

// Turns the letters into type bytes, one for each argument in order: "mnn" gives the matrix class
// byte and two number bytes.
std::vector<unsigned char> typeBytes(const char* types) {
  std::vector<unsigned char> bytes;
  // The matrix type has no constant; its byte is the low byte of the class id the command
  // processor gives for "MATRX", so it is asked for at run time.
  const unsigned char matrix = static_cast<unsigned char>(cp_GetObjectClassId("MATRX") & 0xFF);
  for (const char* t = types; *t != '\0'; ++t) {
    switch (*t) {
      case 'n': bytes.push_back(CP_TYPE_NUMBER); break;
      case 't': bytes.push_back(CP_TYPE_TEXT); break;
      case 'k': bytes.push_back(CP_TYPE_NAME); break;
      case 'm': bytes.push_back(matrix); break;
      // Other characters add no byte, so a mistyped letter shortens the argument list instead of
      // failing.
      default: break;
    }
  }
  return bytes;
}

// The packed type word: the first argument in the lowest byte, 0xFF after the last when fewer
// than four; 0 for a whole-line command.
unsigned int packedWord(const char* types) {
  // Has to come before the conversion: typeBytes drops the "*", which would make a whole-line
  // command look like one without arguments. The two differ in the result, 0 for "*" and 0xFF for
  // "".
  if (std::strcmp(types, "*") == 0) return 0;
  const std::vector<unsigned char> bytes = typeBytes(types);
  unsigned int word = 0;
  size_t i = 0;
  // For "kn" the name byte lands in bits 0 to 7, the number byte in bits 8 to 15 and the end mark
  // 0xFF in bits 16 to 23.
  for (; i < bytes.size() && i < 4; ++i) word |= static_cast<unsigned int>(bytes[i]) << (8 * i);
  // Four arguments, as in "knkn", fill the word and leave no room for the end mark. The test also
  // keeps the shift below 32 bits, beyond which it would be undefined.
  if (i < 4) word |= 0xFFu << (8 * i);
  return word;
}

// Sets registered without an instrument type pass -1 here. For them a Type2 or Type4 entry would
// be left out and a NotType4 entry taken in; the entries they hold now are all Always.
bool wanted(When when, int modelType) {
  switch (when) {
    case When::Always: return true;
    case When::NotType4: return modelType != 4;
    case When::Type2: return modelType == 2;
    case When::Type4: return modelType == 4;
    // Asks the instrument context at the moment of registration, so cpv_hInstr must already refer
    // to the instrument when the zone commands are entered.
    case When::PeakProfileItem: return ic_GetInstrConfig(cpv_hInstr, 31) == 1;
    case When::CiSourceItem: return ic_GetInstrConfig(cpv_hInstr, 17) == 1;
  }
  return false;
}

// Returns the status of the registration call, where 0 is success; setRegister turns that round
// into its own 1 and 0.
int registerEntry(const Entry& e) {
  switch (e.form) {
    case Form::Packed:
      return cp_AddCommands(1, e.name, e.command, packedWord(e.types));
    case Form::Typed: {
      // The byte list is a local that ends with this block, so its pointer is good for the
      // duration of the call.
      const std::vector<unsigned char> bytes = typeBytes(e.types);
      return cp_AddSpecialCmd(e.name, e.command, 0, static_cast<int>(bytes.size()),
                              bytes.data(), 0, 0);
    }
    case Form::Function: {
      // The function call gets a writable copy of the name. The buffer starts zeroed and one byte
      // is held back, so the copy stays terminated; a name over 15 characters would be cut, and
      // the longest in the table has 10.
      char name[16] = "";
      std::strncpy(name, e.name, sizeof name - 1);
      const std::vector<unsigned char> bytes = typeBytes(e.types);
      return cp_AddFunction(name, e.function, static_cast<int>(bytes.size()), bytes.data(), 0);
    }
  }
  // Reached only with a form outside the enum.
  return CP_ST_REGISTRATION;
}

// Registers the set's entries in table order; 1, or 0 at the first failure.
int setRegister(Set set, int modelType) {
  for (const Entry& e : kTable) {
    // An entry that does not fit the instrument is passed over and does not count as a failure, so
    // a set with nothing to register still gives 1.
    if (e.set != set || !wanted(e.when, modelType)) continue;
    // Entries registered before the failing one stay registered; nothing is taken back here.
    if (registerEntry(e) != 0) return 0;
  }
  return 1;
}

}  // namespace

int ShellCommandsRegister() { return setRegister(Set::Shell, -1); }

// The type matters here for AXIS and WIDTHS, which type 4 does not get.
int CommonCommandsRegister(int modelType) { return setRegister(Set::Common, modelType); }

// The type decides on XFER and XFR, which belong to type 2. MSPEAKSHAPE and SETCIACTIVE depend on
// the instrument context instead.
int ZoneCommandsRegister(int modelType) { return setRegister(Set::Zone, modelType); }

int PanelCommandsRegister() { return setRegister(Set::Panel, -1); }

int CiCommandsRegister() { return setRegister(Set::Ci, -1); }

// AUTODIP is entered for type 4; the other functions are there for each type.
int FunctionsRegister(int modelType) { return setRegister(Set::Functions, modelType); }

// The sets build on one another: type 2 gets the zone commands, type 3 adds the panel set and type
// 4 the chemical-ionization set as well. The && chains end at the first set that fails, so the
// later ones are not tried.
int ModelCommandsRegister(int modelType) {
  switch (modelType) {
    case 2:
      return ZoneCommandsRegister(modelType);
    case 3:
      return PanelCommandsRegister() != 0 && ZoneCommandsRegister(modelType) != 0 ? 1 : 0;
    case 4:
      return CiCommandsRegister() != 0 && PanelCommandsRegister() != 0 &&
                     ZoneCommandsRegister(modelType) != 0
                 ? 1
                 : 0;
    default:
      // Other types have no commands of their own, which is a success, so
      // InstrumentCommandsRegister goes on to the functions.
      return 1;
  }
}

// For type 4 this enters the common commands without AXIS and WIDTHS, then the Ci, Panel and Zone
// sets without XFER and XFR, and last the functions with AUTODIP. The shell commands are not part
// of it and need their own call.
int InstrumentCommandsRegister(int modelType) {
  return CommonCommandsRegister(modelType) != 0 && ModelCommandsRegister(modelType) != 0 &&
                 FunctionsRegister(modelType) != 0
             ? 1
             : 0;
}
