// The table of open data-file channels (1 to 10) of the data-file commands, kept in a list of the
// command processor's list class ordered by channel number, and finishing a channel's data-file
// session, also for all of them when the program goes offline.
#pragma once

#include <cstdint>

constexpr int kDataChannelFirst = 1;
constexpr int kDataChannelLast = 10;
constexpr int kDataChannelTune = 10;  // mirrors its file in _DATAPATH$ / _DATAFILE$
constexpr int kDataPathSize = 260;

#pragma pack(push, 1)
struct DataChannel {
  int32_t number;          // 1 to 10
  int16_t stateWord;       // 0 at open
  int32_t stateLong;       // 0 at open
  char path[kDataPathSize];  // full path of the data file (NAME.D)
  int32_t session;         // the data-file session handle
};
#pragma pack(pop)
static_assert(sizeof(DataChannel) == 274, "a channel element is 274 bytes");

// Channel `number` into *channel: true when it is open.
bool DataChannelGet(int number, DataChannel* channel);
// Stores (inserts or replaces) the channel's element; the list's status.
int DataChannelStore(const DataChannel& channel);
// Removes channel `number` from the table.
void DataChannelRemove(int number);
// The number of the open channel whose path is `path` (case ignored), 0 when none.
int DataChannelOfPath(const char* path);
// The number of open channels.
int DataChannelCount();

// Finishes the channel's data-file session. When the finish fails and the instrument interface
// is usable, a file still busy (9003) is retried once a second, up to 180 times, by putting the
// finished files into place. The last status.
int DataChannelFinish(const DataChannel& channel);
// `_TUNEDATA` = 0.0, every open channel finished (the failures chained on the error stack, the
// others still finished) and the table emptied; 0 or the chain of failures.
int DataChannelsCloseAll();
