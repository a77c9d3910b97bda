// Error numbers as the user reads them. The platform knows the numbers and
// the system's words; the program's own words for some numbers are entries
// of the string table, so every place that shows an error (a torrent's
// status, a tracker's status, the log) takes its text from here.
#pragma once

#include <optional>
#include <string>

namespace cx {

// The string table's number for an error number that has words of its own
// ("connection closed by peer", "hostname not found", "offline (timed out)");
// nothing for the others.
std::optional<size_t> error_string_id(int code);

// The current table's text for such a number, else the platform's text
// (net_error_text, which serves any error number).
std::u16string shown_error_text(int code);

}  // namespace cx
