// Read and write exchanges of EN24_C1.dll under Windows (wine, from
// scripts/bench-windows.sh) against the encoder simulator on a
// pseudo-terminal, each as a ratio to its pacing floor, and a whole guest
// card with its read-back:
//   read:  10 ms pre-read time-out + 200 ms before the rest + 200 ms after = 410 ms
//   write: 10 ms pre-read time-out + 2000 ms for the card write          = 2010 ms
//   guest card: read 410 + write 2010 + read-back 410                    = 2830 ms
// The simulator answers without delay, so everything above the floor is the
// library's own cost, wine's and the machine's scheduling. The DLL is loaded
// by name, as the hotel's programs load it.
//
//   en24_dll_bench --port N [read-count] [write-count] [guest-count]
#include "BenchTiming.h"
#include "En24Dll.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kReadFloorMs = 410.0;
constexpr double kWriteFloorMs = 2010.0;
constexpr double kGuestCardFloorMs = 2830.0;
// Wine stands between the library and the port: 2 % above the floor.
constexpr double kGoal = 1.02;

} // namespace

int main(int argc, char **argv)
{
    const int portNo = argc > 2 && std::strcmp(argv[1], "--port") == 0 ? std::atoi(argv[2]) : 0;
    const int reads = argc > 3 ? std::atoi(argv[3]) : 20;
    const int writes = argc > 4 ? std::atoi(argv[4]) : 5;
    const int guests = argc > 5 ? std::atoi(argv[5]) : 3;
    if (portNo < 1 || portNo > 8 || reads < 1 || writes < 1 || guests < 1) {
        std::fprintf(stderr, "usage: %s --port N [read-count] [write-count] [guest-count]\n",
                     argv[0]);
        return 2;
    }

    en24dll::Library dll;
    std::string error;
    if (!dll.Load("EN24_C1.dll", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int32_t handle = dll->OpenPort(portNo, 9600);
    if (handle <= 0) {
        std::fprintf(stderr, "OpenPort(%d): %d\n", portNo, handle);
        return 1;
    }
    std::printf("EN24_C1.dll, %d-bit, COM%d\n", static_cast<int>(sizeof(void *) * 8), portNo);
    const unsigned char record[12] = {0x03, 0x0D, 0x41, 0x68, 0x05, 0x3F,
                                      0x01, 0x15, 0x03, 0x8C, 0xFF, 0x73};
    char text[41];
    char recordText[25];
    bench::Figures read, write, guest;
    int status = 1;
    if (bench::Measure(
            "read", reads, [&](int) { return dll->ReadCard(handle, text); }, read) &&
        bench::Measure(
            "write", writes, [&](int) { return dll->WriteRFData(handle, record); }, write) &&
        bench::Measure(
            "guest card", guests,
            [&](int i) {
                return dll->GuestCard(handle, 1343, 200001 + i, "105001", "0812311459", 3, 1,
                                      recordText);
            },
            guest)) {
        bench::PrintAgainstFloor("read exchange", reads, kReadFloorMs, read, kGoal);
        bench::PrintAgainstFloor("write exchange", writes, kWriteFloorMs, write, kGoal);
        bench::PrintAgainstFloor("guest card", guests, kGuestCardFloorMs, guest, kGoal);
        status = 0;
    }
    dll->ClosePort(handle);
    return status;
}
