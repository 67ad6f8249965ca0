// The file dialog's request and the tune file named by a macro argument (see file_select.h).
#include "host/orlatek/file_select.h"

#include <cstdint>
#include <cstring>

#include "host/orlatek/file_names.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Builds the request block of the file dialog, runs it, and settles which tune file becomes the
// current one. The block is raw bytes at fixed offsets, filled and read through small text and
// integer helpers. TuneFileNameResolve takes the name from the macro argument or from the dialog,
// lets FileOpenCheck complete and open it, and stores a new TuneFilePath only after that succeeds.
// The start directory and name must be set before FileSelectDialogRun, which does not fill them
// in.
constexpr int kTitleLoadTune = 2299;   // "Load MS Tune File"
constexpr int kTitleSaveTune = 2300;   // "Save MS Tune File"
constexpr int kTitleTrace = 1087;      // "Trace File"
constexpr int kButtonVariable = 2290;  // "_BUTTON"
constexpr int kHelpLoadTune = 1315;
constexpr int kHelpSaveTune = 1316;
constexpr int kHelpTrace = 1317;
constexpr int kHelpData = 5903;
constexpr int kWindowsError = 8500;    // "Error from Windows."
constexpr size_t kArgumentKeep = 259;  // characters of a file-name argument

// Cuts the text to size - 1 characters and fills the rest with zeros, so the field is terminated
// and keeps nothing of an earlier, longer text. With a size of 8, ABCDEFGHIJ is stored as ABCDEFG.
void textSet(unsigned char* block, int offset, int size, const std::string& text) {
  const size_t length = text.size() < static_cast<size_t>(size) ? text.size() : size - 1u;
  std::memcpy(block + offset, text.data(), length);
  std::memset(block + offset + length, 0, static_cast<size_t>(size) - length);
}

std::string textGet(const unsigned char* block, int offset, int size) {
  const char* text = reinterpret_cast<const char*>(block + offset);
  // The count stops at size - 1, so a field without a terminating zero is not read past its end.
  size_t length = 0;
  while (length + 1 < static_cast<size_t>(size) && text[length] != '\0') ++length;
  return std::string(text, length);
}

void intSet(unsigned char* block, int offset, int32_t value) {
  // memcpy works at offsets that are not aligned for an int32_t.
  std::memcpy(block + offset, &value, sizeof value);
}

int32_t intGet(const unsigned char* block, int offset) {
  int32_t value = 0;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

}  // namespace

FileSelectParams::FileSelectParams() { FileSelectParamsInit(this); }
FileSelectParams::~FileSelectParams() { FileSelectParamsFree(this); }

void FileSelectParamsInit(FileSelectParams* params) {
  std::memset(params->block, 0, sizeof params->block);
}

// The block is part of the struct and owns no other memory, so there is nothing to release.
void FileSelectParamsFree(FileSelectParams*) {}

void FileSelectStartSet(FileSelectParams* params, const std::string& directory,
                        const std::string& name) {
  textSet(params->block, FS_DIRECTORY, FS_DIRECTORY_SIZE, directory);
  textSet(params->block, FS_NAME, FS_NAME_SIZE, name);
}

std::string FileSelectNameGet(const FileSelectParams& params) {
  return textGet(params.block, FS_NAME, FS_NAME_SIZE);
}

std::string FileSelectDirectoryGet(const FileSelectParams& params) {
  return textGet(params.block, FS_DIRECTORY, FS_DIRECTORY_SIZE);
}

bool FileSelectCancelled(const FileSelectParams& params) {
  return intGet(params.block, FS_CANCELLED) != 0;
}

