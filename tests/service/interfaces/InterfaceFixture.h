// A police or member card service in a temporary folder of its own, with a
// device plug-in, listening on a free port; and the scripted test plug-in's
// script and calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "RequestXmlUnit.h"
#include "ScriptedDevice.h"
#include "ServiceTestSupport.h"

// What a handler sends for one request, or nothing; threw tells whether the
// request ended by ERequestError.
template <class THandler>
std::optional<std::string> HandlerAnswer(THandler &&handler, const std::string &text,
                                         bool *threw = nullptr)
{
    std::optional<std::string> answer;
    try {
        handler.ProcessRequest([&](std::string_view bytes) { answer = std::string(bytes); }, text);
    } catch (const ERequestError &) {
        if (threw != nullptr)
            *threw = true;
    }
    return answer;
}

class InterfaceFixture : public ::testing::Test {
protected:
    // Option.ini with the mode's port 0 (a free port), a fresh Client.mdb, the
    // service in mode with the plug-in, listening.
    void StartService(int mode, const std::string &plugin)
    {
        const std::string portOption = FindInterfaceMode(mode)->PortOption;
        WriteOptionIni(Dir.Path(), {{"SysOption", {portOption + "=0"}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        Service = std::make_unique<TDoorlockService>(Dir.Path(), mode, plugin);
        Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
    }
    void TearDown() override { Service.reset(); }

    TExchange Send(const std::string &text)
    {
        return Exchange(Service->ListeningPort(), Framed(text));
    }
    std::vector<std::string> Log() const { return LogMessages(Dir.Path()); }

    // What the scripted plug-in answers from now on: "Key=Value" lines.
    void Script(const std::vector<std::string> &lines) const
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        WriteWholeFile(Dir.Path() + "scripted-device.txt", text);
    }
    std::vector<std::string> Calls() const { return ScriptedCalls(Dir.Path()); }

    TTempDir Dir;
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};
