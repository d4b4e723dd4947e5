// How every interface of the service reads a request document and writes
// its answer: the root element, its type attribute, the child nodes by
// position, integers from a node's raw text, XML escaping (XmlEscapeUnit.h)
// and the logged request text. Shared by the door lock, police and member
// card handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TextUnit.h"
#include "XmlEscapeUnit.h"

#include <pugixml.hpp>

// A request that cannot be read (not XML, no root element, a field missing or
// not a number); ends the request without an answer.
class ERequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request document: the fields with entity references resolved, and,
// read a second time when first asked for, the raw fields as they stand in
// the text (integers are read from these). Used by one thread at a time.
class TRequestDocument {
public:
    // Throws ERequestError when the text is not an XML document or has no
    // root element.
    explicit TRequestDocument(const std::string &text);

    pugi::xml_node Root() const { return Document_.document_element(); }
    // The type attribute, found by name in any letter case, trimmed of blanks
    // and control characters; empty when absent.
    const std::string &Type() const { return Type_; }
    // RequestFields of the root, entity references resolved.
    const std::vector<std::string> &Fields() const { return Fields_; }
    // The same positions without resolving entity references.
    const std::vector<std::string> &RawFields() const;

private:
    std::string Text_;
    pugi::xml_document Document_;
    std::string Type_;
    std::vector<std::string> Fields_;
    mutable std::optional<std::vector<std::string>> RawFields_;
};

// The text values of the root's child nodes in document order, blank text
// skipped, comments and other text counted.
std::vector<std::string> RequestFields(const pugi::xml_node &root);

// The type attribute of the root as TRequestDocument::Type reads it.
std::string RequestType(const pugi::xml_node &root);
