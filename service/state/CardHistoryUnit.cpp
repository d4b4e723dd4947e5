/*
 * Turns the filter text an operator types into a card number or a day, and turns history records
 * into a plain-text table with aligned columns. CardHistoryTable first builds every cell as a
 * string, header row included. It then measures each column by its widest cell in terminal
 * columns, using Width, and pads every cell except the last one of a row to that width plus two
 * spaces. The desk column is inserted at position 1 of the header and of every data row alike, so
 * all rows keep the same number of columns.
 */
#include "CardHistoryUnit.h"

#include <algorithm>
#include <cstdint>

namespace {

// Terminal columns, not bytes: Chinese characters take two, so that a
// Chinese encoder name or reason does not push its row's columns.
size_t Width(const std::string &text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and a sequence cut short at the end of the text
        // decodes from the bytes that are there. Example "中", bytes E4 B8 AD: length 3, so E4 &
        // 0x0F = 4; then 4 << 6 | 0x38 = 0x138; then 0x138 << 6 | 0x2D = 0x4E2D. That is at least
        // 0x2E80, so it takes two columns. The halfwidth forms from 0xFF61 to 0xFFDC stay at one
        // column.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t codePoint = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t j = 1; j < length && i + j < text.size(); ++j)
            codePoint = codePoint << 6 | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        // From the CJK radicals on, and the ideographs beyond 16 bits.
        width += codePoint >= 0x2E80 && !(codePoint >= 0xFF61 && codePoint <= 0xFFDC) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string Optional(const std::optional<int64_t> &value)
{
    return value ? std::to_string(*value) : "-";
}

} // namespace

std::optional<int64_t> ReadHistoryCardNo(const std::string &text)
{
    // At most nine digits keeps std::stoll well inside its range. An empty text, or any sign,
    // blank or letter, gives nothing.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

std::optional<TDateTime> ReadHistoryDay(const std::string &text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // Positions 4 and 7 were checked as dashes; every other position must be a digit. A day that
    // passes this check but does not exist, such as 2023-02-30, makes EncodeDateTime throw
    // EConvertError, which becomes nothing here.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    try {
        return EncodeDateTime(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                              std::stoi(text.substr(8, 2)));
    } catch (const EConvertError &) {
        return std::nullopt;
    }
}

std::string CardHistoryTable(const std::vector<TCardHistoryRecord> &records, bool withDesk)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"time", "operation", "encoder", "client", "lock", "card", "check-out", "code",
                    "outcome", "reason"});
    // The desk next to the time: the reason stays the last, longest column.
    if (withDesk)
        rows.front().insert(rows.front().begin() + 1, "desk");
    for (const TCardHistoryRecord &record : records) {
        rows.push_back({FormatDateTime("yyyy-mm-dd hh:nn:ss", record.Time), record.Operation,
                        record.Encoder.empty() ? "-" : record.Encoder, record.Client,
                        record.LockNo.empty() ? "-" : record.LockNo, Optional(record.CardNo),
                        record.CheckOutTime == 0
                            ? "-"
                            : FormatDateTime("yyyy-mm-dd hh:nn", record.CheckOutTime),
                        record.LibraryResult ? std::to_string(*record.LibraryResult) : "-",
                        record.Outcome, record.Reason});
        if (withDesk)
            rows.back().insert(rows.back().begin() + 1, record.Desk);
    }
    // Sized by the header. Every data row has the same number of cells, because the desk is
    // inserted into the header and into each row under the same withDesk.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], Width(row[column]));
    std::string table;
    for (const auto &row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size())
                line += std::string(widths[column] - Width(row[column]) + 2, ' ');
        }
        // An empty last cell, such as a Reason that is empty, would otherwise leave the previous
        // column's padding at the end of the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        table += line + '\n';
    }
    return table;
}
