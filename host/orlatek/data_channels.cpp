/*
 * Keeps open channels as packed elements in one list, looked up through a key element of which
 * just the number matters. Callers get copies, so a changed channel has to be stored again.
 * Closing all walks the numbers 1 to 10, finishes each session found and empties the list last,
 * even after failures.
 */
#include "host/orlatek/data_channels.h"

#include <windows.h>

#include <cstring>

#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "platform/host/kelfile/kelfile.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/core/zarn_core.h"

namespace {

constexpr int kBusyRetries = 180;
constexpr int kBusyWaitMs = 1000;

// Reads the first four bytes of each element, so the number must stay the first member of
// DataChannel.
int byNumber(const void* a, const void* b) {
  int32_t x = 0;
  int32_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

CLList& channels() {
  static CLList list(static_cast<int>(sizeof(DataChannel)), byNumber);
  return list;
}

}  // namespace

bool DataChannelGet(int number, DataChannel* channel) {
  DataChannel found{};
  found.number = number;
  if (CVList_GetElem(&channels(), &found) != 0) return false;
  if (channel != nullptr) *channel = found;
  return true;
}

int DataChannelStore(const DataChannel& channel) { return CVList_SetElem(&channels(), &channel); }

void DataChannelRemove(int number) {
  DataChannel key{};
  key.number = number;
  CVList_DelElem(&channels(), &key);
}

int DataChannelOfPath(const char* path) {
  for (int n = kDataChannelFirst; n <= kDataChannelLast; ++n) {
    DataChannel c{};
    if (DataChannelGet(n, &c) && lstrcmpiA(c.path, path) == 0) return n;
  }
  return 0;
}

int DataChannelCount() { return CVList_Count(&channels()); }

int DataChannelFinish(const DataChannel& channel) {
  int status = kelfile_Finish(channel.session, 0, 0, 0, 0);
  if (status == 0) return 0;
  // Asked only to decide whether waiting is possible; its own error is closed and the caller gets
  // the finish's status.
  const int gate = InterfaceCheck();
  ErrorClose(gate);
  if (gate != 0) return status;
  for (int attempt = 0; attempt < kBusyRetries && ErrorNumberGet(status) == KELFILE_ERR_BUSY;
       ++attempt) {
    ErrorClose(status);
    // The wait's status is discarded too: the rename below sets the status that the loop condition
    // tests.
    status = tqil_Wait(IoHandle, nullptr, 0, 0, 0, kBusyWaitMs);
    ErrorClose(status);
    status = kelfile_RemoveAndRename(channel.path);
  }
  return status;
}

int DataChannelsCloseAll() {
  cp_SetScalar("_TUNEDATA", 0.0);
  int chain = 0;
  for (int n = kDataChannelFirst; n <= kDataChannelLast; ++n) {
    DataChannel c{};
    if (!DataChannelGet(n, &c)) continue;
    const int status = DataChannelFinish(c);
    if (status != 0) chain = ErrorPush(chain, status);
  }
  CVList_Empty(&channels());
  return chain;
}
