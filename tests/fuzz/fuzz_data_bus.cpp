// Fuzz target: a package of records as the engine's DMA leaves it in the data buffer, walked by
// the data bus (record lengths checked, heads and trailers rewritten, INFO records taken), then
// each record the walk would commit shortened in place as DAT:READ? shortens it for a host that
// reads at most so many words, and its points read back as the self-test reads them.
//
// Input: byte 0 bit 0 chooses the record revision (1 or 2); byte 1 is the host's word limit for
// the shortening; the rest is the package. The package lies in a buffer of exactly its bytes
// rounded up to whole 16-bit words (the data bus reserves whole words), so any read or write
// outside it is reported by the address checks.
//
// Checks: the walk never commits more words than the package holds; a shortened record is never longer than
// before, keeps its length field equal to its new length and still lies inside its space; the
// points read never reach past the record nor exceed the room given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/core/ms_config.h"
#include "firmware/run/ms_data_bus_internal.h"
#include "firmware/run/ms_data_points.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {

uint32_t recordWords(const uint8_t* rec, uint16_t revision, uint32_t left) {
  if (revision == 2) return left >= 2 ? msRecGetLE32(rec, 0) : msRecGetLE16(rec, 0);
  return msRecGetBE16(rec, 0);
}

// Shortens and reads back one committed record, in a copy of exactly its words.
void shortenAndRead(const uint8_t* rec, uint32_t words, uint16_t revision, uint32_t limit) {
  std::vector<uint16_t> copy(words);
  std::memcpy(copy.data(), rec, 2 * static_cast<size_t>(words));
  uint32_t newWords = 0;
  CatchLongJump([&] { TruncateDataRecRev(revision, copy.data(), limit, &newWords); });
  if (newWords > words) __builtin_trap();
  if (revision == 1 && newWords != msRecGetBE16(copy.data(), 0)) __builtin_trap();

  constexpr uint32_t room = 64;
  float masses[room];
  float abunds[room];
  MSRecordPoints found;
  msRecReadPoints(revision, copy.data(), newWords, masses, abunds, room, &found);
  if (found.words > newWords || found.count > room) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!benchBoardStart().empty()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t revision = (data[0] & 1) ? 2 : 1;
  const uint32_t limit = data[1];
  const size_t bytes = size - 2;
  std::vector<uint16_t> package((bytes + 1) / 2);
  if (bytes > 0) std::memcpy(package.data(), data + 2, bytes);
  msConfig.dataFormat = static_cast<uint8_t>(revision);
  uint32_t records = 0;
  uint32_t words = 0;
  msdbWrapData(package.data(), static_cast<uint32_t>(bytes), &records, &words);
  if (words > package.size() || records > words) __builtin_trap();

  // The committed words, record by record as the buffer counts them.
  const auto* at = reinterpret_cast<const uint8_t*>(package.data());
  uint32_t left = words;
  while (left > 0) {
    const uint32_t n = recordWords(at, revision, left);
    if (n == 0 || n > left) break;
    shortenAndRead(at, n, revision, limit);
    at += 2 * static_cast<size_t>(n);
    left -= n;
  }
  return 0;
}
