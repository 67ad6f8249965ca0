// The capture, matrix and data utility commands (see cmd_capture.h).
#include "host/orlatek/cmd_capture.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/capture_display.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/poly_fit.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/zarn.h"

// Runs macro commands; those that read arguments take an array of pointers, where a null entry is
// an argument left out, and failures are returned through StatusPass. Results go back as macro
// variables, objects, files or messages. CmdCapture does the most: it acquires a record into the
// shared DataBufferHandle, sets the variables, shows the display when graphics are on and writes
// the readings to a file last, from that same buffer. CmdBufSize sets the DataRecordSize that the
// capture's buffer sizing compares against.
int32_t InstrumentView = 0;

namespace {

constexpr int kDone = 2253;           // "Done."
constexpr int kBitReport = 2260;      // "The bit value is %d"
constexpr int kViewReport = 4002;     // "The instrument view is %d"
constexpr int kWriteFailed = 5002;
constexpr int kCreateFailed = 5003;
constexpr int kStatusLock = 5004;
constexpr int kMissingArgument = 6058;
constexpr int kObjectNotStored = 6074;
constexpr int kSyntax = 8030;
constexpr int kRange = 8031;
constexpr int kBufferSizeRange = 8059;  // "Data buffer size must be between %u and %u."
constexpr int kTooManyColumns = 8067;
constexpr int kValueTooLarge = 8068;
constexpr int kFitShape = 8079;  // "Matrix dimension or order is inappropriate for least squares."
constexpr int kBadParameter = 8300;
constexpr int kMemoryProblem = 8502;

constexpr double kCaptureMassDefault = 502.0;
constexpr double kCaptureCountDefault = 100.0;
constexpr double kCaptureCountMin = 10.0;
constexpr double kCaptureCountMax = 10000.0;
constexpr size_t kPathKeep = 259;
constexpr int kFitPointsMax = 1000;
constexpr int kFitCoefficientsMax = kPolyFitMaxOrder + 1;
constexpr int kViewMax = 2;
constexpr int kBitMax = 63;

int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

void donePut() {
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kDone);
}

