// String numbers of the error stack tests' string table (err_stack_test.rc).
#pragma once
#define IDS_TEST_PROBLEM 8509
#define IDS_TEST_POLLER 8510
