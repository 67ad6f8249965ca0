// Fuzz target: the command processor's language core. The input is a macro text, run as a macro
// file would be, with commands of every argument kind (one of them a whole-line command that
// parses its own fields with the parser, as the program's commands do), a function, macro files
// that call each other and themselves, and matrices made from the text's numbers. A run may fail
// with any status, but never crash, hang (a step budget stands in for the user's stop) or keep an
// object once the variables are cleared. The input is also lexed token by token to its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/zarn/core/zarn_core.h"

namespace {

constexpr int STEPS_MAX = 20000;
int steps = 0;

int Between() { return ++steps > STEPS_MAX ? 1 : 0; }

int ReadMacro(const char *name, std::string *text, std::string *path) {
  const std::string upper = name;
  if (upper == "AGAIN" || upper == "again") {
    *text = "_n = _n + 1\nIF _n < 50\nAGAIN\nENDIF";
  } else if (upper == "SUB") {
    *text = "ONERROR CONTINUE\nq = 1 / 0\nMAT m, 3, 2\n_r = m(2, 1) + _status";
  } else {
    return CP_ST_CMD_UNKNOWN;
  }
  *path = upper;
  return 0;
}

// Reads every argument kind back as handlers do.
int Touch(double **args) {
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (args[i] == nullptr) continue;
    sum += *args[i] + static_cast<double>(std::string(cp_ArgText(args[i])).size());
    if (cp_ArgKind(args[i]) == CP_ARG_MATRIX) {
      void *handle = nullptr;
      int rows = 0;
      int cols = 0;
      if (obj_GetObjHandle(cp_ArgObject(args[i]), &handle) != 0 ||
          matrx_GetDim(handle, &rows, &cols) != 0) {
        __builtin_trap();  // a matrix argument is always a live matrix
      }
      double value = 0.0;
      if (matrx_GetElem(handle, rows - 1, cols - 1, &value) != 0) __builtin_trap();
    }
  }
  return cp_SetScalar("_touched", sum);
}

// MAT name, rows, cols: a matrix filled with its indexes, stored under the name.
int Mat(double **args) {
  if (args[0] == nullptr || args[1] == nullptr || args[2] == nullptr) return CP_ST_MISSING_ARG;
  const double r = *args[1];
  const double c = *args[2];
  if (!(r >= 0 && r <= 2000 && c >= 0 && c <= 2000)) return CP_ST_WRONG_ARG;
  void *matrix = nullptr;
  if (const int status = matrx_Create(&matrix, static_cast<int>(r), static_cast<int>(c));
      status != 0) {
    return status;
  }
  matrx_SetElem(matrix, 0, 0, r * c);
  if (const int status = cp_SetObject(cp_ArgText(args[0]), matrix); status != 0) {
    cp_OpCall(matrix, 0, nullptr, nullptr);
    return status;
  }
  return 0;
}

// A whole-line command: up to 5 fields, numbers evaluated, identifiers set.
int Fields(double **args) {
  CParse parser;
  parser.SetInput(cp_ArgText(args[0]));
  parser.GetToken();
  parser.Advance();
  const std::string rest = parser.GetRestOfLine();
  std::vector<std::string> fields;
  if (const int status = cp_SeparateInput(rest.c_str(), 5, &fields); status != 0) return status;
  for (const std::string &field : fields) {
    if (field.empty()) continue;
    parser.SetInput(field.c_str());
    if (parser.GetToken() == CP_TOKEN_IDENT) {
      cp_SetScalar(parser.TokenText(), 1.0);
      continue;
    }
    double value = 0.0;
    if (const int status = parser.ScalarExprAnalyze(&value); status != 0) return status;
    char text[16];
    parser.StringExprAnalyze(text, sizeof text);
  }
  return 0;
}

int Half(double **args, void **result) {
  return scalr_Create(result, args[0] == nullptr ? 0.0 : *args[0] / 2.0);
}

void Register() {
  const unsigned char touch[] = {CP_TYPE_NUMBER, CP_TYPE_TEXT, CP_TYPE_NAME,
                                 static_cast<unsigned char>(cp_GetObjectClassId("MATRX"))};
  const unsigned char number[] = {CP_TYPE_NUMBER};
  cp_AddSpecialCmd("TOUCH", Touch, 0, 4, touch, 0, 0);
  cp_AddCommands(2, "MAT", Mat, 0xFF0000FEu, "FIELDS", Fields, 0);
  cp_AddFunction("HALF", Half, 1, number, 0);
  CpHooks hooks{};
  hooks.betweenStatements = Between;
  hooks.readMacro = ReadMacro;
  cp_SetHooks(&hooks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  CLex lex;
  lex.SetInput(text.c_str());
  for (size_t guard = 0; guard <= size + 1; ++guard) {
    const int type = lex.GetToken();
    if (type == CP_TOKEN_END) break;
    lex.Advance();
  }
  cp_CoreReset();
  Register();
  steps = 0;
  cp_RunText(text.c_str(), "fuzz");
  if (cp_RunDepth() != 0) __builtin_trap();
  cp_CoreReset();
  if (cp_TestLiveObjects() != 0) __builtin_trap();
  return 0;
}
