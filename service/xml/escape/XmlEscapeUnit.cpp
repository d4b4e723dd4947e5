#include "XmlEscapeUnit.h"

void AppendXmlEscaped(std::string &out, std::string_view value)
{
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
}

std::string XmlEscaped(std::string_view value)
{
    std::string out;
    AppendXmlEscaped(out, value);
    return out;
}

void AppendXmlElement(std::string &out, std::string_view name, std::string_view value)
{
    out += '<';
    out += name;
    out += '>';
    AppendXmlEscaped(out, value);
    out += "</";
    out += name;
    out += '>';
}
