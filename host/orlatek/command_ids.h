// The numeric ids with which the program names its instrument requests to the instrument-I/O
// library, and the one call form each id is sent with. The library turns an id into the
// instrument's command text; the program fixes the id, the call form and the arguments. No
// Windows header: the table also builds natively.
#pragma once

#include <cstddef>

// The library's call forms (tqil_<form>).
enum class IoCallForm {
  // The three Write forms send without a typed answer; the Query forms carry the type of the
  // answer in their last word. The table below refers to the forms by name, so their numeric
  // values carry no meaning in it.
  WriteFunction,
  WriteFormat,
  WriteFormatSize,
  QueryFunctionShort,
  QueryFunctionWord,
  QueryFunctionLong,
  QueryFunctionDouble,
  QueryFunctionString,
  QueryFormatShort,
  QueryFormatLong,
  QueryFormatDouble,
  QueryFormatString
};

// The values are the numbers handed to the library, so they must not be renumbered or closed up:
// 1036 and 1038, for example, are simply not used. The enum is unscoped, which lets an id convert
// to int and be compared with a plain number, as InstrumentCommandFind does. Setting and reading
// the same thing take separate ids, such as ReqValveSet 1110 and ReqValveState 1119.
enum InstrumentCommandId : int {
  ReqAcqReset = 1034,
  ReqRampPointCount = 1035,
  ReqIoTestResult = 1037,
  ReqPanelRequestText = 1039,
  ReqMsOnState = 1040,
  ReqPanelRequestWord = 1041,
  ReqPanelStatusText = 1042,
  ReqSpectrumSetupValue = 1043,
  ReqMsOffStep = 1044,
  ReqDownloadEnd = 1045,
  ReqDownloadCommit = 1046,
  ReqMsSwitch = 1047,
  ReqFaultWordLong = 1048,
  ReqVacuumStatusValue = 1049,
  ReqVent = 1050,
  ReqPumpDown = 1051,
  ReqVacuumReading = 1054,
  ReqProfileStart = 1057,
  ReqScanStart = 1068,
  ReqPanelReply = 1069,
  ReqSimStart = 1071,
  ReqTurboSpeed = 1074,
  ReqFaultText = 1075,
  ReqSourceType = 1076,
  ReqVacuumGaugeState = 1077,
  ReqCaptureStart = 1082,
  ReqReadback = 1086,
  ReqInterfaceReset = 1090,
  ReqDynamicRampBlock = 1094,
  ReqDataFilter = 1097,
  ReqRfpaSet = 1098,
  ReqMassAxisGainOffset = 1099,
  ReqParamsDownload = 1101,
  ReqParamsDownloadV2 = 1103,
  ReqProfileSetup = 1105,
  ReqScanSetup = 1107,
  ReqMassAxisCalPair = 1108,
  ReqSimTable = 1109,
  ReqValveSet = 1110,
  ReqZoneSetpoint = 1112,
  ReqSimArm = 1116,
  ReqRampSetup = 1117,
  ReqXfer = 1118,
  ReqValveState = 1119,
  ReqDataBlock = 1121,
  ReqPeakProfileHeaderSet = 1122,
  ReqPeakProfileLineSet = 1123,
  ReqPeakProfileHeader = 1124,
  ReqPeakProfileLine = 1125,
  ReqPeakShapeStart = 1126,
  ReqDataFilterEnd = 1127,
  ReqDataFilterEnd4 = 1128,
  ReqCiValveSet = 1130,
  ReqCiFlowSet = 1131,
  ReqVacuumGauge = 1132,
  ReqPressureReadback = 1133,
  ReqCiValveState = 1134,
  ReqCiFlowReading = 1135,
  ReqAutoDipStart = 1136,
  ReqAutoDipResult = 1137,
};

// Describes how one id is used by the program's call sites. The two flags say that at least one
// call site does so, not that each one does; a call site that starts to pass a detail word or to
// ask asynchronously means its flag has to be set here.
struct InstrumentCommandRow {
  InstrumentCommandId id;
  // The enumerator's spelling as text. No check ties it to the id, so a renamed enumerator needs
  // its string changed by hand.
  const char* name;
  IoCallForm form;
  bool detail;        // some call site passes a detail word
  bool asynchronous;  // some call site asks with a window and a completion message
};

