/*
 * Maps each result code the library documents to a sentence for a person; any other code gets one
 * catch-all sentence.
 */
#include "ResultText.h"

namespace en24 {

const char *ResultMeaning(int32_t code) noexcept
{
    switch (code) {
    // Zero covers two cases: a refused argument and a card whose read-back differs from what was
    // written.
    case 0:
        return "the library refused an argument, or the card read back differs from what was "
               "written";
    case -80:
        return "the port could not be opened (no such port)";
    case -81:
        return "the port is held by another program, or not permitted to you";
    case -82:
        return "closing the port failed";
    case -83:
        return "the port's line settings could not be applied";
    case -84:
        return "the port's line settings could not be read (is it a serial port?)";
    case -85:
        return "writing to the encoder failed";
    case -86:
        return "reading from the encoder failed, or its reply came short";
    case -99:
        return "no reply from the encoder within about 2 s: is it connected and on?";
    case -101:
        return "no card on the encoder: lay the card on it and try again";
    // Codes outside this list, positive handles among them, land here, so the result is never
    // null.
    default:
        return "the library gave a result it does not document";
    }
}

} // namespace en24
