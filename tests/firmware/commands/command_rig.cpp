// The parse-loop rig over the generated tables (see command_rig.h).
#include "tests/firmware/commands/command_rig.h"

#include <cstddef>
#include <cstring>

#include "firmware/commands/command_tables.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/services/services_hooks.h"

namespace cmdtest {

namespace {

int16_t evaluate(SeHandle* se, ScpiFop* fop, void** response, int16_t*, uint8_t) {
  if (fop->fcod == nullptr) return hap_OK;  // end of message
  // The cast is valid only because base is the first member, at offset 0, which the constructor
  // asserts.
  WalkEvaluator* e = reinterpret_cast<WalkEvaluator*>(se);
  // Recorded before any check, so a call that fails below still shows up in calls.
  e->calls.push_back({fop->fcod, fop->query});
  if (!e->callStubs) return hap_OK;
  const SeForm* form = fop->query ? fop->fcod->query : fop->fcod->command;
  // A record may have only a command or only a query form; the absent one is null and fails here.
  if (form == nullptr || form->engine != SE_ENGINE_DIRECT) return hap_fail;
  return form->stub(e->handles[1], e->handles, fop, response);
}

// Guards posted, which is file-level because the hook receives no context pointer; captures alive
// together would share it.
std::mutex postedLock;
std::vector<std::string> posted;

int recordPost(int16_t stdHap, int16_t, const char* text) {
  (void)stdHap;
  std::lock_guard<std::mutex> lock(postedLock);
  posted.emplace_back(text);
  return 0;
}

}  // namespace

// Only the address matters. The slot must be 0 to 15, and a slot gives the same address in every
// evaluator.
void* handleObject(int slot) {
  static char objects[16];
  return &objects[slot];
}

WalkEvaluator::WalkEvaluator() {
  static_assert(offsetof(WalkEvaluator, base) == 0);
  // Must come before evaluate is set, or the pointer would be wiped.
  std::memset(&base, 0, sizeof base);
  base.evaluate = evaluate;
  for (int i = 0; i < 16; ++i) handles[i] = handleObject(i);
}

Rig::Rig() {
  // Opened by the first Rig and reused by later ones, so the destructor leaves it open.
  static PyxMemMgr* shared = os_memMgrOpen(nullptr);
  mm = shared;
  scpi = scpi_open(mm, SCPI_WORK_AREA_SIZE);
  language = scpi_languageOpen(mm, &inst_ms_scpi, &inst_ieee_scpi, nullptr);
  scpi->registerHandle(scpi, scpiname::semeval, &evaluator.base);
  scpi->registerHandle(scpi, scpiname::hapreporter, reporter.reporter());
  scpi->registerHandle(scpi, scpiname::scpiHapreporter, reporter.reporter());
  scpi->registerHandle(scpi, scpiname::inStream, stream.stream());
  scpi->registerHandle(scpi, scpiname::outStream, stream.stream());
  scpi->registerHandle(scpi, scpiname::languageHandle, language);
}

Rig::~Rig() {
  language->close(language);
  scpi->close(scpi);
}

void Rig::parse(const std::string& text) {
  stream.feed(text + "\n");
  int32_t result = 0;
  scpi->callParse(scpi, &result);
}

std::vector<int16_t> Rig::errors() const {
  std::vector<int16_t> out;
  for (const harness::Filed& f : reporter.filed) out.push_back(harness::scpiNumber(f.hap));
  return out;
}

PostCapture::PostCapture() {
  ServicesHooksReset();
  // With the hooks reset first, this drops texts left by an earlier capture.
  take();
  ServicesHooks hooks;
  hooks.statusBkgdWriteString = recordPost;
  ServicesHooksInstall(hooks);
}

PostCapture::~PostCapture() { ServicesHooksReset(); }

std::vector<std::string> PostCapture::take() {
  std::lock_guard<std::mutex> lock(postedLock);
  std::vector<std::string> out;
  // The swap empties the store, so each call returns only what was posted since the last.
  out.swap(posted);
  return out;
}

}  // namespace cmdtest
