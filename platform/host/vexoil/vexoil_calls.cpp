// The call forms: each turns its arguments into one job of the handle's worker (the argument
// words and the result's address by form) and hands it over, blocking or asynchronous.
#include <initializer_list>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/vexoil/vexoil_internal.h"

using vexoil::Handle;
using vexoil::Job;
using vexoil::JobKind;

namespace {

// A job of the kind, answered by the message to the window (asynchronous) or, without a
// message, to the caller waiting for it.
Job replyJob(JobKind kind, HWND w, UINT msg) {
  // Asynchronous needs both a window and a message: without a message the window is dropped here,
  // and submit takes a null window to mean that the caller waits.
  Job job;
  job.kind = kind;
  job.window = msg != 0 ? w : nullptr;
  job.message = msg;
  return job;
}

// Runs the job: on the stack when blocking, else a copy the worker owns.
int submit(int h, const Job& job) {
  // An unknown handle ends here with the status as the return value, even for an asynchronous
  // call: no message is posted and the caller's detail and result stay untouched.
  Handle* handle = vexoil::handleFind(h);
  if (handle == nullptr) return TQIL_NO_HANDLE;
  if (job.window == nullptr) {
    // handleSubmit writes the event and the status into the job, so the const argument is copied.
    // The copy may live on this stack frame because handleSubmit returns only after the worker has
    // signalled the job's end.
    Job blocking = job;
    return vexoil::handleSubmit(handle, &blocking);
  }
  // Ownership goes with the pointer: the worker may delete the job before handleSubmit has even
  // returned, so nothing here may touch it afterwards.
  return vexoil::handleSubmit(handle, new Job(job));
}

// Common path of the write and query forms. The form also decides how storeResult casts the result
// pointer, so each wrapper's form must match the type of its r: a Long form with a short* would
// write four bytes into two.
int request(int h, HWND w, UINT msg, int* detail, int id, VxForm form,
            std::initializer_list<INT_PTR> words, void* result = nullptr, long size = 0) {
  Job job = replyJob(JobKind::Request, w, msg);
  job.detail = detail;
  job.request.id = id;
  job.request.form = form;
  // Words fill from index 0 in call order: QueryFunctionShort sets only words[0], while
  // QueryFormatShort sets words[0] to words[4], the last being its fifth argument.
  int i = 0;
  for (INT_PTR word : words) job.request.words[i++] = word;
  job.result = result;
  // The size goes two ways: job.size bounds the copy into a string buffer, request.size travels to
  // the core with the request.
  job.size = static_cast<int>(size);
  job.request.size = size;
  return submit(h, job);
}

}  // namespace

int tqil_WriteFunction(int h, HWND w, UINT msg, int* detail, int id) {
  return request(h, w, msg, detail, id, VxForm::WriteFunction, {});
}

int tqil_WriteFormat(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                     INT_PTR a3, INT_PTR a4) {
  return request(h, w, msg, detail, id, VxForm::WriteFormat, {a1, a2, a3, a4});
}

int tqil_WriteFormatSize(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                         INT_PTR a3, INT_PTR a4, int size) {
  // Here size belongs to the request and not to a result buffer, hence the null result in front of
  // it.
  return request(h, w, msg, detail, id, VxForm::WriteFormatSize, {a1, a2, a3, a4}, nullptr,
                 size);
}

int tqil_QueryFunctionShort(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, short* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFunctionShort, {a1}, r);
}

int tqil_QueryFunctionWord(int h, HWND w, UINT msg, int* detail, int id, unsigned short* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFunctionWord, {}, r);
}

int tqil_QueryFunctionLong(int h, HWND w, UINT msg, int* detail, int id, int* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFunctionLong, {}, r);
}

int tqil_QueryFunctionDouble(int h, HWND w, UINT msg, int* detail, int id, double* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFunctionDouble, {}, r);
}

int tqil_QueryFunctionString(int h, HWND w, UINT msg, int* detail, int id, char* buf, int size) {
  return request(h, w, msg, detail, id, VxForm::QueryFunctionString, {}, buf, size);
}

