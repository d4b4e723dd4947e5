// The stays in the tests' requests and in the documents' examples were
// written on 2026-12-13: a check-out on the 15th is two days on. A stay must
// still be to come when the test runs, so each date of December 2026 in a
// text moves by the days between 2026-12-13 and today (the local date): the
// request sent, and the answer expected, are those of the same stay made
// today.
#pragma once

#include <string>

std::string MovedToToday(const std::string &text);
