// The HTTPS listener as the door lock service starts and stops it with its
// other listeners, from Option.ini's keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "HttpClientsUnit.h"
#include "HttpsClient.h"
#include "OptionNameCheckUnit.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "TestFolder.h"

namespace {

class HttpsServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Certificate = MakeTestCertificate(Dir.Path()); }
    void TearDown() override { Service.reset(); }

    std::vector<std::string> HttpsKeys() const
    {
        return {"HttpPortNo=0", "HttpCertificate=" + Certificate.Certificate,
                "HttpPrivateKey=" + Certificate.PrivateKey};
    }

    void WriteOptions(std::vector<std::string> sysOption)
    {
        sysOption.push_back("DoorlockPortNo=0");
        WriteOptionIni(Dir.Path(), {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1234"}},
                                    {"SysOption", sysOption},
                                    {"HttpClients", {ClientLine("Cloud", Token)}}});
        if (access((Dir.Path() + "Client.mdb").c_str(), F_OK) != 0)
            CreateClientMdb(Dir.Path() + "Client.mdb");
    }

    void Start(std::vector<std::string> sysOption)
    {
        WriteOptions(std::move(sysOption));
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
    }

    // Start-up refused: the reason.
    std::string StartRefused(std::vector<std::string> sysOption)
    {
        WriteOptions(std::move(sysOption));
        Service = std::make_unique<TDoorlockService>(Dir.Path());
        try {
            Service->StartListener([this](const std::string &line) { Shown.push_back(line); });
        } catch (const std::runtime_error &error) {
            EXPECT_FALSE(Service->Listening());
            EXPECT_EQ(Service->HttpsPort(), 0);
            return error.what();
        }
        ADD_FAILURE() << "the service started";
        return {};
    }

    TTempDir Dir;
    en24sim::SimulatedComPort Sim{1};
    TTestCertificate Certificate;
    const std::string Token = NewClientToken();
    std::unique_ptr<TDoorlockService> Service;
    std::vector<std::string> Shown;
};

TEST_F(HttpsServiceTest, StartsAndStopsWithTheOtherListeners)
{
    Start(HttpsKeys());
    ASSERT_NE(Service->HttpsPort(), 0);
    EXPECT_EQ(Shown, (std::vector<std::string>{"门锁接口监听服务器已经启动...",
                                               "HTTPS监听服务器已经启动..."}));
    const THttpReply health = Call(Service->HttpsPort(), Get("/health"));
    EXPECT_EQ(health.Status, 200u) << health.Body;
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x")).Status, 401u);
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x", "Bearer " + Token)).Status, 404u);

    Shown.clear();
    Service->StopListener([this](const std::string &line) { Shown.push_back(line); });
    EXPECT_EQ(Shown, (std::vector<std::string>{"HTTPS监听服务器已经停止。",
                                               "接口监听服务器已经停止。"}));
    EXPECT_EQ(Service->HttpsPort(), 0);
}

TEST_F(HttpsServiceTest, WithoutHttpPortNoNothingChanges)
{
    Start({"HttpCertificate=" + Certificate.Certificate});
    EXPECT_EQ(Service->HttpsPort(), 0);
    EXPECT_EQ(Shown, (std::vector<std::string>{"门锁接口监听服务器已经启动..."}));
    Shown.clear();
    Service->StopListener([this](const std::string &line) { Shown.push_back(line); });
    EXPECT_EQ(Shown, (std::vector<std::string>{"接口监听服务器已经停止。"}));
}

TEST_F(HttpsServiceTest, StartIsRefusedWithTheReason)
{
    struct TRow {
        const char *What;
        std::vector<std::string> SysOption;
        mode_t KeyMode;
        std::string Reason;
    };
    const std::vector<TRow> rows = {
        {"plain HTTP on every address", {"HttpPortNo=0", "HttpPlain=1"}, 0600, "ListenAddress"},
        {"plain HTTP on a LAN address",
         {"HttpPortNo=0", "HttpPlain=1", "ListenAddress=192.0.2.1"},
         0600,
         "ListenAddress"},
        {"a key file the group can read", HttpsKeys(), 0640, "chmod 600 " + Certificate.PrivateKey},
        {"no certificate", {"HttpPortNo=0"}, 0600, "HttpCertificate"},
        {"a port that is no number", {"HttpPortNo=https"}, 0600, "HttpPortNo"},
        {"a port out of range", {"HttpPortNo=70000"}, 0600, "HttpPortNo"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        chmod(Certificate.PrivateKey.c_str(), row.KeyMode);
        const std::string reason = StartRefused(row.SysOption);
        EXPECT_NE(reason.find(row.Reason), std::string::npos) << reason;
        Service.reset();
    }
}

TEST_F(HttpsServiceTest, PlainHttpOnLoopbackServes)
{
    Start({"HttpPortNo=0", "HttpPlain=1", "ListenAddress=127.0.0.1"});
    EXPECT_EQ(Call(Service->HttpsPort(), Get("/v1/x", "Bearer " + Token), false).Status, 404u);
}

TEST_F(HttpsServiceTest, OptionNameCheckKnowsTheKeys)
{
    WriteOptions(HttpsKeys());
    EXPECT_EQ(UnknownOptionNames(Dir.Path() + "Option.ini"), std::vector<std::string>{});
}

} // namespace
