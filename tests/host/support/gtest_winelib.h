// GoogleTest for Winelib test programs. winegcc defines the Windows platform macros; GoogleTest
// would then take its Windows branch, though the library the sub-build compiled (without them) is
// the Linux one. They are hidden around this include only: the test's own code keeps them.
#pragma once

#pragma push_macro("_WIN32")
#pragma push_macro("WIN32")
#pragma push_macro("__WIN32__")
#pragma push_macro("_WIN64")
#pragma push_macro("WIN64")
#undef _WIN32
#undef WIN32
#undef __WIN32__
#undef _WIN64
#undef WIN64
#include <gtest/gtest.h>
#pragma pop_macro("WIN64")
#pragma pop_macro("_WIN64")
#pragma pop_macro("__WIN32__")
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")
