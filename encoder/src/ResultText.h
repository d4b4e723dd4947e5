// What a result code of the library means, for messages to a person.
#pragma once

// ResultMeaning is declared in EN24_Rules.h.
#include "EN24_Rules.h"