// Rows stand in the order of the enum, and a new row goes in at its numeric place, or the
// ascending check below stops the build. ReqVacuumReading is the one row with both flags set, and
// ReqPanelReply the one write with the asynchronous flag; the other asynchronous rows are queries.
inline constexpr InstrumentCommandRow kInstrumentCommands[] = {
    {ReqAcqReset, "ReqAcqReset", IoCallForm::WriteFunction, false, false},
    {ReqRampPointCount, "ReqRampPointCount", IoCallForm::QueryFunctionShort, false, false},
    {ReqIoTestResult, "ReqIoTestResult", IoCallForm::QueryFunctionLong, true, false},
    {ReqPanelRequestText, "ReqPanelRequestText", IoCallForm::QueryFunctionString, false, true},
    {ReqMsOnState, "ReqMsOnState", IoCallForm::QueryFunctionShort, false, false},
    {ReqPanelRequestWord, "ReqPanelRequestWord", IoCallForm::QueryFunctionShort, false, true},
    {ReqPanelStatusText, "ReqPanelStatusText", IoCallForm::QueryFunctionString, false, true},
    {ReqSpectrumSetupValue, "ReqSpectrumSetupValue", IoCallForm::QueryFunctionShort, false, false},
    {ReqMsOffStep, "ReqMsOffStep", IoCallForm::WriteFunction, false, false},
    {ReqDownloadEnd, "ReqDownloadEnd", IoCallForm::WriteFunction, true, false},
    {ReqDownloadCommit, "ReqDownloadCommit", IoCallForm::WriteFunction, false, false},
    {ReqMsSwitch, "ReqMsSwitch", IoCallForm::WriteFunction, false, false},
    {ReqFaultWordLong, "ReqFaultWordLong", IoCallForm::QueryFunctionLong, false, true},
    {ReqVacuumStatusValue, "ReqVacuumStatusValue", IoCallForm::QueryFunctionShort, false, true},
    {ReqVent, "ReqVent", IoCallForm::WriteFunction, false, false},
    {ReqPumpDown, "ReqPumpDown", IoCallForm::WriteFunction, true, false},
    {ReqVacuumReading, "ReqVacuumReading", IoCallForm::QueryFunctionDouble, true, true},
    {ReqProfileStart, "ReqProfileStart", IoCallForm::WriteFunction, true, false},
    {ReqScanStart, "ReqScanStart", IoCallForm::WriteFunction, true, false},
    {ReqPanelReply, "ReqPanelReply", IoCallForm::WriteFormat, false, true},
    {ReqSimStart, "ReqSimStart", IoCallForm::WriteFunction, true, false},
    {ReqTurboSpeed, "ReqTurboSpeed", IoCallForm::QueryFunctionWord, false, true},
    {ReqFaultText, "ReqFaultText", IoCallForm::QueryFunctionString, false, false},
    {ReqSourceType, "ReqSourceType", IoCallForm::QueryFunctionString, false, false},
    {ReqVacuumGaugeState, "ReqVacuumGaugeState", IoCallForm::QueryFunctionDouble, false, true},
    {ReqCaptureStart, "ReqCaptureStart", IoCallForm::WriteFormat, true, false},
    {ReqReadback, "ReqReadback", IoCallForm::QueryFormatShort, true, false},
    {ReqInterfaceReset, "ReqInterfaceReset", IoCallForm::WriteFunction, false, false},
    {ReqDynamicRampBlock, "ReqDynamicRampBlock", IoCallForm::WriteFormatSize, false, false},
    {ReqDataFilter, "ReqDataFilter", IoCallForm::WriteFormat, false, false},
    {ReqRfpaSet, "ReqRfpaSet", IoCallForm::WriteFormat, true, false},
    {ReqMassAxisGainOffset, "ReqMassAxisGainOffset", IoCallForm::WriteFormat, false, false},
    {ReqParamsDownload, "ReqParamsDownload", IoCallForm::WriteFormat, true, false},
    {ReqParamsDownloadV2, "ReqParamsDownloadV2", IoCallForm::WriteFormat, true, false},
    {ReqProfileSetup, "ReqProfileSetup", IoCallForm::WriteFormat, true, false},
    {ReqScanSetup, "ReqScanSetup", IoCallForm::WriteFormat, false, false},
    {ReqMassAxisCalPair, "ReqMassAxisCalPair", IoCallForm::WriteFormat, false, false},
    {ReqSimTable, "ReqSimTable", IoCallForm::WriteFormatSize, false, false},
    {ReqValveSet, "ReqValveSet", IoCallForm::WriteFormat, true, false},
    {ReqZoneSetpoint, "ReqZoneSetpoint", IoCallForm::WriteFormat, true, false},
    {ReqSimArm, "ReqSimArm", IoCallForm::WriteFormat, false, false},
    {ReqRampSetup, "ReqRampSetup", IoCallForm::WriteFormat, true, false},
    {ReqXfer, "ReqXfer", IoCallForm::QueryFormatLong, true, false},
    {ReqValveState, "ReqValveState", IoCallForm::QueryFormatShort, true, false},
    {ReqDataBlock, "ReqDataBlock", IoCallForm::WriteFormat, true, false},
    {ReqPeakProfileHeaderSet, "ReqPeakProfileHeaderSet", IoCallForm::WriteFormat, false, false},
    {ReqPeakProfileLineSet, "ReqPeakProfileLineSet", IoCallForm::WriteFormat, false, false},
    {ReqPeakProfileHeader, "ReqPeakProfileHeader", IoCallForm::QueryFunctionString, false, false},
    {ReqPeakProfileLine, "ReqPeakProfileLine", IoCallForm::QueryFormatString, false, false},
    {ReqPeakShapeStart, "ReqPeakShapeStart", IoCallForm::WriteFormat, false, false},
    {ReqDataFilterEnd, "ReqDataFilterEnd", IoCallForm::WriteFunction, false, false},
    {ReqDataFilterEnd4, "ReqDataFilterEnd4", IoCallForm::WriteFunction, false, false},
    {ReqCiValveSet, "ReqCiValveSet", IoCallForm::WriteFormat, false, false},
    {ReqCiFlowSet, "ReqCiFlowSet", IoCallForm::WriteFormat, false, false},
    {ReqVacuumGauge, "ReqVacuumGauge", IoCallForm::WriteFormat, false, false},
    {ReqPressureReadback, "ReqPressureReadback", IoCallForm::QueryFormatDouble, true, false},
    {ReqCiValveState, "ReqCiValveState", IoCallForm::QueryFormatShort, false, false},
    {ReqCiFlowReading, "ReqCiFlowReading", IoCallForm::QueryFunctionDouble, false, false},
    {ReqAutoDipStart, "ReqAutoDipStart", IoCallForm::WriteFunction, false, false},
    {ReqAutoDipResult, "ReqAutoDipResult", IoCallForm::QueryFunctionDouble, false, false},
};
// Taken from the array itself, so it follows the table when rows come or go; the fixed 60 below is
// what has to be changed by hand.
inline constexpr size_t kInstrumentCommandCount =
    sizeof kInstrumentCommands / sizeof kInstrumentCommands[0];

