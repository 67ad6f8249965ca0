// Ownership of response bytes that the stream driver sends from where they lie: the MS data
// buffer's ring, a session's response buffer, a held trace reply. The owner keeps the space until
// the driver reports the bytes sent, so a piece must carry its owner from the handler that made it
// to the driver that sends it; bytes without an owner are nobody's to free.
//
// The driver tells the owner once for every stretch of a piece it sent (or copied), and once more
// for the unsent rest when the piece will never go out (an interrupted, released or closed
// reply): the owner sees exactly the piece's bytes in all, and frees the space either way. A
// driver may call it from the client task, so sent must take the owner's own lock.
#pragma once

#include <cstdint>

class ResponseOwner {
 public:
  // bytes of a piece went out; at is an address inside that stretch.
  virtual void sent(const char* at, uint32_t bytes) = 0;

 protected:
  ResponseOwner() = default;
  ResponseOwner(const ResponseOwner&) = default;
  ResponseOwner& operator=(const ResponseOwner&) = default;
  ~ResponseOwner() = default;
};

// Tells a piece's owner, if it has one.
inline void responseSent(ResponseOwner* owner, const void* at, uint32_t bytes) {
  if (owner != nullptr && bytes > 0) owner->sent(static_cast<const char*>(at), bytes);
}
