// The TRCE root: the trace ring read by the host as definite-length blocks, whole or in blocks of
// whole lines that continue where the session's last block ended. Each reply is a copy of the
// lines taken under the ring's lock (getTraceBlocks); the response formatter sends it without a
// further copy, so the copy is held for the session until the transmitter reports its bytes sent
// or the session ends. Sending straight from the ring would let the host read lines that tracing
// overwrote while the reply waited in the queue.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/misc_roots.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// ---- the replies held for transmitters -----------------------------------------------------

struct Reply {
  const void* owner;  // the session's MISC record
  std::unique_ptr<char[]> bytes;
  size_t size;
  size_t unsent;
};

// The replies of every session. The lock is held only across the list's changes, never across a
// kernel call, so the transmitting task and the parser tasks never wait long on each other.
struct Replies {
  std::mutex lock;
  std::vector<std::unique_ptr<Reply>> held;
};

Replies& replies() {
  static Replies* all = new Replies;  // never destroyed: a transmitter may report after main
  return *all;
}

// No pieces: the reply of a query that failed (the formatter still sends it, as an empty block).
void noPieces(ScpiBlockSegment* segment) {
  segment[0] = {0, nullptr};
  segment[1] = {0, nullptr};
}

// The owner of every held reply's pieces: the transmitter's reports find the reply by address.
class TrceReplyOwner final : public ResponseOwner {
 public:
  void sent(const char* at, uint32_t bytes) override {
    trceXmitHook(nullptr, at, static_cast<int>(bytes));
  }
};
TrceReplyOwner trceOwner;

// A copy of the pieces held for the session; the segments point into it.
void holdReply(const void* owner, const TrceBlock& block, ScpiBlockSegment* segment) {
  noPieces(segment);
  const size_t size = size_t{block.bytes1} + block.bytes2;
  if (size == 0) return;
  auto reply = std::make_unique<Reply>(Reply{owner, std::make_unique<char[]>(size), size, size});
  if (block.bytes1 > 0) std::memcpy(reply->bytes.get(), block.data1, block.bytes1);
  if (block.bytes2 > 0) std::memcpy(reply->bytes.get() + block.bytes1, block.data2, block.bytes2);
  segment[0] = {block.bytes1, reply->bytes.get(), &trceOwner};
  segment[1] = {block.bytes2, reply->bytes.get() + block.bytes1, &trceOwner};
  {
    std::lock_guard<std::mutex> hold(replies().lock);
    replies().held.push_back(std::move(reply));
  }
}

MiscUserInfo* sessionRecord(PyxUserInfo* userInfo) {
  auto* record = static_cast<MiscUserInfo*>(pyxLookupUserInfo(userInfo, pyxUserInfoId("MISC"), 1));
  if (record == nullptr) errorRaise(0, "%s", "");  // the look-up has posted its error
  return record;
}

uint32_t checkedBlockSize(int32_t size) {
  if (size < TRCE_MIN_BLOCK_BYTES) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Trace block size must be at least %ld bytes.",
               static_cast<long>(TRCE_MIN_BLOCK_BYTES));
  }
  return static_cast<uint32_t>(size);
}

// ---- forming blocks ------------------------------------------------------------------------

// A stretch of one run of the ring copy: its lines in time order with their ring numbers.
struct Run {
  const char* bytes = nullptr;
  const uint32_t* lines = nullptr;
  uint32_t count = 0;
};

uint32_t runCount(const std::vector<char>& bytes, const std::vector<uint32_t>& lines,
                  uint32_t count, uint32_t length) {
  const size_t whole = length > 0 ? bytes.size() / length : 0;
  return static_cast<uint32_t>(std::min<size_t>({count, lines.size(), whole}));
}

Run olderRun(const TraceBlocks& ring) {
  return {ring.older.data(), ring.olderLines.data(),
          runCount(ring.older, ring.olderLines, ring.olderCount, ring.lineLength)};
}

Run newerRun(const TraceBlocks& ring) {
  return {ring.newer.data(), ring.newerLines.data(),
          runCount(ring.newer, ring.newerLines, ring.newerCount, ring.lineLength)};
}

// The rest of a run from ring line `from` on (the numbers rise within a run).
Run runFrom(const Run& run, uint32_t from, uint32_t length) {
  const uint32_t skip =
      static_cast<uint32_t>(std::lower_bound(run.lines, run.lines + run.count, from) - run.lines);
  return {run.bytes + static_cast<size_t>(skip) * length, run.lines + skip, run.count - skip};
}

