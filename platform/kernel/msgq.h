// Message queues of the controller's kernel: a fixed number of messages of at most a fixed size.
//
// Senders block while the queue is full, receivers while it is empty; both with a time-out in
// ticks. An urgent message goes to the head of the queue. A deleted or never-created queue gives
// OS_ERROR with errno OS_E_ID_ERROR.
#pragma once

#include <cstddef>

#include "platform/kernel/kernel.h"

struct OsMsgQ;
using OsMsgQId = OsMsgQ*;

constexpr int OS_MSG_Q_FIFO = 0x0;      // waiting tasks first come first served
constexpr int OS_MSG_Q_PRIORITY = 0x1;  // waiting tasks by priority
constexpr int OS_MSG_PRI_NORMAL = 0;
constexpr int OS_MSG_PRI_URGENT = 1;

// nullptr on failure (errno OS_E_INVALID_OPTION for counts or sizes below 1). Context: any.
OsMsgQId osMsgQCreate(int maxMessages, int maxLength, int options);
// Deletes the queue; waiting tasks wake with OS_ERROR and errno OS_E_DELETED. Context: any.
int osMsgQDelete(OsMsgQId queue);
// Sends a message (length 0..maxLength). OS_OK, or OS_ERROR with errno OS_E_INVALID_LENGTH,
// OS_E_UNAVAILABLE (full, no wait), OS_E_TIMEOUT, OS_E_DELETED, OS_E_ID_ERROR. Context: task;
// device threads and handlers only with OS_NO_WAIT.
int osMsgQSend(OsMsgQId queue, const void* buffer, size_t length, int timeout, int priority);
// Receives the first message into the buffer (cut to bufferLength). Returns the number of bytes
// copied, or OS_ERROR with errno OS_E_UNAVAILABLE, OS_E_TIMEOUT, OS_E_DELETED, OS_E_ID_ERROR.
// Context: task; device threads only with OS_NO_WAIT.
int osMsgQReceive(OsMsgQId queue, void* buffer, size_t bufferLength, int timeout);
// Messages waiting in the queue, or OS_ERROR. Context: any.
int osMsgQNumMsgs(OsMsgQId queue);
bool osMsgQValid(OsMsgQId queue);
