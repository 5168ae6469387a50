// Text helpers shared by the outputs: outside text made safe for XML, JSON and comment
// lines, fixed-point numbers, and the version the companion was built with.
#pragma once

#include <string>
#include <string_view>

// The version of KADMIRE this command was built with (the report itself names none).
const char* kadmire_version();

// Outside text (file names from a report) as valid UTF-8 without control characters: a
// byte that is not part of a well-formed UTF-8 sequence, and every control character,
// becomes '?'. Output formats that forbid such bytes (XML, JSON) stay parseable.
std::string printable_text(std::string_view text);

// printable_text with &, <, >, " and ' written as XML entities: for text and attributes.
std::string xml_escape(std::string_view text);

// Outside text as a JSON string literal, quotes included, that gives back the exact bytes:
// '"', '\\' and control characters as JSON escapes (\n, \t, \r, \u00XX, \u007f); a byte that is
// not part of well-formed UTF-8 as the escape of the lone surrogate U+DC00 + byte (\udc80 ..
// \udcff), the convention of Python's "surrogateescape" (os.fsencode(json.loads(s)) is the
// original file name). The one escape of names in the JSON outputs.
std::string json_string(std::string_view text);

// The number printed with this many decimals, as "%.*f" does.
std::string fixed_text(double value, int decimals);

// The number printed by a printf format that takes one double ("%.3f", "%.9g", "%+6.1f").
std::string formatted(const char* format, double value);