// The whole lines of run 1, then of run 2, that fit into size bytes, and where to go on: inside
// run 1 (past its end when it was sent to its last line: the next block then starts run 2), in
// run 2, or nowhere once run 2 is sent.
TrceBlock formBlock(const Run& run1, const Run& run2, uint32_t size, uint32_t length) {
  TrceBlock block;
  if (length == 0) return block;
  const uint32_t lines1 = std::min(size / length, run1.count);
  const uint32_t bytes1 = lines1 * length;
  if (lines1 > 0) {
    block.data1 = run1.bytes;
    block.bytes1 = bytes1;
  }
  if (size - bytes1 < length) {
    if (lines1 < run1.count) block.nextLine = run1.lines[lines1] + 1;
    else if (run1.count > 0) block.nextLine = run1.lines[run1.count - 1] + 2;
    else if (run2.count > 0) block.nextLine = run2.lines[0] + 1;
    return block;
  }
  const uint32_t lines2 = std::min((size - bytes1) / length, run2.count);
  if (lines2 > 0) {
    block.data2 = run2.bytes;
    block.bytes2 = lines2 * length;
  }
  block.nextLine = lines2 < run2.count ? run2.lines[lines2] + 1 : 0;
  return block;
}

}  // namespace

TrceBlock trceFirstBlock(const TraceBlocks& ring, uint32_t size) {
  return formBlock(olderRun(ring), newerRun(ring), size, ring.lineLength);
}

TrceBlock trceNextBlock(const TraceBlocks& ring, uint32_t nextLine, uint32_t size) {
  if (nextLine == 0) return TrceBlock{};
  const uint32_t from = nextLine - 1;
  const Run older = olderRun(ring);
  const Run newer = newerRun(ring);
  // Run 1 lies after the newest line in the ring: a position before its first line is in run 2.
  if (older.count > 0 && from >= older.lines[0]) {
    return formBlock(runFrom(older, from, ring.lineLength), newer, size, ring.lineLength);
  }
  return formBlock(Run{}, runFrom(newer, from, ring.lineLength), size, ring.lineLength);
}

void trceXmitHook(void*, const char* address, int bytes) {
  if (address == nullptr || bytes <= 0) return;
  std::unique_ptr<Reply> done;
  {
    std::lock_guard<std::mutex> hold(replies().lock);
    auto& held = replies().held;
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto it = std::find_if(held.begin(), held.end(), [at](const auto& r) {
      const auto start = reinterpret_cast<uintptr_t>(r->bytes.get());
      return at >= start && at - start < r->size;
    });
    if (it == held.end()) return;  // bytes of another reply
    Reply& reply = **it;
    reply.unsent -= std::min(reply.unsent, static_cast<size_t>(bytes));
    if (reply.unsent > 0) return;
    done = std::move(*it);
    held.erase(it);
  }
  // Freed outside the lock.
}

size_t trceRepliesHeld() {
  std::lock_guard<std::mutex> hold(replies().lock);
  return replies().held.size();
}

void trceReleaseSession(void* record) {
  std::vector<std::unique_ptr<Reply>> ended;
  {
    std::lock_guard<std::mutex> hold(replies().lock);
    auto& held = replies().held;
    for (auto it = held.begin(); it != held.end();) {
      if ((*it)->owner == record) {
        ended.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
}

int16_t com_trce_list_q(PyxUserInfo* userInfo, ScpiBlockSegment* segment) {
  noPieces(segment);
  const MiscUserInfo* record = sessionRecord(userInfo);
  TraceBlocks ring;
  getTraceBlocks(&ring);
  TrceBlock whole;
  const Run older = olderRun(ring);
  const Run newer = newerRun(ring);
  whole.data1 = older.bytes;
  whole.bytes1 = older.count * ring.lineLength;
  whole.data2 = newer.bytes;
  whole.bytes2 = newer.count * ring.lineLength;
  holdReply(record, whole, segment);
  return hap_OK;
}

int16_t com_trce_blck_first_q(PyxUserInfo* userInfo, int32_t size, ScpiBlockSegment* segment) {
  noPieces(segment);
  const uint32_t bytes = checkedBlockSize(size);
  MiscUserInfo* record = sessionRecord(userInfo);
  TraceBlocks ring;
  getTraceBlocks(&ring);
  const TrceBlock block = trceFirstBlock(ring, bytes);
  holdReply(record, block, segment);
  record->nextLine = block.nextLine;
  return hap_OK;
}

int16_t com_trce_blck_next_q(PyxUserInfo* userInfo, int32_t size, ScpiBlockSegment* segment) {
  noPieces(segment);
  const uint32_t bytes = checkedBlockSize(size);
  MiscUserInfo* record = sessionRecord(userInfo);
  TraceBlocks ring;
  getTraceBlocks(&ring);
  const TrceBlock block = trceNextBlock(ring, record->nextLine, bytes);
  holdReply(record, block, segment);
  record->nextLine = block.nextLine;
  return hap_OK;
}
