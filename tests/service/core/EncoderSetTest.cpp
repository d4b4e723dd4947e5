// [Encoders] and [Workstations] of Option.ini as the service reads them:
// the encoders with their COM numbers, who goes to which, and every line that
// stops the start.
#include <gtest/gtest.h>

#include "EncoderSetUnit.h"
#include "ServiceTestSupport.h"

namespace {

// Writes the given sections into an Option.ini in a fresh temporary directory and parses it with
// ReadEncoderConfig. Any EEncoderSetError it throws passes to the caller, which the error test
// relies on. The config comes back by value.
TEncoderConfig Read(const std::map<std::string, std::vector<std::string>> &sections)
{
    TTempDir dir;
    WriteOptionIni(dir.Path(), sections);
    return ReadEncoderConfig(dir.Path() + "Option.ini");
}

// Parse yields an optional. Only literal addresses that parse are handed in here.
TNetAddress Address(const char *text) { return *TNetAddress::Parse(text); }

} // namespace

TEST(EncoderConfig, WithoutEncodersThePortNameEncoderIsTheOnlyOne)
{
    // The third case shows the PortName rule. A lower-case com3 is kept as text but gets PortNo 0,
    // while COM3 in capitals gets 3.
    struct {
        std::vector<std::string> doorlockOption;
        std::string port;
        int portNo;
    } cases[] = {
        {{}, "COM1", 1},
        {{"PortName=COM3"}, "COM3", 3},
        {{"PortName=com3"}, "com3", 0}, // as always: not a port, the library opens COM1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        const TEncoderConfig config =
            Read({{"DoorlockOption", c.doorlockOption}, {"Encoders", {}}});
        EXPECT_FALSE(config.Listed);
        ASSERT_EQ(config.Encoders.size(), 1u);
        EXPECT_EQ(config.Encoders[0].Name, "");
        EXPECT_EQ(config.Encoders[0].Port, c.port);
        EXPECT_EQ(config.Encoders[0].PortNo, c.portNo);
        // No request names an encoder; every client has the one.
        EXPECT_EQ(config.Find(""), std::nullopt);
        EXPECT_EQ(config.ForClient(Address("10.0.0.21")), std::nullopt);
        // Without listed encoders no EN24_COMn variable is produced.
        EXPECT_TRUE(config.Environment().empty());
    }
}

TEST(EncoderConfig, ListedEncodersTheirComNumbersAndWorkstations)
{
    // PortName=COM5 is set here, but with [Encoders] listed it does not hold COM5 back: Far still
    // receives number 5.
    const TEncoderConfig config =
        Read({{"DoorlockOption", {"PortName=COM5"}},
              {"Encoders",
               {"Front=COM3", "Usb=/dev/ttyUSB0", "Back=tcp://10.0.0.7:4001", "Desk2=com1",
                "Far=rfc2217://encoders.hotel.example:2217"}},
              {"Workstations", {"10.0.0.21=Desk2", "10.0.1.0/24=back", "2001:db8::5=Front"}}});
    EXPECT_TRUE(config.Listed);
    // Worked numbers: Front's COM3 and Desk2's lower-case com1 keep 3 and 1. Usb, Back and Far
    // then take the free numbers 2, 4 and 5 in list order.
    struct {
        std::string name, port;
        int portNo;
    } expected[] = {
        // COMn keeps its number; the others take the free ones in order.
        {"Front", "COM3", 3},
        {"Usb", "/dev/ttyUSB0", 2},
        {"Back", "tcp://10.0.0.7:4001", 4},
        {"Desk2", "com1", 1},
        {"Far", "rfc2217://encoders.hotel.example:2217", 5},
    };
    ASSERT_EQ(config.Encoders.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(config.Encoders[i].Name, expected[i].name);
        EXPECT_EQ(config.Encoders[i].Port, expected[i].port);
        EXPECT_EQ(config.Encoders[i].PortNo, expected[i].portNo);
        // Find returns the index into Encoders, so it must equal i.
        EXPECT_EQ(config.Find(expected[i].name), i);
    }
    // Names match without regard to letter case: DESK2 finds Desk2 at index 3.
    EXPECT_EQ(config.Find("DESK2"), 3u);
    EXPECT_EQ(config.Find("Desk9"), std::nullopt);
    // Only the encoders that are not COMn ports appear, each under EN24_COM plus the number it was
    // given.
    EXPECT_EQ(config.Environment(), (std::vector<std::pair<std::string, std::string>>{
                                        {"EN24_COM2", "/dev/ttyUSB0"},
                                        {"EN24_COM4", "tcp://10.0.0.7:4001"},
                                        {"EN24_COM5", "rfc2217://encoders.hotel.example:2217"}}));

    struct {
        const char *client;
        std::optional<size_t> encoder;
    } clients[] = {
        {"10.0.0.21", 3},        {"10.0.1.77", 2}, {"2001:db8::5", 0}, {"10.0.0.22", std::nullopt},
        {"::ffff:10.0.0.21", 3}, // an IPv4 client on an IPv6 socket
    };
    for (const auto &c : clients) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(config.ForClient(Address(c.client)), c.encoder);
    }
}

