// The TEST and TST roots. TEST runs the instrument's hardware self-tests on request (the remote
// cable's interface chip, the command bus's nodes, the status panel, the real-time clock and the
// full acquisition-engine self-test), only the cable chip's, or the short engine check behind
// *TST?. TST posts fixed range errors so that a host can check its error handling. Neither root
// keeps records, resources or processes.
//
// Context: the parser task of the calling session; a test runs there and can take long (the
// session answers nothing else meanwhile).
#pragma once

#include <cstdint>

// Nothing to set up; 0.
int initTestSubsys(uint8_t powerOn);

// A guarded test run: clears the calling task's last posted error, runs the test inside an error
// frame (the result is the raised value when it raised, else its return value) and, when the
// result is nonzero but the test posted nothing, posts -310 "Unreported error %d executing %s
// tests." with the result and the name. Returns the result.
int32_t guardedTestRun(int (*test)(), const char* name);
