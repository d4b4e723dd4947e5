// A police or member card service in a temporary folder of its own, with a
// device plug-in, listening on a free port; and the scripted test plug-in's
// script and calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "ServiceTestSupport.h"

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

    TExchange Send(const std::string &text) { return Exchange(Service->ListeningPort(), Framed(text)); }
    std::vector<std::string> Log() const { return LogMessages(Dir.Path()); }

    // What the scripted plug-in answers from now on: "Key=Value" lines.
    void Script(const std::vector<std::string> &lines) const
    {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        WriteWholeFile(Dir.Path() + "scripted-device.txt", text);
    }
    // The calls the scripted plug-in got, one per line.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::istringstream in(ReadWholeFile(Dir.Path() + "scripted-calls.txt"));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    TTempDir Dir;
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};

// A member card answer as the service sends it, with its 0x00.
inline std::string MemberAnswer(const std::string &code, const std::string &message,
                                const std::string &cardNo, const std::string &expireDate = "",
                                const std::string &guestName = "", const std::string &score = "",
                                const std::string &password = "")
{
    return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                  "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                  "</CardNo><ExpireDate>" + expireDate + "</ExpireDate><GuestName>" + guestName +
                  "</GuestName><Score>" + score + "</Score><Password>" + password +
                  "</Password></DoorResponse>");
}
