// The tune file and CURRSET.INI (see tune_file.h).
#include "host/orlatek/tune_file.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/orlatek/file_names.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"
#include "platform/host/zarnerr32/zarnerr32.h"

// Loads the tune file into a scratch record, checks it, and then takes it into LiveTune; the
// opposite path encodes LiveTune over the existing file. With zone control a peak-profile block
// follows the record, and five mass-axis values also pass through CURRSET.INI: a write stores
// them, and a read may take them back. Both directions work on TuneFilePath, so the caller sets
// that first. The read pushes its errors, while the write just returns a status. The hook below
// stays null until the program sets it, and a null hook skips the read's hardware mode check.
int (*TuneFileOnlineHook)() = nullptr;

namespace {

constexpr int kReadError = 8264;    // "Error reading from file %s"
constexpr int kWriteError = 8266;   // "Error writing to file %s"
constexpr int kAccessError = 8271;  // "Problem accessing the file %s."
constexpr int kHardwareMode = 8263; // "The ionization mode in %s differs from your hardware"
constexpr int kMemory = 8502;       // "Memory problem."
constexpr int kCiSourceItem = 17;
constexpr const char* kCurrentSection = "CURRENT";
constexpr int kIniTextSize = 29;    // at most 28 characters

int pushText(int status, const std::string& text) { return ErrorPush(0, status, text.c_str()); }

int pushFormatted(int status, const char* argument) { return FileErrorPush(status, argument); }

int configHandle() {
  int handle = 0;
  cp_OpCallByName("KELCFG", 11, &handle, nullptr);
  return handle;
}

// The buffer holds five characters and the terminator; it starts empty, so a lookup that writes
// nothing yields an empty name.
std::string ionModeName(int mode) {
  char name[6] = "";
  int size = sizeof name;
  kelcfg_GetMSInfo(configHandle(), 4, mode, name, &size);
  return name;
}

// The name is appended as it is, so _TUNEPATH$ must end in a separator. With no directory the
// profile functions would look in the Windows directory.
std::string currsetPath() {
  char directory[kFilePathSize] = "";
  cp_GetString("_TUNEPATH$", directory, sizeof directory);
  std::string path = directory;
  path += "CURRSET.INI";
  return path;
}

// The mass-axis settings a calibration left in CURRSET.INI replace the file's, but only while the
// file holds the four untouched values.
void currsetOverrideApply() {
  TuneRecord& live = LiveTune;
  // Untouched means both parameters at their maximum and both mass-axis values at their minimum,
  // compared exactly; one differing value keeps the file's settings.
  if (live.paramValues[0] != live.paramDefs[0].maximum ||
      live.paramValues[1] != live.paramDefs[1].maximum ||
      live.massGain != LiveMassAxisLimits.gainMinimum ||
      live.massOffset != LiveMassAxisLimits.offsetMinimum) {
    return;
  }
  const std::string path = currsetPath();
  // A missing file or key gives an empty text and so 0.0. strtod stops at the first character it
  // cannot use: "12.5x" gives 12.5.
  auto number = [&](const char* key) {
    char text[kIniTextSize] = "";
    GetPrivateProfileStringA(kCurrentSection, key, "", text, sizeof text, path.c_str());
    return text[0] == '\0' ? 0.0 : std::strtod(text, nullptr);
  };
  live.paramValues[0] = number("AMU_GAIN");
  live.paramValues[1] = number("AMU_OFFSET");
  live.massGain = number("MASS_GAIN");
  live.massOffset = number("MASS_OFFSET");
  // The function returns an unsigned number; going through int first turns a stored -5 into -5.0
  // instead of 4294967291.0.
  live.paramValues[20] =
      static_cast<double>(static_cast<int>(GetPrivateProfileIntA(kCurrentSection, "QUAD_FREQ", 0,
                                                                 path.c_str())));
}

void currsetWrite() {
  const TuneRecord& live = LiveTune;
  const std::string path = currsetPath();
  // The format rounds what a later read gets back: 1.23456 written with %1.3f returns as 1.235.
  auto put = [&](const char* key, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    WritePrivateProfileStringA(kCurrentSection, key, text, path.c_str());
  };
  put("AMU_GAIN", "%3.2f", live.paramValues[0]);
  put("AMU_OFFSET", "%1.3f", live.paramValues[1]);
  put("MASS_GAIN", "%3.2f", live.massGain);
  put("MASS_OFFSET", "%1.3f", live.massOffset);
  char text[32];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(live.paramValues[20]));
  WritePrivateProfileStringA(kCurrentSection, "QUAD_FREQ", text, path.c_str());
}

bool ignoreHardwareSource() {
  double value = 0.0;
  return cp_GetScalar("IGNOREHWSOURCE", &value) == 0 && value == 1.0;
}

// Reads up to `size` bytes; the count read, or -1 when the read failed.
long readUpTo(HANDLE file, uint8_t* buffer, size_t size) {
  size_t total = 0;
  // ReadFile may deliver fewer bytes than asked, so the loop goes on until the buffer is full or
  // the file ends. A short count is no failure here; the caller judges it.
  while (total < size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + total, static_cast<DWORD>(size - total), &got, nullptr)) return -1;
    if (got == 0) break;
    total += got;
  }
  return static_cast<long>(total);
}

}  // namespace

