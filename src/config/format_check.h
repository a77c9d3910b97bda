// Translations are format strings for the program's formatter, filled with
// the arguments the code passes for the English text. A translation may
// reword and reorder the words around its conversions, but must ask for the
// same arguments in the same order and read each the same way.
#pragma once

#include <string>
#include <string_view>

namespace cx {

// The argument-reading part of each conversion in `format`, in order, as one
// comparable text: a '*' width or precision, the ':' flag, the length
// modifier and the letter of every conversion that reads an argument, and
// the whole conversion for the byte-reading 'U' and 'm' (whose precision
// says how many bytes they read). Other flags, digit widths and precisions
// are free; "%%" and letters the formatter ignores read nothing.
std::u16string format_signature(std::u16string_view format);

// True when `translation` reads its arguments exactly as `english` does.
bool format_conversions_match(std::u16string_view english, std::u16string_view translation);

}  // namespace cx