int tqil_QueryFormatShort(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                          INT_PTR a3, INT_PTR a4, INT_PTR fifth, short* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFormatShort, {a1, a2, a3, a4, fifth}, r);
}

int tqil_QueryFormatLong(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                         INT_PTR a3, INT_PTR a4, int* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFormatLong, {a1, a2, a3, a4}, r);
}

int tqil_QueryFormatDouble(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                           INT_PTR a3, INT_PTR a4, double* r) {
  return request(h, w, msg, detail, id, VxForm::QueryFormatDouble, {a1, a2, a3, a4}, r);
}

int tqil_QueryFormatString(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                           INT_PTR a3, INT_PTR a4, char* buf, int size) {
  return request(h, w, msg, detail, id, VxForm::QueryFormatString, {a1, a2, a3, a4}, buf, size);
}

int tqil_Poll(int h, HWND w, UINT msg, short* statusWord) {
  Job job = replyJob(JobKind::Poll, w, msg);
  // The result may be null when asynchronous, since the worker also keeps the word in the job and
  // posts it as lParam.
  job.result = statusWord;
  return submit(h, job);
}

int tqil_Wait(int h, HWND w, UINT msg, int, int, int ms) {
  // A wait never enters the worker's queue, so it neither follows nor delays the requests queued
  // there.
  if (vexoil::handleFind(h) == nullptr) return TQIL_NO_HANDLE;
  const DWORD wait = ms > 0 ? static_cast<DWORD>(ms) : 0;
  vexoil::logWait(static_cast<int>(wait));
  if (w != nullptr && msg != 0) return HostClockPostAfter(w, msg, wait) ? 0 : TQIL_NO_HANDLE;
  HostClockWait(wait);
  return 0;
}

int tqil_Init(int h, HWND w, UINT msg, int* detail, int) {
  Job job = replyJob(JobKind::Init, w, msg);
  job.detail = detail;
  return submit(h, job);
}

int tqil_Initialized(int h) {
  Handle* handle = vexoil::handleFind(h);
  if (handle == nullptr) return 0;
  // The worker changes the flag under this lock. The answer is a snapshot: a request still in
  // flight can change it right afterwards.
  EnterCriticalSection(&handle->lock);
  const bool up = handle->initialized;
  LeaveCriticalSection(&handle->lock);
  return up ? 1 : 0;
}

int tqil_Version(int h) {
  // Read without the lock because handleOpen fills the address before the handle enters the table.
  const Handle* handle = vexoil::handleFind(h);
  return handle != nullptr ? handle->address.version : 0;
}

int tqil_DataP(int h, HWND w, UINT msg, int* count, void* buffer, int size, int) {
  Job job = replyJob(JobKind::Data, w, msg);
  job.count = count;
  job.result = buffer;
  job.size = size > 0 ? size : 0;
  return submit(h, job);
}

int tqil_GetCuBufSize(int h) {
  return vexoil::handleFind(h) != nullptr ? TQIL_CU_BUF_SIZE : 0;
}

void tqil_SetLockTimeout(int h, int value) {
  Handle* handle = vexoil::handleFind(h);
  if (handle == nullptr) return;
  // A setting has no window, which handleSubmit would take as blocking, so it goes through the
  // detached queue. It thereby applies after the requests already queued and before later ones.
  Job* job = new Job;
  job->kind = JobKind::Lock;
  job->value = value != 0 ? 1 : 0;
  vexoil::handleSubmitDetached(handle, job);
}

int tqil_SetSrqTimeout(int h, int ms) {
  Handle* handle = vexoil::handleFind(h);
  if (handle == nullptr) return TQIL_NO_HANDLE;
  Job* job = new Job;
  job->kind = JobKind::WireTimeout;
  // All negative values become -1, which makeSession reads as no time-out set; 0 is passed on as a
  // real value.
  job->value = ms < 0 ? -1 : ms;
  vexoil::handleSubmitDetached(handle, job);
  return 0;
}

double tqil_ConvertPressure(int, double pressure) { return pressure > 0.0 ? pressure : 0.0; }
