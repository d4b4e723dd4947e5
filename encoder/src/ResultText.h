// What a result code of the library means, for messages to a person.
#pragma once

#include <cstdint>

namespace en24 {

// One sentence for each code below 1 that the library documents; for any other
// code, that the library does not document it.
const char *ResultMeaning(int32_t code) noexcept;

} // namespace en24
