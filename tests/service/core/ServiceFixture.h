// A running door lock service in a temporary folder of its own (Option.ini,
// a fresh Client.mdb, the log) with its own encoder simulator as COM1
// (linked in a temporary folder of the simulator's own).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "SimulatedComPort.h"
#include "ServiceTestSupport.h"

// A guest card record as the encoder stores it.
using TRecord = std::array<uint8_t, 12>;
// A blank card: what the encoder reads from a card that was erased.
inline constexpr TRecord ErasedCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The card numbers of the write-card frames the simulator received, in order.
inline std::vector<int64_t> WrittenCardNos(const en24sim::EncoderSimulator &sim)
{
    std::vector<int64_t> cardNos;
    for (const auto &frame : sim.Frames())
        if (frame.size() > 5 && frame[2] == 0xEC) // the record's first 3 bytes: the card number
            cardNos.push_back(frame[3] << 16 | frame[4] << 8 | frame[5]);
    return cardNos;
}

// The log's lines request by request, from each "收到消息: " to its
// "完成一次操作"; empty when another request's line stands between them.
inline std::vector<std::vector<std::string>> RequestBlocks(const std::vector<std::string> &log)
{
    std::vector<std::vector<std::string>> blocks;
    bool open = false;
    for (const std::string &line : log) {
        if (line == "收到消息: ") {
            if (open)
                return {};
            blocks.emplace_back();
            open = true;
        }
        if (open)
            blocks.back().push_back(line);
        if (line == "完成一次操作")
            open = false;
    }
    return blocks;
}

class ServiceFixture : public ::testing::Test {
protected:
    // Starts the service with [DoorlockOption] and [SysOption] lines added to
    // Option.ini, and further sections; the listener takes a free port.
    void StartService(std::vector<std::string> doorlockOption = {"HotelID=1343",
                                                                 "CurrentCardNo=1234"},
                      std::vector<std::string> sysOption = {},
                      std::map<std::string, std::vector<std::string>> sections = {})
    {
        sysOption.push_back("DoorlockPortNo=0"); // the first of two equal keys counts
        sections["DoorlockOption"] = doorlockOption;
        sections["SysOption"] = sysOption;
        WriteOptionIni(Dir.Path(), sections);
        CreateClientMdb(Dir.Path() + "Client.mdb");
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
    }

    void TearDown() override { Service.reset(); }

    uint16_t Port() const { return Service->ListeningPort(); }
    TExchange Send(const std::string &text) { return Exchange(Port(), Framed(text)); }
    std::vector<std::string> Log() const { return LogMessages(Dir.Path()); }
    std::vector<std::vector<std::string>> Rows(const std::string &sql) const
    {
        return QueryRows(Dir.Path() + "Client.mdb", sql);
    }
    // Frames with the write-card command the simulator received.
    size_t WriteFrames() const { return WrittenCardNos(Sim.Encoder()).size(); }

    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};

inline std::string DoorResponse(const std::string &code, const std::string &message, int64_t cardNo)
{
    return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                  "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" +
                  std::to_string(cardNo) + "</CardNo></DoorResponse>");
}
