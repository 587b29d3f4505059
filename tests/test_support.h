// Shared fixture: the built filter, loaded once per test program.
#ifndef DEDO_TESTS_TEST_SUPPORT_H
#define DEDO_TESTS_TEST_SUPPORT_H

#include <string>

#include "filter_api.h"
#include "session.h"

namespace dedo::test {

// The filter under test (DEDO_FILTER overrides the built one).
const host::FilterApi &Filter();
// The build with the allocation-failure hook.
const host::FilterApi &FaultFilter();

// Calls of one read of bytes, every break answered 0.
inline std::string Calls(const std::string &bytes) { return host::Translate(Filter(), bytes); }

}  // namespace dedo::test

#endif
