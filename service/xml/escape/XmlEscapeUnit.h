// XML escaping of the values the interfaces write: the service's answers and
// doorlock-client's requests. Pure functions, free of the XML parser.
#pragma once

#include <string>
#include <string_view>

// The value with & < > " ' written as entity references.
void AppendXmlEscaped(std::string &out, std::string_view value);
std::string XmlEscaped(std::string_view value);
// <name>value</name>, the value escaped.
void AppendXmlElement(std::string &out, std::string_view name, std::string_view value);