TEST(EncoderConfig, LinesThatStopTheStart)
{
    // Builds the one message that every unusable port gets, so each such case only names its line.
    const auto NotAPort = [](const std::string &line) {
        return "Option.ini: [Encoders] " + line +
               ": the port must be COM1 to COM8, a device path such as /dev/ttyUSB0, or "
               "tcp://host:port or rfc2217://host:port";
    };
    // Each error quotes the section and the offending line as written, such as FRONT=COM2 in
    // capitals. The nine-encoder case fails on the count alone, although its ninth port is a
    // device path rather than COM9.
    struct {
        const char *name;
        std::vector<std::string> encoders;
        std::vector<std::string> workstations;
        std::string error; // the whole text
    } cases[] = {
        {"no name", {"=COM1"}, {}, "Option.ini: [Encoders] =COM1: the encoder has no name"},
        {"no port", {"Front="}, {}, "Option.ini: [Encoders] Front=: no port is given"},
        {"a name twice",
         {"Front=COM1", "FRONT=COM2"},
         {},
         "Option.ini: [Encoders] FRONT=COM2: an encoder of this name is listed before"},
        {"a COM port twice",
         {"Front=COM1", "Back=com1"},
         {},
         "Option.ini: [Encoders] Back=com1: encoder Front is on this port already"},
        {"a device twice",
         {"Front=/dev/ttyUSB0", "Back=/dev/ttyUSB0"},
         {},
         "Option.ini: [Encoders] Back=/dev/ttyUSB0: encoder Front is on this port already"},
        {"COM9", {"Front=COM9"}, {}, NotAPort("Front=COM9")},
        {"relative path", {"Front=ttyUSB0"}, {}, NotAPort("Front=ttyUSB0")},
        {"network scheme in capitals",
         {"Front=TCP://10.0.0.7:4001"},
         {},
         NotAPort("Front=TCP://10.0.0.7:4001")},
        {"network port without its port number",
         {"Front=tcp://10.0.0.7"},
         {},
         NotAPort("Front=tcp://10.0.0.7")},
        {"nine encoders",
         {"A=COM1", "B=COM2", "C=COM3", "D=COM4", "E=COM5", "F=COM6", "G=COM7", "H=COM8",
          "I=/dev/ttyUSB0"},
         {},
         "Option.ini: [Encoders] lists 9 encoders; the library reaches at most 8 (COM1 to COM8)"},
        {"workstation not an address",
         {"Front=COM1"},
         {"desk-21=Front"},
         "Option.ini: [Workstations] desk-21=Front: not an IPv4 or IPv6 address or address/bits "
         "range"},
        {"workstation of an unknown encoder",
         {"Front=COM1"},
         {"10.0.0.21=Desk2"},
         "Option.ini: [Workstations] 10.0.0.21=Desk2: [Encoders] lists no encoder Desk2"},
        {"workstations without encoders",
         {},
         {"10.0.0.21=Desk2"},
         "Option.ini: [Workstations] names encoders, but there is no [Encoders] to list them"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Both sections are written every time, empty ones included. The last case therefore
            // has an [Encoders] heading with no lines, and that must still count as having none.
            Read({{"Encoders", c.encoders}, {"Workstations", c.workstations}});
            // Reached only when Read returns; a case that throws skips it.
            ADD_FAILURE() << "read without an error";
        } catch (const EEncoderSetError &error) {
            // Compares the complete message text, not a fragment of it.
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST(EncoderConfig, TheDeviceOfEachEncoder)
{
    // Front keeps 3. Back is not a COMn port, so it takes the first free number, 1.
    const TEncoderConfig config = Read({{"Encoders", {"Front=COM3", "Back=tcp://10.0.0.7:4001"}}});
    // A COMn is what EN24_COMn names now; any other port is itself.
    setenv("EN24_COM3", "/dev/ttyACM7", 1);
    EXPECT_EQ(EncoderDevice(config.Encoders[0]), "COM3 = /dev/ttyACM7");
    unsetenv("EN24_COM3");
    // With EN24_COM3 gone, COMn falls back to /dev/ttyS(n-1), so COM3 gives /dev/ttyS2.
    EXPECT_EQ(EncoderDevice(config.Encoders[0]), "COM3 = /dev/ttyS2");
    // Back's number 1 is shown, but its device is its own URL, not an environment value.
    EXPECT_EQ(EncoderDevice(config.Encoders[1]), "COM1 = tcp://10.0.0.7:4001");
    // PortName outside COM1..COM8: the library's COM1.
    unsetenv("EN24_COM1");
    // PortNo 0 is shown as the library's COM1 on /dev/ttyS0.
    EXPECT_EQ(EncoderDevice({"", "COM9", 0}), "COM1 = /dev/ttyS0");
}
