// The program's macro commands and functions as one table (name, handler, argument types, when
// it is registered, and its set), registered with the command processor: the shell's commands
// when the shell starts, the instrument's commands and functions at every activation by model
// type and the instrument context. Registering again replaces an entry and succeeds.
//
// Every handler is entered through CommandCounted (or FunctionCounted), which counts the running
// commands in CommandDepth: a standby or termination that arrives while one runs is held until the
// outermost returns (FrameHeldRequestsRun).
#pragma once

#include "host/orlatek/app_state.h"
#include "host/orlatek/frame_window.h"

// Marks a program command running for the length of the handler's call.
template <int (*Handler)(double**)>
int CommandCounted(double** args) {
  ++CommandDepth;
  const int status = Handler(args);
  if (--CommandDepth == 0) FrameHeldRequestsRun();
  return status;
}

template <int (*Handler)(double**, void**)>
int FunctionCounted(double** args, void** result) {
  ++CommandDepth;
  const int status = Handler(args, result);
  if (--CommandDepth == 0) FrameHeldRequestsRun();
  return status;
}

// Each returns 1 when every registration of its set succeeded, 0 at the first failure (the
// entries before it stay registered).
int ShellCommandsRegister();
// The common set, the model's set and the functions, stopping at the first that fails.
int InstrumentCommandsRegister(int modelType);
// The common set (AXIS and WIDTHS only when the model type is not 4).
int CommonCommandsRegister(int modelType);
// Types 0, 1 and others: nothing; 2: zone set; 3: front panel, zone set; 4: CI set, front panel,
// zone set.
int ModelCommandsRegister(int modelType);
int ZoneCommandsRegister(int modelType);
int PanelCommandsRegister();
int CiCommandsRegister();
int FunctionsRegister(int modelType);
