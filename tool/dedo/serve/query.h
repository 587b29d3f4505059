// A request's query string as extraction options: the same options as the
// dedo json and dedo text command lines, named as parameters
// (?max_body_chars=1000&no_text=1).
#ifndef DEDO_TOOL_SERVE_QUERY_H
#define DEDO_TOOL_SERVE_QUERY_H

#include <string>
#include <string_view>

#include "read/extract.h"
#include "read/options.h"

namespace dedo::tool::serve {

// What an endpoint keeps, and so which options of the host's table it
// takes (read/options.h): the text, and the fields with a body.
enum OptionSet : unsigned { kTextOptions = host::kKeepsText, kFieldOptions = host::kKeepsFields };

struct QueryError {
    std::string parameter;  // as given (percent-decoded, repaired to UTF-8)
    std::string message;    // names the parameter
};

// Sets the option that one parameter names from its value.  False when
// the endpoint has no such option or the value does not parse.
bool SetOption(std::string_view name, std::string_view value, unsigned has, host::ExtractOptions &x, QueryError &error);

// Applies every parameter of query (without the '?'), each at most once,
// onto x: false with the first that is wrong.
bool ParseQuery(std::string_view query, unsigned has, host::ExtractOptions &x, QueryError &error);

}  // namespace dedo::tool::serve

#endif
