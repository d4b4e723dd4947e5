// NorvikDoorLockd as a server runs it, with the key link on (KeyLinkPortNo)
// beside its XML interface, an encoder simulator of its own as COM1 and a
// blank card on it, and a PMS of the project's own to talk to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "ClientMdb.h"
#include "EncoderFrames.h"
#include "KeyLinkPms.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

class KeyLinkService : public ::testing::Test {
protected:
    using TRecord = en24sim::EncoderSimulator::Record;
    static constexpr TRecord ErasedCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Option.ini's sections; a test that needs others says so here.
    virtual std::map<std::string, std::vector<std::string>> Options() const
    {
        return {
            {"DoorlockOption",
             {"HotelID=1343", "CurrentCardNo=1234", "SaveDoorlockRecord=1", "CardYears=rolling"}},
            {"SysOption",
             {"KeyLinkPortNo=" + std::to_string(KeyLinkPort), "KeyLinkCardChangeSeconds=20"}},
            {"Rooms", {"206=0,02,006", "1101=0,11,001"}}};
    }

    void SetUp() override
    {
        Service.emplace(NORVIK_DOORLOCKD, EN24_LIBRARY, Options());
        CreateClientMdb(Service->Dir() + "Client.mdb");
        Sim->PutCard(ErasedCard);
        Service->Start(Sim.LinkPath());
    }

    // The card number held by the card on an encoder (COM1's by default);
    // -1 without a card.
    int CardNoOnEncoder() const { return CardNoOn(Sim.Encoder()); }
    static int CardNoOn(const en24sim::EncoderSimulator &encoder)
    {
        const std::optional<TRecord> card = encoder.Card();
        return card ? (*card)[0] * 65536 + (*card)[1] * 256 + (*card)[2] : -1;
    }
    // How many frames of this command the encoder has had.
    size_t FramesOf(uint8_t command) const
    {
        const auto frames = Sim->Frames();
        return static_cast<size_t>(
            std::count_if(frames.begin(), frames.end(), [command](const auto &frame) {
                return frame.size() > 2 && frame[2] == command;
            }));
    }
    std::vector<std::string> Log() const { return LogMessages(Service->Dir()); }
    std::vector<std::vector<std::string>> Rows(const std::string &sql) const
    {
        return QueryRows(Service->Dir() + "Client.mdb", sql);
    }

    en24sim::SimulatedComPort Sim{1};
    uint16_t KeyLinkPort = FreePort();
    std::optional<TServiceProcess> Service;
};

