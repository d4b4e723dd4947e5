#include "RequestXmlUnit.h"

#include <charconv>
#include <strings.h>

#include "TextUnit.h"

namespace {

bool IsBlankText(std::string_view text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

bool IsTextNode(const pugi::xml_node &node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// An element's value is its whole text, blanks around it included.
std::string ElementText(const pugi::xml_node &element)
{
    std::string text;
    for (const pugi::xml_node &child : element.children())
        if (IsTextNode(child))
            text += child.value();
    return text;
}

// Comments and processing instructions are nodes of the request and count
// for the positions; blank text between elements is kept so that an element
// holding only blanks keeps them as its value.
constexpr unsigned RequestParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata;

void Load(pugi::xml_document &document, const std::string &text, unsigned options)
{
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed)
        throw ERequestError(std::string("the request is not an XML document: ") +
                            parsed.description());
    if (!document.document_element())
        throw ERequestError("the request has no root element");
}

} // namespace

TRequestDocument::TRequestDocument(const std::string &text) : Text_(text)
{
    Load(Document_, text, RequestParseOptions);
    Type_ = RequestType(Root());
    Fields_ = RequestFields(Root());
}

const std::vector<std::string> &TRequestDocument::RawFields() const
{
    if (!RawFields_) {
        // The same text read as a document once already: it reads again.
        pugi::xml_document raw;
        Load(raw, Text_, RequestParseOptions & ~pugi::parse_escapes);
        RawFields_ = RequestFields(raw.document_element());
    }
    return *RawFields_;
}

std::vector<std::string> RequestFields(const pugi::xml_node &root)
{
    std::vector<std::string> fields;
    for (const pugi::xml_node &child : root.children()) {
        if (IsTextNode(child)) {
            if (!IsBlankText(child.value()))
                fields.emplace_back(child.value());
        } else if (child.type() == pugi::node_element) {
            fields.push_back(ElementText(child));
        } else {
            fields.emplace_back(child.value());
        }
    }
    return fields;
}

std::string RequestType(const pugi::xml_node &root)
{
    for (const pugi::xml_attribute &attribute : root.attributes())
        if (strcasecmp(attribute.name(), "type") == 0)
            return std::string(TrimBlanksAndControls(attribute.value()));
    return {};
}