int FileSelectDialogRun(HWND owner, FileSelectParams* params, int kind, int save) {
  unsigned char* b = params->block;
  std::string title;
  const char* pattern = "*.D";
  int help = kHelpData;
  // Stays 0 for trace files; for the other kinds it becomes 1 when loading.
  int mustExist = 0;
  int dataFile = 0;
  int saveTune = 0;
  if (kind == kFileKindTune) {
    title = StringTableText(save != 0 ? kTitleSaveTune : kTitleLoadTune);
    help = save != 0 ? kHelpSaveTune : kHelpLoadTune;
    mustExist = save != 0 ? 0 : 1;
    saveTune = save != 0 ? 1 : 0;
    pattern = "*.U";
  } else if (kind == kFileKindTrace) {
    title = StringTableText(kTitleTrace);
    help = kHelpTrace;
    pattern = "*.TRC";
  } else {
    title = "MSCREATE";
    mustExist = save != 0 ? 0 : 1;
    dataFile = 1;
  }
  textSet(b, FS_TITLE, FS_TITLE_SIZE, title);
  textSet(b, FS_PATTERN, FS_PATTERN_SIZE, pattern);
  char helpPath[FS_HELP_PATH_SIZE] = "";
  cp_GetHelpPathName(helpPath, sizeof helpPath);
  textSet(b, FS_HELP_PATH, FS_HELP_PATH_SIZE, helpPath);
  intSet(b, FS_HELP_TOPIC, help);
  intSet(b, FS_ONE, 1);
  // Preset to cancelled, so a dialog that ends without writing its result is not taken for a
  // confirmed choice.
  intSet(b, FS_CANCELLED, 1);
  intSet(b, FS_DATA_FILE, dataFile);
  intSet(b, FS_DATA_FILE_2, dataFile);
  intSet(b, FS_MUST_EXIST, mustExist);
  intSet(b, FS_TUNE_FILE, kind == kFileKindTune ? 1 : 0);
  // Window handles are 32-bit values, also in a 64-bit process.
  intSet(b, FS_OWNER, static_cast<int32_t>(reinterpret_cast<intptr_t>(owner)));
  intSet(b, FS_SAVE, saveTune);

  const int shown = fs_FileSelectDlg(b);
  cp_SetScalarById(kButtonVariable, FileSelectCancelled(*params) ? 0.0 : 1.0);
  // A cancel also returns 0, so the caller must ask FileSelectCancelled before using the name.
  return shown < 0 ? kWindowsError : 0;
}

int TuneFileNameResolve(double* const* args, HWND owner, int save) {
  const std::string previous = TuneFilePath;
  std::string directory;
  std::string name;
  PathSplit(&directory, &name, TuneFilePath);
  char known[kFilePathSize] = "";
  const int knownStatus = cp_GetString("tunefilename$", known, sizeof known);
  // The macro variable takes precedence over the file part of TuneFilePath, even when its text was
  // too long for the buffer.
  if (knownStatus == 0 || knownStatus == CP_ST_TOO_LONG) name = known;

  bool dialog = args == nullptr || args[0] == nullptr;
  if (!dialog) {
    std::string given = cp_ArgText(args[0]);
    if (given.size() > kArgumentKeep) given.resize(kArgumentKeep);
    std::string file;
    PathSplit(&directory, &file, BlanksTrim(given));
    // An argument without a directory means the tune directory, not the one of the current tune
    // file.
    if (directory.empty()) directory = TuneDirectory;
    // "?" asks for the dialog, which starts at the name known.
    if (file == "?") {
      dialog = true;
    } else {
      name = file;
    }
  }
  if (dialog) {
    FileSelectParams request;
    FileSelectStartSet(&request, directory, name);
    const int status = FileSelectDialogRun(owner, &request, kFileKindTune, save);
    if (status != 0) return status;
    // Here 1 stands for a cancel; no error is pushed and TuneFilePath stays as it was.
    if (FileSelectCancelled(request)) return 1;
    directory = FileSelectDirectoryGet(request);
    name = FileSelectNameGet(request);
  }

  std::string chosen;
  // The two parts are joined as they stand, so the directory must end in its separator. A
  // directory other than TuneDirectory is refused, also when it was chosen in the dialog. When
  // saving, this call already creates or empties the file, before any record is written.
  const int status = FileOpenCheck((directory + name).c_str(), kFileKindTune,
                                   save != 0 ? kFileModeCreate : kFileModeRead, &chosen);
  if (status != 0) {
    TuneFilePath = previous;
    return status;
  }
  // This is the completed path, upper-cased and with its directory, not the text that was given.
  TuneFilePath = chosen;
  return 0;
}
