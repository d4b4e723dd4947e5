// Reading card records back: the card info text that GetCardInfo hands its
// callers (DecodeCardInfo), and the unpacking of every kind's fields for tools
// that show a card to a person, are declared in EN24_CardRecord.h. Pure
// functions.
#pragma once

#include <cstddef>

#include "CardRecord.h"

namespace en24 {

// Where GetCardInfo places the read text inside the card info text.
inline constexpr size_t kInfoReadTextPos = 22;

} // namespace en24
