// What the request targets share: the bytes of a connection through the
// framing and the UTF-8 check as the listener takes them, and the checks
// every answer passes.
#pragma once

#include <pugixml.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "DoorlockMessageHandlerUnit.h"
#include "FuzzSupport.h"

// The decoded text of the request the bytes carry when they arrive in pieces
// of the given size; nothing while the request is incomplete or too long.
// However the bytes are split, the frame is the same.
inline std::optional<std::string> FramedRequest(std::string_view bytes, size_t piece)
{
    TRequestFrame frame;
    for (size_t at = 0; at < bytes.size(); at += piece)
        frame.Add(bytes.substr(at, piece));
    TRequestFrame whole;
    FUZZ_CHECK(whole.Add(bytes) == frame.State());
    FUZZ_CHECK(whole.Request() == frame.Request());
    if (frame.State() != TRequestFrame::TState::Complete)
        return std::nullopt;
    return DecodeRequestText(frame.Request());
}

// What a handler did with one request: the answers it sent (the last one
// kept), and whether it ended the request by throwing one of Errors, as the
// listener expects of a request it gets no answer to. Any other exception
// goes on, so that libFuzzer keeps the input.
struct THandled {
    int Answers = 0;
    std::string Answer;
    bool Ended = false;
};

template <typename... Errors, typename THandler>
THandled Handled(THandler &&handler, const std::string &text)
{
    THandled handled;
    try {
        handler.ProcessRequest(
            [&handled](std::string_view sent) {
                ++handled.Answers;
                handled.Answer = std::string(sent);
            },
            text);
    } catch (const std::exception &error) {
        if (!(dynamic_cast<const Errors *>(&error) || ...))
            throw;
        handled.Ended = true;
    }
    return handled;
}

// An answer is one XML document ended by its only 0x00, with the given root.
// Parsed so that values read back byte for byte: line ends and blank values
// as they were sent.
inline pugi::xml_node ParsedAnswer(pugi::xml_document &document, const std::string &answer,
                                   std::string_view root)
{
    FUZZ_CHECK(!answer.empty() && answer.find('\0') == answer.size() - 1);
    const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
    FUZZ_CHECK(
        document.load_buffer(answer.data(), answer.size() - 1, options, pugi::encoding_utf8));
    const pugi::xml_node element = document.document_element();
    FUZZ_CHECK(std::string_view(element.name()) == root);
    return element;
}

// What a device behind a plug-in can hand back: a C string, so no 0x00.
inline std::string DeviceText(std::string text)
{
    std::erase(text, '\0');
    return text;
}
