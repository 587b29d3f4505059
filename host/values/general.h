// The general parsers beneath the fast paths of values.h, reachable on
// their own so that tests can run every case through both and compare.
#ifndef DEDO_HOST_VALUES_GENERAL_H
#define DEDO_HOST_VALUES_GENERAL_H

#include <string_view>

#include "values/values.h"

namespace dedo::host {

// ParseMailTime without its fast path for the most common RFC 5322 form.
bool ParseMailTimeGeneral(std::string_view text, MailTime &out);
// ParseAddressList without its fast path for plain lists.
bool ParseAddressListGeneral(std::string_view text, AddressList &out);

}  // namespace dedo::host

#endif
