// The file filters of the diagnostic pages: search-and-replace over a file in chunks, and the
// HTML escaper that turns captured text and trace records into page text.
#include "trellam/web_filters.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "trellam/web_diag.h"

namespace {

// The two descriptors of a filter run and the commit at its end: the output goes to a temporary
// beside the file and replaces the file only when every write went through, so a full RAM disk
// leaves the old file rather than a truncated one.
class FilterRun {
 public:
  FilterRun(const char* path, const char* createTrace, const char* openTrace)
      : path_(path), temp_(std::string(path) + ".$$$") {
    out_ = osOpen(temp_.c_str(), WEB_WRITE_FLAGS, WEB_FILE_MODE);
    if (out_ < 0) WEBDiagTrace(createTrace);
    in_ = osOpen(path, WEB_READ_FLAGS, 0);
    if (in_ < 0) WEBDiagTrace(openTrace);
  }
  ~FilterRun() {
    closeBoth();
    if (!committed_) osRemove(temp_.c_str());
  }
  FilterRun(const FilterRun&) = delete;
  FilterRun& operator=(const FilterRun&) = delete;

  bool opened() const { return in_ >= 0 && out_ >= 0; }
  int in() const { return in_; }
  bool write(const char* data, size_t length) {
    if (length == 0 || !ok_) return ok_;
    if (osWrite(out_, data, length) != static_cast<int>(length)) ok_ = false;
    return ok_;
  }
  // A read error counts as a failed run: the file is then left as it was.
  void readFailed() { ok_ = false; }
  int commit() {
    closeBoth();
    if (!ok_ || osRename(temp_.c_str(), path_.c_str()) != OS_OK) return OS_ERROR;
    committed_ = true;
    return OS_OK;
  }

 private:
  void closeBoth() {
    if (in_ >= 0) osClose(in_);
    if (out_ >= 0 && osClose(out_) != OS_OK) ok_ = false;
    in_ = out_ = -1;
  }

  std::string path_;
  std::string temp_;
  int in_ = -1;
  int out_ = -1;
  bool ok_ = true;
  bool committed_ = false;
};

}  // namespace

int ReplaceTextInFile(const char* path, const char* oldText, const char* newText) {
  if (path == nullptr) return OS_ERROR;
  FilterRun run(path, "error: opening/creating file in ReplaceTextInFile\n",
                "error: opening file in ReplaceTextInFile\n");
  if (!run.opened()) return OS_ERROR;
  const std::string old = oldText != nullptr ? oldText : "";
  const size_t newLength = newText != nullptr ? strlen(newText) : 0;
  const size_t L = old.size();
  // An empty pattern matches nothing; the chunk still needs a size to copy the file by.
  std::vector<char> chunk(L > 0 ? 100 * L : WEB_FILE_PIECE);

  long unread = osLseek(run.in(), 0, SEEK_END);
  if (unread < 0 || osLseek(run.in(), 0, SEEK_SET) != 0) return OS_ERROR;
  for (;;) {
    const int got = osRead(run.in(), chunk.data(), chunk.size());
    if (got < 0) {
      run.readFailed();
      break;
    }
    if (got == 0) break;
    unread -= got;
    const size_t n = static_cast<size_t>(got);
    if (L == 0) {
      run.write(chunk.data(), n);
      continue;
    }
    size_t at = 0;
    while (n - at >= L) {
      if (memcmp(chunk.data() + at, old.data(), L) == 0) {
        run.write(newText, newLength);
        at += L;
      } else {
        run.write(chunk.data() + at, 1);
        ++at;
      }
    }
    const long rest = static_cast<long>(n - at);
    if (rest == 0) continue;
    // The tail may begin an occurrence only when, with what is still unread, it is long enough
    // to hold one; then it is read again at the front of the next chunk.
    if (rest + unread < static_cast<long>(L)) {
      run.write(chunk.data() + at, static_cast<size_t>(rest));
    } else if (osLseek(run.in(), -rest, SEEK_CUR) < 0) {
      WEBDiagTrace("seek error");
      run.write(chunk.data() + at, static_cast<size_t>(rest));
    } else {
      unread += rest;
    }
  }
  return run.commit();
}

int CleanUp4HTML(const char* path) {
  if (path == nullptr) return OS_ERROR;
  FilterRun run(path, "error: opening/creating file in CleanUp4HTML\n",
                "error: opening file in CleanUp4HTML\n");
  if (!run.opened()) return OS_ERROR;
  char piece[WEB_FILE_PIECE];
  std::string out;
  // Carried from piece to piece: a run of padding that crosses a piece boundary is one break.
  bool inZeroRun = false;
  for (;;) {
    const int got = osRead(run.in(), piece, sizeof piece);
    if (got < 0) run.readFailed();
    if (got <= 0) break;
    out.clear();
    for (int i = 0; i < got; ++i) {
      const char c = piece[i];
      if (c == '\0') {
        if (!inZeroRun) out += "<br>";
        inZeroRun = true;
        continue;
      }
      inZeroRun = false;
      if (c == '\n') {
        out += "<br>";
      } else {
        WEBEscapeBytes(&c, 1, &out);
      }
    }
    if (!run.write(out.data(), out.size())) break;
  }
  return run.commit();
}