// A file written line by line and closed once; the first failing write or close is kept.
class TextFile {
 public:
  // An existing file of that name is emptied at once, and no other program can open it until it is
  // closed.
  explicit TextFile(const std::string& path)
      : file_(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~TextFile() { close(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  bool open() const { return file_ != INVALID_HANDLE_VALUE; }
  // A short write counts as a failure even when WriteFile itself succeeds.
  bool write(const std::string& line) {
    DWORD written = 0;
    return WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
  }
  // Callers close explicitly to see the result; a second call finds no handle and returns true, so
  // the destructor can follow without closing twice.
  bool close() {
    if (file_ == INVALID_HANDLE_VALUE) return true;
    const bool ok = CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE file_;
};

// The readings of the capture record in the shared buffer, one "%lu" line each.
int captureFileWrite(const std::string& name) {
  std::string directory;
  std::string file;
  PathSplit(&directory, &file, name);
  if (directory.empty()) directory = TuneDirectory;
  const std::string path = directory + file;

  BlockLock lock(DataBufferHandle);
  MSDAT_HANDLE record = nullptr;
  long count = 0;
  int status = lock.at() != nullptr ? 0 : kStatusLock;
  if (status == 0) {
    const long bytes = static_cast<long>(std::min<SIZE_T>(GlobalSize(DataBufferHandle), INT32_MAX));
    status = msdat_Init(lock.at(), bytes, kRecordFormat, &record);
  }
  if (status == 0) status = msdat_GetCaptureInfo(record, 0, &count);
  if (status != 0) {
    if (record != nullptr) msdat_Finish(record);
    return status;
  }

  // The file is made only after the record has been opened and its count read, so a bad record
  // leaves an existing file untouched.
  TextFile out(path);
  if (!out.open()) {
    msdat_Finish(record);
    return cp_PrepErrMsg(kCreateFailed, path.c_str());
  }
  cp_SetBusyCursor(cpv_WaitCursor);
  for (long i = 0; i < count && status == 0; ++i) {
    MsdatPoint p{0, 0};
    msdat_GetCaptureData(record, i, 1, &p);
    if (!out.write(TextPrintf("%lu\r\n", static_cast<unsigned long>(p.abundance)))) {
      status = cp_PrepErrMsg(kWriteFailed, path.c_str());
    }
  }
  cp_SetBusyCursor(cpv_ArrowCursor);
  // A close can fail after every write succeeded, and that must count too; an earlier failure
  // keeps its own status.
  if (!out.close() && status == 0) status = cp_PrepErrMsg(kWriteFailed, path.c_str());
  msdat_Finish(record);
  return status;
}

}  // namespace

int CmdCapture(double** args) {
  if (const int status = InterfaceCheck(); status != 0) return instrumentFailure(status);
  double mass = kCaptureMassDefault;
  double count = kCaptureCountDefault;
  if (args[0] != nullptr) mass = *args[0];
  if (args[1] != nullptr) count = *args[1];
  // Written as negated ranges so that a NaN, which fails these comparisons, is refused as well.
  if (!(mass >= LiveTune.minimumMass && mass <= LiveTune.maximumMass) ||
      !(count >= kCaptureCountMin && count <= kCaptureCountMax)) {
    return StatusPass(cp_PrepErrMsg(kRange));
  }
  // A fraction is dropped: 10.9 asks for 10 readings. The range check leaves at least 10, well
  // above the two that the sample deviation needs.
  const int n = static_cast<int>(count);
  std::string name = BlanksTrim(args[2] != nullptr ? cp_ArgText(args[2]) : "");
  if (name.size() > kPathKeep) name.resize(kPathKeep);

  if (const int status = GlobalBufferEnsure(&DataBufferHandle, &DataBufferLock, 0); status != 0) {
    return StatusPass(status);
  }
  cp_SetBusyCursor(cpv_WaitCursor);
  int status = CaptureStatsCompute(&DataBufferHandle, mass, n);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  // Must follow CaptureStatsCompute, since the mean and deviation are taken from CaptureStats
  // rather than from the record.
  if (status = CaptureVariablesSet(DataBufferHandle); status != 0) return instrumentFailure(status);

  if (LiveTune.graphicsOn != 0) {
    // Whatever display is open goes first, because CaptureBufferCreate replaces CaptureHeader
    // without freeing the old one.
    status = DisplayClose();
    if (status == 0) status = CaptureBufferCreate(n);
    if (status == 0) status = CaptureDataLoad(DataBufferHandle);
    if (status != 0) return instrumentFailure(status);
  } else {
    char text[CP_MSG_SIZE] = "";
    cp_PrepMsg(text, kDone);
    cp_PutMsg(CP_MSG_INFO, ("CAPTURE " + std::string(text)).c_str());
  }
  // The readings come from the shared buffer, which loading the display has only read. A failed
  // file fails the command although the variables and the display are already set.
  if (!name.empty()) status = captureFileWrite(name);
  if (status != 0) return instrumentFailure(status);
  donePut();
  return 0;
}

int CmdMatToFile(double** args) {
  if (args[0] == nullptr) return StatusPass(kSyntax);
  void* matrix = nullptr;
  if (const int status = obj_GetObjHandle(cp_ArgObject(args[0]), &matrix); status != 0) {
    return StatusPass(status);
  }
  if (args[1] == nullptr) return StatusPass(cp_PrepErrMsg(kMissingArgument, 2));
  const std::string name = cp_ArgText(args[1]);
  if (name.empty()) return StatusPass(kRange);
  int rows = 0;
  int columns = 0;
  if (const int status = matrx_GetDim(matrix, &rows, &columns); status != 0) {
    return StatusPass(status);
  }
  // Refused before any file is touched: a file of that name stays as it was.
  if (columns > kMatrixFileColumnsMax) return StatusPass(cp_PrepErrMsg(kTooManyColumns));

  std::string directory;
  std::string file;
  PathSplit(&directory, &file, name);
  // A bare name goes to TuneDirectory, while a name with a directory is used as given. The error
  // messages below show place, which is the directory without the file name.
  const std::string path = directory.empty() ? TuneDirectory + file : name;
  const std::string place = directory.empty() ? TuneDirectory : directory;
  TextFile out(path);
  if (!out.open()) return StatusPass(cp_PrepErrMsg(kCreateFailed, place.c_str()));

  cp_SetBusyCursor(cpv_WaitCursor);
  int status = 0;
  for (int r = 0; r < rows && status == 0; ++r) {
    std::string line;
    for (int c = 0; c < columns && status == 0; ++c) {
      double value = 0.0;
      status = matrx_GetElem(matrix, r, c, &value);
      // The negated range also refuses NaN. A refused value ends the command partway: its row is
      // not written, but the rows before it stay in the file.
      if (status == 0 && !(value >= -kMatrixFileValueMax && value <= kMatrixFileValueMax)) {
        status = cp_PrepErrMsg(kValueTooLarge);
      }
      // 1234.5 becomes four blanks, 1234.50 and four more blanks, 15 characters in all; the
      // columns line up as long as the numbers fit in 11.
      if (status == 0) line += TextPrintf("%11.2lf    ", value);
    }
    if (status == 0 && !out.write(line + "\r\n")) {
      status = cp_PrepErrMsg(kWriteFailed, place.c_str());
    }
  }
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (!out.close() && status == 0) status = cp_PrepErrMsg(kWriteFailed, place.c_str());
  return StatusPass(status);
}

int CmdLstSqFit(double** args) {
  if (args[0] == nullptr) return StatusPass(kSyntax);
  void* matrix = nullptr;
  if (const int status = obj_GetObjHandle(cp_ArgObject(args[0]), &matrix); status != 0) {
    return StatusPass(status);
  }
  int rows = 0;
  int columns = 0;
  if (const int status = matrx_GetDim(matrix, &rows, &columns); status != 0) {
    return StatusPass(status);
  }
  if (columns < 2) return StatusPass(cp_PrepErrMsg(kFitShape));
  // Without these arguments all rows are fitted with two coefficients, a straight line. k counts
  // coefficients, not the order: 3 gives an order of 2, a parabola.
  const int n = args[1] != nullptr ? DoubleRoundHalfAway(*args[1]) : rows;
  const int k = args[2] != nullptr ? DoubleRoundHalfAway(*args[2]) : 2;
  // More points than rows would read past the matrix; no coefficient at all is no fit.
  if (n < 2 || n > kFitPointsMax || n > rows || n < k || k < 1 || k > kFitCoefficientsMax) {
    return StatusPass(cp_PrepErrMsg(kFitShape));
  }

  // One block holds both arrays, 16 bytes per point: for 100 points x takes the first 800 bytes
  // and y the next 800.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(n) * 16);
  if (block == nullptr) return StatusPass(kMemoryProblem);
  auto* x = static_cast<double*>(GlobalLock(block));
  if (x == nullptr) {
    GlobalFree(block);
    return StatusPass(kStatusLock);
  }
  double* y = x + n;
  int status = 0;
  for (int r = 0; r < n && status == 0; ++r) {
    status = matrx_GetElem(matrix, r, 0, &x[r]);
    if (status == 0) status = matrx_GetElem(matrix, r, 1, &y[r]);
  }
  PolyFitResult fit;
  // A failed fit is not a failed command: LSTCOEF is still stored, with k zeros.
  if (status == 0 && PolyFitLeastSquares(x, y, n, k - 1, &fit) != 0) {
    std::fill(std::begin(fit.c), std::end(fit.c), 0.0);
  }
  // Freed before the status is looked at, so a failed matrix read does not leak the block.
  GlobalUnlock(block);
  GlobalFree(block);
  if (status != 0) return StatusPass(status);

  void* coefficients = nullptr;
  status = array_Create(&coefficients, k, fit.c);
  if (status == 0 && cp_SetObject("LSTCOEF", coefficients) != 0) {
    cp_OpCall(coefficients, 0, nullptr, nullptr);
    status = kObjectNotStored;
  }
  if (status == 0) donePut();
  return StatusPass(status);
}

int CmdBufSize(double** args) {
  // Starts from the current size, which stands unless ArgValueExchange replaces it.
  double value = DataRecordSize;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  const int32_t size = DoubleToInt32Sat(value);
  if (size < static_cast<int32_t>(kDataRecordSizeDefault) ||
      size > static_cast<int32_t>(kDataRecordSizeMax)) {
    return StatusPass(cp_PrepErrMsg(kBufferSizeRange, static_cast<unsigned>(kDataRecordSizeDefault),
                                    static_cast<unsigned>(kDataRecordSizeMax)));
  }
  // The buffer comes first and DataRecordSize follows only on success, so a failure leaves the old
  // size in force.
  const int status =
      GlobalBufferEnsure(&DataBufferHandle, &DataBufferLock, static_cast<uint32_t>(size));
  if (status != 0) return StatusPass(cp_PrepErrMsg(status));
  DataRecordSize = static_cast<uint32_t>(size);
  cp_PutMsg(CP_MSG_INFO, TextPrintf("%u", static_cast<unsigned>(size)).c_str());
  return 0;
}

int CmdGClear(double**) {
  const int status = DisplayClose();
  if (status == 0) {
    LocalCompact(64000);
    LocalShrink(nullptr, 2048);
  }
  return StatusPass(status);
}

int CmdFindBit(double** args) {
  if (args[0] == nullptr || args[1] == nullptr) return StatusPass(cp_PrepErrMsg(kBadParameter));
  const double value = *args[0];
  const double bit = *args[1];
  // A value of 2^63 or more has no 64-bit integer to test.
  if (!(value >= 0.0 && value < 9223372036854775808.0)) return StatusPass(cp_PrepErrMsg(kRange));
  if (!(bit >= 0.0 && bit <= kBitMax)) return StatusPass(cp_PrepErrMsg(kRange));
  // The checks above keep the conversion and the shift defined, since a shift of 64 or more would
  // not be. Fractions are dropped from both numbers. For value 10, binary 1010, bit 3 gives (10 >>
  // 3) & 1 = 1 and bit 2 gives 0. Bit 63 always gives 0, because the value is not negative.
  const auto word = static_cast<int64_t>(value);
  const int result = static_cast<int>((word >> static_cast<int>(bit)) & 1);
  const char* name = args[2] != nullptr ? cp_ArgText(args[2]) : nullptr;
  if (name != nullptr && name[0] != '\0') {
    // The variable is set before the report, so a failure here returns without the bit message.
    if (const int status = cp_SetScalar(name, result); status != 0) return StatusPass(status);
  }
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kBitReport, result);
  return 0;
}

int CmdInstrView(double** args) {
  double value = InstrumentView;
  int missing = 0;
  if (const int status = ArgValueExchange(args, 1, 2, &value, &missing); status != 0) {
    return StatusPass(status);
  }
  // Views out of range are pulled in, not refused: 7 becomes 2 and -1 becomes 0.
  InstrumentView = std::clamp(DoubleToInt32Clamp(value), 0, kViewMax);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kViewReport, static_cast<int>(InstrumentView));
  // The new view is already in force when the variable is set, so it stays even if that fails.
  return StatusPass(cp_SetScalar("_INSTRVIEW", InstrumentView));
}
