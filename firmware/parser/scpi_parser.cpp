// The command parser object and its language object: handles found by name, the work area, and
// callParse, which checks that every neighbour is registered before running the parse loop.
#include "firmware/parser/scpi_parser.h"

#include <cstring>

#include "firmware/parser/work_area.h"

// Builds the parser object, wires its neighbours and starts the parse loop. scpi_open allocates
// the object and its work area and fills in the method pointers; the owner then registers streams,
// reporters, evaluator and language by name, and callParse returns hap_systemError while one it
// needs is absent. Registered objects are borrowed: closing the parser releases its work area and
// itself, not them. The memory manager given at open is kept, because resizing and closing go back
// to it.
const char* const scpi_ident = "@(#)Pyx Rev: 3.00 ; scpi Rev 1.00";

const ScpiValue scpi_romDefaulted = {SCPI_VK_DEFAULT};

namespace {

// A null name matches nothing, so the lookups below end in their "not found" result instead of
// handing null to strcmp.
bool named(const char* name, const char* wanted) {
  return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The two language records are left alone because the object only points to them. The extra block
// goes first, since its pointer is stored inside the object being freed.
int16_t languageClose(PyxScpiLanguageHandle* lang) {
  if (lang == nullptr) return hap_fail;
  PyxMemMgr* mm = lang->memmgr;
  if (lang->ownsExtra && lang->extra != nullptr) mm->memFree(mm, lang->extra);
  mm->memFree(mm, lang);
  return hap_OK;
}

}  // namespace

ScpiHandle* scpi_open(PyxMemMgr* mm, uint32_t workAreaSize) {
  if (mm == nullptr) return nullptr;
  auto* scpi = static_cast<ScpiHandle*>(mm->memMalloc(mm, sizeof(ScpiHandle)));
  if (scpi == nullptr) return nullptr;
  // Zeroing makes each neighbour that has not been registered read as null, which is what
  // callParse and heapAlloc test for.
  std::memset(scpi, 0, sizeof *scpi);
  scpi->workArea = static_cast<uint8_t*>(mm->memMalloc(mm, workAreaSize));
  if (scpi->workArea == nullptr) {
    // Without a work area the half-built object is given back, so a caller sees either a usable
    // parser or null.
    mm->memFree(mm, scpi);
    return nullptr;
  }
  scpi->workAreaSize = workAreaSize;
  scpi->memmgr = mm;
  scpi->registerHandle = scpi_registerHandle;
  scpi->getHandle = scpi_getHandle;
  scpi->registerFunction = scpi_registerFunction;
  scpi->getFunction = scpi_getFunction;
  scpi->callParse = scpi_callParse;
  scpi->setWorkArea = scpi_setWorkArea;
  scpi->queryWorkAreaSize = scpi_queryWorkAreaSize;
  scpi->heapAlloc = scpi_heapAlloc;
  scpi->close = scpi_close;
  return scpi;
}

PyxScpiLanguageHandle* scpi_languageOpen(PyxMemMgr* mm, const ScpiLang* recordA,
                                         const ScpiLang* recordB, void*) {
  // recordA is required, while recordB may be null; callParse then runs without a common tree.
  if (mm == nullptr || recordA == nullptr) return nullptr;
  auto* lang =
      static_cast<PyxScpiLanguageHandle*>(mm->memMalloc(mm, sizeof(PyxScpiLanguageHandle)));
  if (lang == nullptr) return nullptr;
  *lang = PyxScpiLanguageHandle{languageClose, recordA, recordB, 0, nullptr, mm};
  return lang;
}

// The name alone decides which type the pointer is cast to, so the caller must pass an object of
// the matching type. Passing null unregisters the neighbour. An unknown name changes nothing and
// gives hap_systemError.
int16_t scpi_registerHandle(ScpiHandle* scpi, const char* name, void* handle) {
  if (scpi == nullptr) return hap_systemError;
  if (named(name, scpiname::semeval)) {
    scpi->semeval = static_cast<SeHandle*>(handle);
  } else if (named(name, scpiname::hapreporter)) {
    scpi->hapreporter = static_cast<HrReporter*>(handle);
  } else if (named(name, scpiname::scpiHapreporter)) {
    scpi->scpiHapreporter = static_cast<HrReporter*>(handle);
  } else if (named(name, scpiname::scum)) {
    scpi->scum = static_cast<PyxSCUMHandle*>(handle);
  } else if (named(name, scpiname::inStream)) {
    scpi->inStream = static_cast<ScpiStream*>(handle);
  } else if (named(name, scpiname::outStream)) {
    scpi->outStream = static_cast<ScpiStream*>(handle);
  } else if (named(name, scpiname::languageHandle)) {
    scpi->languageHandle = static_cast<PyxScpiLanguageHandle*>(handle);
  } else if (named(name, scpiname::scpiDebug)) {
    scpi->scpiDebug = static_cast<ScpiStream*>(handle);
  } else {
    return hap_systemError;
  }
  return hap_OK;
}

void* scpi_getHandle(ScpiHandle* scpi, const char* name) {
  if (scpi == nullptr) return nullptr;
  if (named(name, scpiname::semeval)) return scpi->semeval;
  if (named(name, scpiname::hapreporter)) return scpi->hapreporter;
  if (named(name, scpiname::scpiHapreporter)) return scpi->scpiHapreporter;
  if (named(name, scpiname::scum)) return scpi->scum;
  if (named(name, scpiname::inStream)) return scpi->inStream;
  if (named(name, scpiname::outStream)) return scpi->outStream;
  if (named(name, scpiname::languageHandle)) return scpi->languageHandle;
  if (named(name, scpiname::scpiDebug)) return scpi->scpiDebug;
  // opInfo can be fetched here but has no branch in scpi_registerHandle, so it cannot be set by
  // name.
  if (named(name, scpiname::opInfo)) return scpi->opInfo;
  return nullptr;
}

// Function and context are replaced together, so a callback is not left paired with the context of
// its predecessor.
int16_t scpi_registerFunction(ScpiHandle* scpi, const char* name, ScpiNotifyFn function,
                              void* context) {
  if (scpi == nullptr) return hap_systemError;
  if (named(name, scpiname::PMTNotify)) {
    scpi->PMTNotify = function;
    scpi->PMTContext = context;
  } else if (named(name, scpiname::DCASNotify)) {
    scpi->DCASNotify = function;
    scpi->DCASContext = context;
  } else {
    return hap_systemError;
  }
  return hap_OK;
}

// The context goes out through the pointer, which may be null; for an unknown name *context keeps
// its old value.
ScpiNotifyFn scpi_getFunction(ScpiHandle* scpi, const char* name, void** context) {
  if (scpi == nullptr) return nullptr;
  if (named(name, scpiname::PMTNotify)) {
    if (context != nullptr) *context = scpi->PMTContext;
    return scpi->PMTNotify;
  }
  if (named(name, scpiname::DCASNotify)) {
    if (context != nullptr) *context = scpi->DCASContext;
    return scpi->DCASNotify;
  }
  return nullptr;
}

// The return value tells whether the parse could start; what the parse itself returned goes out
// through result. The scum and scpiDebug handles are not among the conditions.
int16_t scpi_callParse(ScpiHandle* scpi, int32_t* result) {
  if (scpi == nullptr || scpi->inStream == nullptr || scpi->outStream == nullptr ||
      scpi->scpiHapreporter == nullptr || scpi->hapreporter == nullptr ||
      scpi->semeval == nullptr || scpi->languageHandle == nullptr ||
      scpi->languageHandle->recordA == nullptr || scpi->workArea == nullptr) {
    return hap_systemError;
  }
  const PyxScpiLanguageHandle* language = scpi->languageHandle;
  const ScpiLang* a = language->recordA;
  const ScpiLang* b = language->recordB;
  // The common tree is resolved against its own record b, not against a.
  const ScpiTree* common = b != nullptr ? scpi_resolveTree(b->tree, b) : nullptr;
  const int32_t r = scpi_parse(a->tree, common, a->conf, scpi, 0);
  if (result != nullptr) *result = r;
  return hap_OK;
}

// The old area is released before the new one is requested, so its contents are lost and pointers
// into it become invalid. If the request fails, the null area and zero size make callParse refuse
// until a later call succeeds.
int16_t scpi_setWorkArea(ScpiHandle* scpi, uint32_t size) {
  if (scpi == nullptr) return hap_systemError;
  PyxMemMgr* mm = scpi->memmgr;
  if (scpi->workArea != nullptr) mm->memFree(mm, scpi->workArea);
  scpi->workArea = static_cast<uint8_t*>(mm->memMalloc(mm, size));
  if (scpi->workArea == nullptr) {
    scpi->workAreaSize = 0;
    return hap_outOfMemory;
  }
  scpi->workAreaSize = size;
  return hap_OK;
}

uint32_t scpi_queryWorkAreaSize(ScpiHandle* scpi) {
  return scpi != nullptr ? scpi->workAreaSize : 0;
}

// Draws on the work memory of the current operation, so it yields null while no opInfo is set.
void* scpi_heapAlloc(ScpiHandle* scpi, uint32_t size) {
  if (scpi == nullptr || scpi->opInfo == nullptr) return nullptr;
  return scpi_memAlloc(size, scpi->opInfo->work);
}

int16_t scpi_close(ScpiHandle* scpi) {
  if (scpi == nullptr) return hap_systemError;
  // Copied out first, because the object that holds the pointer is itself freed below.
  PyxMemMgr* mm = scpi->memmgr;
  if (scpi->workArea != nullptr) mm->memFree(mm, scpi->workArea);
  return static_cast<int16_t>(mm->memFree(mm, scpi));
}
