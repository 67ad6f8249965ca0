// The table of the host's command ids: one row per id (and family, where the families' commands
// differ) with its call form, the SCPI it sends and how its answer is converted.
#pragma once

#include <string>
#include <vector>

#include "platform/host/vexoil/core/vexoil_core.h"

struct VxSession;

// How a query's answer becomes the reply.
enum class VxConv {
  None,        // a command
  Integer,     // a number
  OnOff,       // "on" (or a non-zero number) is 1
  Real,        // a double
  Text,        // the answer as it stands
  SourceType,  // electrospray (non-zero): "EI_SOURCE", APCI (0): "CI_SOURCE"
  ScanType,    // NORM, FNORM, RNORM, TNORM as 0 to 3
  Gauge,       // off, low, med, high as 0 to 3; on as 180.0
  FirstField,  // the first field of a comma list, as a double
  Vacuum,      // "vented" (or off, 0) is 0, else 1
  CiState,     // the CI valve's state in the state list; empty: refused
  Latch,       // the poll's latched second run events, cleared (nothing sent)
};

enum class VxFamilies { Both, Quill, Heron, Neither };

// What a builder makes of a request: the command messages sent in order, or one query.
struct VxPlan {
  std::vector<std::string> commands;
  std::string query;
};
using VxBuilder = int (*)(const VxSession& s, const VxRequest& r, VxPlan* plan);

struct VxRow {
  int id;
  VxForm form;
  VxFamilies families;
  const char* scpi;   // the SCPI as sent; <...> marks a value, ";:" joins commands
  VxBuilder build;    // null: scpi is sent as it stands
  VxConv conv;
};

const std::vector<VxRow>& vx_Rows();
// The row of an id for a family; null when the id has none for it.
const VxRow* vx_FindRow(int id, VxFamily family);
// Whether any row has this id.
bool vx_KnownId(int id);
// The plan of a request by its row: 0, or 7006 when the arguments name nothing the
// configuration knows.
int vx_Plan(const VxSession& s, const VxRow& row, const VxRequest& r, VxPlan* plan);
