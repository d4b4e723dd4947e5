// Text the project's documents show, found by the marker comment on the line
// before it, so that tests take it from the document as it stands.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"

// The text with every from replaced by to: a document's placeholder filled
// in.
inline std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fenced block after the line "<!-- MARKER -->" of the document, without
// its fences and without the fence's indentation (a block in a list item);
// empty when the document has no such marker.
inline std::string FencedBlock(const std::string &documentFile, const std::string &marker)
{
    const std::string document = ReadWholeFile(documentFile);
    const size_t at = document.find("<!-- " + marker + " -->\n");
    if (at == std::string::npos)
        return {};
    const size_t fence = document.find("```", at);
    const size_t indent = fence - (document.rfind('\n', fence) + 1);
    std::istringstream lines(document.substr(document.find('\n', fence) + 1));
    std::string block;
    for (std::string line; std::getline(lines, line);) {
        const size_t text = std::min(line.find_first_not_of(' '), line.size());
        if (line.compare(text, 3, "```") == 0)
            break;
        block += line.substr(std::min(indent, text)) + "\n";
    }
    return block;
}

// A block's lines, without their line ends.
inline std::vector<std::string> Lines(const std::string &block)
{
    std::vector<std::string> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
