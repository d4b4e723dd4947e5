// Text the project's documents show, found by the marker comment on the line
// before it, so that tests take it from the document as it stands.
#pragma once

#include <string>

#include "TestFolder.h"

// The fenced block after the line "<!-- MARKER -->" of the document, without
// its fences; empty when the document has no such marker.
inline std::string FencedBlock(const std::string &documentFile, const std::string &marker)
{
    const std::string document = ReadWholeFile(documentFile);
    const size_t at = document.find("<!-- " + marker + " -->\n");
    if (at == std::string::npos)
        return {};
    const size_t start = document.find('\n', document.find("```", at)) + 1;
    return document.substr(start, document.find("\n```", start) + 1 - start);
}
