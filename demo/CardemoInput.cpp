/*
 * Turns the texts typed into the window into numbers, dates and the library's check-out code, with
 * no state of its own. Integer fields go through NumericValue and then NearestInt32. The check-out
 * text goes through ReadCheckOutTime, CardDateOf and then CheckOutCode.
 */
#include "CardemoInput.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <string>

namespace cardemo {
namespace {

// Only space, tab and line feed are skipped; a carriage return or other white space ends the
// number.
bool IsIgnoredBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

} // namespace

double NumericValue(const QString &text)
{
    // Gather the characters of the leading number, blanks dropped, and let strtod value them.
    std::string number;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsIgnoredBlank(text[i]))
            ++i;
    };
    auto takeDigits = [&] {
        qsizetype taken = 0;
        // Blanks are skipped before, between and after digits, so "1 2 3" gives 123 and i ends
        // past any trailing blanks.
        for (skipBlanks(); i < n && IsDigit(text[i]); skipBlanks()) {
            number += static_cast<char>(text[i].unicode());
            ++i;
            ++taken;
        }
        return taken;
    };

    skipBlanks();
    // A sign counts only before the first digit.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        number += static_cast<char>(text[i].unicode());
        ++i;
    }
    qsizetype digits = takeDigits();
    if (i < n && text[i] == u'.') {
        number += '.';
        ++i;
        digits += takeDigits();
    }
    // Text with no digits, such as "+" or ".", gives 0 here instead of reaching strtod.
    if (digits == 0)
        return 0.0;

    // An exponent counts only when digits follow it: "12e" is 12, "12e3" is 12000.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        const qsizetype mark = i;
        std::string exponent = "e";
        ++i;
        skipBlanks();
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            exponent += static_cast<char>(text[i].unicode());
            ++i;
        }
        const std::string mantissa = number;
        number += exponent;
        // With no digits after the mark, as in "12e+", the mantissa and position are restored and
        // the result is 12.
        if (takeDigits() == 0) {
            number = mantissa;
            i = mark;
        }
    }
    // A huge exponent makes strtod give infinity, which NearestInt32 then refuses.
    return std::strtod(number.c_str(), nullptr);
}

std::optional<int32_t> NearestInt32(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value); // the default rounding: halves to even
    if (rounded < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(rounded);
}

QString DefaultCheckOutText(const QDate &today)
{
    // addDays carries over month and year ends; the time is always 14:00.
    return today.addDays(1).toString(u"yyyy/MM/dd") + QStringLiteral(" 14:00");
}

std::optional<CheckOutTime> ReadCheckOutTime(const QString &text)
{
    // Built once; missing time groups capture empty strings whose toInt is 0, so a date alone is
    // midnight, and a month of 13 or hour of 24 fails the validity checks below.
    static const QRegularExpression pattern(
        uR"(^\s*(\d{4})[/.-](\d{1,2})[/.-](\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"_qs);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return CheckOutTime{date, time};
}

en24::CardDate CardDateOf(const CheckOutTime &checkOut)
{
    return {checkOut.date.year(), checkOut.date.month(), checkOut.date.day(), checkOut.time.hour(),
            checkOut.time.minute()};
}

QByteArray CheckOutCode(const en24::CardDate &checkOut, en24::CardYears rule)
{
    const std::optional<std::string> text = en24::CardTimeText(checkOut, rule);
    return text ? QByteArray::fromStdString(*text) : QByteArray();
}

// Counts code points, so a character outside the Basic Multilingual Plane counts once though it
// takes two UTF-16 units.
qsizetype CharacterCount(const QString &text) { return text.toUcs4().size(); }

} // namespace cardemo
