// The JSON value coercions every handler applies to decoded request data. They read a
// value the way a JavaScript peer means it, whatever type it arrived as. A missing
// member is passed as nullptr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.hpp"

namespace kx::json {

// A string unchanged; a number as the text it was written in; true as "true"; else "".
std::string jsString(const Value* v);
// A string parsed as a decimal number after trimming spaces (0 when unreadable); a number
// as its value; true as 1; everything else 0.
double jsFloat(const Value* v);
// jsFloat, then 0 for NaN, infinities and values not above 0; otherwise rounded down.
std::int64_t jsInt(const Value* v);
// False for a missing value, null, "", the number 0 and false; true otherwise.
bool truthy(const Value* v);

inline std::string jsString(const Value& v) { return jsString(&v); }
inline double jsFloat(const Value& v) { return jsFloat(&v); }
inline std::int64_t jsInt(const Value& v) { return jsInt(&v); }
inline bool truthy(const Value& v) { return truthy(&v); }

// The first n UTF-16 code units of a UTF-8 text, as UTF-8. A surrogate pair cut in half
// becomes U+FFFD; invalid UTF-8 counts as U+FFFD per bad byte.
std::string jsSlice(std::string_view s, std::size_t n);
// The length of a UTF-8 text in UTF-16 code units (the unit of every name and path limit).
std::size_t utf16Length(std::string_view s);

}  // namespace kx::json