int TuneRecordCheck(const TuneRecord& file) {
  // The broken rule's code is also the status pushed, except that codes without a case of their
  // own become kTuneNotForThisInstrument.
  switch (TuneRecordRuleBroken(file)) {
    case 0:
      return 0;
    case kTuneIncompatibleFormat: {
      char text[ERR_TEXT_SIZE] = "";
      cp_PrepMsgLen(text, sizeof text, kTuneIncompatibleFormat, 1130u);
      return pushText(kTuneIncompatibleFormat, text);
    }
    case kTuneInvalidIonMode:
      return pushFormatted(kTuneInvalidIonMode, ionModeName(file.ionizationMode).c_str());
    default:
      return pushFormatted(kTuneNotForThisInstrument, TuneFilePath.c_str());
  }
}

int TuneFileRead(int apply) {
  // Both buffers are allocated before the file is opened, so running out of memory leaves no
  // handle to close.
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kTuneRecordSize]);
  std::unique_ptr<uint8_t[]> profile(new (std::nothrow) uint8_t[kPeakProfileBlockSize]);
  if (!record || !profile) return pushFormatted(kMemory, "");

  const std::string path = TuneFilePath;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return pushFormatted(kAccessError, path.c_str());

  int status = 0;
  TuneRecord read;
  if (readUpTo(file, record.get(), kTuneRecordSize) != static_cast<long>(kTuneRecordSize)) {
    status = pushFormatted(kReadError, path.c_str());
  } else {
    TuneRecordDecode(record.get(), read);
    status = TuneRecordCheck(read);
  }
  PeakProfileBlock readProfile;
  if (status == 0 && ModelHasZoneControl()) {
    // Decoding runs before the count is judged, so the buffer is cleared to give a short or failed
    // read defined bytes.
    std::memset(profile.get(), 0, kPeakProfileBlockSize);
    const long got = readUpTo(file, profile.get(), kPeakProfileBlockSize);
    PeakProfileBlockDecode(profile.get(), readProfile);
    // A file that ends right after the record (count 0) is accepted, and the block is then the one
    // decoded from zeros. A partial block, a failed read or a full block of the wrong kind is an
    // error.
    if (got < 0 || (got == static_cast<long>(kPeakProfileBlockSize)
                        ? readProfile.kind != kPeakProfileKind
                        : got > 0)) {
      status = pushFormatted(kReadError, path.c_str());
    }
  }
  // The tests run left to right: the hook is called only if set, and IGNOREHWSOURCE equal to 1
  // lets a differing mode through.
  if (status == 0 && apply != 0 && ModelIsQ7() && TuneFileOnlineHook != nullptr &&
      TuneFileOnlineHook() != 0 && !ignoreHardwareSource() &&
      read.ionizationMode != CurrentIonMode) {
    status = pushFormatted(kHardwareMode, path.c_str());
  }

  if (status == 0 && apply != 0) {
    TuneRecord& live = LiveTune;
    // Saved before the file's fields go in, because TuneRecordAfterFileRead is handed the old
    // values.
    const int16_t oldTuneWord = live.tuneWord;
    const int16_t oldIonMode = live.ionizationMode;
    const double oldMinimum = live.minimumMass;
    const double oldMaximum = live.maximumMass;
    TuneRecordTakeFileFields(read);
    if (ModelHasZoneControl()) {
      // When the configuration item reads 0, mode 1 falls back to 0 unless the file's model code
      // is 4. This comes before _IONSTATE is set, so that scalar reflects the corrected mode.
      if (read.modelCode != 4 && ic_GetInstrConfig(cpv_hInstr, kCiSourceItem) == 0 &&
          live.ionizationMode == 1) {
        live.ionizationMode = 0;
        CurrentIonMode = 0;
      }
      cp_SetScalar("_IONSTATE", live.ionizationMode == 1 ? 1.0 : 0.0);
      LivePeakProfile = readProfile;
      currsetOverrideApply();
    }
    void* buffer = TuneWindowsBufferHook != nullptr ? TuneWindowsBufferHook() : nullptr;
    TuneRecordAfterFileRead(oldTuneWord, oldIonMode, oldMinimum, oldMaximum, buffer);
  }
  // A close failure is reported only when nothing failed earlier. With apply set the live record
  // has already been replaced by then.
  if (!CloseHandle(file) && status == 0) status = pushFormatted(kAccessError, path.c_str());
  return status;
}

int TuneFileWrite() {
  // OPEN_EXISTING neither creates nor shortens the file, and share mode 0 keeps others from
  // opening it during the write.
  HANDLE file = CreateFileA(TuneFilePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kAccessError;
  int status = 0;
  // The record and the profile block pass through this one buffer in turn, so its size must not
  // fall below kTuneRecordSize.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kPeakProfileBlockSize]);
  DWORD written = 0;
  if (!image) {
    status = kWriteError;
  } else {
    TuneRecordEncode(LiveTune, image.get());
    if (!WriteFile(file, image.get(), kTuneRecordSize, &written, nullptr) ||
        written != kTuneRecordSize) {
      status = kWriteError;
    }
  }
  if (status == 0 && ModelHasZoneControl()) {
    // The read rejects a full block of another kind, so the kind is stamped just before encoding.
    LivePeakProfile.kind = kPeakProfileKind;
    LivePeakProfile.size = static_cast<int16_t>(kPeakProfileBlockSize);
    PeakProfileBlockEncode(LivePeakProfile, image.get());
    if (!WriteFile(file, image.get(), kPeakProfileBlockSize, &written, nullptr) ||
        written != kPeakProfileBlockSize) {
      status = kWriteError;
    }
  }
  if (!CloseHandle(file) && status == 0) status = kAccessError;
  // Written after the close has succeeded, so a failed tune file write leaves CURRSET.INI as it
  // was.
  if (status == 0 && ModelHasZoneControl()) currsetWrite();
  return status;
}