// The row of an id; null for an id the program does not use.
constexpr const InstrumentCommandRow* InstrumentCommandFind(int id) {
  // A plain search from the front, which does not rely on the order of the rows. Being constexpr,
  // it can also be used in compile-time checks: InstrumentCommandFind(1050) gives the row of
  // ReqVent.
  for (const InstrumentCommandRow& row : kInstrumentCommands) {
    if (row.id == id) return &row;
  }
  // Reached for numbers in the gaps, such as 1036, as well as for numbers outside 1034 to 1137, so
  // a caller must test for null before using the row.
  return nullptr;
}

namespace instrument_command_checks {
// Compares each row with the one before it. Equal ids fail as well as falling ones, so a passing
// table has no duplicate id, and InstrumentCommandFind has at most one row to find.
constexpr bool ascending() {
  // Starts at 1 because row 0 has no predecessor; i - 1 would wrap around for an unsigned 0.
  for (size_t i = 1; i < kInstrumentCommandCount; ++i) {
    if (kInstrumentCommands[i - 1].id >= kInstrumentCommands[i].id) return false;
  }
  return true;
}
// These checks look at the table, not at the enum: an enumerator added without a row still
// compiles, and InstrumentCommandFind gives null for it. Adding a command therefore means an
// enumerator, a row and a new count here.
static_assert(kInstrumentCommandCount == 60, "the program uses 60 request ids");
static_assert(ascending(), "one row per id, in ascending order");
// Pins both ends of the table. With the strict order above, every other id lies between 1034 and
// 1137. The index 59 is the count less one and moves with it.
static_assert(kInstrumentCommands[0].id == 1034 && kInstrumentCommands[59].id == 1137);
}  // namespace instrument_command_checks
